#!/usr/bin/env python3
"""Writes the hostile PCX fixtures of this folder and expected.tsv, their expected outcomes
(columns file, expect, message, note; see ../README.md).

Each file attacks one size, count or code the loader takes from the file. "load" means the
file must load (what it claims is clipped to what exists, missing pixels zero); "reject" means
the load must fail with false or an error, "error" with an error naming the fault. Never a
crash, a hang or an allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)


def pcx(width, height, bits=8, planes=1, bytes_per_line=None, encoding=1, data=b"",
        colour_map=bytes(48), x_min=0, y_min=0, x_max=None):
    if bytes_per_line is None:
        bytes_per_line = (width * bits + 7) // 8
    if x_max is None:
        x_max = (x_min + width - 1) & 0xFFFF
    y_max = (y_min + height - 1) & 0xFFFF
    head = struct.pack("<BBBBHHHHHH", 10, 5, encoding, bits, x_min, y_min, x_max, y_max, 72, 72)
    head += colour_map + struct.pack("<BBHH", 0, planes, bytes_per_line & 0xFFFF, 1)
    return head + bytes(128 - len(head)) + data


def palette(marker=12, entries=256):
    return bytes([marker]) + bytes(range(256))[:entries] * 3


CASES = [
    # Dimensions.
    ("dims_window_inverted.pcx", "reject", "-", "x max below x min: no width",
     pcx(4, 1, data=bytes(4), x_min=10, x_max=5)),
    ("dims_65535_square_rgba.pcx", "error", "exceeds the buffer size limit",
     "65535 x 65535 RGBA pixels", pcx(65535, 65535, 8, 4, data=b"\xff\x00" * 8)),
    ("dims_forged_rle.pcx", "error", "needs far more data",
     "20000 x 20000 RGB from 16 coded bytes", pcx(20000, 20000, 8, 3, data=b"\xff\x00" * 8)),
    ("dims_forged_raw.pcx", "error", "needs far more data",
     "10000 x 10000 raw 8-bit from 16 bytes", pcx(10000, 10000, encoding=0, data=bytes(16))),
    ("dims_width_max_1bit.pcx", "load", "-", "65536 x 1 1-bit pixels from little data",
     pcx(65536, 1, 1, data=b"\xff\x55" * 8)),
    # Line lengths.
    ("bpl_short.pcx", "error", "shorter than", "bytes per line 2 for 8 pixels of 8 bits",
     pcx(8, 2, bytes_per_line=2, data=bytes(32))),
    ("bpl_zero.pcx", "error", "shorter than", "bytes per line 0",
     pcx(8, 2, bytes_per_line=0, data=bytes(32))),
    ("bpl_short_1bit.pcx", "error", "shorter than", "9 one-bit pixels in one byte",
     pcx(9, 1, 1, bytes_per_line=1, data=bytes(8))),
    ("bpl_odd.pcx", "load", "-", "an odd line length of 5 for 3 pixels",
     pcx(3, 2, bytes_per_line=5, data=bytes(range(1, 11)))),
    ("bpl_max.pcx", "load", "-", "65535 bytes per line for 2 pixels: runs fill the padding",
     pcx(2, 2, bytes_per_line=0xFFFF, data=b"\xff\x07" * 4200)),
    # Truncated and endless data.
    ("rle_ends_early.pcx", "load", "-", "coded data that ends after one line",
     pcx(4, 4, data=bytes([1, 2, 3, 4]))),
    ("rle_run_byte_last.pcx", "load", "-", "the data ends with a run byte without its value",
     pcx(4, 2, data=bytes([1, 2, 3, 4, 0xC5]))),
    ("rle_empty_runs.pcx", "load", "-", "runs of length 0 only",
     pcx(4, 2, data=b"\xc0\x11" * 500)),
    ("rle_runs_cross_lines.pcx", "load", "-", "one run of 63 covers every line and plane",
     pcx(5, 3, 8, 3, data=b"\xff\x42")),
    ("rle_run_past_end.pcx", "load", "-", "a run past the end of the image, then the palette",
     pcx(3, 1, data=b"\xff\x09" + palette())),
    ("raw_truncated.pcx", "load", "-", "raw data for half the lines",
     pcx(4, 4, 8, 3, encoding=0, data=bytes(range(24)))),
    ("header_only.pcx", "load", "-", "no pixel data at all", pcx(2, 2)),
    # Palettes.
    ("palette_missing.pcx", "load", "-", "8-bit data without a palette: gray levels",
     pcx(4, 1, data=bytes([1, 2, 3, 4]))),
    ("palette_after_padding.pcx", "load", "-", "the palette 769 bytes before the end",
     pcx(4, 1, data=bytes([1, 2, 3, 4]) + bytes(7) + palette())),
    ("palette_short.pcx", "load", "-", "a marker and 500 palette bytes",
     pcx(4, 1, data=bytes([1, 2, 3, 4]) + palette()[:501])),
    ("palette_wrong_marker.pcx", "load", "-", "769 bytes after the data, marker 13",
     pcx(4, 1, data=bytes([1, 2, 3, 4]) + palette(13))),
    ("mono_equal_map.pcx", "load", "-", "1-bit with two equal map entries: black and white",
     pcx(8, 1, 1, data=b"\x0f", colour_map=bytes([9, 9, 9]) * 16)),
    # Kinds.
    ("rgba_planes.pcx", "load", "-", "four 8-bit planes: red, green, blue, alpha",
     pcx(2, 1, 8, 4, data=bytes([10, 11, 20, 21, 30, 31, 40, 41]))),
    ("bits1_planes3.pcx", "reject", "-", "three 1-bit planes", pcx(8, 1, 1, 3, data=bytes(3))),
    ("bits2_planes4.pcx", "reject", "-", "four 2-bit planes", pcx(4, 1, 2, 4, data=bytes(4))),
    ("bits4_planes3.pcx", "reject", "-", "three 4-bit planes", pcx(2, 1, 4, 3, data=bytes(3))),
    ("bits4_planes4.pcx", "reject", "-", "four 4-bit planes", pcx(2, 1, 4, 4, data=bytes(4))),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
