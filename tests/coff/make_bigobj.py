#!/usr/bin/env python3
"""Rewrites a COFF object in the /bigobj layout (the anonymous header with the
big-object class, 32-bit section numbers, 20-byte symbol records): clang-14
writes that layout only for objects of more than 65,279 sections, which makes
a fixture of many megabytes.

Usage: make_bigobj.py INPUT OUTPUT
"""

import struct
import sys

BIGOBJ_CLASS = bytes([0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B,
                      0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8])


def main():
    data = open(sys.argv[1], "rb").read()
    machine, nsections, stamp, psymtab, nsymbols, optsize, _ = struct.unpack_from("<HHIIIHH", data, 0)
    if optsize != 0:
        sys.exit("an object has no optional header")
    if psymtab + 18 * nsymbols + 4 > len(data):
        sys.exit("the symbol table is not at the end of the object")
    head_growth = 56 - 20
    body = data[20 + 40 * nsections:psymtab]
    sections = b""
    for i in range(nsections):
        fields = list(struct.unpack_from("<8sIIIIIIHHI", data, 20 + 40 * i))
        for k in (4, 5, 6):  # raw data, relocations, line numbers
            if fields[k]:
                fields[k] += head_growth
        sections += struct.pack("<8sIIIIIIHHI", *fields)
    symbols = b""
    i = 0
    while i < nsymbols:
        at = psymtab + 18 * i
        name, value, section, typ, storage, naux = struct.unpack_from("<8sIhHBB", data, at)
        symbols += struct.pack("<8sIiHBB", name, value, section, typ, storage, naux)
        for k in range(naux):
            symbols += data[at + 18 * (k + 1):at + 18 * (k + 2)] + b"\0\0"
        i += 1 + naux
    strings = data[psymtab + 18 * nsymbols:]
    new_psymtab = psymtab + head_growth
    header = struct.pack("<HHHHI16sIIIIIII", 0, 0xFFFF, 2, machine, stamp, BIGOBJ_CLASS,
                         0, 0, 0, 0, nsections, new_psymtab, nsymbols)
    assert len(header) == 56
    out = header + sections + body + symbols + strings
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
