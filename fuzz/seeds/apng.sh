#!/usr/bin/env bash
# Animated PNG seeds made here: frames at offsets blended over each other, every dispose
# operation, palette frames with tRNS, and a default image outside the animation.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
python3 - "$1" << 'EOF_PY'
import os, struct, sys, zlib
out = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def rows(w, h, seed, bpp=4):
    return zlib.compress(b"".join(b"\0" + bytes((x * 40 + y * seed) & 255 for x in range(w * bpp))
                                  for y in range(h)))
def fctl(seq, w, h, x, y, dispose, blend):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, 1, 10, dispose, blend))
def save(name, data):
    open(os.path.join(out, name), "wb").write(data)
sig = b"\x89PNG\r\n\x1a\n"
w, h = 8, 6
# Two frames: the second blended over the first at an offset.
png = sig + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
png += chunk(b"acTL", struct.pack(">II", 2, 0))
png += fctl(0, w, h, 0, 0, 0, 0) + chunk(b"IDAT", rows(w, h, 3))
png += fctl(1, 4, 3, 2, 1, 1, 1) + chunk(b"fdAT", struct.pack(">I", 2) + rows(4, 3, 7))
save("tool_animated.png", png + chunk(b"IEND", b""))
# Every dispose operation, and a frame disposed to previous first.
png = sig + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
png += chunk(b"acTL", struct.pack(">II", 4, 1))
png += fctl(0, w, h, 0, 0, 2, 0) + chunk(b"IDAT", rows(w, h, 5))
seq = 1
for dispose, (x, y, fw, fh) in zip((0, 1, 2), ((1, 1, 3, 2), (0, 2, 8, 3), (5, 0, 3, 6))):
    png += fctl(seq, fw, fh, x, y, dispose, dispose % 2)
    png += chunk(b"fdAT", struct.pack(">I", seq + 1) + rows(fw, fh, seq))
    seq += 2
save("tool_dispose_ops.png", png + chunk(b"IEND", b""))
# Palette frames with tRNS after a default image outside the animation.
png = sig + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0))
png += chunk(b"PLTE", bytes(range(48))) + chunk(b"tRNS", b"\x00\x80\xff")
png += chunk(b"acTL", struct.pack(">II", 2, 0))
png += chunk(b"IDAT", rows(w, h, 1, 1))
png += fctl(0, w, h, 0, 0, 0, 1) + chunk(b"fdAT", struct.pack(">I", 1) + rows(w, h, 2, 1))
png += fctl(2, 3, 3, 4, 2, 0, 1) + chunk(b"fdAT", struct.pack(">I", 3) + rows(3, 3, 4, 1))
save("tool_palette_default_image.png", png + chunk(b"IEND", b""))
EOF_PY
