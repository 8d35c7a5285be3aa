#!/usr/bin/env bash
# XPM seeds of other writers: ImageMagick (one and two characters per pixel, None) and netpbm's
# ppmtoxpm (six and twelve hexadecimal digits).
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" rose: -resize 24x16! "$work/grad.png"
"$convert_tool" "$work/grad.png" -colors 16 "$out/tool_16.xpm"
"$convert_tool" "$work/grad.png" -colors 120 "$out/tool_120.xpm"
"$convert_tool" "$work/grad.png" -colors 8 -alpha set -channel A -fx 'i%3?1:0' +channel "$out/tool_none.xpm"
"$convert_tool" "$work/grad.png" -colors 16 "$work/c16.ppm"
ppmtoxpm -name seed "$work/c16.ppm" > "$out/tool_hex6.xpm" 2> /dev/null
pamdepth 65535 "$work/c16.ppm" | ppmtoxpm -name seed > "$out/tool_hex12.xpm" 2> /dev/null
