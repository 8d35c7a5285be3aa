#!/bin/sh
# Makes the MNG sample files of this folder with GraphicsMagick and ImageMagick (not with
# Kovrel), from two small synthetic pictures: embedded PNG datastreams (palette, 16-bit colour)
# and embedded JNG datastreams. The pictures themselves are kept beside them as source_*.png, for
# the tests to compare the frames with (GraphicsMagick and ImageMagick show an MNG's frames as
# layers of one picture). Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

"$convert" -size 32x24 gradient:red-blue "$work/a.png"
"$convert" -seed 7 -size 32x24 plasma:fractal "$work/b.png"
"$convert" -size 32x24 xc:none -fill '#30a0f0' -draw 'circle 16,12 16,2' "$work/c.png"
cp "$work/a.png" source_a.png
cp "$work/b.png" source_b.png
cp "$work/c.png" source_c.png

gm convert "$work/a.png" "$work/b.png" gm_frames.mng
"$convert" "$work/a.png" "$work/b.png" "$work/c.png" im_frames.mng
gm convert "$work/a.png" "$work/b.png" -compress JPEG gm_jpeg.mng
"$convert" "$work/b.png" "$work/a.png" -compress JPEG im_jpeg.mng
