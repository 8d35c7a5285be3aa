#!/bin/sh
# Makes the Targa sample files of this folder with tools other than Kovrel, and their reference
# pictures (*.ref.pam, decoded by ImageMagick with -auto-orient, which turns bottom-up rows as
# the descriptor says; Pillow's gray-alpha files by Pillow). ImageMagick 6 writes its rows top
# first under a bottom-up descriptor: every reader (netpbm, GraphicsMagick, Pillow, ImageMagick's
# own) shows its files upside down, and so do the references. The picture
# is the synthetic 19 x 13 one of the other sample folders. Files: ImageMagick (24-bit raw and
# RLE, bottom-up; 32-bit with alpha; colour-mapped; gray raw and RLE), netpbm's pamtotga (RLE
# true colour, raw, colour-mapped with 24- and 16-bit entries, gray), GraphicsMagick, and Pillow
# (RLE with alpha, top-down, gray with an alpha byte raw and RLE, colour-mapped).
# Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh

picture "$work/picture.png" ramp
"$python" - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
im = Image.open(work + "/picture.png")
im.convert("RGB").save(work + "/opaque.png")
im.save("pil_rgba_rle.tga", compression="tga_rle")
im.convert("RGB").save("pil_rgb_top.tga", orientation=1)
im.convert("RGB").quantize(50).save("pil_index8.tga")
gray = im.convert("LA")
gray.save("pil_gray_alpha.tga")
gray.save("pil_gray_alpha_rle.tga", compression="tga_rle")

def pam(image, path):
    image = image.convert("RGBA")
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % image.size)
        f.write(image.tobytes())
pam(Image.open("pil_gray_alpha.tga"), "pil_gray_alpha.ref.pam")
pam(Image.open("pil_gray_alpha_rle.tga"), "pil_gray_alpha_rle.ref.pam")
PY

p="$work/picture.png"
o="$work/opaque.png"
"$convert" "$o" -type TrueColor im_rgb24.tga
"$convert" "$o" -type TrueColor -compress RLE im_rgb24_rle.tga
"$convert" "$p" -type TrueColorAlpha im_rgba32.tga
"$convert" "$o" -colors 60 -type Palette im_index8.tga
"$convert" "$o" -colorspace Gray -type Grayscale im_gray8.tga
"$convert" "$o" -colorspace Gray -type Grayscale -compress RLE im_gray8_rle.tga
gm convert "$o" -type TrueColor gm_rgb24.tga

"$convert" "$o" "$work/pic.ppm"
"$convert" "$o" -colors 50 "$work/pic50.ppm"
"$convert" "$o" -colorspace Gray "$work/pic.pgm"
pamtotga -rgb "$work/pic.ppm" > netpbm_rgb_rle.tga 2> /dev/null
pamtotga -rgb -norle "$work/pic.ppm" > netpbm_rgb.tga 2> /dev/null
pamtotga -cmap "$work/pic50.ppm" > netpbm_cmap.tga 2> /dev/null
pamtotga -cmap16 "$work/pic50.ppm" > netpbm_cmap16.tga 2> /dev/null
pamtotga -mono "$work/pic.pgm" > netpbm_gray_rle.tga 2> /dev/null

for f in im_rgb24 im_rgb24_rle im_rgba32 im_index8 im_gray8 im_gray8_rle gm_rgb24 netpbm_rgb_rle \
    netpbm_rgb netpbm_cmap netpbm_cmap16 netpbm_gray_rle pil_rgba_rle pil_rgb_top pil_index8; do
    "$convert" "$f.tga" -auto-orient -strip -depth 8 "PAM:$f.ref.pam"
done
