#!/usr/bin/env python3
"""Writes the hostile GIF fixtures of this folder and expected.tsv, their expected outcomes
(columns file, expect, message, note; see ../README.md).

Each file attacks one size, count, code or block structure that the loader takes from the file:
screens and frames too large for a buffer or far larger than their data, frames off or beyond
the screen, broken LZW streams, extensions that never end, long runs of blocks. "load" means the
file must load (what it claims is clipped to what exists); "reject" means the load must fail
with false or an error (with the message given, when there is one). Never a crash, a hang or an
allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)
LZW_ERROR = "Error when decoding GIF LZW data"

PALETTE = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])  # 4 entries


def codes(values, widths):
    """Codes packed least significant bit first."""
    acc, bits, out = 0, 0, bytearray()
    for v, w in zip(values, widths):
        acc |= v << bits
        bits += w
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    return bytes(out)


def sub_blocks(data, terminate=True):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out) + (b"\0" if terminate else b"")


def lzw(pixels, code_size=2):
    """Literal codes only, a clear code before the codes would widen: simple and valid."""
    clear = 1 << code_size
    width = code_size + 1
    room = (1 << width) - clear - 2  # literals after a clear before the width grows
    values = []
    for i, p in enumerate(pixels):
        if i % room == 0:
            values.append(clear)
        values.append(p)
    values.append(clear + 1)
    return bytes([code_size]) + sub_blocks(codes(values, [width] * len(values)))


def header(width, height, table=PALETTE, background=0, version=b"89a"):
    packed = 0
    if table:
        size = 0
        while (2 << size) < len(table) // 3:
            size += 1
        packed = 0x80 | size
    return b"GIF" + version + struct.pack("<HHBBB", width, height, packed, background, 0) + table


def image(left, top, width, height, data, packed=0, table=b""):
    return b"," + struct.pack("<HHHHB", left, top, width, height, packed) + table + data


def control(disposal=0, transparent=None, delay=0):
    flags = disposal << 2 | (1 if transparent is not None else 0)
    return b"!\xf9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\0"


def extension(label, blocks):
    return b"!" + bytes([label]) + b"".join(bytes([len(b)]) + b for b in blocks) + b"\0"


def simple(width=4, height=2):
    return lzw([(i * 3) % 4 for i in range(width * height)])


def frames(count, disposal, width, height):
    body = header(width, height)
    for i in range(count):
        body += control(disposal) + image(i % width, i % height, 1, 1, lzw([1 + i % 3]))
    return body + b";"


CASES = [
    # Screens and frames against the buffer limit and the data.
    ("screen_zero.gif", "load", "-", "a 0 x 0 screen takes the first frame's extent",
     header(0, 0) + image(1, 2, 3, 2, simple(3, 2)) + b";"),
    ("screen_and_frame_zero.gif", "reject", "-",
     "a 0 x 0 screen whose first frame has no extent either: no image can be made",
     header(0, 0) + image(0, 0, 0, 0, simple(1, 1)) + image(0, 0, 2, 2, simple(2, 2)) + b";"),
    ("frame_huge.gif", "reject", "exceeds the buffer size limit",
     "a 65535 x 65535 frame: more bytes than one buffer holds",
     header(65535, 65535) + image(0, 0, 65535, 65535, lzw([1, 2])) + b";"),
    ("frame_forged.gif", "reject", "needs far more data than the file holds",
     "a 20000 x 20000 frame from a dozen bytes of data",
     header(20000, 20000) + image(0, 0, 20000, 20000, lzw([1, 2])) + b";"),
    ("screen_huge.gif", "reject", "too large to compose",
     "a 65535 x 40000 screen to compose for a 1 x 1 frame",
     header(65535, 40000) + image(0, 0, 1, 1, lzw([1])) + b";"),
    ("screen_forged.gif", "reject", "needs far more data than the file holds",
     "a 20000 x 20000 screen to compose from one tiny frame",
     header(20000, 20000) + image(0, 0, 1, 1, lzw([1])) + b";"),
    ("frame_wider_than_screen.gif", "load", "-",
     "an interlaced 300 x 9 frame on a 2 x 2 screen: cut, not sheared",
     header(2, 2) + image(0, 0, 300, 9, lzw([i % 4 for i in range(2700)]), 0x40) + b";"),
    ("frame_size_zero.gif", "load", "-", "a frame of width and height 0 takes the screen's",
     header(3, 2) + image(0, 0, 0, 0, simple(3, 2)) + b";"),
    ("frame_dropped_then_kept.gif", "load", "-",
     "a frame off the screen whose data is full of block introducers, then a real one",
     header(4, 4) + control(0, None, 9) + image(7, 0, 2, 2, bytes([2]) + sub_blocks(b",!;,!,"))
     + control(0, None, 5) + image(0, 0, 4, 2, simple()) + b";"),
    ("frame_at_screen_edge.gif", "load", "-",
     "frames one and two pixels right of the screen: the first is kept, the second dropped",
     header(4, 4) + image(5, 0, 2, 2, simple(2, 2)) + image(6, 0, 2, 2, simple(2, 2)) + b";"),
    ("frames_all_dropped.gif", "reject", "-", "every frame lies off the screen",
     header(4, 4) + image(9, 0, 2, 2, simple(2, 2)) + image(0, 9, 2, 2, simple(2, 2)) + b";"),
    ("frames_many_tiny.gif", "load", "-", "1000 frames of one pixel",
     frames(1000, 1, 8, 8)),
    ("frames_disposed_previous.gif", "load", "-",
     "400 frames each disposed to the previous state: composed in one pass",
     frames(400, 3, 16, 16)),
    # LZW streams.
    ("lzw_code_size_0.gif", "reject", LZW_ERROR, "code size 0",
     header(2, 1) + image(0, 0, 2, 1, b"\x00\x01\x00\x00") + b";"),
    ("lzw_code_size_12.gif", "reject", LZW_ERROR, "code size 12",
     header(2, 1) + image(0, 0, 2, 1, b"\x0c\x02\x00\x10\x00") + b";"),
    ("lzw_code_size_255.gif", "reject", LZW_ERROR, "code size 255",
     header(2, 1) + image(0, 0, 2, 1, b"\xff\x01\x00\x00") + b";"),
    ("lzw_code_above_next.gif", "reject", LZW_ERROR, "a code beyond the next free one",
     header(3, 1) + image(0, 0, 3, 1, bytes([2]) + sub_blocks(codes([4, 1, 7], [3, 3, 3]))) + b";"),
    ("lzw_table_code_after_clear.gif", "reject", LZW_ERROR, "a table code right after a clear",
     header(3, 1) + image(0, 0, 3, 1, bytes([2]) + sub_blocks(codes([4, 6], [3, 3]))) + b";"),
    ("lzw_no_clear.gif", "load", "-", "codes without a clear code first",
     header(3, 1) + image(0, 0, 3, 1, bytes([2]) + sub_blocks(codes([1, 2, 3, 5], [3] * 4))) + b";"),
    ("lzw_clears_only.gif", "load", "-", "ten thousand clear codes and no pixel",
     header(3, 1) + image(0, 0, 3, 1, bytes([2]) + sub_blocks(codes([4] * 10000, [3] * 10000)))
     + b";"),
    ("lzw_no_data.gif", "load", "-", "a code size and the terminator, no codes",
     header(4, 2) + image(0, 0, 4, 2, b"\x02\x00") + b";"),
    ("lzw_truncated.gif", "load", "-", "the file ends inside the image data",
     (header(40, 20) + image(0, 0, 40, 20, lzw([i % 4 for i in range(800)])))[:60]),
    ("lzw_garbage_after_pixels.gif", "load", "-",
     "invalid codes after the last pixel: never read",
     header(2, 1) + image(0, 0, 2, 1, bytes([2]) + sub_blocks(codes([4, 1, 2, 7, 7, 7], [3] * 6)))
     + b";"),
    ("lzw_sub_block_past_end.gif", "load", "-", "a data sub-block of 255 with 4 bytes left",
     header(4, 2) + image(0, 0, 4, 2, b"\x02\xff" + codes([4, 1, 2], [3] * 3) + b"\x00")),
    ("lzw_interlaced_height_1.gif", "load", "-", "an interlaced frame of one row",
     header(5, 1) + image(0, 0, 5, 1, simple(5, 1), 0x40) + b";"),
    # Extensions and blocks.
    ("extension_unknown_label.gif", "load", "-",
     "extensions of unknown labels whose sub-blocks hold block introducers",
     header(4, 2) + extension(0x99, [b",!;", b",,,"]) + extension(0x00, [b"!"])
     + image(0, 0, 4, 2, simple()) + b";"),
    ("extension_unterminated.gif", "load", "-",
     "a frame, then a comment whose sub-blocks run to the end of the file",
     header(4, 2) + image(0, 0, 4, 2, simple()) + b"!\xfe" + b"\x05hello" * 50),
    ("extension_past_end.gif", "load", "-", "a comment sub-block of 255 with 3 bytes left",
     header(4, 2) + image(0, 0, 4, 2, simple()) + b"!\xfe\xffabc"),
    ("extension_label_at_end.gif", "load", "-", "the file ends after an extension introducer",
     header(4, 2) + image(0, 0, 4, 2, simple()) + b"!"),
    ("extensions_many.gif", "load", "-", "3000 comments before the only frame",
     header(4, 2) + extension(0xFE, [b"x"]) * 3000 + image(0, 0, 4, 2, simple()) + b";"),
    ("control_short.gif", "load", "-", "a graphic control whose first sub-block has 2 bytes",
     header(4, 2) + extension(0xF9, [b"\x01\x05"]) + image(0, 0, 4, 2, simple()) + b";"),
    ("control_transparent_past_table.gif", "load", "-",
     "a transparent index of 200 with a table of 4 entries",
     header(4, 2) + control(1, 200, 3) + image(0, 0, 4, 2, simple()) + b";"),
    ("application_long_identifier.gif", "load", "-",
     "a looping extension whose identifier block has 200 bytes",
     header(4, 2) + extension(0xFF, [b"NETSCAPE2.0" + bytes(189), b"\x01\x05\x00"])
     + image(0, 0, 4, 2, simple()) + b";"),
    ("application_loop_max.gif", "load", "-", "a loop count of 65535",
     header(4, 2) + extension(0xFF, [b"NETSCAPE2.0", b"\x01\xff\xff"])
     + image(0, 0, 4, 2, simple()) + b";"),
    ("junk_before_blocks.gif", "load", "-", "a thousand bytes that are no block before the frame",
     header(4, 2) + bytes(range(1, 33)) * 30 + bytes(40) + image(0, 0, 4, 2, simple()) + b";"),
    ("no_trailer.gif", "load", "-", "no trailer after the frame",
     header(4, 2) + image(0, 0, 4, 2, simple())),
    ("descriptor_truncated.gif", "load", "-",
     "the file ends inside the image descriptor: a frame of the screen's size, no pixels",
     header(4, 2) + b",\x00\x00\x00"),
    ("local_table_truncated.gif", "load", "-", "the file ends inside a local colour table",
     header(4, 2) + image(0, 0, 4, 2, b"", 0x87, bytes(100))),
    ("global_table_truncated.gif", "reject", "-", "the file ends inside the global colour table",
     header(4, 2, bytes(768))[:200]),
    ("version_87a_with_extensions.gif", "load", "-", "a 87a file with 89a extensions",
     header(4, 2, version=b"87a") + control(2, 1, 4) + image(0, 0, 4, 2, simple()) + b";"),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
