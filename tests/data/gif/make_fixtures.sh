#!/bin/sh
# Makes the GIF sample files of this folder with tools other than Kovrel, and their reference
# pictures (*.ref.pam, decoded by ImageMagick; animations composed by its -coalesce, one
# reference per frame). The picture is the synthetic 19 x 13 one of the other sample folders.
# Files: ImageMagick (89a, 87a, interlaced, one transparent colour, a four-frame animation with
# every disposal, frames at offsets), netpbm's pamtogif (plain, interlaced, and noise without
# compression: a clear code before the table grows), GraphicsMagick, Pillow (an animation
# disposed to the background, with a loop count), 72 x 60 noise of 256 colours from three
# encoders (the LZW table fills) and giflib's gifbuild (a crafted file: local
# colour tables, a comment between a graphic control and its image, plain text, an extension
# of an unknown label). Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

picture "$work/picture.png" clear
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
im = Image.open(work + "/picture.png")
im.convert("RGB").save(work + "/opaque.png")
# Animation frames: a full opaque first frame, then smaller frames with a transparent hole.
for i, (fw, fh) in enumerate([(19, 13), (8, 6), (10, 5), (6, 9)]):
    f = Image.new("RGBA", (fw, fh))
    for y in range(fh):
        for x in range(fw):
            hole = i > 0 and (x + y) % 3 == 0
            f.putpixel((x, y), (0, 0, 0, 0) if hole else
                       ((x * 40 + i * 60) % 256, (y * 30 + i * 90) % 256, (i * 70) % 256, 255))
    f.save("%s/frame%d.png" % (work, i))
# Pillow's own animation: frames disposed to the background, with a transparent colour.
frames = []
for i in range(3):
    f = Image.new("P", (12, 8), 0)
    f.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255] + [128, 128, 128] * 252)
    for y in range(8):
        for x in range(12):
            f.putpixel((x, y), 1 + (x + y + i) % 3 if (x + 2 * y + i) % 4 else 0)
    frames.append(f)
frames[0].save("pil_anim_background.gif", save_all=True, append_images=frames[1:],
               duration=[40, 70, 120], loop=3, disposal=2, transparency=0, optimize=False)
im.convert("RGB").quantize(32).save("pil_static.gif")
# Noise of 256 colours: enough codes to fill the LZW table at least once.
import random
random.seed(12)
noise = Image.new("P", (72, 60))
noise.putpalette([random.randrange(256) for _ in range(768)])
noise.putdata([random.randrange(256) for _ in range(72 * 60)])
noise.save("pil_noise.gif")
noise.convert("RGB").save(work + "/noise.png")
PY

p="$work/picture.png"
o="$work/opaque.png"
"$convert" "$o" -colors 200 im_static.gif
"$convert" "$o" -colors 64 -interlace GIF im_interlaced.gif
"$convert" "$p" -colors 100 im_transparent.gif
"$convert" "$o" -colors 40 GIF87:im_87a.gif
"$convert" -delay 10 -dispose none "$work/frame0.png" \
    -delay 20 -dispose previous -page +3+2 "$work/frame1.png" \
    -delay 30 -dispose background -page +9+7 "$work/frame2.png" \
    -delay 40 -dispose none -page +1+4 "$work/frame3.png" -loop 2 im_anim_disposals.gif

"$convert" "$o" -colors 256 "$work/pic.ppm"
pamtogif "$work/pic.ppm" > netpbm.gif
pamtogif -interlace "$work/pic.ppm" > netpbm_interlaced.gif
gm convert "$o" -colors 128 gm.gif
"$convert" "$work/noise.png" im_noise.gif
"$convert" "$work/noise.png" "$work/noise.ppm"
pamtogif "$work/noise.ppm" > netpbm_noise.gif
pamtogif -nolzw "$work/noise.ppm" > netpbm_nolzw.gif

# Two frames with local colour tables; the first frame's graphic control is followed by a
# comment before its image, the second has plain text and an unknown extension (label 0x99)
# before it.
gifbuild > gifbuild_crafted.gif <<'DUMP'
screen width 6
screen height 4
screen colors 4
screen background 0
pixel aspect byte 0

screen map
	rgb 000 000 000 is a
	rgb 255 255 255 is b
	rgb 255 000 000 is c
	rgb 000 000 255 is d
end

netscape loop 5

graphics control
	disposal mode 1
	user input flag off
	delay 25
	transparent index 3
end

comment
between the graphic control and its image
end

image # 1
image left 0
image top 0
image bits 6 by 4
abcdab
bcdabc
cdabcd
dabcda

plaintext
\000\000\000\000\006\000\004\000\001\001\001\000
hello
end

extension 99
unknown label
end

image # 2
image left 1
image top 1
image map
	rgb 010 020 030 is a
	rgb 040 050 060 is b
end
image bits 4 by 2
abba
baab
DUMP

for f in im_static im_interlaced im_transparent im_87a netpbm netpbm_interlaced netpbm_nolzw gm \
    pil_static pil_noise im_noise netpbm_noise; do
    "$convert" "$f.gif" -strip -depth 8 "PAM:$f.ref.pam"
done
for f in im_anim_disposals pil_anim_background gifbuild_crafted; do
    "$convert" "$f.gif" -coalesce +repage -strip -depth 8 +adjoin "PAM:$f.ref%d.pam"
done
