#!/usr/bin/env python3
"""Writes a fixed link time into a PE image, for linkers that know no SOURCE_DATE_EPOCH.

    pe-set-time.py SECONDS IMAGE

cegcc's ld (binutils 2.20) writes the clock's time into three fields and has no option to leave
it out. This sets all three to SECONDS (the device programs use 0, "no time recorded"):
  - the COFF file header's TimeDateStamp (4 bytes, 8 bytes after "PE\\0\\0");
  - the export directory's TimeDateStamp (offset 4 in the directory), when the image exports;
  - the TimeDateStamp of every table of the resource directory (offset 4 in each), when it has
    resources: windres of that binutils writes the time it compiled the resources into them.
The optional header's CheckSum, when the linker wrote one, is then computed again (the sum of
the file's 16-bit words with carries folded, the CheckSum field itself read as 0, plus the file's
length), so that the image stays as consistent as the linker left it. The file is rewritten in
place only when a field changes.
"""
import struct
import sys


def sections(data, pe):
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        yield rva, max(virtual_size, raw_size), raw_offset


def file_offset(data, pe, rva):
    for start, size, raw in sections(data, pe):
        if start <= rva < start + size:
            return rva - start + raw
    raise SystemExit(f"RVA {rva:#x} lies in no section")


def set_resource_times(data, root, size, seconds):
    """Every table of the resource tree at file offset `root`: Characteristics, TimeDateStamp,
    the version (2 + 2 bytes), the numbers of named and of numbered entries (2 + 2), then 8 bytes
    per entry, whose second word has its top bit set when it points to a table below (its offset
    from the root in the other 31 bits)."""
    pending, seen = [0], set()
    while pending:
        table = pending.pop()
        if table in seen or table + 16 > size:
            raise SystemExit(f"resource table at {table:#x} is out of place")
        seen.add(table)
        struct.pack_into("<I", data, root + table + 4, seconds)
        named, numbered = struct.unpack_from("<HH", data, root + table + 12)
        for i in range(named + numbered):
            target = struct.unpack_from("<I", data, root + table + 16 + 8 * i + 4)[0]
            if target & 0x80000000:
                pending.append(target & 0x7FFFFFFF)


def checksum(data, field):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for i in range(0, len(padded), 2):
        if field <= i < field + 4:
            continue
        total += padded[i] | (padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        raise SystemExit("usage: pe-set-time.py SECONDS IMAGE")
    seconds, path = int(sys.argv[1]), sys.argv[2]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    original = bytes(data)
    if data[:2] != b"MZ":
        raise SystemExit(f"{path}: not a PE image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: not a PE image")
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise SystemExit(f"{path}: not a PE32 image")
    struct.pack_into("<I", data, pe + 8, seconds)
    directories = struct.unpack_from("<I", data, optional + 92)[0]
    if directories > 0:  # the export table
        rva, size = struct.unpack_from("<II", data, optional + 96)
        if rva != 0 and size != 0:
            struct.pack_into("<I", data, file_offset(data, pe, rva) + 4, seconds)
    if directories > 2:  # the resource tables
        rva, size = struct.unpack_from("<II", data, optional + 96 + 16)
        if rva != 0 and size != 0:
            set_resource_times(data, file_offset(data, pe, rva), size, seconds)
    field = optional + 64
    if struct.unpack_from("<I", data, field)[0] != 0:
        struct.pack_into("<I", data, field, checksum(bytes(data), field))
    if bytes(data) != original:
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
