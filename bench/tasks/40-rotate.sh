# Benchmark group "rotate", sourced by bench/run.sh when the group is wanted:
# Rotation of an RGBA PNG by 30 degrees.
floor_part "inflate rgba" zlib inflate big_rgba.png
begin_task "4000x3000 RGBA PNG rotate 30 -> BMP"
measure kovrel out.bmp "$kovrel" big_rgba.png -rt 30 -f bmp -ov -o out.bmp
peer im "$im_convert" out.bmp "${im[@]}" big_rgba.png -background none -rotate 30 BMP:out.bmp
peer gm "$gm" out.bmp "${gmc[@]}" big_rgba.png -background none -rotate 30 BMP:out.bmp
# vips turns anticlockwise; it writes BMP through its ImageMagick saver.
peer vips "$vips" out.bmp "$vips" rotate big_rgba.png out.bmp 330
peer pil "$python" out.bmp "$python" pil.py rotate big_rgba.png out.bmp angle=30
set_floor "inflate rgba"
end_task
