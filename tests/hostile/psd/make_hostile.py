#!/usr/bin/env python3
"""Writes the hostile PSD fixtures of this folder and expected.tsv, their expected outcomes
(columns file, expect, message, note; see ../README.md).

Each file attacks one size, count, length or code the loader takes from the file. "load" means
the file must load (what it claims is clipped to what exists); "reject" means the load must
fail with false or an error, "error" with an error naming the fault. Never a crash, a hang or
an allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)

GRAY, INDEXED, RGB, CMYK, BITMAP = 1, 2, 3, 4, 0


def psd(width, height, channels=3, depth=8, mode=RGB, color=b"", resources=b"", layers=b"",
        compression=0, data=b"", color_length=None, resources_length=None, layers_length=None,
        end_after_sections=False):
    head = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, height, width, depth, mode)
    def section(body, length):
        return struct.pack(">I", len(body) if length is None else length) + body
    body = section(color, color_length) + section(resources, resources_length)
    body += section(layers, layers_length)
    if end_after_sections:
        return head + body
    return head + body + struct.pack(">H", compression) + data


def packbits_table(counts):
    return b"".join(struct.pack(">H", c) for c in counts)


def literal_rows(planes, row_bytes):
    """PackBits data: every row one literal."""
    table, rows = [], b""
    for plane in planes:
        for y in range(len(plane) // row_bytes):
            row = plane[y * row_bytes:(y + 1) * row_bytes]
            table.append(len(row) + 1)
            rows += bytes([len(row) - 1]) + row
    return packbits_table(table) + rows


RGB_4x2 = [bytes(range(c * 8, c * 8 + 8)) for c in range(3)]

CASES = [
    # Dimensions and channels.
    ("dims_width_zero.psd", "reject", "-", "width 0", psd(0, 4, data=bytes(12))),
    ("dims_30001_wide.psd", "error", "larger than the format",
     "30001 pixels wide: above the format's 30000", psd(30001, 1, data=bytes(64))),
    ("dims_height_max.psd", "error", "larger than the format", "height 2^32-1",
     psd(4, 0xFFFFFFFF, data=bytes(64))),
    ("dims_forged_raw.psd", "error", "needs far more data",
     "10000 x 10000 raw RGB from 64 bytes", psd(10000, 10000, data=bytes(64))),
    ("dims_forged_packbits.psd", "error", "needs far more data",
     "5000 x 5000 PackBits gray: the counts are there, the rows are not",
     psd(5000, 5000, 1, 8, GRAY, compression=1, data=packbits_table([2] * 5000) + bytes(16))),
    ("dims_rgba16_too_large.psd", "error", "exceeds the buffer size limit",
     "30000 x 30000 RGBA at 16 bits: 7.2 GB", psd(30000, 30000, 4, 16, compression=1,
                                                 data=bytes(64))),
    ("channels_zero.psd", "error", "channel count 0", "no channels", psd(4, 2, 0, data=bytes(8))),
    ("channels_57.psd", "error", "channel count 57", "57 channels, one above the limit",
     psd(4, 2, 57, data=bytes(64))),
    ("channels_65535.psd", "error", "channel count 65535", "2^16-1 channels",
     psd(4, 2, 65535, data=bytes(64))),
    ("channels_56_packbits.psd", "load", "-",
     "56 channels: only the counts of the four read are kept, the other data is absent",
     psd(4, 2, 56, compression=1,
         data=literal_rows(RGB_4x2 + [bytes([255] * 8)], 4)[:16] + packbits_table([0xFFFF] * 104)
         + literal_rows(RGB_4x2 + [bytes([255] * 8)], 4)[16:])),
    ("packbits_table_past_end.psd", "error", "row byte counts",
     "30000 rows of 56 channels: a count table far longer than the file",
     psd(1, 30000, 56, compression=1, data=bytes(32))),
    # Modes and depths.
    ("bitmap_mode.psd", "reject", "-", "1-bit bitmap mode", psd(8, 1, 1, 1, BITMAP, data=b"\xAA")),
    ("depth_24.psd", "reject", "-", "24 bits per channel", psd(2, 1, depth=24, data=bytes(18))),
    ("cmyk_3_channels.psd", "reject", "-", "CMYK with three channels has no black",
     psd(2, 2, 3, 8, CMYK, data=bytes(12))),
    ("cmyk_32bit.psd", "reject", "-", "CMYK at 32 bits", psd(2, 2, 4, 32, CMYK, data=bytes(64))),
    ("cmyk16_all_ink.psd", "load", "-", "16-bit CMYK of full ink: products past 32 bits",
     psd(2, 2, 4, 16, CMYK, data=bytes(32))),
    ("gray32.psd", "load", "-", "32-bit gray: the value in all three channels",
     psd(2, 1, 1, 32, GRAY, data=struct.pack(">ff", 0.5, 1.5))),
    ("gray32_two_channels.psd", "reject", "-", "32-bit gray with alpha",
     psd(2, 1, 2, 32, GRAY, data=bytes(16))),
    # Sections.
    ("colour_data_past_end.psd", "error", "colour mode data",
     "colour mode data length 2^32-1", psd(2, 1, color_length=0xFFFFFFFF, data=bytes(6))),
    ("colour_data_long_indexed.psd", "load", "-",
     "indexed with 2000 bytes of colour mode data: 768 are read, the rest is skipped",
     psd(4, 1, 1, 8, INDEXED, color=bytes(range(256)) * 7 + bytes(208), data=bytes([1, 2, 3, 4]))),
    ("colour_data_short_indexed.psd", "load", "-", "indexed with 10 bytes of colour mode data",
     psd(4, 1, 1, 8, INDEXED, color=bytes(10), data=bytes([1, 2, 3, 4]))),
    ("resources_past_end.psd", "error", "image resources",
     "resources length beyond the file", psd(2, 1, resources_length=0x7FFFFFF0, data=bytes(6))),
    ("layers_past_end.psd", "error", "layer and mask",
     "layer section length beyond the file", psd(2, 1, layers_length=0x80000000, data=bytes(6))),
    ("ends_after_sections.psd", "error", "ends before its image data",
     "no compression code", psd(2, 1, end_after_sections=True)),
    # Compression.
    ("compression_2.psd", "error", "compression 2", "zip data is not read as raw",
     psd(2, 1, compression=2, data=bytes(16))),
    ("compression_3.psd", "error", "compression 3", "zip with prediction",
     psd(2, 1, compression=3, data=bytes(16))),
    ("compression_65535.psd", "error", "compression 65535", "unknown code",
     psd(2, 1, compression=0xFFFF, data=bytes(16))),
    ("truncated_raw.psd", "load", "-", "raw data for one and a half channels",
     psd(4, 4, data=bytes(range(24)))),
    ("packbits_counts_max.psd", "load", "-", "every row count 65535 with a few bytes of data",
     psd(4, 4, compression=1, data=packbits_table([0xFFFF] * 12) + b"\x03\x01\x02\x03\x04")),
    ("packbits_literal_header_last.psd", "load", "-",
     "a literal header that ends the data (no endless loop)",
     psd(4, 1, 1, 8, GRAY, compression=1, data=packbits_table([3]) + b"\x00\x07\x7f")),
    ("packbits_run_without_value.psd", "load", "-", "a run header that ends the row's data",
     psd(4, 1, 1, 8, GRAY, compression=1, data=packbits_table([2]) + b"\x00\x07\xfd")),
    ("packbits_runs_past_row.psd", "load", "-", "runs of 128 on 3-byte rows",
     psd(3, 2, 1, 8, GRAY, compression=1, data=packbits_table([4, 4]) + b"\x81\x05\x81\x06")),
    ("packbits_no_ops.psd", "load", "-", "rows of -128 headers only",
     psd(3, 2, 1, 8, GRAY, compression=1, data=packbits_table([200, 200]) + b"\x80" * 400)),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
