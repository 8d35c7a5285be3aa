#!/bin/sh
# Makes the DDS fixtures of this folder from one synthetic picture, with tools other than Kovrel
# (ImageMagick's convert and Pillow). Run once; the results are committed. The *.ref.pam files
# are ImageMagick's decodes of the first image of the matching *.dds.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

# picture.pam: 32 x 32 RGBA, 8 x 8 tiles of distinct colours with a soft gradient inside each
# tile and an alpha ramp from the top left (opaque) to the bottom right (almost clear).
"$python" - <<'PY'
w, h = 32, 32
data = bytearray()
for y in range(h):
    for x in range(w):
        tx, ty = x // 8, y // 8
        d = (x % 8 + y % 8) * 4
        r = (tx * 70 + ty * 30 + 20 + d) % 256
        g = (tx * 20 + ty * 45 + 60) % 256
        b = (tx * 50 + ty * 70 + 100 - d) % 256
        a = 255 - (x + y) * 4
        data += bytes((r, g, b, a))
with open("picture.pam", "wb") as f:
    f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h)
            + data)
PY

# Block formats (ImageMagick writes DXT1 and DXT5): DXT1 of the colours with a full mipmap
# chain, DXT5 with three extra levels, and DXT5 of a 24 x 16 crop without mipmaps.
"$convert" picture.pam -alpha off -define dds:compression=dxt1 im_dxt1_mipmaps.dds
"$convert" picture.pam -define dds:compression=dxt5 -define dds:mipmaps=3 im_dxt5_mipmaps3.dds
"$convert" picture.pam -crop 24x16+0+0 +repage -define dds:compression=dxt5 \
    -define dds:mipmaps=0 im_dxt5_24x16.dds
# Uncompressed: 32-bit with alpha, and without alpha, both 20 x 12.
"$convert" picture.pam -crop 20x12+3+5 +repage -define dds:compression=none \
    -define dds:mipmaps=0 im_argb.dds
"$convert" picture.pam -crop 20x12+3+5 +repage -alpha off -define dds:compression=none \
    -define dds:mipmaps=0 im_rgb.dds
# Pillow: RGBA in pitch mode, 17 x 9.
"$convert" picture.pam PNG32:picture.png
"$python" -c "
from PIL import Image
Image.open('picture.png').crop((5, 7, 22, 16)).save('pil_rgba.dds')
"

for f in im_dxt1_mipmaps im_dxt5_mipmaps3 im_dxt5_24x16 im_argb im_rgb pil_rgba; do
    "$convert" "$f.dds[0]" -alpha on PAM:"$f.ref.pam"
done
rm picture.pam picture.png
