#!/bin/sh
# Makes the JPEG decoder fixtures of this folder from one synthetic picture, with tools other
# than Kovrel (cjpeg and djpeg from libjpeg-turbo-progs, ImageMagick's convert). Run once; the
# results are committed. The *.ref.p?m files are djpeg's decodes of the matching *.jpg.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

# pattern.ppm: 64 x 96, 16 x 16 blocks of distinct colours with a soft gradient inside each block.
python3 - <<'PY'
w, h = 64, 96
rows = bytearray()
for y in range(h):
    for x in range(w):
        bx, by = x // 16, y // 16
        r = (bx * 70 + by * 30 + 20) % 256
        g = (bx * 20 + by * 45 + 60) % 256
        b = (bx * 50 + by * 70 + 100) % 256
        d = (x % 16 + y % 16) // 2  # 0..15
        rows += bytes((min(255, r + d), min(255, g + d), max(0, b - d)))
with open("pattern.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + rows)
PY

cjpeg -quality 95 -grayscale -outfile gray.jpg pattern.ppm
cjpeg -quality 95 -sample 2x2 -outfile ycc420.jpg pattern.ppm
cjpeg -quality 95 -sample 1x1 -outfile ycc444.jpg pattern.ppm
cjpeg -quality 95 -sample 2x2 -progressive -outfile progressive.jpg pattern.ppm
cjpeg -quality 95 -rgb -outfile rgb.jpg pattern.ppm
"$convert" pattern.ppm -colorspace CMYK -quality 95 cmyk.jpg
"$convert" pattern.ppm -density 300 -units PixelsPerInch -quality 95 density300.jpg

for f in gray ycc420 ycc444 progressive rgb; do
    djpeg -pnm -outfile "$f.ref.pnm" "$f.jpg"
done
