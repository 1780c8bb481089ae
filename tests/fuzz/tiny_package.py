#!/usr/bin/env python3
"""Writes the seeds of the package fuzzer: small EBOOT.PBP packages around the tiny module file
(tiny_module.py), one valid and two whose PARAM.SFO entries share bytes, which the reader refuses:
64 entries that all point at one string of 1 KiB stand for 64 KiB of values in a 3 KiB file.

    tests/fuzz/tiny_package.py tests/fuzz/corpus/package
"""
import os
import struct
import sys

from tiny_module import module


def param_sfo(entries, shared_values=False, suffix_keys=False):
    """entries: (key, value) in key order; a value is an int or a str. With shared_values, every
    value points at the first one's bytes; with suffix_keys, each key is the end of the last one
    and points into its bytes."""
    keys = entries[-1][0].encode() + b"\0" if suffix_keys else b""
    index = b""
    data = b""
    for key, value in entries:
        if isinstance(value, int):
            raw, fmt, used, size = struct.pack("<I", value), 0x0404, 4, 4
        else:
            raw = value.encode() + b"\0"
            fmt, used = 0x0204, len(raw)
            size = (used + 3) & ~3
        offset = 0 if shared_values else len(data)
        if suffix_keys:
            index += struct.pack("<HHIII", len(keys) - len(key) - 1, fmt, used, size, offset)
        else:
            index += struct.pack("<HHIII", len(keys), fmt, used, size, offset)
            keys += key.encode() + b"\0"
        if not shared_values or not data:
            data += raw + bytes(size - len(raw))
    keys += bytes(-len(keys) % 4)
    key_table = 20 + len(index)
    header = b"\0PSF" + struct.pack("<IIII", 0x0101, key_table, key_table + len(keys), len(entries))
    return header + index + keys + data


def package(sfo, data_psp):
    offsets = [40] + [40 + len(sfo)] * 5 + [40 + len(sfo), 40 + len(sfo) + len(data_psp)]
    return b"\0PBP" + struct.pack("<I8I", 0x00010000, *offsets) + sfo + data_psp


SEEDS = {
    "tiny.pbp": param_sfo([("BOOTABLE", 1), ("CATEGORY", "MG"), ("TITLE", "Tiny")]),
    "shared-values.pbp": param_sfo([("K%02d" % i, "x" * 1023) for i in range(64)],
                                   shared_values=True),
    "shared-keys.pbp": param_sfo([("Z", 1), ("ZZ", 2), ("ZZZ", 3)], suffix_keys=True),
}

if __name__ == "__main__":
    for name, sfo in SEEDS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(package(sfo, module()))
