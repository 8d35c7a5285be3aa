#!/usr/bin/env python3
"""Writes the hostile portable map fixtures of this folder and expected.tsv, their expected
outcomes (columns file, expect, message, note; see ../README.md).

Each file attacks one thing the loader takes from the file: the header's layout, its numbers,
the sizes it claims, the tuple types, the float map's scale, the raster. "load" means the file
must load; "false" that the load fails without an error; "error" that it fails with an error
whose message holds the text given; "reject" either. Never a crash, a hang or an allocation the
file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)

NOT_A_NUMBER = "is not a valid number"
FAR_MORE = "needs far more data than the file holds"
TOO_LARGE = "exceeds the buffer size limit"


def pam(width, height, depth, maxval, tupltype, data=b""):
    return (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
            % (width, height, depth, maxval, tupltype) + data)


def floats(values, big_endian):
    return b"".join(struct.pack(">f" if big_endian else "<f", v) for v in values)


CASES = [
    # Header layout: tokens right after the magic, any line end, one separator byte.
    ("header_one_line.ppm", "load", "-", "a whole header on one line",
     b"P6 3 2 255\n" + bytes(range(18))),
    ("header_cr_only.pgm", "load", "-", "CR-only line ends", b"P5\r3\r2\r255\r" + bytes(6)),
    ("header_crlf_16bit.pgm", "load", "-", "a CR LF first line: 16-bit samples little-endian",
     b"P5\r\n2 1\r\n65535\r\n\x01\x02\x03\x04"),
    ("first_pixels_white_space.pgm", "load", "-", "data bytes 10, 13, 32 right after the header",
     b"P5\n3 1\n255\n\x0a\x0d\x20"),
    ("header_comment_beyond_limit.pgm", "false", "-", "a 70 000-byte comment: no header within the limit",
     b"P5\n#" + b"c" * 70000 + b"\n1 1 255\n\x00"),
    ("header_magic_only.pgm", "false", "-", "the magic and a line feed, nothing else", b"P5\n"),
    ("magic_two_bytes.pgm", "reject", "-", "two bytes: the content test needs a third", b"P5"),
    # Numbers: digits only, at most 2^31 - 1; maximum values 1..65535.
    ("maxval_zero.pgm", "false", "-", "maximum value 0 would divide by zero", b"P5 2 2 0\n" + bytes(4)),
    ("maxval_65536.ppm", "false", "-", "maximum value 65536", b"P6 1 1 65536\n" + bytes(6)),
    ("maxval_int_max.pgm", "false", "-", "maximum value 2^31 - 1 in plain data",
     b"P2 1 1 2147483647\n5"),
    ("number_plus_sign.pgm", "error", NOT_A_NUMBER, "width +3", b"P5 +3 1 255\n" + bytes(3)),
    ("number_hex.pgm", "error", NOT_A_NUMBER, "width 0x2", b"P5 0x2 1 255\n" + bytes(2)),
    ("number_trailing_letters.ppm", "error", NOT_A_NUMBER, "height 3abc", b"P6 1 3abc 255\n" + bytes(9)),
    ("number_overflow.pgm", "error", NOT_A_NUMBER, "width 2^32 + 1", b"P5 4294967297 1 255\n\x00"),
    ("number_negative.pam", "error", NOT_A_NUMBER, "DEPTH -1", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH -1\n"),
    # Sizes: checked in 64 bits before anything is allocated.
    ("dims_zero_width.pgm", "false", "-", "width 0", b"P5 0 4 255\n" + bytes(4)),
    ("dims_int_max_square.ppm", "error", TOO_LARGE, "2^31-1 x 2^31-1 RGB", b"P6 2147483647 2147483647 255\n\x00"),
    ("dims_int_max_bitmap.pbm", "error", TOO_LARGE, "a 2^31-1 x 2 bit map from one byte",
     b"P4 2147483647 2 \x00"),
    ("dims_forged_gray.pgm", "error", FAR_MORE, "40000 x 40000 gray (1.6 GB) from 20 bytes",
     b"P5 40000 40000 255\n\x00"),
    ("dims_forged_plain.ppm", "error", FAR_MORE, "30000 x 20000 plain RGB from three samples",
     b"P3 30000 20000 255\n1 2 3"),
    ("dims_forged_pam16.pam", "error", FAR_MORE, "16-bit RGBA 10000 x 10000 from 8 bytes",
     pam(10000, 10000, 4, 65535, b"RGB_ALPHA", bytes(8))),
    ("dims_forged_float.pfm", "error", FAR_MORE, "5000 x 5000 gray floats from 4 bytes",
     b"Pf 5000 5000 -1\n" + bytes(4)),
    ("truncated_raw.ppm", "load", "-", "4 of 48 bytes: the rest stays zero", b"P6 4 4 255\n\x01\x02\x03\x04"),
    ("truncated_bitmap.pbm", "load", "-", "one row of eight: the rest is white", b"P4 8 8\n\xff"),
    ("truncated_plain.pgm", "load", "-", "plain data that stops after two of six samples",
     b"P2 3 2 255\n7 8"),
    ("truncated_float.pfm", "load", "-", "one float of a 2 x 2 colour map", b"PF 2 2 -1\n" + floats([1], False)),
    # Float maps: gray stays gray, the bottom row first, a scale with a sign.
    ("float_gray_big_endian.pfm", "load", "-", "a gray float map, big-endian",
     b"Pf\n2 2\n1.0\n" + floats([0.5, 1, 2, 3], True)),
    ("float_colour_little_endian.pfm", "load", "-", "a colour float map of 1 x 2",
     b"PF\n1 2\n-1.0\n" + floats([1, 0, 0, 0, 0, 1], False)),
    ("float_nan_and_infinity.pfm", "load", "-", "NaN and infinities as samples",
     b"PF 1 1 -1\n" + struct.pack("<fff", float("nan"), float("inf"), float("-inf"))),
    ("float_scale_zero.pfm", "false", "-", "scale 0 gives no byte order", b"PF 1 1 0\n" + bytes(12)),
    ("float_scale_nan.pfm", "false", "-", "scale nan", b"PF 1 1 nan\n" + bytes(12)),
    ("float_scale_infinite.pfm", "false", "-", "scale -inf", b"Pf 1 1 -inf\n" + bytes(4)),
    ("float_scale_comma.pfm", "error", NOT_A_NUMBER, "scale -1,0 (a comma is no decimal point)",
     b"PF 1 1 -1,0\n" + bytes(12)),
    # Plain bit maps: one character per pixel.
    ("plain_bitmap_digit_runs.pbm", "load", "-", "rows written as 0110 without separators",
     b"P1\n4 2\n0110\n1001\n"),
    ("plain_bitmap_other_character.pbm", "error", "where 0 or 1 belongs", "a 2 in the raster",
     b"P1\n3 1\n012\n"),
    # Samples: clamped to the maximum value before scaling.
    ("sample_above_maxval.pgm", "load", "-", "samples 250 and 255 with maximum value 200",
     b"P5 2 1 200\n\xfa\xff"),
    ("sample_above_maxval16.ppm", "load", "-", "16-bit samples 65535 with maximum value 1000",
     b"P6 1 1 1000\n\xff\xff\xff\xff\x03\xe8"),
    ("sample_plain_huge.pgm", "load", "-", "plain sample 2147483647 with maximum value 65535",
     b"P2 1 1 65535\n2147483647"),
    ("sample_plain_overflow.pgm", "error", NOT_A_NUMBER, "plain sample 2^32",
     b"P2 1 1 255\n4294967296"),
    # Arbitrary maps: strict keyword order, known tuple types with depths and maximum values that fit.
    ("pam_height_before_width.pam", "false", "-", "HEIGHT before WIDTH",
     b"P7\nHEIGHT 1\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x00"),
    ("pam_no_tupltype.pam", "false", "-", "no TUPLTYPE line",
     b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\x00\x00\x00"),
    ("pam_unknown_tupltype.pam", "false", "-", "TUPLTYPE CMYK", pam(1, 1, 4, 255, b"CMYK", bytes(4))),
    ("pam_gray_alpha_depth3.pam", "false", "-", "GRAYSCALE_ALPHA with DEPTH 3",
     pam(1, 1, 3, 255, b"GRAYSCALE_ALPHA", bytes(3))),
    ("pam_depth_int_max.pam", "false", "-", "RGB with DEPTH 2^31-1", pam(1, 1, 0x7FFFFFFF, 255, b"RGB", bytes(3))),
    ("pam_bw_maxval255.pam", "false", "-", "BLACKANDWHITE with MAXVAL 255",
     pam(2, 1, 1, 255, b"BLACKANDWHITE", b"\x00\xff")),
    ("pam_bw_alpha_maxval3.pam", "false", "-", "BLACKANDWHITE_ALPHA with MAXVAL 3",
     pam(1, 1, 2, 3, b"BLACKANDWHITE_ALPHA", b"\x01\x03")),
    ("pam_bw_samples_above_one.pam", "load", "-", "BLACKANDWHITE samples 0, 1, 2, 255",
     pam(4, 1, 1, 1, b"BLACKANDWHITE", b"\x00\x01\x02\xff")),
    ("pam_grayscalefp.pam", "false", "-", "TUPLTYPE GRAYSCALEFP", pam(1, 1, 1, 255, b"GRAYSCALEFP", bytes(4))),
    ("pam_rgbfp.pam", "false", "-", "TUPLTYPE RGBFP", pam(1, 1, 3, 255, b"RGBFP", bytes(12))),
    ("pam_one_line.pam", "load", "-", "the keyword header on one line",
     b"P7 WIDTH 2 HEIGHT 1 DEPTH 2 MAXVAL 65535 TUPLTYPE GRAYSCALE_ALPHA ENDHDR\n" + bytes(8)),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
