#!/usr/bin/env bash
# JNG seeds of other writers: GraphicsMagick and ImageMagick, gray and colour, alpha as PNG
# image data of 4, 8 and 16 bits and as JPEG.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" -seed 5 -size 16x12 plasma:fractal -quality 80 "$work/photo.jpg"
"$convert_tool" "$work/photo.jpg" -colorspace gray "$work/gray.jpg"
"$convert_tool" -seed 5 -size 16x12 plasma:fractal \( -size 16x12 gradient:white-black \) \
    -alpha off -compose CopyOpacity -composite "$work/rgba.png"
gm convert "$work/photo.jpg" "$out/tool_gm_colour.jng"
gm convert "$work/gray.jpg" "$out/tool_gm_gray.jng"
gm convert "$work/rgba.png" "$out/tool_gm_alpha16.jng"
gm convert "$work/rgba.png" -compress JPEG "$out/tool_gm_alpha_jdaa.jng"
"$convert_tool" "$work/rgba.png" -quality 80 "$out/tool_im_alpha4.jng"
"$convert_tool" "$work/photo.jpg" -interlace Plane "$out/tool_im_progressive.jng"
