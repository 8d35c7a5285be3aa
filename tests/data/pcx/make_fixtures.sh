#!/bin/sh
# Makes the PCX sample files of this folder from one synthetic 19 x 13 picture, with writers
# other than Kovrel: ImageMagick's convert (24-bit planes, 8-bit with the trailing palette,
# RGBA planes), netpbm's ppmtopcx (16 colours in four bit planes, 4 and 16 colours packed,
# 24-bit, 8-bit) and Pillow (RGB, gray, 1-bit, 8-bit palette). Each file has a reference
# picture beside it (<name>.ref.pam), the picture the writer was given, as Pillow reads it.
# Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

# The picture (gradients, a hard edge, alpha varying on every fifth pixel) and the reduced
# versions the palette kinds are made from.
picture "$work/rgba.png" ramp
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
rgb = Image.open(work + "/rgba.png").convert("RGB")
rgb.save(work + "/rgb.ppm")
for n in (4, 16, 200):
    rgb.quantize(n).convert("RGB").save(work + "/colors%d.ppm" % n)
rgb.quantize(200).save("pil_pal8.pcx")
rgb.save("pil_rgb.pcx")
rgb.convert("L").save("pil_gray8.pcx")
rgb.convert("1").save("pil_mono1.pcx")
PY

w="$work"
"$convert" "$w/rgb.ppm" im_rgb24.pcx
"$convert" "$w/colors200.ppm" -type Palette im_pal8.pcx
"$convert" "$w/rgba.png" im_rgba32.pcx
ppmtopcx -planes 4 "$w/colors16.ppm" > pbm_planes4.pcx 2> /dev/null
ppmtopcx -packed "$w/colors4.ppm" > pbm_packed2.pcx 2> /dev/null
ppmtopcx -packed "$w/colors16.ppm" > pbm_packed4.pcx 2> /dev/null
ppmtopcx -24bit "$w/rgb.ppm" > pbm_rgb24.pcx 2> /dev/null
ppmtopcx -8bit "$w/colors200.ppm" > pbm_pal8.pcx 2> /dev/null

# The references: the pictures the writers were given.
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
def pam(image, name):
    image = image.convert("RGBA" if image.mode == "RGBA" else "RGB")
    depth, kind = (4, b"RGB_ALPHA") if image.mode == "RGBA" else (3, b"RGB")
    with open(name + ".ref.pam", "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n"
                % (image.size[0], image.size[1], depth, kind))
        f.write(image.tobytes())
rgb = Image.open(work + "/rgb.ppm")
pam(rgb, "im_rgb24"); pam(rgb, "pbm_rgb24"); pam(rgb, "pil_rgb")
pam(Image.open(work + "/rgba.png"), "im_rgba32")
for name, source in (("im_pal8", "colors200"), ("pbm_pal8", "colors200"),
                     ("pbm_planes4", "colors16"), ("pbm_packed2", "colors4"),
                     ("pbm_packed4", "colors16")):
    pam(Image.open(work + "/" + source + ".ppm"), name)
pam(rgb.quantize(200), "pil_pal8")
pam(rgb.convert("L"), "pil_gray8")
pam(rgb.convert("1"), "pil_mono1")
PY
