#!/usr/bin/env python3
"""Writes the hostile Targa fixtures of this folder and expected.tsv, their expected outcomes
(columns file, expect, message, note; see ../README.md).

Each file attacks one size, count or offset that the loader takes from the file: dimensions at
and beyond the signed 16-bit limit, images far larger than their data, RLE packets that leave the
data or the image, colour maps longer than the file, identifiers and trailers cut short. "load"
means the file must load (what it claims is clipped to what exists); "reject" means the load must
fail with false or an error (with the message given, when there is one). Never a crash, a hang
or an allocation the file cannot justify.

Run from anywhere: python3 make_hostile.py (standard library only).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)


def tga(width, height, kind=2, depth=24, descriptor=0x20, pixels=b"", map_type=0, map_origin=0,
        map_length=0, map_entry=0, colour_map=b"", ident=b"", id_length=None, tail=b""):
    header = struct.pack("<BBBHHBHHHHBB", len(ident) if id_length is None else id_length,
                         map_type, kind, map_origin, map_length, map_entry, 0, 0, width, height,
                         depth, descriptor)
    return header + ident + colour_map + pixels + tail


FOOTER = struct.pack("<II", 0, 0) + b"TRUEVISION-XFILE.\0"
EXTENSION = struct.pack("<H", 495) + bytes(493)

CASES = [
    # Dimensions.
    ("dims_width_zero.tga", "reject", "-", "width 0", tga(0, 4, pixels=bytes(48))),
    ("dims_height_zero.tga", "reject", "-", "height 0", tga(4, 0, pixels=bytes(48))),
    ("dims_width_negative.tga", "reject", "-", "width 0x8000: negative as a signed 16-bit value",
     tga(0x8000, 2, pixels=bytes(48))),
    ("dims_height_max.tga", "reject", "-", "height 0xFFFF: -1 as a signed 16-bit value",
     tga(2, 0xFFFF, pixels=bytes(48))),
    ("dims_max_32bit.tga", "reject", "exceeds the buffer size limit",
     "32767 x 32767 pixels of 4 bytes: more than one buffer holds",
     tga(32767, 32767, depth=32, pixels=bytes(16))),
    ("dims_forged_raw.tga", "reject", "needs far more data than the file holds",
     "20000 x 20000 raw gray pixels from 16 bytes", tga(20000, 20000, 3, 8, pixels=bytes(16))),
    ("dims_forged_rle.tga", "reject", "needs far more data than the file holds",
     "10000 x 10000 RLE gray pixels from 4 bytes",
     tga(10000, 10000, 11, 8, pixels=bytes([0xFF, 1, 0xFF, 2]))),
    ("dims_max_signed_gray.tga", "load", "-",
     "32767 x 1 gray pixels: the largest width, data for a few",
     tga(32767, 1, 3, 8, pixels=bytes(range(64)))),
    # Types and depths.
    ("depth_1.tga", "reject", "-", "1 bit per pixel", tga(4, 4, 3, 1, pixels=bytes(2))),
    ("mapped_depth_16.tga", "reject", "-", "colour-mapped data of 16 bits",
     tga(2, 2, 1, 16, map_type=1, map_length=2, map_entry=24, colour_map=bytes(6),
         pixels=bytes(8))),
    ("gray_depth_24.tga", "reject", "-", "gray data of 24 bits", tga(2, 2, 3, 24, pixels=bytes(12))),
    ("type_0.tga", "load", "-", "image type 0 (no image) with 24-bit pixels: read raw",
     tga(2, 1, 0, 24, pixels=bytes(range(6)))),
    ("descriptor_31.tga", "load", "-", "descriptor 31: alpha bits 15, taken as stored",
     tga(2, 2, 2, 32, 31, pixels=bytes(range(16)))),
    # RLE packets.
    ("rle_run_past_end.tga", "load", "-", "runs of 128 on a 3 x 2 image",
     tga(3, 2, 10, 24, pixels=bytes([0xFF, 1, 2, 3]) * 10)),
    ("rle_raw_past_data.tga", "load", "-", "a raw packet of 128 pixels with 5 bytes left",
     tga(60, 10, 10, 24, pixels=bytes([0x7F, 1, 2, 3, 4, 5]))),
    ("rle_run_without_pixel.tga", "load", "-", "the data ends after a run's packet byte",
     tga(4, 4, 11, 8, pixels=bytes([0x83, 9, 0x85]))),
    ("rle_no_data.tga", "load", "-", "an RLE image without data", tga(4, 4, 10, 32)),
    ("rle_rows_crossed.tga", "load", "-", "packets that run across every row end",
     tga(3, 4, 11, 8, pixels=bytes([0x84, 1, 3, 2, 3, 4, 5, 0x82, 6]))),
    ("rle_packet_per_pixel.tga", "load", "-",
     "one packet per gray pixel: twice the image's bytes, all of them used",
     tga(64, 32, 11, 8, pixels=b"".join(bytes([0, i & 255]) for i in range(64 * 32)))),
    ("rle_mapped_entries_past_map.tga", "load", "-", "RLE indices beyond a map of 2 entries",
     tga(4, 1, 9, 8, map_type=1, map_length=2, map_entry=24, colour_map=bytes(6),
         pixels=bytes([0x83, 250]))),
    # Colour maps.
    ("cmap_length_max.tga", "load", "-", "a colour map of 65535 32-bit entries in a small file",
     tga(2, 2, 1, 8, map_type=1, map_length=65535, map_entry=32, colour_map=bytes(400))),
    ("cmap_origin_max.tga", "load", "-", "a colour map whose first entry index is 65535",
     tga(2, 1, 1, 8, map_type=1, map_origin=65535, map_length=4, map_entry=24,
         colour_map=bytes(12), pixels=bytes([1, 2]))),
    ("cmap_origin_overlap.tga", "load", "-", "first entry index 250 with 20 entries",
     tga(2, 1, 1, 8, map_type=1, map_origin=250, map_length=20, map_entry=24,
         colour_map=bytes(range(60)), pixels=bytes([250, 255]))),
    ("cmap_in_true_colour.tga", "load", "-", "a colour map in a true-colour file: read past",
     tga(2, 1, 2, 24, map_type=1, map_length=3, map_entry=32, colour_map=bytes(12),
         pixels=bytes(range(6)))),
    ("cmap_16bit_alpha.tga", "load", "-", "16-bit map entries, one with the alpha bit",
     tga(2, 1, 1, 8, map_type=1, map_length=2, map_entry=16,
         colour_map=struct.pack("<HH", 0x7FFF, 0x801F), pixels=bytes([0, 1]))),
    ("cmap_15bit.tga", "load", "-", "15-bit map entries in two bytes each",
     tga(2, 1, 1, 8, map_type=1, map_length=2, map_entry=15,
         colour_map=struct.pack("<HH", 0xFFFF, 0x001F), pixels=bytes([0, 1]))),
    ("cmap_missing.tga", "load", "-", "colour-mapped data without a map",
     tga(2, 1, 1, 8, pixels=bytes([0, 1]))),
    # Identifier, truncation and trailer.
    ("id_past_end.tga", "load", "-", "an identifier of 255 bytes in a file of 30",
     tga(2, 2, 3, 8, id_length=255, pixels=bytes(12))),
    ("truncated_pixels.tga", "load", "-", "8 of 48 pixel bytes", tga(4, 4, 2, 24, pixels=bytes(range(8)))),
    ("trailer_extension_cut.tga", "load", "-", "the extension area's size and then the end",
     tga(2, 1, 3, 8, pixels=bytes([1, 2]), tail=struct.pack("<H", 495) + bytes(10))),
    ("trailer_footer_cut.tga", "load", "-", "a footer cut to 20 bytes",
     tga(2, 1, 3, 8, pixels=bytes([1, 2]), tail=FOOTER[:20])),
    ("trailer_repeated.tga", "load", "-", "extension areas and footers, over and over",
     tga(2, 1, 3, 8, pixels=bytes([1, 2]), tail=(EXTENSION + FOOTER) * 6)),
]


def main():
    hostile.write_cases(HERE, CASES)


if __name__ == "__main__":
    main()
