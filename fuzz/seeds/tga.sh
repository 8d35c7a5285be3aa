#!/usr/bin/env bash
# Targa seeds of other writers: ImageMagick (raw and RLE, 32-bit, colour-mapped, gray), netpbm's
# pamtotga (RLE true colour, 24- and 15-bit colour maps), Pillow (gray with alpha, top-down);
# the sample files of tests/data/tga besides.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
cp "$root"/tests/data/tga/*.tga "$out/"
"$convert_tool" -size 20x12 gradient:red-blue "$work/grad.ppm"
"$convert_tool" "$work/grad.ppm" -compress RLE "$out/tool_rle24.tga"
"$convert_tool" "$work/grad.ppm" -colors 12 -type Palette -compress RLE "$out/tool_rle_mapped.tga"
"$convert_tool" "$work/grad.ppm" -colors 12 "$work/grad12.ppm"
pamtotga -cmap16 "$work/grad12.ppm" > "$out/tool_cmap15.tga" 2> /dev/null
pamtotga -rgb "$work/grad.ppm" > "$out/tool_pamtotga_rle.tga" 2> /dev/null
