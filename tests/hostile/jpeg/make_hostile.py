#!/usr/bin/env python3
"""Writes the hostile JPEG files of this folder and expected.tsv, what loading each one must
give (columns file, expect, message, note; see ../README.md). The results are committed."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
sys.path.insert(0, os.path.dirname(HERE))
import hostile  # noqa: E402  (the shared writer, in the folder above)
FIXTURES = os.path.join(HERE, "..", "..", "data", "jpeg")


def segment(marker, payload):
    return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload


def dqt():
    return segment(0xDB, bytes([0x00]) + bytes([1] * 64))


def sof(marker, width, height, components, precision=8):
    payload = struct.pack(">BHHB", precision, height, width, len(components))
    for cid, hv in components:
        payload += bytes((cid, hv, 0))
    return segment(marker, payload)


def dht_dc_one_code():
    # DC table 0 with one 1-bit code for category 0: every block decodes to a zero difference.
    counts = bytes([1] + [0] * 15)
    return segment(0xC4, bytes([0x00]) + counts + bytes([0]))


def dht_ac_one_code():
    # AC table 0 with one 1-bit code for end-of-block.
    counts = bytes([1] + [0] * 15)
    return segment(0xC4, bytes([0x10]) + counts + bytes([0]))


def sos(component_ids, ss=0, se=0, ah=0, al=0):
    payload = bytes([len(component_ids)])
    for cid in component_ids:
        payload += bytes((cid, 0x00))
    payload += bytes((ss, se, (ah << 4) | al))
    return segment(0xDA, payload)


SOI = b"\xFF\xD8"
EOI = b"\xFF\xD9"


def write(name, data):
    hostile.write_file(HERE, name, data)


# What loading each file must give: "error" with text the message must contain, "false"
# without an error, or "load".
EXPECTED = [
    ("huge_sof_progressive.jpg", "error", "JPEG image of 65500 x 65500 pixels is too large.",
     "a progressive 65500 x 65500 header in 2.7 KB: refused before allocation"),
    ("huge_claim_baseline.jpg", "error",
     "JPEG image of 40000 x 40000 pixels needs far more data than the file holds.",
     "a baseline 40000 x 40000 gray header over a few bytes of data: 1.6 GB it cannot pay for"),
    ("scan_bomb.jpg", "error", "JPEG image has more than 500 scans.",
     "10 000 empty progressive scans over 2048 x 2048 pixels"),
    ("twelve_bit.jpg", "error", "Unsupported JPEG data precision 12", "12-bit samples"),
    ("zero_width.jpg", "error", "Empty JPEG image", "width 0"),
    ("two_components.jpg", "false", "-", "two components: no colour space to decode into"),
    ("bad_huffman.jpg", "error", "Bogus Huffman table definition",
     "more codes of one length than that length has"),
    ("bad_scan_component.jpg", "error", "Invalid component ID 7 in SOS",
     "a scan of a component the frame does not have"),
    ("bad_sampling.jpg", "error", "Bogus sampling factors", "sampling factor 5"),
    ("long_marker.jpg", "error", "JPEG datastream contains no image",
     "a marker length running past the end of the file"),
    ("second_scan_in_baseline.jpg", "load", "-",
     "a second start of scan after the only scan of a complete baseline image"),
]


def write_expected():
    hostile.write_table(HERE, EXPECTED)


def main():
    # A progressive header declaring 65500 x 65500 in three components, about 2.7 KB in all:
    # its buffer does not fit the 2 GiB limit and must be refused before anything is allocated.
    three = [(1, 0x11), (2, 0x11), (3, 0x11)]
    head = SOI + dqt() + sof(0xC2, 65500, 65500, three) + dht_dc_one_code() + sos([1, 2, 3])
    write("huge_sof_progressive.jpg", head + bytes(2700 - len(head) - 2) + EOI)

    # A baseline 40000 x 40000 gray image over 16 bytes of data (flat blocks of two 1-bit codes
    # would need 6 MB): refused before its 1.6 GB are allocated.
    write("huge_claim_baseline.jpg", SOI + dqt() + sof(0xC0, 40000, 40000, [(1, 0x11)]) +
          dht_dc_one_code() + dht_ac_one_code() + sos([1], se=63) + bytes(16) + EOI)

    # 10 000 empty progressive scans over a 2048 x 2048 gray image (about 100 KB): every scan is
    # a pass over 65 536 blocks, so the scan limit has to stop it.
    head = SOI + dqt() + sof(0xC2, 2048, 2048, [(1, 0x11)]) + dht_dc_one_code()
    write("scan_bomb.jpg", head + sos([1]) * 10000 + EOI)

    # 12-bit samples, which this decoder does not support.
    write("twelve_bit.jpg", SOI + dqt() + sof(0xC1, 8, 8, [(1, 0x11)], precision=12) +
          dht_dc_one_code() + sos([1], se=63) + b"\x7F" + EOI)

    # A zero width.
    write("zero_width.jpg", SOI + dqt() + sof(0xC0, 0, 8, [(1, 0x11)]) + dht_dc_one_code() +
          sos([1], se=63) + b"\x7F" + EOI)

    # Two components: no colour space to decode into.
    write("two_components.jpg", SOI + dqt() + sof(0xC0, 8, 8, [(1, 0x11), (2, 0x11)]) +
          dht_dc_one_code() + sos([1, 2], se=63) + b"\x3F" + EOI)

    # A Huffman table claiming more codes of one length than that length has.
    bad = segment(0xC4, bytes([0x00]) + bytes([3] + [0] * 15) + bytes([0, 1, 2]))
    write("bad_huffman.jpg", SOI + dqt() + sof(0xC0, 8, 8, [(1, 0x11)]) + bad + sos([1], se=63) +
          b"\x7F" + EOI)

    # A scan that names a component the frame does not have.
    write("bad_scan_component.jpg", SOI + dqt() + sof(0xC0, 8, 8, [(1, 0x11)]) +
          dht_dc_one_code() + sos([7], se=63) + b"\x7F" + EOI)

    # A sampling factor of 5 (the limit is 4).
    write("bad_sampling.jpg", SOI + dqt() + sof(0xC0, 8, 8, [(1, 0x55)]) + dht_dc_one_code() +
          sos([1], se=63) + b"\x7F" + EOI)

    # A marker length running past the end of the file.
    write("long_marker.jpg", SOI + b"\xFF\xE1\xFF\xF0" + b"Exif\x00\x00" + bytes(20))

    # A baseline file with a second start of scan after its only scan: the image is complete
    # when the error comes, so it loads.
    with open(os.path.join(FIXTURES, "ycc420.jpg"), "rb") as f:
        good = f.read()
    sos_at = good.index(b"\xFF\xDA")
    sos_len = struct.unpack(">H", good[sos_at + 2:sos_at + 4])[0]
    assert good.endswith(EOI)
    write("second_scan_in_baseline.jpg", good[:-2] + good[sos_at:sos_at + 2 + sos_len] + EOI)
    write_expected()


if __name__ == "__main__":
    main()
