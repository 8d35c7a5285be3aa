#!/bin/sh
# Makes the portable map fixtures of this folder with tools other than Kovrel (netpbm,
# ImageMagick's convert, Pillow) from one synthetic picture. Run once; the results are
# committed. ref/<file>.pam is netpbm's decode of each fixture (pamtopam, for float maps
# pfmtopam), binary at 16 bits for the deep files.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh
rm -rf ref && mkdir ref

# pattern.ppm: 10 x 5, every sample of its own value, so that a flipped or mirrored load and
# swapped channels show; alpha.pgm: a ramp for the alpha channel.
python3 - "$work" <<'PY'
import sys
w, h = 10, 5
rgb = bytearray()
alpha = bytearray()
for y in range(h):
    for x in range(w):
        rgb += bytes(((x * 25 + y * 3) % 256, (y * 50 + x * 2 + 10) % 256, (250 - x * 20 - y * 7) % 256))
        alpha.append((x * 28 + y * 5) % 256)
open(sys.argv[1] + "/pattern.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
open(sys.argv[1] + "/alpha.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + alpha)
PY
p="$work/pattern.ppm"
ppmtopgm "$p" > "$work/gray.pgm"

# Bit maps: raw (10 pixels wide: 2 bytes per row) and plain.
pamthreshold -simple -threshold=0.5 "$work/gray.pgm" | pamtopnm > bits_netpbm_raw.pbm
pnmtoplainpnm bits_netpbm_raw.pbm > bits_netpbm_plain.pbm
# Gray maps: plain with maximum value 1000, raw with 15 and 65535, Pillow's.
pamdepth 1000 "$work/gray.pgm" | pnmtoplainpnm > gray_netpbm_plain1000.pgm
pamdepth 15 "$work/gray.pgm" > gray_netpbm_raw15.pgm
pamdepth 65535 "$work/gray.pgm" > gray_netpbm_raw65535.pgm
"$python" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert("L").save(sys.argv[2])' \
    "$p" gray_pillow.pgm
# Pixel maps: plain, Pillow's raw, ImageMagick's 16-bit.
pnmtoplainpnm "$p" > rgb_netpbm_plain.ppm
"$python" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
    "$p" rgb_pillow.ppm
"$convert" "$p" -depth 16 rgb_im16.ppm
# Arbitrary maps: RGB_ALPHA and GRAYSCALE_ALPHA stacked by netpbm, BLACKANDWHITE, 16-bit RGB,
# and ImageMagick's gray with alpha.
pamstack -tupletype=RGB_ALPHA "$p" "$work/alpha.pgm" > rgba_netpbm.pam
pamstack -tupletype=GRAYSCALE_ALPHA "$work/gray.pgm" "$work/alpha.pgm" > graya_netpbm.pam
pamtopam < bits_netpbm_raw.pbm > bw_netpbm.pam
pamdepth 65535 "$p" | pamtopam > rgb16_netpbm.pam
"$convert" "$p" "$work/alpha.pgm" -alpha off -compose CopyOpacity -composite -colorspace Gray \
    -depth 8 graya_im.pam
# Float maps: netpbm's little-endian gray and colour, ImageMagick's big-endian colour.
pamtopfm "$work/gray.pgm" > gray_netpbm.pfm
pamtopfm "$p" > rgb_netpbm.pfm
"$convert" "$p" -endian MSB rgb_im.pfm

for f in *.pbm *.pgm *.ppm *.pam; do
    pamtopam < "$f" > "ref/$f.pam"
done
for f in *.pfm; do
    pfmtopam -maxval=65535 "$f" > "ref/$f.pam"
done
