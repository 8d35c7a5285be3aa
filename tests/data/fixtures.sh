# Shared by the make_fixtures.sh scripts of the folders beside this file, which source it from
# their own folder (". ../fixtures.sh"): the other tools they run, a scratch folder, and the
# synthetic picture most sample folders start from.

# ImageMagick's own program, not a wrapper that may stand in front of it; Debian's Python, which
# has Pillow (a python3 earlier on the PATH may not).
convert=$(command -v convert-im6.q16 || command -v convert || true)
python=/usr/bin/python3

# A scratch folder, removed at exit.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# picture PATH ALPHA: the synthetic 19 x 13 picture (gradients and a hard edge) as a PNG file.
# ALPHA says what every fifth pixel has: "ramp", an alpha value that varies ((x * y) % 256);
# "clear", alpha 0; "none": the picture is RGB, without alpha.
picture() {
    "$python" - "$1" "$2" <<'PY'
import sys
from PIL import Image
path, alpha = sys.argv[1], sys.argv[2]
w, h = 19, 13
im = Image.new("RGB" if alpha == "none" else "RGBA", (w, h))
for y in range(h):
    for x in range(w):
        rgb = ((x * 13 + y * 7) % 256, (x * 5 + y * 19) % 256, (x < w // 2) * 200 + 30)
        if alpha == "none":
            im.putpixel((x, y), rgb)
        else:
            clear = 0 if alpha == "clear" else (x * y) % 256
            im.putpixel((x, y), rgb + (255 if (x + y) % 5 else clear,))
im.save(path)
PY
}
