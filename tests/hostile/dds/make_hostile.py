#!/usr/bin/env python3
"""Writes the hostile DDS fixtures of this folder and expected.tsv, their expected outcomes
(columns file, expect, message, note; see ../README.md).

Each file attacks one size, count, offset or layout that the loader takes from the header.
"load" means the file must load (what it claims is clipped to what exists); "reject" means the
load must fail with false or an error (with the given text where there is one). Never a crash,
a hang or an allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)

CAPS, HEIGHT, WIDTH, PITCH, PIXELFORMAT = 0x1, 0x2, 0x4, 0x8, 0x1000
MIPMAPCOUNT, LINEARSIZE, DEPTH = 0x20000, 0x80000, 0x800000
PLAIN = CAPS | HEIGHT | WIDTH | PIXELFORMAT
TEXTURE, COMPLEX, MIPMAP = 0x1000, 0x8, 0x400000
CUBEMAP, ALL_FACES, VOLUME = 0x200, 0xFC00, 0x200000

ARGB32 = (0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
RGB24 = (0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0)
GRAY8 = (0x20000, 0, 8, 0xFF, 0, 0, 0)


def fourcc(code):
    return (0x4, struct.unpack("<I", code)[0], 0, 0, 0, 0, 0)


def dds(width, height, pf=ARGB32, flags=PLAIN | LINEARSIZE, size=0, depth=0, mips=0,
        caps=TEXTURE, caps2=0, dxgi=None, data=b""):
    header = b"DDS " + struct.pack("<7I", 124, flags, height, width, size, depth, mips)
    header += bytes(44) + struct.pack("<I", 32)
    if dxgi is not None:
        pf = fourcc(b"DX10")
    header += struct.pack("<7I", *pf) + struct.pack("<5I", caps, caps2, 0, 0, 0)
    if dxgi is not None:
        header += struct.pack("<5I", dxgi, 3, 0, 1, 0)
    return header + data


def ramp(n):
    return bytes(i % 256 for i in range(n))


CASES = [
    # The content test.
    ("header_truncated.dds", "reject", "-", "127 bytes: the header ends early",
     dds(4, 4, data=ramp(64))[:127]),
    ("no_texture_cap.dds", "reject", "-", "caps without the texture bit",
     dds(4, 4, caps=COMPLEX, data=ramp(64))),
    # Counts: read unsigned, at most 32 levels, depth 0 is 1, products in 64 bits.
    ("mipmaps_33.dds", "reject", "declares 33 mipmap levels", "33 mipmap levels of 4 x 4",
     dds(4, 4, GRAY8, mips=33, data=ramp(64))),
    ("mipmaps_max.dds", "reject", "mipmap levels", "mipmap count 2^32-1 (negative when signed)",
     dds(4, 4, GRAY8, mips=0xFFFFFFFF, data=ramp(64))),
    ("mipmaps_zero.dds", "load", "-", "mipmap count 0 is one level",
     dds(4, 4, GRAY8, flags=PLAIN | MIPMAPCOUNT, data=ramp(16))),
    ("volume_depth_zero.dds", "load", "-", "volume of depth 0 with two levels: one slice each",
     dds(4, 4, GRAY8, flags=PLAIN | DEPTH, mips=2, caps2=VOLUME, data=ramp(20))),
    ("volume_depth_max.dds", "reject", "sub-images; at most", "volume depth 2^32-1 with 3 levels",
     dds(4, 4, GRAY8, flags=PLAIN | DEPTH, depth=0xFFFFFFFF, mips=3, caps2=VOLUME,
         data=ramp(64))),
    ("volume_depth_2_31.dds", "reject", "sub-images; at most",
     "volume depth 2^31 (negative when signed)",
     dds(4, 4, GRAY8, flags=PLAIN | DEPTH, depth=0x80000000, caps2=VOLUME, data=ramp(64))),
    ("cube_32_mipmaps.dds", "load", "-", "six faces of 32 levels of 4 x 4: 192 small images",
     dds(4, 4, GRAY8, mips=32, caps2=CUBEMAP | ALL_FACES, data=ramp(6 * 22))),
    ("cube_no_faces.dds", "reject", "none of its six faces", "cube bit without a face bit",
     dds(4, 4, caps2=CUBEMAP, data=ramp(64))),
    ("cube_and_volume.dds", "load", "-", "cube and volume bits: read as a volume of 3 slices",
     dds(4, 4, GRAY8, flags=PLAIN | DEPTH, depth=3, caps2=CUBEMAP | ALL_FACES | VOLUME,
         data=ramp(48))),
    # Dimensions: 0 or 2^31 and more fail before any rounding; every size in 64 bits.
    ("dims_width_zero.dds", "reject", "-", "width 0", dds(0, 4, data=ramp(64))),
    ("dims_height_zero.dds", "reject", "-", "height 0", dds(4, 0, data=ramp(64))),
    ("dims_width_2_31.dds", "reject", "exceeds the buffer size limit",
     "width 2^31 (negative when signed)", dds(0x80000000, 1, GRAY8, data=ramp(64))),
    ("dims_max.dds", "reject", "exceeds the buffer size limit", "both sides 2^32-1",
     dds(0xFFFFFFFF, 0xFFFFFFFF, data=ramp(64))),
    ("dims_dxt1_width_max.dds", "reject", "exceeds the buffer size limit",
     "DXT1 of 2^31-1 x 4: rounding the width up overflows 32 bits",
     dds(0x7FFFFFFF, 4, fourcc(b"DXT1"), data=ramp(64))),
    ("dims_dxt1_decode_too_large.dds", "reject", "cannot be decoded",
     "DXT1 of 46344 x 46344: 1 GiB of blocks, 8 GiB once decoded",
     dds(46344, 46344, fourcc(b"DXT1"), data=ramp(64))),
    # Claimed data: checked for all sub-images together before anything is allocated.
    ("claim_dx10_148_bytes.dds", "reject", "needs far more data",
     "148 bytes claiming 16384 x 16384 RGBA (1 GiB)", dds(16384, 16384, dxgi=28)),
    ("claim_dxt5_mipmaps.dds", "reject", "needs far more data",
     "8192 x 8192 DXT5 with 14 levels (85 MiB) from 4 KiB", dds(8192, 8192, fourcc(b"DXT5"),
                                                               mips=14, data=ramp(4096))),
    ("claim_volume_slices.dds", "reject", "needs far more data",
     "100 slices of 512 x 512 (25 MiB) from 4 KiB: each slice alone is small",
     dds(512, 512, GRAY8, flags=PLAIN | DEPTH, depth=100, caps2=VOLUME, data=ramp(4096))),
    ("truncated_pixels.dds", "load", "-", "64 x 64 RGBA with 100 of 16384 bytes: the rest is zero",
     dds(64, 64, data=ramp(100))),
    ("dx10_truncated.dds", "reject", "ends inside its DX10 header",
     "the file ends inside the DX10 header", dds(4, 4, dxgi=28)[:140]),
    # Sizes and pitches: clipped to the buffer and the file, rows read one by one.
    ("linear_size_max.dds", "load", "-", "linear size 2^32-1 on a 4 x 4 image with two levels",
     dds(4, 4, GRAY8, size=0xFFFFFFFF, mips=2, data=ramp(20))),
    ("linear_size_larger.dds", "load", "-",
     "linear size 40 on a 4 x 4 Gray8 image: 24 bytes skipped before level 1",
     dds(4, 4, GRAY8, size=40, mips=2, data=ramp(44))),
    ("pitch_below_row.dds", "load", "-", "pitch 3 for rows of 15 bytes: padded rows assumed",
     dds(5, 2, RGB24, flags=PLAIN | PITCH, size=3, data=ramp(32))),
    ("pitch_max.dds", "load", "-", "pitch 2^32-1: the first row, then the end of the file",
     dds(5, 2, RGB24, flags=PLAIN | PITCH, size=0xFFFFFFFF, data=ramp(32))),
    ("pitch_large_tall.dds", "load", "-", "pitch 2^31 on a 1 x 100000 image",
     dds(1, 100000, GRAY8, flags=PLAIN | PITCH, size=0x80000000, data=ramp(64))),
    ("pitch_unpadded_chain.dds", "load", "-",
     "pitch exactly a row (15 bytes): the 2 x 1 level is read unpadded too",
     dds(5, 2, RGB24, flags=PLAIN | PITCH, size=15, mips=2, data=ramp(36))),
    ("dxt1_pitch_flag.dds", "load", "-", "DXT1 with the pitch flag and pitch 16: read linear",
     dds(8, 8, fourcc(b"DXT1"), flags=PLAIN | PITCH, size=16, data=ramp(32))),
    # Pixel formats that describe nothing loadable.
    ("rgb32_masks_10bit.dds", "reject", "-", "32-bit masks of a 10-10-10-2 layout",
     dds(4, 4, (0x41, 0, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), data=ramp(64))),
    ("fourcc_unknown.dds", "reject", "-", "FourCC DXT2", dds(4, 4, fourcc(b"DXT2"), data=ramp(16))),
    ("dxgi_max.dds", "reject", "-", "DXGI format 2^32-1", dds(4, 4, dxgi=0xFFFFFFFF,
                                                              data=ramp(64))),
    ("bitcount_max.dds", "reject", "-", "RGB bit count 2^32-1",
     dds(4, 4, (0x40, 0, 0xFFFFFFFF, 0xFF0000, 0xFF00, 0xFF, 0), data=ramp(64))),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
