#!/usr/bin/env bash
# JPEG seeds of other writers: the libjpeg tools and ImageMagick (restart markers, arithmetic
# coding, 4:2:0 and 4:1:1 sampling, progressive, gray, CMYK, YCbCr stored as RGB).
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" -size 24x16 gradient:red-blue "$work/grad.ppm"
cjpeg -restart 1 -quality 80 "$work/grad.ppm" > "$out/tool_restart.jpg"
cjpeg -arithmetic "$work/grad.ppm" > "$out/tool_arithmetic.jpg"
cjpeg -sample 2x2 -progressive "$work/grad.ppm" > "$out/tool_420_progressive.jpg"
cjpeg -sample 4x1 "$work/grad.ppm" > "$out/tool_411.jpg"
cjpeg -grayscale -optimize "$work/grad.ppm" > "$out/tool_gray_optimized.jpg"
"$convert_tool" "$work/grad.ppm" -colorspace CMYK "$out/tool_cmyk.jpg"
"$convert_tool" "$work/grad.ppm" -colorspace YCbCr -type TrueColor -define jpeg:colorspace=2 \
    "$out/tool_ycc.jpg" 2> /dev/null || true
