#!/bin/sh
# Makes the JNG sample files of this folder with GraphicsMagick and ImageMagick (not with
# Kovrel), from small synthetic pictures: gray and colour JPEG data, alpha as PNG image data of
# 4, 8 and 16 bits and as JPEG (JDAA), IDAT before JDAT. Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

"$convert" -seed 7 -size 24x16 plasma:fractal -quality 85 "$work/photo.jpg"
"$convert" "$work/photo.jpg" -colorspace gray "$work/gray.jpg"
"$convert" -seed 7 -size 24x16 plasma:fractal \( -size 24x16 gradient:white-black \) -alpha off \
    -compose CopyOpacity -composite "$work/rgba.png"
"$convert" -size 24x16 gradient:white-black -alpha set -channel A -fx 'i/w' +channel \
    "$work/graya.png"

gm convert "$work/photo.jpg" gm_colour.jng
gm convert "$work/gray.jpg" gm_gray.jng
gm convert "$work/graya.png" gm_gray_alpha8.jng
gm convert "$work/rgba.png" gm_alpha16.jng
gm convert "$work/rgba.png" -compress JPEG gm_alpha_jdaa.jng
"$convert" "$work/photo.jpg" im_colour.jng
"$convert" "$work/rgba.png" -quality 80 im_alpha4.jng
"$convert" "$work/rgba.png" -compress JPEG im_alpha_jdaa.jng
