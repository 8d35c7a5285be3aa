# Benchmark group "png", sourced by bench/run.sh when the group is wanted:
# PNG and JPEG: each way between them, 24-bit BMP to PNG, an RGBA PNG rotated and written as PNG,
# and a batch of small JPEGs to PNG.
floor_part inflate zlib inflate big.png
floor_part "cjpeg q90" cmd out.jpg "$cjpeg" -quality 90 -outfile out.jpg big.ppm
floor_part djpeg cmd out.ppm "$djpeg" -ppm -outfile out.ppm big.jpg
# The deflate floors: libdeflate level 5, the compressor Kovrel's PNG writer uses.
floor_part "deflate5 (jpeg rows)" libdeflate big_jpg_rows.png 5
floor_part deflate5 libdeflate big.png 5

begin_task "4000x3000 PNG -> JPEG q90"
measure kovrel out.jpg "$kovrel" big.png -jpgq 90 -ov -o out.jpg
peer im "$im_convert" out.jpg "${im[@]}" big.png "${im_jpg[@]}" out.jpg
peer gm "$gm" out.jpg "${gmc[@]}" big.png "${gm_jpg[@]}" out.jpg
peer vips "$vips" out.jpg "$vips" copy big.png "out.jpg$vips_jpg"
peer pil "$python" out.jpg "$python" pil.py convert big.png out.jpg q=90
set_floor inflate "cjpeg q90"
end_task

begin_task "4000x3000 JPEG -> PNG level 5"
measure kovrel out.png "$kovrel" big.jpg -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" big.jpg -quality 55 PNG24:out.png
peer gm "$gm" out.png "${gmc[@]}" big.jpg -quality 55 PNG24:out.png
peer vips "$vips" out.png "$vips" copy big.jpg "out.png$vips_png"
peer pil "$python" out.png "$python" pil.py convert big.jpg out.png level=5
set_floor djpeg "deflate5 (jpeg rows)"
end_task

begin_task "4000x3000 BMP (24-bit) -> PNG level 5"
measure kovrel out.png "$kovrel" big.bmp -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" big.bmp -quality 55 PNG24:out.png
peer gm "$gm" out.png "${gmc[@]}" big.bmp -quality 55 PNG24:out.png
peer pil "$python" out.png "$python" pil.py convert big.bmp out.png level=5
set_floor deflate5
end_task

begin_task "4000x3000 RGBA PNG rotate 30 -> PNG level 5"
measure kovrel out.png "$kovrel" big_rgba.png -rt 30 -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" big_rgba.png -background none -rotate 30 -quality 55 \
    PNG32:out.png
peer gm "$gm" out.png "${gmc[@]}" big_rgba.png -background none -rotate 30 -quality 55 \
    PNG32:out.png
# vips turns anticlockwise.
peer vips "$vips" out.png "$vips" rotate big_rgba.png "out.png$vips_png" 330
peer pil "$python" out.png "$python" pil.py rotate big_rgba.png out.png angle=30 level=5
end_task

begin_task "200 x 320x240 JPEG -> PNG (one batch)"
measure kovrel out_dir/ "$kovrel" "jpg_batch/*.jpg" -f png -pngcl 5 -ov -od out_dir
peer im "$im_mogrify" out_dir/ "${imm[@]}" -path out_dir -format png -quality 55 \
    jpg_batch/*.jpg
peer gm "$gm" out_dir/ "${gmm[@]}" -create-directories -output-directory out_dir -format png -quality 55 \
    jpg_batch/*.jpg
# vipsthumbnail takes many files in one process; at the input size it does not resample.
peer vips "$vipsthumbnail" out_dir/ "$vipsthumbnail" -s 320x240 \
    -o "$work/out_dir/%s.png$vips_png" jpg_batch/*.jpg
peer pil "$python" out_dir/ "$python" pil.py batch jpg_batch out_dir ext=png level=5
end_task
