#!/bin/sh
# Makes the animated PNG sample files of this folder with Pillow (not with Kovrel): frames that
# Pillow crops to what changed (so they sit at offsets), every dispose and blend operation,
# palette frames with transparency, gray frames, and a default image outside the animation.
# Run once; the results are committed.
set -eu
cd "$(dirname "$0")"
. ../fixtures.sh
"$python" - <<'PY'
from PIL import Image

def picture(w, h, seed, alpha_step):
    im = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            a = 255 if (x + y + seed) % alpha_step else 0
            im.putpixel((x, y), ((x * 23 + seed * 40) % 256, (y * 31 + seed * 7) % 256,
                                 ((x ^ y) * 17 + seed) % 256, a))
    return im

# Opaque-or-clear pixels, so that blending over is exact in every reader.
w, h = 23, 17
frames = [picture(w, h, s, 4) for s in range(4)]
frames[1].paste(frames[0].crop((0, 0, 10, h)), (0, 0))
frames[2].paste(frames[1].crop((5, 5, 20, 12)), (5, 5))
frames[0].save("pillow_rgba_ops.png", save_all=True, append_images=frames[1:],
               duration=[30, 40, 50, 60], disposal=[0, 1, 2, 0], blend=[0, 1, 1, 0], loop=2)

# Palette frames with a transparent entry: 64 colours, every index within the palette.
palette = []
for i in range(64):
    palette += [(i * 37) % 256, (i * 91) % 256, (i * 13 + 60) % 256]
pal = []
for s in range(3):
    p = Image.new("P", (w, h))
    p.putpalette(palette)
    for y in range(h):
        for x in range(w):
            p.putpixel((x, y), (x * 3 + y * 5 + s * 11) % 64 if (x + y + s) % 6 else 0)
    pal.append(p)
pal[0].save("pillow_palette.png", save_all=True, append_images=pal[1:], duration=100,
            disposal=[0, 2, 0], blend=[0, 0, 0], transparency=0)

# Gray frames after a default image that is not part of the animation.
gray = [picture(w, h, s, 1000).convert("L") for s in range(3)]
gray[0].save("pillow_default_image.png", save_all=True, append_images=gray[1:],
             default_image=True, duration=70)
PY
