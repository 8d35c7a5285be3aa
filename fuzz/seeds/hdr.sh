#!/usr/bin/env bash
# Radiance HDR seeds of other writers: ImageMagick's encoded and flat scanlines.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" work="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for f in "$root"/tests/data/hdr/*.hdr; do
    cp "$f" "$out/tool_$(basename "$f")"
done
convert_tool="$(command -v convert-im6.q16 || command -v convert)"
"$convert_tool" -size 48x9 gradient:yellow-navy "$out/tool_im_gradient.hdr"
"$convert_tool" -seed 3 -size 6x3 plasma:fractal "$out/tool_im_flat.hdr"
