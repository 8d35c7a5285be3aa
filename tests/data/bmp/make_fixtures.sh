#!/bin/sh
# Makes the BMP sample files of this folder from one synthetic 19 x 13 picture with alpha, with
# tools other than Kovrel (Pillow draws the picture, ImageMagick's convert writes the files):
# the header variants and bit depths other writers produce. Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
# ImageMagick's own program, not a wrapper that may stand in front of it.
convert=$(command -v convert-im6.q16 || command -v convert)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Gradients, a hard edge and an alpha value that varies on every fifth pixel.
/usr/bin/python3 - "$work/picture.png" <<'PY'
import sys
from PIL import Image
w, h = 19, 13
im = Image.new("RGBA", (w, h))
for y in range(h):
    for x in range(w):
        alpha = 255 if (x + y) % 5 else (x * y) % 256
        im.putpixel((x, y), ((x * 13 + y * 7) % 256, (x * 5 + y * 19) % 256,
                             (x < w // 2) * 200 + 30, alpha))
im.save(sys.argv[1])
PY

p="$work/picture.png"
"$convert" "$p" -alpha off BMP3:rgb24.bmp
"$convert" "$p" BMP:argb32_v5.bmp
"$convert" "$p" -alpha off BMP2:os2_rgb24.bmp
"$convert" "$p" -alpha off -colors 200 -type Palette -compress RLE BMP3:index8_rle8.bmp
"$convert" "$p" -alpha off -colors 16 -type Palette BMP3:index4.bmp
"$convert" "$p" -alpha off -monochrome BMP3:mono1.bmp
"$convert" "$p" -alpha off -define bmp:subtype=RGB565 BMP:rgb565_v5.bmp
"$convert" "$p" -define bmp:subtype=ARGB4444 BMP:argb4444_v5.bmp
