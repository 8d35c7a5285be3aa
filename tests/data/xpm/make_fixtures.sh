#!/bin/sh
# Makes the XPM sample files of this folder from one synthetic 19 x 13 picture, with writers
# other than Kovrel: ImageMagick's convert (16 colours, 200 colours at two characters per pixel,
# a transparent colour written as None) and netpbm's ppmtoxpm (six and twelve hexadecimal
# digits). Each file has a reference picture beside it (<name>.ref.pam), the picture the writer
# was given. Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

# The picture (gradients, a hard edge), reduced to 16 and 200 colours, and a copy with every
# fifth pixel fully transparent.
picture "$work/rgb.png" none
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
rgb = Image.open(work + "/rgb.png")
w, h = rgb.size
c16 = rgb.quantize(16).convert("RGB")
c200 = rgb.quantize(200).convert("RGB")
c16.save(work + "/colors16.ppm")
c200.save(work + "/colors200.ppm")
alpha = c16.convert("RGBA")
for y in range(h):
    for x in range(w):
        if (x + y) % 5 == 0:
            alpha.putpixel((x, y), (0, 0, 0, 0))
alpha.save(work + "/alpha.png")

def pam(image, name):
    depth, kind = (4, b"RGB_ALPHA") if image.mode == "RGBA" else (3, b"RGB")
    with open(name + ".ref.pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n"
                % (image.size[0], image.size[1], depth, kind))
        f.write(image.tobytes())
pam(c16, "im_colors16"); pam(c200, "im_colors200"); pam(alpha, "im_none")
pam(c16, "pbm_hex6"); pam(c16, "pbm_hex12")
PY

w="$work"
"$convert" "$w/colors16.ppm" im_colors16.xpm
"$convert" "$w/colors200.ppm" im_colors200.xpm
"$convert" "$w/alpha.png" im_none.xpm
ppmtoxpm -name hex6 "$w/colors16.ppm" > pbm_hex6.xpm 2> /dev/null
pamdepth 65535 "$w/colors16.ppm" | ppmtoxpm -name hex12 > pbm_hex12.xpm 2> /dev/null
