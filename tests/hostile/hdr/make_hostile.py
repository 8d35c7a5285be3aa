#!/usr/bin/env python3
"""Writes the hostile Radiance HDR fixtures of this folder and expected.tsv, their expected
outcomes (columns file, expect, message, note; see ../README.md).

Each file attacks one thing the loader takes from the file: the header lines, the resolution
line, the extents, the run-length counts of encoded scanlines, the end of the data. "load" means
the file must load; "error" that it fails with an error whose message holds the text given.
Never a crash, a hang or an allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)

BAD_HEADER = "Bad HDR/RGBE header format."
WRONG_WIDTH = "Wrong scanline width."
ENDS_EARLY = "ends before the last row"
FAR_MORE = "needs far more data than the file holds"


def hdr(resolution, data=b"", head=b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", end=b"\n"):
    return head + resolution + end + data


def encoded_row(width, channels):
    """A scanline header and the four channels, each given as its coded bytes."""
    return bytes([2, 2, width >> 8, width & 0xFF]) + b"".join(channels)


def run(length, value):
    return bytes([128 + length, value])


CASES = [
    # Header lines and the resolution line.
    ("header_17_lines.hdr", "error", BAD_HEADER, "the resolution line is the 17th",
     b"#?RADIANCE\n" + b"".join(b"#%d\n" % i for i in range(15)) + b"-Y 1 +X 1\n\x80\x80\x80\x81"),
    ("header_no_resolution.hdr", "error", BAD_HEADER, "the data ends before a resolution line",
     b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"),
    ("header_long_line.hdr", "error", BAD_HEADER, "one 80 000-byte line",
     b"#?RADIANCE\n" + b"x" * 80000 + b"\n-Y 1 +X 1\n\x80\x80\x80\x81"),
    ("header_format_unknown.hdr", "error", BAD_HEADER, "FORMAT=32-BIT_RLE_RGBE (the value is exact)",
     hdr(b"-Y 1 +X 1", b"\x80\x80\x80\x81", b"#?RADIANCE\nFORMAT=32-BIT_RLE_RGBE\n\n")),
    ("header_xyze.hdr", "error", "XYZ color space not supported.", "XYZE pixels",
     hdr(b"-Y 1 +X 1", b"\x80\x80\x80\x81", b"#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n")),
    ("resolution_five_tokens.hdr", "error", BAD_HEADER, "-Y 1 +X 1 1", hdr(b"-Y 1 +X 1 1", bytes(4))),
    ("resolution_signed_extent.hdr", "error", BAD_HEADER, "-Y -1 +X 1", hdr(b"-Y -1 +X 1", bytes(4))),
    ("resolution_no_line_end.hdr", "error", BAD_HEADER, "the file ends in the resolution line",
     hdr(b"-Y 1 +X 1", end=b"")),
    ("resolution_crlf.hdr", "load", "-", "CR LF lines: the LF is not the first pixel byte",
     hdr(b"-Y 1 +X 1", b"\x80\x40\x20\x81", b"#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n", b"\r\n")),
    ("resolution_mirrored_flipped.hdr", "load", "-", "+Y 2 -X 3: both turned",
     hdr(b"+Y 2 -X 3", bytes(range(24)))),
    ("header_gamma_exposure.hdr", "load", "-", "GAMMA and EXPOSURE, one of them no number",
     hdr(b"-Y 1 +X 1", b"\x80\x80\x80\x81", b"#?RADIANCE\nGAMMA=2.2\nEXPOSURE=x\n\n")),
    # Extents: at least 1, the buffer within the limit, the data there.
    ("dims_zero.hdr", "error", BAD_HEADER, "-Y 0 +X 5", hdr(b"-Y 0 +X 5", bytes(20))),
    ("dims_huge.hdr", "error", BAD_HEADER, "100000 x 100000 floats exceed any buffer",
     hdr(b"-Y 100000 +X 100000", bytes(16))),
    ("dims_int_max.hdr", "error", BAD_HEADER, "2^31-1 x 2^31-1", hdr(b"-Y 2147483647 +X 2147483647", bytes(16))),
    ("dims_forged_encoded.hdr", "error", FAR_MORE, "10000 x 10000 encoded from one scanline header",
     hdr(b"-Y 10000 +X 10000", bytes([2, 2, 0x27, 0x10]))),
    ("dims_forged_flat.hdr", "error", FAR_MORE, "3000 x 40000 flat from one pixel",
     hdr(b"-Y 3000 +X 40000", b"\x80\x80\x80\x81")),
    # Run-length counts: at least 1, within the channel, the bytes there.
    ("rle_count_zero.hdr", "error", WRONG_WIDTH, "a count of 0 (no progress)",
     hdr(b"-Y 1 +X 8", encoded_row(8, [b"\x00" * 40]))),
    ("rle_run_past_channel.hdr", "error", WRONG_WIDTH, "a run of 127 in an 8-byte channel",
     hdr(b"-Y 1 +X 8", encoded_row(8, [run(127, 1)] * 4))),
    ("rle_literal_past_channel.hdr", "error", WRONG_WIDTH, "a literal block of 9 in an 8-byte channel",
     hdr(b"-Y 1 +X 8", encoded_row(8, [bytes([9]) + bytes(9)] * 4))),
    ("rle_run_into_next_channel.hdr", "error", WRONG_WIDTH, "a run crossing into the next channel",
     hdr(b"-Y 1 +X 8", encoded_row(8, [run(4, 1), run(6, 2), run(8, 3), run(8, 4)]))),
    ("rle_width_mismatch.hdr", "error", WRONG_WIDTH, "a scanline announcing width 9 of 8",
     hdr(b"-Y 1 +X 8", encoded_row(9, [run(8, 1)] * 4))),
    ("rle_truncated_in_channel.hdr", "error", ENDS_EARLY, "the data ends inside the second channel",
     hdr(b"-Y 1 +X 8", encoded_row(8, [run(8, 1), run(3, 2)]))),
    ("rle_truncated_rows.hdr", "error", ENDS_EARLY, "one of three encoded scanlines",
     hdr(b"-Y 3 +X 8", encoded_row(8, [run(8, 1), run(8, 2), run(8, 3), run(8, 130)]))),
    ("flat_truncated.hdr", "error", ENDS_EARLY, "flat data of 5 of 8 pixels",
     hdr(b"-Y 2 +X 4", bytes(20))),
    ("rle_runs_127_and_73.hdr", "load", "-", "a 200-pixel scanline of runs 127 and 73",
     hdr(b"-Y 1 +X 200", encoded_row(200, [run(127, v) + run(73, v) for v in (64, 128, 192, 130)]))),
    # Encoded scanlines only for widths 8 to 32767: others are flat whatever they hold.
    ("flat_width_7.hdr", "load", "-", "width 7 whose pixels look like a scanline header",
     hdr(b"-Y 1 +X 7", bytes([2, 2, 0, 7]) * 7)),
    ("flat_width_40000.hdr", "load", "-", "width 40000 whose pixels look like a scanline header",
     hdr(b"-Y 1 +X 40000", bytes([2, 2, 0x40, 129]) * 40000)),
    ("value_max_exponent.hdr", "load", "-", "mantissas 255 with exponent 255",
     hdr(b"-Y 1 +X 1", b"\xff\xff\xff\xff")),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
