#!/usr/bin/env bash
# PSD seeds of another writer: ImageMagick's files of each mode and depth it writes (RGB raw and
# run-length coded, RGBA, gray at 8 and 16 bits, CMYK, 16 palette colours).
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" rose: -resize 24x16! "$work/grad.png"
"$convert_tool" "$work/grad.png" -compress RLE "$out/tool_rgb_rle.psd"
"$convert_tool" "$work/grad.png" -compress None "$out/tool_rgb_raw.psd"
"$convert_tool" "$work/grad.png" -alpha set -channel A -evaluate set 50% "$out/tool_rgba.psd"
"$convert_tool" "$work/grad.png" -colorspace Gray "$out/tool_gray8.psd"
"$convert_tool" "$work/grad.png" -colorspace Gray -depth 16 "$out/tool_gray16.psd"
"$convert_tool" "$work/grad.png" -colorspace CMYK "$out/tool_cmyk.psd"
"$convert_tool" "$work/grad.png" -colors 16 -type Palette "$out/tool_index.psd"
