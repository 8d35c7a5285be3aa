# Benchmark group "pnm", sourced by bench/run.sh when the group is wanted:
# portable maps and Radiance HDR: a 24-bit PPM to PNG, a JPEG to PPM, a 16-bit PGM to PNG, and
# an HDR picture to a float map.
"$im_convert" big.png -colorspace Gray -depth 16 big16.pgm
"$im_convert" big.png big.hdr
floor_part "cp ppm" cmd out.ppm cp big.ppm out.ppm
floor_part "cp hdr" cmd out.hdr cp big.hdr out.hdr
floor_part djpeg cmd out.ppm "$djpeg" -ppm -outfile out.ppm big.jpg
floor_part deflate5 zlib deflate big.png 5

begin_task "4000x3000 PPM -> PNG level 5"
measure kovrel out.png "$kovrel" big.ppm -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" big.ppm -quality 55 PNG24:out.png
peer gm "$gm" out.png "${gmc[@]}" big.ppm -quality 55 PNG24:out.png
peer pil "$python" out.png "$python" pil.py convert big.ppm out.png level=5
peer pbm "$netpbm" out.png bash -c 'pnmtopng -compression=5 big.ppm > out.png'
set_floor "cp ppm" deflate5
end_task

begin_task "4000x3000 JPEG -> PPM"
measure kovrel out.ppm "$kovrel" big.jpg -ov -o out.ppm
peer im "$im_convert" out.ppm "${im[@]}" big.jpg out.ppm
peer gm "$gm" out.ppm "${gmc[@]}" big.jpg out.ppm
peer pil "$python" out.ppm "$python" pil.py convert big.jpg out.ppm
peer pbm "$netpbm" out.ppm bash -c 'jpegtopnm big.jpg > out.ppm 2> /dev/null'
set_floor djpeg
end_task

begin_task "4000x3000 16-bit PGM -> PNG level 5"
measure kovrel out.png "$kovrel" big16.pgm -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" big16.pgm -quality 55 out.png
peer gm "$gm" out.png "${gmc[@]}" big16.pgm -quality 55 out.png
peer pil "$python" out.png "$python" pil.py convert big16.pgm out.png level=5
peer pbm "$netpbm" out.png bash -c 'pnmtopng -compression=5 big16.pgm > out.png'
end_task

# Only ImageMagick among the peers reads Radiance pictures.
begin_task "4000x3000 HDR -> PFM"
measure kovrel out.pfm "$kovrel" big.hdr -ov -o out.pfm
peer im "$im_convert" out.pfm "${im[@]}" big.hdr out.pfm
set_floor "cp hdr"
end_task
