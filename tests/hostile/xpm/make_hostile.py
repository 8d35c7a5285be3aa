#!/usr/bin/env python3
"""Writes the hostile XPM fixtures of this folder and expected.tsv, their expected outcomes
(columns file, expect, message, note; see ../README.md).

Each file attacks one value, count or colour the loader takes from the text. "load" means the
file must load (what is missing is transparent black); "reject" means the load must fail with
false or an error, "error" with an error naming the fault. Never a crash, a hang or an
allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)


def xpm(*strings, end="\n"):
    text = "/* XPM */" + end + "static char *hostile[] = {" + end
    text += ("," + end).join('"%s"' % s for s in strings) + end + "};" + end
    return text.encode("latin-1")


CASES = [
    # The values line.
    ("values_missing.xpm", "reject", "-", "no quoted line at all",
     b"/* XPM */\nstatic char *x[] = {\n};\n"),
    ("values_three.xpm", "reject", "-", "three values", xpm("2 2 1", "a c red", "aa", "aa")),
    ("values_not_decimal.xpm", "reject", "-", "a hexadecimal width",
     xpm("0x10 1 1 1", "a c red", "a")),
    ("values_overflow.xpm", "reject", "-", "a width of 2^64",
     xpm("18446744073709551616 1 1 1", "a c red", "a")),
    ("values_width_zero.xpm", "reject", "-", "width 0", xpm("0 1 1 1", "a c red", "")),
    ("values_colours_zero.xpm", "reject", "-", "no colours", xpm("1 1 0 1", "a")),
    ("values_chars_zero.xpm", "reject", "-", "0 characters per pixel", xpm("1 1 1 0", "a c red", "a")),
    ("values_chars_max.xpm", "load", "-",
     "2^31-1 characters per pixel: no code is that long, every pixel is missing",
     xpm("3 2 1 2147483647", "a c red", "aaa", "aaa")),
    # Counts the text cannot hold.
    ("lines_missing.xpm", "error", "colour and pixel lines",
     "4 pixel lines declared, 1 present", xpm("2 4 1 1", "a c red", "aa")),
    ("colours_claimed.xpm", "error", "colour and pixel lines", "2^31-1 colours declared",
     xpm("1 1 2147483647 1", "a c red", "a")),
    ("dims_forged.xpm", "error", "needs far more data",
     "8000 x 8000 pixels spelt by empty lines", xpm("8000 8000 1 1", "a c red", *[""] * 8000)),
    ("dims_too_large.xpm", "error", "exceeds the buffer size limit",
     "2^31-1 x 1 pixels", xpm("2147483647 1 1 1", "a c red", "a" * 64)),
    # Lines, codes and colours.
    ("pixels_short_lines.xpm", "load", "-", "pixel lines shorter than the width",
     xpm("4 3 1 2", "ab c red", "abab", "a", "")),
    ("pixels_unknown_codes.xpm", "load", "-", "codes of no colour line",
     xpm("3 1 1 1", "a c red", "xyz")),
    ("colour_without_value.xpm", "load", "-", "a colour line with a key and no value",
     xpm("2 1 2 1", "a c", "b", "ab")),
    ("colour_duplicate_codes.xpm", "load", "-", "the same code twice: the last one wins",
     xpm("1 1 2 1", "a c red", "a c blue", "a")),
    ("colour_many_keys.xpm", "load", "-", "m, g4, s and c keys: c wins",
     xpm("1 1 1 1", "a m white g4 black s name c #123", "a")),
    ("colour_hex_bad.xpm", "error", "is not a hexadecimal colour", "a colour #xyz",
     xpm("1 1 1 1", "a c #xyz", "a")),
    ("colour_hex_too_long.xpm", "error", "is not a hexadecimal colour",
     "17 hexadecimal digits", xpm("1 1 1 1", "a c #12345678901234567", "a")),
    ("colour_hex_12.xpm", "load", "-", "twelve digits: the top byte of each group",
     xpm("1 1 1 1", "a c #FFFF00000000", "a")),
    ("colour_name_unknown.xpm", "load", "-", "a name of no table: transparent",
     xpm("1 1 1 1", "a c lightgoldenrodyellow", "a")),
    ("text_one_quote.xpm", "load", "-", "lines with a single double quote",
     b'/* XPM */\n"1 1 1 1",\n"a c red",\n"a\n'),
    ("text_control_bytes.xpm", "load", "-", "NUL and control bytes inside the strings",
     xpm("2 1 1 1", "\x00 c red", "\x00\x01")),
    ("text_carriage_returns.xpm", "load", "-", "lines ended by CR only",
     xpm("2 2 1 1", "a c red", "aa", "aa", end="\r")),
    ("text_unterminated_comment.xpm", "load", "-", "a comment that never ends",
     xpm("1 1 1 1", "a c red", "a") + b"/* and so on"),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
