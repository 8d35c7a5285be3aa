#!/bin/sh
# Makes the BMP sample files of this folder from one synthetic 19 x 13 picture with alpha, with
# tools other than Kovrel (Pillow draws the picture, ImageMagick's convert writes the files):
# the header variants and bit depths other writers produce. Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

picture "$work/picture.png" ramp

p="$work/picture.png"
"$convert" "$p" -alpha off BMP3:rgb24.bmp
"$convert" "$p" BMP:argb32_v5.bmp
"$convert" "$p" -alpha off BMP2:os2_rgb24.bmp
"$convert" "$p" -alpha off -colors 200 -type Palette -compress RLE BMP3:index8_rle8.bmp
"$convert" "$p" -alpha off -colors 16 -type Palette BMP3:index4.bmp
"$convert" "$p" -alpha off -monochrome BMP3:mono1.bmp
"$convert" "$p" -alpha off -define bmp:subtype=RGB565 BMP:rgb565_v5.bmp
"$convert" "$p" -define bmp:subtype=ARGB4444 BMP:argb4444_v5.bmp
