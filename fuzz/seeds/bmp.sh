#!/usr/bin/env bash
# BMP seeds of other writers: the BMP suite's files up to 17 KB and the odd bit-field layouts.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" corpus="$2"
find "$corpus/bmpsuite" -name '*.bmp' -size -17k -exec cp {} "$out/" \;
for f in q/rgba32-1010102 q/rgb32-111110 q/rgba32abf g/rgb32bf q/rgba64; do
    cp "$corpus/bmpsuite/$f.bmp" "$out/"
done
