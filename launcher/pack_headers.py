#!/usr/bin/env python3
"""Finishes STUB32.EXE after the link: headers in one file sector, no import
lookup tables, the resource directory, read-only resources, the PE checksum.

The linker writes a 128-byte DOS stub and pads the headers to 0x400 bytes,
since with four section headers they run 0x18 bytes past 0x200. With a DOS
stub of 0x60 bytes they fit 0x200, and every section's file bytes move 0x200
down: the launcher gains a whole file sector before the archive at 0x3A00.
Nothing else in the image records a file offset (no debug directory, no
certificate table, no symbol table), so the sections' addresses and contents
stay exactly as linked.

The resources share the export directory's section (see stub32.ld), where the
linker does not look for them: their place, and the export directory's exact
size, come from the symbols the linker script puts around them, read from the
link map. The section is named for its larger part, .rsrc, and made
read-only: it comes out of the linker writable because the resource
compiler's input is, and nothing ever writes to it.

usage: pack_headers.py STUB32.EXE STUB32.map
"""
import re
import struct
import sys

FILE_SECTOR = 0x200
IMAGE_SCN_MEM_WRITE = 0x80000000

# A DOS program that prints a line and ends with exit code 1: push cs; pop ds;
# mov dx, 0x0E; mov ah, 9; int 21h; mov ax, 4C01h; int 21h. Its text follows at
# offset 0x0E of the program, which DOS loads from the end of the 64-byte header.
DOS_CODE = bytes.fromhex("0e1fba0e00b409cd21b8014ccd21")
DOS_TEXT = b"Requires Win32.\r\n$"
PE_HEADER_OFFSET = 0x40 + len(DOS_CODE) + len(DOS_TEXT)
assert PE_HEADER_OFFSET % 8 == 0


def dos_header(file_length_of_program):
    pages, last = divmod(file_length_of_program, 512)
    header = bytearray(0x40)
    struct.pack_into("<2sHHHHHHHHHHHHH", header, 0, b"MZ",
                     last, pages + (1 if last else 0),
                     0,        # relocations
                     4,        # header paragraphs: 64 bytes
                     0x10,     # minimum extra paragraphs (stack)
                     0xFFFF,   # maximum extra paragraphs
                     0, 0xB8,  # SS:SP
                     0,        # checksum
                     0, 0,     # CS:IP
                     0x40,     # relocation table offset
                     0)        # overlay
    struct.pack_into("<I", header, 0x3C, PE_HEADER_OFFSET)
    return bytes(header) + DOS_CODE + DOS_TEXT


def pe_checksum(data, checksum_offset):
    total = 0
    padded = data + b"\0" * (len(data) & 1)
    for i, (word,) in enumerate(struct.iter_unpack("<H", padded)):
        if i * 2 in (checksum_offset, checksum_offset + 2):
            continue
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16) + len(data)) & 0xFFFFFFFF


def map_symbol(map_text, name):
    found = re.search(r"^\s+0x([0-9a-f]+)\s+" + re.escape(name) + r" = ", map_text, re.M)
    if not found:
        sys.exit(f"the link map has no symbol {name}")
    return int(found.group(1), 16)


def place_directories(data, optional, map_path):
    map_text = open(map_path).read()
    directories = optional + 96
    for index, name in ((0, "exports"), (2, "resources")):
        start = map_symbol(map_text, "__stub_%s_start" % name)
        end = map_symbol(map_text, "__stub_%s_end" % name)
        struct.pack_into("<II", data, directories + 8 * index, start, end - start)


def cut_lookup_tables(data, optional, table, sections, map_path):
    """Drops the import lookup tables, which the linker script puts at the
    end of the code section: every import descriptor's lookup-table address
    becomes 0, and the loader then reads the names from the import address
    table, which holds the same entries until it is bound. The import
    directory's size becomes that of its descriptors, which the linker
    reckoned up to the lookup tables. Returns the data, shorter by the file
    sectors freed."""
    map_text = open(map_path).read()
    start = map_symbol(map_text, "__stub_lookup_start")
    end = map_symbol(map_text, "__stub_lookup_end")
    directories = optional + 96
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    for i in range(sections):
        entry = table + 40 * i
        vsize, vaddr, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        if vaddr <= start < vaddr + vsize:
            break
    else:
        sys.exit("the import lookup tables lie in no section")
    if end != vaddr + vsize:
        sys.exit("the import lookup tables do not end their section")
    descriptor = raw_offset + import_rva - vaddr
    count = 0
    while struct.unpack_from("<I", data, descriptor + 12)[0] != 0:
        struct.pack_into("<I", data, descriptor, 0)
        descriptor += 20
        count += 1
    struct.pack_into("<I", data, directories + 12, 20 * (count + 1))

    new_vsize = start - vaddr
    new_raw_size = -(-new_vsize // FILE_SECTOR) * FILE_SECTOR
    cut = raw_size - new_raw_size
    data[raw_offset + new_vsize:raw_offset + new_raw_size] = bytes(new_raw_size - new_vsize)
    del data[raw_offset + new_raw_size:raw_offset + raw_size]
    struct.pack_into("<I", data, entry + 8, new_vsize)
    struct.pack_into("<I", data, entry + 16, new_raw_size)
    code_size = struct.unpack_from("<I", data, optional + 4)[0]
    struct.pack_into("<I", data, optional + 4, code_size - cut)
    for j in range(sections):
        other = table + 40 * j
        other_offset = struct.unpack_from("<I", data, other + 20)[0]
        if other_offset > raw_offset:
            struct.pack_into("<I", data, other + 20, other_offset - cut)
    return data


def main(path, map_path):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    table = optional + optional_size
    headers_end = table + 40 * sections
    size_of_headers = struct.unpack_from("<I", data, optional + 60)[0]

    if size_of_headers > FILE_SECTOR:
        new_table = PE_HEADER_OFFSET + (table - pe)
        if new_table + 40 * sections > FILE_SECTOR:
            sys.exit(f"{path}: {sections} section headers do not fit one file sector")
        shift = size_of_headers - FILE_SECTOR
        nt_headers = data[pe:headers_end]
        body = data[size_of_headers:]
        data = bytearray(dos_header(PE_HEADER_OFFSET))
        data += nt_headers
        data += b"\0" * (FILE_SECTOR - len(data))
        data += body
        pe = PE_HEADER_OFFSET
        optional = pe + 24
        table = optional + optional_size
        struct.pack_into("<I", data, optional + 60, FILE_SECTOR)
        for i in range(sections):
            entry = table + 40 * i
            raw_offset = struct.unpack_from("<I", data, entry + 20)[0]
            if raw_offset:
                struct.pack_into("<I", data, entry + 20, raw_offset - shift)

    data = cut_lookup_tables(data, optional, table, sections, map_path)
    place_directories(data, optional, map_path)
    for i in range(sections):
        entry = table + 40 * i
        if data[entry:entry + 8].rstrip(b"\0") in (b".edata", b".rsrc"):
            data[entry:entry + 8] = b".rsrc\0\0\0"
            flags = struct.unpack_from("<I", data, entry + 36)[0]
            struct.pack_into("<I", data, entry + 36, flags & ~IMAGE_SCN_MEM_WRITE)

    checksum_offset = optional + 64
    struct.pack_into("<I", data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    open(path, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1], sys.argv[2])
