#!/usr/bin/env python3
"""Writes the hostile PNG fixtures of this folder and expected.tsv, their expected outcomes.

Each file attacks one size, length or stream property that the loader takes from the file.
"load" means the file must load; "reject" means the load must fail with false or an error whose
message contains the `message` column (when it is not "-"). Never a crash, a hang or an
allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)
from hostile import chunk, raw_chunk  # noqa: E402
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def ihdr(width, height, depth=8, colour=0, interlace=0, filter_method=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width & 0xFFFFFFFF, height & 0xFFFFFFFF, depth,
                                      colour, 0, filter_method, interlace))


def gray_rows(width, height, filter_type=0):
    return b"".join(bytes([filter_type]) + bytes((x + y) & 255 for x in range(width))
                    for y in range(height))


def png(*chunks, end=True):
    return SIGNATURE + b"".join(chunks) + (chunk(b"IEND", b"") if end else b"")


GOOD_IDAT = zlib.compress(gray_rows(4, 4))

CASES = [
    # Chunk lengths against the bytes that are there.
    ("chunk_idat_length_beyond_end.png", "reject", "Error when reading IDAT chunk data",
     "IDAT claims 2^31 - 16 bytes in a tiny file",
     SIGNATURE + ihdr(4, 4) + raw_chunk(b"IDAT", 0x7FFFFFF0, GOOD_IDAT)),
    ("chunk_length_max.png", "reject", "Error when reading tEXt chunk data",
     "a 41-byte file with a chunk of length 2^32 - 1",
     SIGNATURE + ihdr(4, 4) + raw_chunk(b"tEXt", 0xFFFFFFFF, b"")),
    ("chunk_plte_length_beyond_end.png", "reject", "Error when reading PLTE chunk data",
     "PLTE longer than the rest of the file",
     SIGNATURE + ihdr(4, 4, 8, 3) + raw_chunk(b"PLTE", 768, bytes(30))),
    ("chunk_header_truncated.png", "load", "-",
     "the file ends inside the header of the chunk after IDAT",
     SIGNATURE + ihdr(4, 4) + chunk(b"IDAT", GOOD_IDAT) + b"\x00\x00\x00"),
    ("ends_after_idat.png", "load", "-", "no IEND chunk",
     png(ihdr(4, 4), chunk(b"IDAT", GOOD_IDAT), end=False)),
    ("ends_without_final_crc.png", "load", "-", "IEND without its CRC",
     SIGNATURE + ihdr(4, 4) + chunk(b"IDAT", GOOD_IDAT) + raw_chunk(b"IEND", 0, b"")),
    ("no_ihdr.png", "reject", "-", "image data without any header: no frame",
     png(chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_short.png", "reject", "is not valid", "IHDR of 5 bytes: the missing bytes read 0",
     png(chunk(b"IHDR", struct.pack(">IB", 4, 8)), chunk(b"IDAT", GOOD_IDAT))),
    # Header sizes.
    ("ihdr_huge.png", "reject", "too large", "2^31 - 1 x 2^31 - 1 RGBA pixels",
     png(ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 6), chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_width_beyond_int32.png", "reject", "is not valid", "width 2^32 - 1",
     png(ihdr(0xFFFFFFFF, 1), chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_width_zero.png", "reject", "is not valid", "width 0",
     png(ihdr(0, 4), chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_height_zero.png", "reject", "is not valid", "height 0",
     png(ihdr(4, 0), chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_forged_size.png", "reject", "cannot hold",
     "30000 x 30000 gray pixels from a 20-byte stream: refused before allocation",
     png(ihdr(30000, 30000), chunk(b"IDAT", zlib.compress(bytes(100))))),
    ("ihdr_width_max_1bit.png", "reject", "cannot hold", "2^31 - 1 x 1 1-bit pixels",
     png(ihdr(0x7FFFFFFF, 1, 1, 0), chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_rows_overflow_int32.png", "reject", "too large",
     "rows of 2^29 16-bit RGBA pixels: the row bytes alone pass 2^31",
     png(ihdr(1 << 29, 2, 16, 6), chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_interlace_2.png", "reject", "interlace method 2", "interlace method 2",
     png(ihdr(4, 4, interlace=2), chunk(b"IDAT", GOOD_IDAT))),
    ("ihdr_depth_3.png", "reject", "is not valid", "gray of depth 3",
     png(ihdr(4, 4, 3, 0), chunk(b"IDAT", GOOD_IDAT))),
    # Compressed data.
    ("idat_missing.png", "reject", "incomplete", "no IDAT chunk at all", png(ihdr(32, 32))),
    ("idat_empty.png", "reject", "incomplete", "one empty IDAT chunk",
     png(ihdr(32, 32), chunk(b"IDAT", b""))),
    ("idat_stream_truncated.png", "reject", "incomplete",
     "the zlib stream stops after half of the rows",
     png(ihdr(64, 64), chunk(b"IDAT", zlib.compress(gray_rows(64, 64), 0)[:2100]))),
    ("idat_stream_without_end.png", "load", "-",
     "every row is there, the end of the stream and its check value are not",
     png(ihdr(4, 4), chunk(b"IDAT", GOOD_IDAT[:-4]))),
    ("zlib_bomb_small.png", "reject", "decompresses to more than",
     "a 1 x 1 image with 10 MB of zeros behind its row",
     png(ihdr(1, 1), chunk(b"IDAT", zlib.compress(bytes(10 << 20), 9)))),
    ("zlib_bomb_large.png", "reject", "decompresses to more than",
     "a 100 x 100 image whose stream inflates to 50 MB",
     png(ihdr(100, 100), chunk(b"IDAT", zlib.compress(bytes(50 << 20), 9)))),
    ("zlib_bad_header.png", "reject", "zlib:", "the stream header is not zlib",
     png(ihdr(4, 4), chunk(b"IDAT", b"\xff\xff" + GOOD_IDAT[2:]))),
    ("zlib_bad_check.png", "reject", "zlib: data error", "the Adler-32 check value is wrong",
     png(ihdr(4, 4), chunk(b"IDAT", GOOD_IDAT[:-1] + bytes([GOOD_IDAT[-1] ^ 0xFF])))),
    ("zlib_garbage_block.png", "reject", "zlib:", "an invalid deflate block type",
     png(ihdr(4, 4), chunk(b"IDAT", b"\x78\x9c\xff\xff\xff\xff"))),
    ("filter_type_5.png", "reject", "filter type 5", "a row with filter type 5",
     png(ihdr(4, 4), chunk(b"IDAT", zlib.compress(gray_rows(4, 4, 5))))),
    ("filter_type_5_interlaced.png", "reject", "filter type 5",
     "an interlaced pass row with filter type 5",
     png(ihdr(1, 1, interlace=1), chunk(b"IDAT", zlib.compress(b"\x05\x00")))),
    # Palette and transparency sizes.
    ("plte_300_entries.png", "load", "-", "a PLTE of 300 entries: 256 are used",
     png(ihdr(4, 4, 8, 3), chunk(b"PLTE", bytes(900)), chunk(b"tRNS", bytes(300)),
         chunk(b"IDAT", GOOD_IDAT))),
    ("plte_missing.png", "load", "-", "a palette image without PLTE: every entry white",
     png(ihdr(4, 4, 8, 3), chunk(b"IDAT", GOOD_IDAT))),
    ("plte_partial_entry.png", "load", "-", "PLTE of 7 bytes: two entries",
     png(ihdr(4, 4, 8, 3), chunk(b"PLTE", bytes(7)), chunk(b"IDAT", GOOD_IDAT))),
    ("trns_gray_one_byte.png", "load", "-", "a gray tRNS of one byte",
     png(ihdr(4, 4), chunk(b"tRNS", b"\x01"), chunk(b"IDAT", GOOD_IDAT))),
    ("trns_rgb_long.png", "load", "-", "a truecolour tRNS of 100 bytes",
     png(ihdr(2, 2, 8, 2), chunk(b"tRNS", bytes(100)),
         chunk(b"IDAT", zlib.compress(b"\x00" + bytes(6) + b"\x00" + bytes(6))))),
    # The animation chunks of the shared chunk layer.
    ("fctl_huge_frame.png", "reject", "-", "the first fcTL claims a 2^31 + 1 pixel wide frame",
     png(ihdr(4, 4), chunk(b"acTL", struct.pack(">II", 1, 0)),
         chunk(b"fcTL", struct.pack(">IIIIIHHBB", 0, 0x80000001, 4, 0, 0, 1, 10, 0, 0)),
         chunk(b"IDAT", GOOD_IDAT))),
    ("fctl_before_ihdr.png", "load", "-", "an fcTL before the header is ignored",
     png(chunk(b"fcTL", bytes(26)), ihdr(4, 4), chunk(b"IDAT", GOOD_IDAT))),
    ("fdat_short.png", "reject", "Error when reading fdAT chunk data",
     "an fdAT of 2 bytes holds no sequence number",
     png(ihdr(4, 4), chunk(b"IDAT", GOOD_IDAT), chunk(b"fdAT", b"\x00\x01"))),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
