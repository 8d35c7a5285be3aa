# Benchmark group "gif", sourced by bench/run.sh when the group is wanted:
# GIF and Targa. The 4000x3000 picture reduced to 256 colours (no dithering) into a GIF; a
# 1024x768 palette picture from PNG into a GIF and from GIF into a PNG (level 5); the picture as a
# 24-bit Targa file into a JPEG q90. netpbm reduces with pnmquant -nofloyd (median cut) and
# converts through PAM pipelines.
"$im_convert" big.png -resize 1024x768 +dither -colors 256 PNG8:pal.png
"$im_convert" pal.png pal.gif
# GraphicsMagick writes the Targa rows as its descriptor says (ImageMagick 6 does not).
if [ -n "$gm" ]; then "$gm" convert big.png big.tga; else "$im_convert" big.png big.tga; fi

floor_part inflate zlib inflate big.png
begin_task "4000x3000 PNG -> GIF (256 colours)"
measure kovrel out.gif "$kovrel" big.png -f gif -ov -o out.gif
peer im "$im_convert" out.gif "${im[@]}" big.png +dither -colors 256 out.gif
peer gm "$gm" out.gif "${gmc[@]}" big.png +dither -colors 256 out.gif
peer pil "$python" out.gif "$python" pil.py quantize big.png out.gif colors=256
peer pbm "$netpbm" out.gif bash -c "pngtopam big.png | pnmquant -nofloyd 256 2> /dev/null | pamtogif > out.gif"
set_floor inflate
end_task

begin_task "1024x768 palette PNG -> GIF"
measure kovrel out.gif "$kovrel" pal.png -f gif -ov -o out.gif
peer im "$im_convert" out.gif "${im[@]}" pal.png out.gif
peer gm "$gm" out.gif "${gmc[@]}" pal.png out.gif
peer pil "$python" out.gif "$python" pil.py convert pal.png out.gif
peer pbm "$netpbm" out.gif bash -c "pngtopam pal.png | pamtogif > out.gif"
end_task

begin_task "1024x768 palette GIF -> PNG level 5"
measure kovrel out.png "$kovrel" pal.gif -f png -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" pal.gif -quality 55 out.png
peer gm "$gm" out.png "${gmc[@]}" pal.gif -quality 55 out.png
peer vips "$vips" out.png "$vips" copy pal.gif "out.png$vips_png"
peer pil "$python" out.png "$python" pil.py convert pal.gif out.png level=5
peer pbm "$netpbm" out.png bash -c "giftopnm pal.gif | pnmtopng -compression 5 > out.png"
end_task

floor_part "cjpeg q90" cmd out.jpg "$cjpeg" -quality 90 -outfile out.jpg big.ppm
begin_task "4000x3000 TGA (24-bit) -> JPEG q90"
measure kovrel out.jpg "$kovrel" big.tga -jpgq 90 -ov -o out.jpg
peer im "$im_convert" out.jpg "${im[@]}" big.tga "${im_jpg[@]}" out.jpg
peer gm "$gm" out.jpg "${gmc[@]}" big.tga "${gm_jpg[@]}" out.jpg
peer pil "$python" out.jpg "$python" pil.py convert big.tga out.jpg q=90
peer pbm "$netpbm" out.jpg bash -c "tgatoppm big.tga | pnmtojpeg -quality=90 > out.jpg"
set_floor "cjpeg q90"
end_task
