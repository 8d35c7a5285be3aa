#!/usr/bin/env python3
"""Writes the hostile BMP fixtures of this folder and expected.tsv, their expected outcomes
(columns file, expect, message, note; see ../README.md).

Each file attacks one size, count or offset that the loader takes from the file. "load" means
the file must load (what it claims is clipped to what exists); "reject" means the load must
fail with false or an error. Never a crash, a hang or an allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)


def info_header(size, width, height, bits, compression=0, size_image=0, colours=0, masks=()):
    body = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, size_image,
                       2835, 2835, colours, 0)
    body += b"".join(struct.pack("<I", m) for m in masks)
    return (body + bytes(max(0, size - len(body))))[:size]


def bmp(header, palette=b"", pixels=b"", offset=None, file_size=None):
    natural = 14 + len(header) + len(palette)
    offset = natural if offset is None else offset
    gap = bytes(offset - natural) if natural < offset < natural + 4096 else b""
    body = header + palette + gap + pixels
    size = 14 + len(body) if file_size is None else file_size
    return b"BM" + struct.pack("<IHHI", size & 0xFFFFFFFF, 0, 0, offset & 0xFFFFFFFF) + body


GRAY2 = bytes([0, 0, 0, 0, 255, 255, 255, 0])
GRAY16 = b"".join(bytes([i * 17, i * 17, i * 17, 0]) for i in range(16))

CASES = [
    # Dimensions and bit counts.
    ("dims_100000_square.bmp", "reject", "100000 x 100000 x 3 bytes exceeds any buffer",
     bmp(info_header(40, 100000, 100000, 24), pixels=bytes(16))),
    ("dims_width_max_1bit.bmp", "reject", "2^31-1 x 1 1-bit pixels from 16 bytes of data",
     bmp(info_header(40, 0x7FFFFFFF, 1, 1, colours=2), GRAY2, bytes(16))),
    ("dims_row_overflow_32bit.bmp", "reject", "a 2^29-pixel row of 32-bit pixels",
     bmp(info_header(40, 0x20000000, 1, 32), pixels=bytes(16))),
    ("dims_forged_rle.bmp", "reject", "30000 x 30000 RLE8 from four bytes",
     bmp(info_header(40, 30000, 30000, 8, 1, colours=2), GRAY2, bytes([0, 0, 0, 1]))),
    ("dims_width_zero.bmp", "reject", "width 0", bmp(info_header(40, 0, 4, 24), pixels=bytes(16))),
    ("dims_height_zero.bmp", "reject", "height 0", bmp(info_header(40, 4, 0, 24), pixels=bytes(16))),
    ("dims_height_int_min.bmp", "reject", "height -2^31 has no absolute value",
     bmp(info_header(40, 4, -0x80000000, 24), pixels=bytes(16))),
    ("bitcount_7.bmp", "reject", "bit count 7", bmp(info_header(40, 4, 4, 7), pixels=bytes(16))),
    ("bitcount_65535.bmp", "reject", "bit count 65535",
     bmp(info_header(40, 4, 4, 65535), pixels=bytes(16))),
    # Headers and offsets.
    ("header_size_zero.bmp", "reject", "header size 0",
     bmp(info_header(40, 4, 4, 24)[:0] + struct.pack("<I", 0) + bytes(36), pixels=bytes(48))),
    ("header_size_max.bmp", "reject", "header size 2^32-1",
     bmp(struct.pack("<I", 0xFFFFFFFF) + info_header(40, 4, 4, 24)[4:], pixels=bytes(48))),
    ("header_truncated.bmp", "reject", "the file ends inside the information header",
     bmp(info_header(40, 4, 4, 24))[:24]),
    ("offset_beyond_end.bmp", "reject", "data offset 0xFFFFFFF0",
     bmp(info_header(40, 4, 4, 24), pixels=bytes(48), offset=0xFFFFFFF0)),
    ("offset_zero.bmp", "load", "data offset 0: the headers are read as pixels",
     bmp(info_header(40, 4, 4, 24), pixels=bytes(48), offset=0)),
    ("file_size_field_max.bmp", "load", "file-size field 2^32-1 is not used",
     bmp(info_header(40, 4, 4, 24), pixels=bytes(48), file_size=0xFFFFFFFF)),
    ("truncated_pixels.bmp", "load", "8 of 48 pixel bytes present: the rest stays zero",
     bmp(info_header(40, 4, 4, 24), pixels=bytes(range(1, 9)))),
    # Palettes.
    ("colours_used_max.bmp", "load", "colours-used 2^32-1: at most 256 entries are read",
     bmp(info_header(40, 4, 1, 8, colours=0xFFFFFFFF), GRAY16, bytes([1, 2, 3, 4]))),
    ("os2_palette_short.bmp", "load", "OS/2 8-bit file that ends inside its palette",
     b"BM" + struct.pack("<IHHI", 46, 0, 0, 40) + struct.pack("<IHHHH", 12, 4, 4, 1, 8) + bytes(20)),
    # Compressions.
    ("compression_99.bmp", "reject", "compression 99", bmp(info_header(40, 4, 4, 24, 99), pixels=bytes(48))),
    ("os2v2_huffman.bmp", "reject", "compression 3 in a 64-byte OS/2 header is Huffman 1D",
     bmp(info_header(64, 8, 1, 1, 3, colours=2), GRAY2, bytes(4))),
    ("os2v2_rle24.bmp", "reject", "compression 4 in a 64-byte OS/2 header is RLE24",
     bmp(info_header(64, 4, 4, 24, 4), pixels=bytes([4, 1, 2, 3, 0, 1]))),
    ("rle8_in_24bit.bmp", "reject", "RLE8 data with 24 bits per pixel",
     bmp(info_header(40, 4, 4, 24, 1), pixels=bytes([4, 1, 0, 1]))),
    # RLE streams that try to leave the image.
    ("rle8_runs_past_row.bmp", "load", "runs of 255 on a 4-pixel row, no line ends",
     bmp(info_header(40, 4, 2, 8, 1, colours=16), GRAY16, bytes([255, 1] * 200 + [0, 1]))),
    ("rle8_absolute_past_row.bmp", "load", "an absolute run of 255 on a 3-pixel row",
     bmp(info_header(40, 3, 2, 8, 1, colours=16), GRAY16, bytes([0, 255] + [5] * 256 + [0, 1]))),
    ("rle8_absolute_past_data.bmp", "load", "an absolute run of 255 with 3 bytes left",
     bmp(info_header(40, 300, 1, 8, 1, colours=16), GRAY16, bytes([0, 255, 1, 2, 3]))),
    ("rle8_delta_past_end.bmp", "load", "deltas of 255 rows and columns",
     bmp(info_header(40, 4, 4, 8, 1, colours=16), GRAY16, bytes([0, 2, 255, 255] * 4 + [1, 1, 0, 1]))),
    ("rle8_delta_chain_topdown.bmp", "load", "a top-down image walked right by many deltas",
     bmp(info_header(40, 4, -4, 8, 1, colours=16), GRAY16, bytes([0, 2, 255, 0] * 1000 + [2, 3, 0, 0, 2, 4]))),
    ("rle8_size_image_max.bmp", "load", "image-size field 2^32-1 on 6 bytes of RLE data",
     bmp(info_header(40, 4, 1, 8, 1, 0xFFFFFFFF, 16), GRAY16, bytes([4, 3, 0, 0, 0, 1]))),
    ("rle8_no_end.bmp", "load", "RLE data that stops after an odd count byte",
     bmp(info_header(40, 4, 2, 8, 1, colours=16), GRAY16, bytes([2, 7, 0, 0, 3]))),
    ("rle4_runs_past_row.bmp", "load", "RLE4 runs of 255 on a 5-pixel row",
     bmp(info_header(40, 5, 2, 4, 2, colours=16), GRAY16, bytes([255, 0x12] * 100 + [0, 1]))),
    ("rle4_absolute_past_data.bmp", "load", "an RLE4 absolute run of 255 with one byte left",
     bmp(info_header(40, 300, 1, 4, 2, colours=16), GRAY16, bytes([0, 255, 0x9A]))),
    ("rle4_delta_past_end_topdown.bmp", "load", "top-down RLE4 with deltas past the last row",
     bmp(info_header(40, 5, -3, 4, 2, colours=16), GRAY16, bytes([3, 0x45, 0, 2, 0, 2, 2, 0x66, 0, 2, 9, 9, 1, 0x77]))),
    # Bit fields.
    ("bitfields_all_ones.bmp", "load", "every mask 0xFFFFFFFF (overlapping 32-bit fields)",
     bmp(info_header(124, 2, 2, 32, 3, masks=(0xFFFFFFFF,) * 4), pixels=bytes(range(16)))),
    ("bitfields16_high_masks.bmp", "load", "16-bit masks that lie above bit 15 only",
     bmp(info_header(40, 2, 2, 16, 3), struct.pack("<III", 0xFF0000, 0xFF000000, 0x10000), bytes(8))),
    ("bitfields_os2_core_16bit.bmp", "load", "OS/2 core header with 16 bits per pixel",
     b"BM" + struct.pack("<IHHI", 34, 0, 0, 26) + struct.pack("<IHHHH", 12, 2, 2, 1, 16) + bytes(8)),
]


def main():
    hostile.write_cases(HERE, [(name, expect, "-", note, data)
                              for name, expect, note, data in CASES])


if __name__ == "__main__":
    main()
