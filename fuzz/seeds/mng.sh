#!/usr/bin/env bash
# MNG seeds of other writers: GraphicsMagick and ImageMagick, with embedded PNG datastreams
# (palette, 16-bit colour, alpha) and embedded JNG datastreams.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" -size 16x12 gradient:red-blue "$work/a.png"
"$convert_tool" -seed 3 -size 16x12 plasma:fractal "$work/b.png"
"$convert_tool" -size 16x12 xc:none -fill '#30a0f0' -draw 'circle 8,6 8,1' "$work/c.png"
gm convert "$work/a.png" "$work/b.png" "$out/tool_gm_frames.mng"
"$convert_tool" "$work/a.png" "$work/b.png" "$work/c.png" "$out/tool_im_frames.mng"
gm convert "$work/a.png" "$work/b.png" -compress JPEG "$out/tool_gm_jpeg.mng"
"$convert_tool" "$work/b.png" "$work/c.png" -compress JPEG "$out/tool_im_jpeg_alpha.mng"
