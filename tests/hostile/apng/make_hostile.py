#!/usr/bin/env python3
"""Writes the hostile animated PNG files of this folder and expected.tsv, what loading each one
must give (columns file, expect, message, note; see ../README.md). Run from anywhere (standard
library only).

Each file attacks one thing the animation chunks declare: record lengths, frame sizes and
offsets, chunks of other family members, frame counts, the memory that composing frames or
blending them over each other would take."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)
from hostile import chunk  # noqa: E402
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def ihdr(width, height, depth=8, colour=6):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))


def actl(frames, plays=0):
    return chunk(b"acTL", struct.pack(">II", frames & 0xFFFFFFFF, plays))


def fctl(seq, width, height, x=0, y=0, dispose=0, blend=0, num=1, den=10):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width & 0xFFFFFFFF,
                                      height & 0xFFFFFFFF, x & 0xFFFFFFFF, y & 0xFFFFFFFF, num,
                                      den, dispose, blend))


def rows(width, height, pixel):
    """Unfiltered rows of one repeated pixel, compressed."""
    return zlib.compress(b"".join(b"\0" + pixel * width for _ in range(height)), 9)


def idat(width, height, pixel=b"\x10\x20\x30\xff"):
    return chunk(b"IDAT", rows(width, height, pixel))


def fdat(seq, width, height, pixel=b"\x10\x20\x30\xff"):
    return chunk(b"fdAT", struct.pack(">I", seq) + rows(width, height, pixel))


def png(*chunks):
    return SIGNATURE + b"".join(chunks) + chunk(b"IEND", b"")


def full_frames(count, width, height):
    """`count` frames of the full image size, each a stream of zero rows that deflate packs
    about a thousand to one: a small file whose frames together need count x width x height x 4
    bytes once decoded."""
    data = rows(width, height, bytes(4))
    out = [ihdr(width, height), actl(count)]
    seq = 0
    out.append(fctl(seq, width, height))
    seq += 1
    out.append(chunk(b"IDAT", data))
    for _ in range(1, count):
        out.append(fctl(seq, width, height))
        out.append(chunk(b"fdAT", struct.pack(">I", seq + 1) + data))
        seq += 2
    return png(*out)


def transparent_over(count):
    """`count` fully transparent frames blended over each other: the alpha must stay 0."""
    out = [ihdr(4, 4), actl(count), fctl(0, 4, 4, blend=1), idat(4, 4, bytes(4))]
    seq = 1
    for _ in range(1, count):
        out += [fctl(seq, 4, 4, blend=1), fdat(seq + 1, 4, 4, bytes(4))]
        seq += 2
    return png(*out)


def tiny_frames(count, width, height):
    """`count` frames of 1 x 1 pixel on a large image: every composed picture is full size."""
    out = [ihdr(width, height, 8, 0), actl(count), fctl(0, 1, 1), idat(1, 1, b"\x07")]
    seq = 1
    for k in range(1, count):
        out += [fctl(seq, 1, 1, k % width, 0), fdat(seq + 1, 1, 1, b"\x09")]
        seq += 2
    return png(*out)


GOOD = idat(4, 4)

CASES = [
    ("full_frames_25.png", "load", "-",
     "25 full 1000 x 1000 RGBA frames in 97 KB: a load of the first image must not hold all 25 "
     "(peak memory: bench/batch_memory.sh)", lambda: full_frames(25, 1000, 1000)),
    # Blending is exact (an alpha of 0 leaves the destination as it is).
    ("transparent_over_300.png", "load", "-",
     "300 fully transparent frames blended over each other: alpha stays 0",
     lambda: transparent_over(300)),
    # Palette frames with tRNS blended over: composed in A8R8G8B8, not refused as indexed.
    ("palette_trns_over.png", "load", "-", "palette frames with tRNS and blend over",
     lambda: png(ihdr(4, 4, 8, 3), chunk(b"PLTE", b"\x00\x00\x00\xff\x00\x00"),
                 chunk(b"tRNS", b"\x00\x80"), actl(2), fctl(0, 4, 4, blend=1),
                 idat(4, 4, b"\x01"), fctl(1, 2, 2, 1, 1, 0, 1), fdat(2, 2, 2, b"\x00"))),
    ("gray1_over.png", "load", "-", "1-bit gray frames blended over",
     lambda: png(ihdr(8, 2, 1, 0), actl(2), fctl(0, 8, 2), idat(1, 2, b"\xf0"),
                 fctl(1, 8, 1, 0, 1, 0, 1), fdat(2, 1, 1, b"\xff"))),
    # Dispose previous on the first frame acts as background.
    ("previous_first.png", "load", "-", "the first frame disposed to previous",
     lambda: png(ihdr(4, 4), actl(2), fctl(0, 4, 4, dispose=2), GOOD,
                 fctl(1, 2, 2, 1, 1, 0, 1), fdat(2, 2, 2))),
    # The default image and the acTL count.
    ("stray_actl_zero.png", "load", "-", "a static PNG with an acTL of 0 frames",
     lambda: png(ihdr(4, 4), actl(0), GOOD)),
    ("actl_count_huge.png", "load", "-", "acTL claims 4294967295 frames, two are there",
     lambda: png(ihdr(4, 4), actl(0xFFFFFFFF), fctl(0, 4, 4), GOOD, fctl(1, 4, 4), fdat(2, 4, 4))),
    ("default_image_only.png", "load", "-", "an IDAT without fcTL and no animation frame",
     lambda: png(ihdr(4, 4), actl(1), GOOD)),
    # Record lengths.
    ("fctl_short.png", "reject", "Error when reading fcTL chunk data", "an fcTL of 25 bytes",
     lambda: png(ihdr(4, 4), actl(1), chunk(b"fcTL", bytes(25)), GOOD)),
    ("actl_short.png", "reject", "Error when reading acTL chunk data", "an acTL of 4 bytes",
     lambda: png(ihdr(4, 4), chunk(b"acTL", b"\0\0\0\1"), GOOD)),
    ("fdat_3_bytes.png", "reject", "Error when reading fdAT chunk data",
     "an fdAT too short for its sequence number",
     lambda: png(ihdr(4, 4), actl(2), fctl(0, 4, 4), GOOD, fctl(1, 4, 4),
                 chunk(b"fdAT", b"\0\0\2"))),
    ("jhdr_in_png.png", "reject", "Error when reading JHDR chunk data", "a JNG header in a PNG",
     lambda: png(ihdr(4, 4), chunk(b"JHDR", struct.pack(">IIBBBBBBBB", 4, 4, 10, 8, 8, 0, 0, 0,
                                                         0, 0)), GOOD)),
    ("jdaa_in_png.png", "reject", "Error when reading JDAA chunk data", "JPEG alpha in a PNG",
     lambda: png(ihdr(4, 4), GOOD, chunk(b"JDAA", b"\xff\xd8"))),
    # Frame sizes and offsets.
    ("fctl_zero_width.png", "reject", "APNG frame size 0 x 4 is not valid", "an fcTL 0 pixels wide",
     lambda: png(ihdr(4, 4), actl(1), fctl(0, 0, 4), GOOD)),
    ("fctl_outside.png", "reject", "does not lie within the 4 x 4 image",
     "a 3 x 3 frame at (2, 2) of a 4 x 4 image",
     lambda: png(ihdr(4, 4), actl(2), fctl(0, 4, 4), GOOD, fctl(1, 3, 3, 2, 2), fdat(2, 3, 3))),
    ("fctl_offset_wraps.png", "reject", "does not lie within the 4 x 4 image",
     "an x offset that wraps 32 bits when the width is added",
     lambda: png(ihdr(4, 4), actl(2), fctl(0, 4, 4), GOOD, fctl(1, 2, 2, 0xFFFFFFFF),
                 fdat(2, 2, 2))),
    ("fctl_huge.png", "reject", "APNG frame of 2147483647 x 2147483647 pixels is too large",
     "an fcTL of 2^31 - 1 pixels square",
     lambda: png(ihdr(4, 4), actl(1), fctl(0, 0x7FFFFFFF, 0x7FFFFFFF), GOOD)),
    # Composition memory.
    ("tiny_frames_large_image.png", "reject", "needs far more data than the file holds",
     "a 1 x 1 frame on a 8000 x 8000 image: the picture would come from nothing",
     lambda: tiny_frames(2, 8000, 8000)),
    ("undefined_dispose.png", "reject", "which are not defined", "dispose operation 7",
     lambda: png(ihdr(4, 4), actl(1), fctl(0, 4, 4, dispose=7), GOOD)),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
