# Benchmark group "psd", sourced by bench/run.sh when the group is wanted:
# PSD both ways, PCX reading and XPM both ways.
# Inputs of its own: the 4000x3000 picture as PackBits PSD and as 24-bit PCX (both written by
# ImageMagick), and a 1024x768 cut of it reduced to 256 colours, as PNG and as XPM (two
# characters per pixel; netpbm's ppmtoxpm writes it when it is there, as netpbm's reader does
# not take ImageMagick's "static const char" declaration).
"$im_convert" big.png -compress RLE big.psd
"$im_convert" big.png big.pcx
"$im_convert" big.png -crop 1024x768+0+0 +repage +dither -colors 256 PNG8:pal256.png
if [ -n "$netpbm" ]; then
    pngtopnm pal256.png | ppmtoxpm -name pal256 > pal256.xpm 2> /dev/null
else
    "$im_convert" pal256.png pal256.xpm
fi

begin_task "4000x3000 PSD (PackBits) -> PNG level 5"
measure kovrel out.png "$kovrel" big.psd -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" 'big.psd[0]' -quality 55 PNG24:out.png
peer gm "$gm" out.png "${gmc[@]}" 'big.psd[0]' -quality 55 PNG24:out.png
peer pil "$python" out.png "$python" pil.py convert big.psd out.png level=5
end_task

begin_task "4000x3000 PNG -> PSD"
measure kovrel out.psd "$kovrel" big.png -f psd -ov -o out.psd
peer im "$im_convert" out.psd "${im[@]}" big.png out.psd
peer gm "$gm" out.psd "${gmc[@]}" big.png out.psd
end_task

begin_task "4000x3000 PCX (24-bit) -> PNG level 5"
measure kovrel out.png "$kovrel" big.pcx -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" big.pcx -quality 55 PNG24:out.png
peer gm "$gm" out.png "${gmc[@]}" big.pcx -quality 55 PNG24:out.png
peer pil "$python" out.png "$python" pil.py convert big.pcx out.png level=5
peer pbm "$netpbm" out.png bash -c "pcxtoppm big.pcx | pnmtopng -compression 5 > out.png"
end_task

begin_task "1024x768 256 colours PNG -> XPM"
measure kovrel out.xpm "$kovrel" pal256.png -f xpm -ov -o out.xpm
peer im "$im_convert" out.xpm "${im[@]}" pal256.png out.xpm
peer gm "$gm" out.xpm "${gmc[@]}" pal256.png out.xpm
peer pbm "$netpbm" out.xpm bash -c "pngtopnm pal256.png | ppmtoxpm > out.xpm"
end_task

# Pillow reads only one character per pixel, so it is not offered here.
begin_task "1024x768 256 colours XPM -> PNG level 5"
measure kovrel out.png "$kovrel" pal256.xpm -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" pal256.xpm -quality 55 out.png
peer gm "$gm" out.png "${gmc[@]}" pal256.xpm -quality 55 out.png
peer pbm "$netpbm" out.png bash -c "xpmtoppm pal256.xpm | pnmtopng -compression 5 > out.png"
end_task
