#!/usr/bin/env python3
"""Writes the hostile animated PNG files of this folder and expected.tsv, what loading each one
must give (columns file, expect, message, note; see ../README.md). Run from anywhere."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def full_frames(count, width, height):
    """`count` frames of the full image size, each a stream of zero rows that deflate packs
    about a thousand to one: a small file whose frames together need count x width x height x 4
    bytes once decoded."""
    rows = zlib.compress(b"".join(b"\0" + bytes(width * 4) for _ in range(height)), 9)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"acTL", struct.pack(">II", count, 0))
    seq = 0
    data += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, 1, 10, 0, 0))
    seq += 1
    data += chunk(b"IDAT", rows)
    for _ in range(1, count):
        data += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, 1, 10, 0, 0))
        seq += 1
        data += chunk(b"fdAT", struct.pack(">I", seq) + rows)
        seq += 1
    return data + chunk(b"IEND", b"")


CASES = [
    ("full_frames_25.png", "load", "-",
     "25 full 1000 x 1000 RGBA frames in 97 KB: a load of the first image must not hold all 25 "
     "(peak memory: bench/batch_memory.sh)", lambda: full_frames(25, 1000, 1000)),
]


def main():
    rows = ["file\texpect\tmessage\tnote"]
    for name, expect, message, note, data in CASES:
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data())
        rows.append("\t".join([name, expect, message, note]))
    with open(os.path.join(HERE, "expected.tsv"), "w", newline="\n") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
