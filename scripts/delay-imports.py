#!/usr/bin/env python3
"""Prints the DLLs a Windows executable loads late (delay-load imports), one
per line. GNU ld leaves the optional header's delay-import directory empty,
so the descriptors are found by their shape instead: eight 32-bit words
(attributes 1, then the RVAs of the DLL's name, its module handle, its
address table and its name table, inside the image) whose name is a
NUL-terminated ASCII text ending in ".dll".
Usage: scripts/delay-imports.py FILE.exe"""

import re
import struct
import sys


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        yield rva, max(size, raw_size), raw, raw_size


def main(path):
    with open(path, "rb") as f:
        image = f.read()
    spans = list(sections(image))
    end = max(rva + size for rva, size, _, _ in spans)

    def text_at(rva):
        for start, _, raw, raw_size in spans:
            if start <= rva < start + raw_size:
                at = raw + rva - start
                stop = image.find(b"\0", at, at + 260)
                return image[at:stop] if stop > at else None
        return None

    names = set()
    for _, _, raw, raw_size in spans:
        for at in range(raw, raw + raw_size - 32 + 1, 4):
            attrs, name, module, iat, names_table = struct.unpack_from("<IIIII", image, at)
            if attrs != 1 or not all(0 < rva < end for rva in (name, module, iat, names_table)):
                continue
            text = text_at(name)
            if text and re.fullmatch(rb"[A-Za-z0-9_.\-]+\.dll", text, re.IGNORECASE):
                names.add(text.decode())
    for name in sorted(names):
        print(name)


if __name__ == "__main__":
    main(sys.argv[1])
