#!/usr/bin/env python3
"""Renders the section headers of a COFF object file as DUMPBIN /HEADERS
prints them, with CR LF line ends.

Usage: render_dumpbin.py OBJECT [-o LISTING] [--undname PROGRAM]

The object is read directly (file header, section table, symbol table and
string table). The undecorated text of a C++ COMDAT symbol comes from
llvm-undname, reshaped to the way Microsoft's undecorator spells parameter
lists (no blank after a comma).
"""

import argparse
import os
import struct
import subprocess
import sys
import time

MACHINES = {0x14C: "x86", 0x8664: "x64", 0x1C0: "ARM", 0xAA64: "ARM64"}

# Content and link flags, in the order DUMPBIN lists them.
CONTENT_FLAGS = [
    (0x00000008, "No Pad"),
    (0x00000020, "Code"),
    (0x00000040, "Initialized Data"),
    (0x00000080, "Uninitialized Data"),
    (0x00000200, "Info"),
    (0x00000800, "Remove"),
    (0x00001000, "COMDAT"),
    (0x00008000, "Far Data"),
    (0x01000000, "Extended Relocations"),
    (0x02000000, "Discardable"),
    (0x04000000, "Not Cached"),
    (0x08000000, "Not Paged"),
    (0x10000000, "Shared"),
]

ACCESS = {
    (False, False, False): None,
    (True, False, False): "Execute Only",
    (False, True, False): "Read Only",
    (False, False, True): "Write Only",
    (True, True, False): "Execute Read",
    (False, True, True): "Read Write",
    (True, False, True): "Execute Write",
    (True, True, True): "Execute Read Write",
}

IMAGE_SYM_CLASS_STATIC = 3


def hex_field(value, width=8):
    return "%*X" % (width, value)


class CoffObject:
    def __init__(self, data):
        self.data = data
        (self.machine, self.nsections, self.timestamp, self.psymtab, self.nsymbols,
         self.optsize, self.characteristics) = struct.unpack_from("<HHIIIHH", data, 0)
        strtab_at = self.psymtab + 18 * self.nsymbols
        self.strtab = data[strtab_at:] if self.psymtab else b""
        self.sections = []
        at = 20 + self.optsize
        for _ in range(self.nsections):
            fields = struct.unpack_from("<8sIIIIIIHHI", data, at)
            self.sections.append(fields)
            at += 40
        self.symbols = self._read_symbols()

    def _string(self, offset):
        end = self.strtab.index(b"\0", offset)
        return self.strtab[offset:end].decode("latin-1")

    def section_name(self, raw):
        name = raw.rstrip(b"\0").decode("latin-1")
        if name.startswith("/"):
            return self._string(int(name[1:]))
        return name

    def _read_symbols(self):
        symbols = []
        index = 0
        while index < self.nsymbols:
            at = self.psymtab + 18 * index
            raw, value, section, typ, storage, naux = struct.unpack_from("<8sIhHBB", self.data, at)
            if raw[:4] == b"\0\0\0\0":
                name = self._string(struct.unpack_from("<I", raw, 4)[0])
            else:
                name = raw.rstrip(b"\0").decode("latin-1")
            symbols.append((name, section, storage, naux))
            index += 1 + naux
        return symbols

    def comdat_symbol(self, number, section_name):
        """The symbol DUMPBIN names for a COMDAT section: the first symbol of
        that section other than the section's own symbol."""
        for name, section, storage, naux in self.symbols:
            if section != number:
                continue
            if storage == IMAGE_SYM_CLASS_STATIC and naux and name == section_name:
                continue
            return name
        return section_name


def undecorate(names, program):
    if not names:
        return {}
    result = subprocess.run([program], input="\n".join(names) + "\n", capture_output=True,
                            text=True, check=True)
    texts = {}
    lines = [line for line in result.stdout.splitlines() if line]
    # llvm-undname echoes each name, prints its undecorated text, then a blank.
    for i in range(0, len(lines) - 1, 2):
        texts[lines[i]] = lines[i + 1].replace(", ", ",")
    return texts


def align_text(flags):
    code = (flags >> 20) & 0xF
    if code == 0:
        return "(no align specified)"
    return "%d byte align" % (1 << (code - 1))


def render(obj, object_name, program):
    lines = []
    add = lines.append
    add("Microsoft (R) COFF/PE Dumper Version 14.36.32532.0")
    add("Copyright (C) Microsoft Corporation.  All rights reserved.")
    add("")
    add("")
    add("Dump of file %s" % object_name)
    add("")
    add("File Type: COFF OBJECT")
    add("")
    add("FILE HEADER VALUES")
    add("%s machine (%s)" % (hex_field(obj.machine), MACHINES.get(obj.machine, "Unknown")))
    add("%s number of sections" % hex_field(obj.nsections))
    add("%s time date stamp %s" % (hex_field(obj.timestamp),
                                    time.asctime(time.gmtime(obj.timestamp))))
    add("%s file pointer to symbol table" % hex_field(obj.psymtab))
    add("%s number of symbols" % hex_field(obj.nsymbols))
    add("%s size of optional header" % hex_field(obj.optsize))
    add("%s characteristics" % hex_field(obj.characteristics))

    comdats = {}
    for number, section in enumerate(obj.sections, 1):
        if section[9] & 0x1000:
            comdats[number] = obj.comdat_symbol(number, obj.section_name(section[0]))
    texts = undecorate(sorted({s for s in comdats.values() if s.startswith("?")}), program)

    sizes = {}
    for number, section in enumerate(obj.sections, 1):
        (raw, vsize, vaddr, rawsize, prawdata, prelocs, plines, nrelocs, nlines, flags) = section
        name = obj.section_name(raw)
        sizes[name] = sizes.get(name, 0) + rawsize
        add("")
        add("SECTION HEADER #%X" % number)
        add("%8s name" % name)
        add("%s physical address" % hex_field(vsize))
        add("%s virtual address" % hex_field(vaddr))
        add("%s size of raw data" % hex_field(rawsize))
        if rawsize:
            add("%s file pointer to raw data (%08X to %08X)" %
                (hex_field(prawdata), prawdata, prawdata + rawsize - 1))
        else:
            add("%s file pointer to raw data" % hex_field(prawdata if rawsize else 0))
        add("%s file pointer to relocation table" % hex_field(prelocs))
        add("%s file pointer to line numbers" % hex_field(plines))
        add("%s number of relocations" % hex_field(nrelocs))
        add("%s number of line numbers" % hex_field(nlines))
        add("%s flags" % hex_field(flags))
        for bit, text in CONTENT_FLAGS:
            if not flags & bit:
                continue
            if bit == 0x1000:
                symbol = comdats[number]
                if symbol in texts:
                    text = 'COMDAT; sym= "%s" (%s)' % (texts[symbol], symbol)
                else:
                    text = "COMDAT; sym= %s" % symbol
            add("         " + text)
        add("         " + align_text(flags))
        access = ACCESS[(bool(flags & 0x20000000), bool(flags & 0x40000000),
                         bool(flags & 0x80000000))]
        if access:
            add("         " + access)

    add("")
    add("  Summary")
    add("")
    for name in sorted(sizes):
        add("%12X %s" % (sizes[name], name))
    add("")
    return "".join(line + "\r\n" for line in lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("object")
    parser.add_argument("-o", "--output")
    parser.add_argument("--undname", default="llvm-undname")
    args = parser.parse_args()
    with open(args.object, "rb") as f:
        obj = CoffObject(f.read())
    text = render(obj, os.path.basename(args.object), args.undname)
    if args.output:
        with open(args.output, "wb") as f:
            f.write(text.encode("latin-1"))
    else:
        sys.stdout.buffer.write(text.encode("latin-1"))


if __name__ == "__main__":
    main()
