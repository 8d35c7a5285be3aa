#!/usr/bin/env python3
"""Writes the hostile MNG files of this folder and expected.tsv, what loading each one must give
(columns file, expect, message, note; see ../README.md). Run from anywhere (standard library
only).

Each file attacks one thing an MNG declares: its header (first, whole, and the size of the blank
image an MNG without frames becomes), chunks that belong to other family members, JNG headers
inside it, and data without a frame to go to."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)
from hostile import chunk, raw_chunk  # noqa: E402
SIGNATURE = b"\x8aMNG\r\n\x1a\n"


def mhdr(width, height, profile=1):
    return chunk(b"MHDR", struct.pack(">IIIIIII", width, height, 0, 0, 0, 0, profile))


def png_frame(width=4, height=4, value=9):
    rows = b"".join(b"\0" + bytes([value]) * width for _ in range(height))
    return (chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def jhdr(width, height, colour=10, depth=8):
    return chunk(b"JHDR", struct.pack(">IIBBBBBBBB", width & 0xFFFFFFFF, height & 0xFFFFFFFF,
                                      colour, depth, 8, 0, 0, 0, 0, 0))


def mng(*chunks, end=True):
    return SIGNATURE + b"".join(chunks) + (chunk(b"MEND", b"") if end else b"")


CASES = [
    ("first_chunk_not_mhdr.mng", "reject", "Error when reading MHDR chunk data",
     "an MNG that starts with a PNG datastream", lambda: mng(png_frame())),
    ("mhdr_short.mng", "reject", "Error when reading MHDR chunk data", "an MHDR of 12 bytes",
     lambda: mng(chunk(b"MHDR", bytes(12)), png_frame())),
    ("mhdr_past_end.mng", "reject", "Error when reading MHDR chunk data",
     "an MHDR that claims 2^31 bytes", lambda: mng(raw_chunk(b"MHDR", 0x80000000, bytes(28)),
                                                  end=False)),
    ("signature_only.mng", "reject", "-", "nothing after the signature", lambda: SIGNATURE),
    ("no_frames.mng", "load", "-", "no frame: one blank 16 x 8 image",
     lambda: mng(mhdr(16, 8), chunk(b"TERM", b"\0"))),
    ("no_frames_zero_size.mng", "reject", "-", "no frame and an MHDR of 0 x 0",
     lambda: mng(mhdr(0, 0))),
    ("no_frames_huge.mng", "reject", "needs far more data than the file holds",
     "no frame and an MHDR of 20000 x 20000: a blank image the file cannot pay for",
     lambda: mng(mhdr(20000, 20000))),
    ("no_frames_too_large.mng", "reject", "is too large",
     "no frame and an MHDR of 2^31 - 1 square", lambda: mng(mhdr(0x7FFFFFFF, 0x7FFFFFFF))),
    ("actl_in_mng.mng", "reject", "Error when reading acTL chunk data", "an animated PNG chunk",
     lambda: mng(mhdr(4, 4), chunk(b"acTL", struct.pack(">II", 1, 0)), png_frame())),
    ("fctl_in_mng.mng", "reject", "Error when reading fcTL chunk data", "an animated PNG chunk",
     lambda: mng(mhdr(4, 4), png_frame(), chunk(b"fcTL", bytes(26)))),
    ("fdat_in_mng.mng", "reject", "Error when reading fdAT chunk data", "an animated PNG chunk",
     lambda: mng(mhdr(4, 4), png_frame(), chunk(b"fdAT", bytes(8)))),
    ("jhdr_short.mng", "reject", "Error when reading JHDR chunk data", "a JHDR of 10 bytes",
     lambda: mng(mhdr(4, 4), chunk(b"JHDR", bytes(10)))),
    ("jhdr_zero_height.mng", "reject", "JNG image size 4 x 0 is not valid", "a JHDR 0 pixels high",
     lambda: mng(mhdr(4, 4), jhdr(4, 0))),
    ("jhdr_huge.mng", "reject", "is too large", "a JHDR of 65536 x 65536",
     lambda: mng(mhdr(4, 4), jhdr(65536, 65536))),
    ("jhdr_negative.mng", "reject", "JNG image size 2147483648 x 4 is not valid",
     "a JHDR wider than 2^31 - 1", lambda: mng(mhdr(4, 4), jhdr(0x80000000, 4))),
    ("jdat_not_jpeg.mng", "reject", "JNG colour data is not a JPEG stream",
     "a JNG datastream whose JDAT is not JPEG",
     lambda: mng(mhdr(4, 4), jhdr(4, 4), chunk(b"JDAT", bytes(64)), chunk(b"IEND", b""))),
    # Image data before any header has no frame to go to, IEND ends nothing.
    ("data_before_header.mng", "load", "-", "IDAT, JDAT and JDAA before any frame",
     lambda: mng(mhdr(4, 4), chunk(b"IDAT", b"\1\2"), chunk(b"JDAT", b"\xff\xd8"),
                 chunk(b"JDAA", b"\3"), png_frame())),
    ("two_datastreams.mng", "load", "-", "two PNG datastreams, IEND between them",
     lambda: mng(mhdr(8, 4), png_frame(4, 4, 1), png_frame(8, 2, 2))),
    ("frame_without_data.mng", "reject", "PNG image data is incomplete",
     "an IHDR without image data", lambda: mng(mhdr(4, 4), chunk(b"IHDR", struct.pack(
         ">IIBBBBB", 4, 4, 8, 0, 0, 0, 0)), chunk(b"IEND", b""))),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
