#!/usr/bin/env bash
# PCX seeds of other writers (PCX is read only, so every seed comes from here): ImageMagick
# (24-bit planes, 8-bit with the trailing palette, RGBA planes), netpbm's ppmtopcx (16 colours
# in four bit planes, 4 and 16 colours packed) and Pillow (1-bit, gray).
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" rose: -resize 24x16! "$work/grad.ppm"
"$convert_tool" "$work/grad.ppm" "$out/tool_rgb24.pcx"
"$convert_tool" "$work/grad.ppm" -colors 50 -type Palette "$out/tool_pal8.pcx"
"$convert_tool" "$work/grad.ppm" -alpha set -channel A -evaluate set 50% "$out/tool_rgba.pcx"
"$convert_tool" "$work/grad.ppm" -colors 16 "$work/c16.ppm"
"$convert_tool" "$work/grad.ppm" -colors 4 "$work/c4.ppm"
ppmtopcx -planes 4 "$work/c16.ppm" > "$out/tool_planes4.pcx" 2> /dev/null
ppmtopcx -packed "$work/c4.ppm" > "$out/tool_packed2.pcx" 2> /dev/null
ppmtopcx -packed "$work/c16.ppm" > "$out/tool_packed4.pcx" 2> /dev/null
/usr/bin/python3 - "$work/grad.ppm" "$out" << 'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1])
image.convert("1").save(sys.argv[2] + "/tool_mono1.pcx")
image.convert("L").save(sys.argv[2] + "/tool_gray8.pcx")
PY
