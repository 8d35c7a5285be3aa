#!/usr/bin/env bash
# Portable map seeds of other writers: the netpbm, ImageMagick and Pillow fixtures of the tests,
# and ImageMagick's plain and raw maps of 8 and 16 bits and float maps.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for f in "$root"/tests/data/pnm/*.p?m; do
    cp "$f" "$out/tool_$(basename "$f")"
done
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" -size 13x7 gradient:red-blue "$work/grad.png"
"$convert_tool" "$work/grad.png" -compress none -depth 16 "$out/tool_im_plain16.ppm"
"$convert_tool" "$work/grad.png" -colorspace Gray -compress none "$out/tool_im_plain.pgm"
"$convert_tool" "$work/grad.png" -monochrome "$out/tool_im_raw.pbm"
"$convert_tool" "$work/grad.png" -alpha set -channel A -evaluate set 50% -depth 16 \
    "$out/tool_im_rgba16.pam"
"$convert_tool" "$work/grad.png" -colorspace Gray "$out/tool_im_gray.pfm"
