#!/usr/bin/env bash
# GIF seeds of other writers: ImageMagick (interlaced, transparent, an animation with every
# disposal), netpbm's pamtogif (with and without compression), Pillow (an animation disposed to
# the background) and giflib's gifbuild (local tables, comments, plain text); the sample files of
# tests/data/gif besides.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
cp "$root"/tests/data/gif/*.gif "$out/"
"$convert_tool" -size 24x16 gradient:red-blue -colors 64 "$work/grad.gif"
"$convert_tool" "$work/grad.gif" -interlace GIF "$out/tool_interlaced.gif"
"$convert_tool" -seed 3 -size 16x12 plasma:fractal -colors 16 -transparent white \
    "$out/tool_transparent.gif" 2> /dev/null || true
"$convert_tool" -delay 5 -dispose background -size 12x8 xc:red \
    -dispose previous -page +2+1 -size 5x3 xc:blue \
    -dispose none -page +6+4 -size 4x4 xc:green -loop 0 "$out/tool_disposals.gif"
"$convert_tool" "$work/grad.gif" "$work/grad.ppm"
pamtogif "$work/grad.ppm" > "$out/tool_pamtogif.gif" 2> /dev/null
pamtogif -nolzw "$work/grad.ppm" > "$out/tool_pamtogif_nolzw.gif" 2> /dev/null
