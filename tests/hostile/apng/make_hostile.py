#!/usr/bin/env python3
"""Writes the hostile animated PNG files of this folder (run it here to rebuild them)."""
import struct
import zlib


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


if __name__ == "__main__":
    with open("full_frames_25.png", "wb") as f:
        f.write(full_frames(25, 1000, 1000))
