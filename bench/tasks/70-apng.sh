# Benchmark group "apng", sourced by bench/run.sh when the group is wanted:
# animated PNG, MNG and JNG. The inputs are made here: a 1600x1200 animated PNG of 12 frames
# (a full first frame, then 800x600 frames blended over it at offsets; written by Pillow), a
# 12-frame MNG of the same size (GraphicsMagick) and the 4000x3000 photo as JNG
# (GraphicsMagick).
if [ -n "$python" ] && [ ! -f anim.png ]; then
    "$python" - mid.png anim.png << 'PY'
import sys
from PIL import Image
base = Image.open(sys.argv[1]).convert("RGBA")
frames = [base]
for k in range(1, 12):
    frame = base.rotate(15 * k).crop((100 * k % 800, 50 * k % 600, 100 * k % 800 + 800,
                                      50 * k % 600 + 600))
    canvas = Image.new("RGBA", base.size, (0, 0, 0, 0))
    canvas.paste(frame, (100 * k % 800, 50 * k % 600))
    frames.append(canvas)
frames[0].save(sys.argv[2], save_all=True, append_images=frames[1:], duration=80, blend=1,
               disposal=0, compress_level=5)
PY
fi
if [ -n "$gm" ] && [ ! -f movie.mng ]; then
    for k in 0 1 2 3 4 5 6 7 8 9 10 11; do
        "$im_convert" mid.png -roll +$((k * 41))+$((k * 29)) "mng_frame_$k.png"
    done
    "$gm" convert mng_frame_*.png movie.mng
    "$gm" convert big.jpg -quality 90 photo.jng
fi

# The driver loads the first picture of an animation: one frame decoded, whatever follows.
begin_task "1600x1200 APNG (12 frames) -> BMP"
measure kovrel out.bmp "$kovrel" anim.png -f bmp -ov -o out.bmp
peer im "$im_convert" out.bmp "${im[@]}" 'anim.png[0]' BMP3:out.bmp
peer gm "$gm" out.bmp "${gmc[@]}" 'anim.png[0]' BMP3:out.bmp
peer pil "$python" out.bmp "$python" pil.py convert anim.png out.bmp
end_task

begin_task "1600x1200 MNG (12 frames) -> PNG level 5"
measure kovrel out.png "$kovrel" movie.mng -f png -pngcl 5 -ov -o out.png
peer im "$im_convert" out.png "${im[@]}" 'movie.mng[0]' -quality 55 PNG24:out.png
peer gm "$gm" out.png "${gmc[@]}" 'movie.mng[0]' -quality 55 PNG24:out.png
end_task

begin_task "4000x3000 JPEG -> JNG q90"
measure kovrel out.jng "$kovrel" big.jpg -f jng -ov -o out.jng
peer im "$im_convert" out.jng "${im[@]}" big.jpg -quality 90 out.jng
peer gm "$gm" out.jng "${gmc[@]}" big.jpg -quality 90 out.jng
end_task

begin_task "4000x3000 JNG -> BMP"
measure kovrel out.bmp "$kovrel" photo.jng -f bmp -ov -o out.bmp
peer im "$im_convert" out.bmp "${im[@]}" photo.jng BMP3:out.bmp
peer gm "$gm" out.bmp "${gmc[@]}" photo.jng BMP3:out.bmp
floor_part djpeg cmd out.ppm "$djpeg" -ppm -outfile out.ppm big.jpg
set_floor djpeg
end_task
