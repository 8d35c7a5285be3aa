"""Shared by the make_hostile.py generators of the folders beside this file: writing a folder's
files and its expected.tsv (columns file, expect, message, note; see README.md), and the chunks
of the network graphics formats (PNG, APNG, MNG, JNG).

A generator imports it from the folder above its own:

    sys.dont_write_bytecode = True  # no __pycache__ folder among the hostile folders
    sys.path.insert(0, os.path.dirname(HERE))
    import hostile
"""

import os
import struct
import zlib

HEADER = "file\texpect\tmessage\tnote"


def write_file(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def write_table(folder, rows):
    """Writes expected.tsv: the header line, then one (file, expect, message, note) row a line."""
    lines = [HEADER] + ["\t".join(row) for row in rows]
    with open(os.path.join(folder, "expected.tsv"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def write_cases(folder, cases):
    """Writes each case's file and expected.tsv listing them in order. A case is (file, expect,
    message, note, data); data is the bytes or a function that makes them."""
    rows = []
    for name, expect, message, note, data in cases:
        write_file(folder, name, data() if callable(data) else data)
        rows.append((name, expect, message, note))
    write_table(folder, rows)


def chunk(kind, data, crc=None):
    """A chunk with its length and CRC (or the CRC given)."""
    value = zlib.crc32(kind + data) & 0xFFFFFFFF if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", value)


def raw_chunk(kind, length, data):
    """A chunk whose length field says `length`, whatever follows."""
    return struct.pack(">I", length & 0xFFFFFFFF) + kind + data
