#!/bin/sh
# Makes the Radiance HDR fixtures of this folder with ImageMagick from one synthetic picture (all
# values within 0..1). Run once; the results are committed. ref/<file>.pam is ImageMagick's
# decode of each fixture at 16 bits.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh
rm -rf ref && mkdir ref

# pattern.ppm: 40 x 6 with runs (for the run-length coder) and every row of its own values.
python3 - "$work" <<'PY'
import sys
w, h = 40, 6
rgb = bytearray()
for y in range(h):
    for x in range(w):
        if x < 20:  # runs of equal pixels
            rgb += bytes((200 - y * 30, 40 + y * 20, 90))
        else:
            rgb += bytes(((x * 13 + y * 7) % 256, (x * 5 + 60) % 256, (255 - x * 6 - y * 11) % 256))
open(sys.argv[1] + "/pattern.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
PY
p="$work/pattern.ppm"
# Encoded scanlines (40 pixels wide) and flat ones (5 pixels wide).
"$convert" "$p" rle_im.hdr
"$convert" "$p" -crop 5x6+0+0 +repage flat_im.hdr
for f in *.hdr; do
    "$convert" "$f" -depth 16 "ref/$f.pam"
done
