#!/bin/sh
# Makes the PSD sample files of this folder from one synthetic 19 x 13 picture with alpha, with
# ImageMagick's convert: RGB with and without run-length coding, RGBA, gray at 8 and 16 bits,
# RGB at 16 bits, 16 palette colours and CMYK at 8 and 16 bits. Each file has a reference
# picture beside it (<name>.ref.pam): what ImageMagick decodes from the file, its merged alpha
# taken as stored, CMYK turned into RGB; for the palette file, which ImageMagick does not read
# back, what Pillow decodes. Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

picture "$work/picture.png" ramp

p="$work/picture.png"
"$convert" "$p" -alpha off -compress RLE rgb8_rle.psd
"$convert" "$p" -alpha off -compress None rgb8_raw.psd
"$convert" "$p" -compress RLE rgba8.psd
"$convert" "$p" -alpha off -colorspace Gray gray8.psd
"$convert" "$p" -alpha off -colorspace Gray -depth 16 -evaluate multiply 1.003 gray16.psd
"$convert" "$p" -alpha off -depth 16 -evaluate multiply 1.003 rgb16.psd
"$convert" "$p" -alpha off -colors 16 -type Palette index8.psd
"$convert" "$p" -alpha off -colorspace CMYK cmyk8.psd
"$convert" "$p" -alpha off -colorspace CMYK -depth 16 cmyk16.psd

for f in rgb8_rle rgb8_raw rgba8 gray8 gray16 rgb16 cmyk8 cmyk16; do
    "$convert" -define psd:alpha-unblend=off "$f.psd[0]" -colorspace sRGB "PAM:$f.ref.pam"
done
"$python" - <<'PY'
from PIL import Image
im = Image.open("index8.psd").convert("RGB")
with open("index8.ref.pam", "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" % im.size)
    f.write(im.tobytes())
PY
