#!/usr/bin/env bash
# Animated PNG seeds made here.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
# A two-frame animated PNG: the second frame is blended over the first at an offset.
python3 - "$1/tool_animated.png" << 'EOF'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def rows(w, h, seed):
    return zlib.compress(b"".join(b"\0" + bytes((x * 40 + y * seed) & 255 for x in range(w * 4))
                                  for y in range(h)))
w, h = 8, 6
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
png += chunk(b"acTL", struct.pack(">II", 2, 0))
png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", 0, w, h, 0, 0, 1, 10, 0, 0))
png += chunk(b"IDAT", rows(w, h, 3))
png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", 1, 4, 3, 2, 1, 1, 10, 1, 1))
png += chunk(b"fdAT", struct.pack(">I", 2) + rows(4, 3, 7))
png += chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
EOF
