#!/usr/bin/env python3
"""Writes the smallest module file the loader accepts, as a seed for the module_file fuzzer:
one segment holding a two-instruction start routine, the module record, an export table with the
start entry and the record, and an import table of two sceCtrl functions.

    tests/fuzz/tiny_module.py tests/fuzz/corpus/module_file/tiny.elf
"""
import struct
import sys

BASE = 0x08900000
IMAGE_OFFSET = 96  # after the ELF header (52 bytes) and one program header (32), aligned


def image():
    b = bytearray(0xB0)
    # 0x00: _start: jr ra; addiu v0, zero, 0
    struct.pack_into("<II", b, 0x00, 0x03E00008, 0x24020000)
    # 0x10: the module record
    struct.pack_into("<HBB28sIIIII", b, 0x10, 0x0000, 0, 1, b"Tiny", BASE + 0x8000,
                     BASE + 0x50, BASE + 0x60, BASE + 0x70, BASE + 0x84)
    # 0x50: the export record: no name, 1 variable, 1 function, entries at 0x60
    struct.pack_into("<IHHBBHI", b, 0x50, 0, 0, 0x8000, 4, 1, 1, BASE + 0x60)
    # 0x60: NIDs (start entry, module record) then their addresses
    struct.pack_into("<IIII", b, 0x60, 0xD632ACDB, 0xF01D73A7, BASE + 0x00, BASE + 0x10)
    # 0x70: the import record: sceCtrl, 2 functions, NIDs at 0x88, stubs at 0x90
    struct.pack_into("<IHHBBHII", b, 0x70, BASE + 0xA0, 0x0011, 0x4001, 5, 0, 2,
                     BASE + 0x88, BASE + 0x90)
    struct.pack_into("<II", b, 0x88, 0x6A2774F3, 0x1F4011E6)
    # 0x90: two stubs of two words each, left zero; 0xA0: the library's name
    b[0xA0:0xA8] = b"sceCtrl\0"
    return bytes(b)


def module():
    img = image()
    names = b"\0.rodata.sceModuleInfo\0.shstrtab\0"
    names_offset = IMAGE_OFFSET + len(img)
    sh_offset = (names_offset + len(names) + 3) & ~3
    header = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", 2, 8, 1, BASE, 52, sh_offset, 0, 52, 32, 1, 40, 3, 2)
    program = struct.pack("<IIIIIIII", 1, IMAGE_OFFSET, BASE, BASE, len(img), len(img), 7, 16)
    sections = bytes(40)
    sections += struct.pack("<IIIIIIIIII", 1, 1, 2, BASE + 0x10, IMAGE_OFFSET + 0x10, 52, 0, 0, 4, 0)
    sections += struct.pack("<IIIIIIIIII", names.index(b".shstrtab"), 3, 0, 0, names_offset,
                            len(names), 0, 0, 1, 0)
    out = header + program
    out += bytes(IMAGE_OFFSET - len(out)) + img + names
    out += bytes(sh_offset - len(out)) + sections
    return out


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(module())
