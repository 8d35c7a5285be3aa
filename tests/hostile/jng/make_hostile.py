#!/usr/bin/env python3
"""Writes the hostile JNG files of this folder and expected.tsv, what loading each one must give
(columns file, expect, message, note; see ../README.md). Run from anywhere (standard library
only: the JPEG streams are built here, flat gray blocks with the smallest tables).

Each file attacks one thing a JNG declares: its header (whole, sizes, colour type, 12-bit
samples), colour data that is not JPEG, larger than the header or in a colour space JNG does
not allow, alpha data that is missing, damaged or of another size, and chunks of other family
members."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)
from hostile import chunk  # noqa: E402
SIGNATURE = b"\x8bJNG\r\n\x1a\n"


def marker(code, body):
    return b"\xff" + bytes([code]) + struct.pack(">H", len(body) + 2) + body


def jpeg(width, height, components=1, adobe=False, cut=False):
    """A baseline JPEG of flat mid-gray blocks: every block is a DC difference of 0 and an
    end-of-block, one bit each with one-code Huffman tables."""
    out = b"\xff\xd8"
    if adobe:  # an Adobe marker without colour transform: CMYK for four components
        out += marker(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0))
    out += marker(0xDB, b"\x00" + bytes([1]) * 64)
    sof = struct.pack(">BHHB", 8, height, width, components)
    for c in range(components):
        sof += bytes([c + 1, 0x11, 0])
    out += marker(0xC0, sof)
    out += marker(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")  # DC: one 1-bit code, 0
    out += marker(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")  # AC: one 1-bit code, EOB
    sos = bytes([components])
    for c in range(components):
        sos += bytes([c + 1, 0x00])
    out += marker(0xDA, sos + b"\x00\x3f\x00")
    blocks = ((width + 7) // 8) * ((height + 7) // 8) * components
    bits = 2 * blocks
    data = bytes((bits + 7) // 8)  # all zero bits; the last byte padded with ones below
    if bits % 8:
        data = data[:-1] + bytes([(1 << (8 - bits % 8)) - 1])
    if cut:
        return out + data[: len(data) // 3]
    return out + data + b"\xff\xd9"


def jhdr(width, height, colour=10, depth=8, alpha_depth=0, alpha_compression=0):
    return chunk(b"JHDR", struct.pack(">IIBBBBBBBB", width & 0xFFFFFFFF, height & 0xFFFFFFFF,
                                      colour, depth, 8, 0, alpha_depth, alpha_compression, 0, 0))


def gray_alpha(width, height, value=128):
    rows = b"".join(b"\0" + bytes([value]) * width for _ in range(height))
    return chunk(b"IDAT", zlib.compress(rows))


def jng(*chunks):
    return SIGNATURE + b"".join(chunks) + chunk(b"IEND", b"")


def jdat(data):
    return chunk(b"JDAT", data)


CASES = [
    ("good_gray.jng", "load", "-", "a gray JNG made here (the reference for the others)",
     lambda: jng(jhdr(16, 8, 8), jdat(jpeg(16, 8)))),
    ("twelve_bit.jng", "load", "-", "12-bit samples: a black image of the header size",
     lambda: jng(jhdr(16, 8, 10, 12), jdat(b"\xff\xd8junk"))),
    ("twelve_bit_huge.jng", "reject", "needs far more data than the file holds",
     "12-bit samples on 16000 x 16000: a black image the file cannot pay for",
     lambda: jng(jhdr(16000, 16000, 10, 12), jdat(b"\xff\xd8"))),
    ("jhdr_short.jng", "reject", "Error when reading JHDR chunk data", "a JHDR of 15 bytes",
     lambda: jng(chunk(b"JHDR", bytes(15)), jdat(jpeg(8, 8)))),
    ("jhdr_zero_width.jng", "reject", "JNG image size 0 x 8 is not valid", "a JHDR 0 pixels wide",
     lambda: jng(jhdr(0, 8), jdat(jpeg(8, 8)))),
    ("jhdr_huge.jng", "reject", "is too large", "a JHDR of 2^31 - 1 square",
     lambda: jng(jhdr(0x7FFFFFFF, 0x7FFFFFFF), jdat(jpeg(8, 8)))),
    ("colour_type_9.jng", "reject", "JNG colour type 9 is not valid", "colour type 9",
     lambda: jng(jhdr(8, 8, 9), jdat(jpeg(8, 8)))),
    ("no_frame.jng", "reject", "-", "only IEND", lambda: jng()),
    ("jdat_before_jhdr.jng", "reject", "-", "JDAT before the header: no frame at all",
     lambda: jng(jdat(jpeg(8, 8)))),
    ("not_jpeg.jng", "reject", "JNG colour data is not a JPEG stream", "JDAT of zeros",
     lambda: jng(jhdr(8, 8), jdat(bytes(100)))),
    ("no_colour_data.jng", "reject", "JNG colour data is not a JPEG stream", "no JDAT",
     lambda: jng(jhdr(8, 8))),
    ("jpeg_larger_than_header.jng", "reject", "does not fit the 8 x 8 image",
     "a 64 x 64 JPEG in an 8 x 8 frame", lambda: jng(jhdr(8, 8, 8), jdat(jpeg(64, 64)))),
    ("jpeg_claims_far_more.jng", "reject", "needs far more data than the file holds",
     "an 8 x 8 frame whose JPEG declares 40000 x 40000 over the data of one block",
     lambda: jng(jhdr(8, 8, 8), jdat(jpeg(8, 8).replace(
         struct.pack(">BHHB", 8, 8, 8, 1), struct.pack(">BHHB", 8, 40000, 40000, 1), 1)))),
    ("jpeg_smaller_than_header.jng", "load", "-",
     "an 8 x 8 JPEG in a 32 x 32 frame with 32 x 32 alpha: the alpha is resized to 8 x 8",
     lambda: jng(jhdr(32, 32, 12, 8, 8), jdat(jpeg(8, 8)), gray_alpha(32, 32))),
    ("cmyk_jpeg.jng", "reject", "in a colour space JNG does not allow",
     "a four-component Adobe JPEG", lambda: jng(jhdr(8, 8), jdat(jpeg(8, 8, 4, True)))),
    ("truncated_jpeg.jng", "load", "-", "JPEG data cut short: the decoded rows, the rest zero",
     lambda: jng(jhdr(64, 64, 8), jdat(jpeg(64, 64, cut=True)))),
    ("missing_alpha.jng", "reject", "PNG image data is incomplete",
     "colour type 12 without alpha data", lambda: jng(jhdr(8, 8, 12, 8, 8), jdat(jpeg(8, 8)))),
    ("alpha_depth_3.jng", "reject", "bit depth 3 is not valid", "alpha samples of 3 bits",
     lambda: jng(jhdr(8, 8, 12, 8, 3), jdat(jpeg(8, 8)), gray_alpha(8, 8))),
    ("alpha_damaged.jng", "reject", "zlib", "alpha data that is not a zlib stream",
     lambda: jng(jhdr(8, 8, 12, 8, 8), jdat(jpeg(8, 8)), chunk(b"IDAT", b"\x78\x9c\xff\xff\xff"))),
    ("jdaa_not_jpeg.jng", "reject", "JNG alpha data is not a JPEG stream", "JDAA of zeros",
     lambda: jng(jhdr(8, 8, 14, 8, 8, 8), jdat(jpeg(8, 8, 3)), chunk(b"JDAA", bytes(30)))),
    ("jdaa_colour.jng", "load", "-", "JPEG alpha in three components: made 8-bit gray",
     lambda: jng(jhdr(8, 8, 14, 8, 8, 8), jdat(jpeg(8, 8, 3)), chunk(b"JDAA", jpeg(8, 8, 3)))),
    ("actl_in_jng.jng", "reject", "Error when reading acTL chunk data", "an animated PNG chunk",
     lambda: jng(jhdr(8, 8), chunk(b"acTL", bytes(8)), jdat(jpeg(8, 8)))),
    ("fctl_in_jng.jng", "reject", "Error when reading fcTL chunk data", "an animated PNG chunk",
     lambda: jng(jhdr(8, 8), chunk(b"fcTL", bytes(26)), jdat(jpeg(8, 8)))),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
