#!/bin/sh
# Makes the PNG sample files of this folder from one synthetic 19 x 13 picture with alpha, with
# tools other than Kovrel (Pillow and ImageMagick's convert): colour types, bit depths, Adam7,
# transparency and an animation. Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

# Gradients, a hard edge and an alpha value that varies on every fifth pixel; then the files
# Pillow writes itself: 1-bit gray, gray with alpha, three animation frames with different
# disposal and blending.
picture "$work/picture.png" ramp
"$python" - "$work/picture.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.convert("1").save("mono1.png")
im.convert("LA").save("graya8.png")
frames = [im, im.rotate(180), im.transpose(Image.FLIP_LEFT_RIGHT)]
frames[0].save("animated3.png", save_all=True, append_images=frames[1:], duration=[40, 60, 80],
               disposal=[0, 1, 2], blend=[0, 1, 0], loop=0)
PY

p="$work/picture.png"
"$convert" "$p" PNG8:index8_trns.png
"$convert" "$p" -depth 16 PNG64:rgba16.png
"$convert" "$p" -alpha off -depth 16 -interlace PNG PNG48:rgb16_adam7.png
"$convert" "$p" -alpha off -colorspace Gray -define png:bit-depth=2 -define png:color-type=0 gray2.png
"$convert" "$p" -colorspace Gray -depth 16 -define png:color-type=4 graya16.png
"$convert" "$p" -alpha off PNG24:rgb8.png
