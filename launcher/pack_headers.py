#!/usr/bin/env python3
"""Finishes STUB32.EXE after the link: headers in one file sector, no import
lookup tables, imported names where sectors have room, the module variables
out of the file, the resource directory, the PE checksum.

The linker writes a 128-byte DOS stub. The DOS program is put instead inside
the DOS header's own reserved fields, so the PE headers start at 0x40, and
the sections' file bytes move down to the first sector boundary after them.
Nothing else in the image records a file offset (no debug directory, no
certificate table, no symbol table), so the sections' addresses and contents
stay exactly as linked.

The rest of the headers' sector, and of the data's last sector, take the
last of the imported names (each a 2-byte hint and the name), which end the
code section once the import lookup tables are cut: the loader maps the
headers too, and reads each name at the address the import address table
gives, which is changed to match.

The data section holds the export directory, the resources, the import
tables' library names, a few constants and, from the start of a file sector,
the module variables (see stub32.ld). The linker writes the variables out as
zeros; the file ends where they begin, and the loader gives them zeroed
memory. The linker does not look for the resources in a section not named
.rsrc: their place, and the export directory's exact size, come from the
symbols the linker script puts around them, read from the link map. The
section is named for its larger part in the file, .rsrc, and is writable
for the variables' sake.

usage: pack_headers.py STUB32.EXE STUB32.map
"""
import re
import struct
import sys

FILE_SECTOR = 0x200
IMAGE_SCN_MEM_WRITE = 0x80000000

# A DOS program that prints a line and ends with exit code 1: push cs; pop ds;
# mov dx, 0x0E; mov ah, 9; int 21h; mov ax, 4C01h; int 21h, then its text at
# offset 0x0E of the program. With a 32-byte DOS header the program is loaded
# from file offset 0x20, the reserved fields that Windows does not read, and
# ends where e_lfanew begins.
DOS_HEADER_SIZE = 0x20
DOS_CODE = bytes.fromhex("0e1fba0e00b409cd21b8014ccd21")
DOS_TEXT = b"Win32 only.\r\n$"
PE_HEADER_OFFSET = 0x40
assert DOS_HEADER_SIZE + len(DOS_CODE) + len(DOS_TEXT) == 0x3C


def dos_header():
    header = bytearray(PE_HEADER_OFFSET)
    struct.pack_into("<2sHHHHHHHHHHHHH", header, 0, b"MZ",
                     PE_HEADER_OFFSET,  # bytes in the last 512-byte page
                     1,                 # pages
                     0,                 # relocations
                     DOS_HEADER_SIZE // 16,  # header paragraphs
                     0x10,              # minimum extra paragraphs (stack)
                     0xFFFF,            # maximum extra paragraphs
                     0, 0xB8,           # SS:SP
                     0,                 # checksum
                     0, 0,              # CS:IP
                     0x40,              # relocation table offset
                     0)                 # overlay
    program = DOS_CODE + DOS_TEXT
    header[DOS_HEADER_SIZE:DOS_HEADER_SIZE + len(program)] = program
    struct.pack_into("<I", header, 0x3C, PE_HEADER_OFFSET)
    return bytes(header)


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


def place_directories(data, optional, map_text):
    directories = optional + 96
    for index, name in ((0, "exports"), (2, "resources")):
        start = map_symbol(map_text, "__stub_%s_start" % name)
        end = map_symbol(map_text, "__stub_%s_end" % name)
        struct.pack_into("<II", data, directories + 8 * index, start, end - start)


def section_holding(data, table, sections, rva):
    """The section header's offset, and its virtual size, address, raw size
    and raw offset, of the section that holds rva."""
    for i in range(sections):
        entry = table + 40 * i
        vsize, vaddr, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        if vaddr <= rva < vaddr + vsize:
            return entry, vsize, vaddr, raw_size, raw_offset
    sys.exit(f"no section holds the address {rva:#x}")


def move_names_into_free_room(data, table, sections, headers_end, map_text):
    """Moves the last imported names, as many as fit, from the end of the
    code section into the rest of the headers' sector after headers_end and
    into the rest of the last section's last file sector, and points the
    import address table at their new places. Returns the address where
    the code section's contents now end."""
    iat = map_symbol(map_text, ".idata$5")
    names = map_symbol(map_text, ".idata$6")
    end = map_symbol(map_text, "__stub_lookup_start")
    _, _, vaddr, _, raw_offset = section_holding(data, table, sections, names)
    entries = []
    at = names
    while at < end:
        offset = raw_offset + at - vaddr
        length = data.index(b"\0", offset + 2) + 1 - offset
        length += length & 1
        entries.append((at, length))
        at += length
    if at != end:
        sys.exit("the imported names do not end where the lookup tables begin")
    # Each room: [address, file offset, bytes left]; in the headers the
    # address is the file offset. The other is the end of the last file
    # sector of the data before the module variables.
    start = headers_end + (headers_end & 1)
    rooms = [[start, start, FILE_SECTOR - start]]
    data_end = map_symbol(map_text, "__stub_data_end")
    bss_start = map_symbol(map_text, "__stub_bss_start")
    _, _, last_vaddr, _, last_raw = section_holding(data, table, sections, data_end)
    used = data_end + (data_end & 1)
    rooms.append([used, last_raw + used - last_vaddr, bss_start - used])
    new_places = {}
    code_end = end
    for rva, length in reversed(entries):
        room = next((r for r in rooms if r[2] >= length), None)
        if room is None:
            break
        offset = raw_offset + rva - vaddr
        data[room[1]:room[1] + length] = data[offset:offset + length]
        new_places[rva] = room[0]
        room[0] += length
        room[1] += length
        room[2] -= length
        code_end = rva
    for slot in range(raw_offset + iat - vaddr, raw_offset + names - vaddr, 4):
        value = struct.unpack_from("<I", data, slot)[0]
        if value in new_places:
            struct.pack_into("<I", data, slot, new_places.pop(value))
    if new_places:
        sys.exit("a moved name has no entry in the import address table")
    return code_end


def cut_lookup_tables(data, optional, table, sections, map_text, code_end):
    """Drops the import lookup tables, which the linker script puts at the
    end of the code section: every import descriptor's lookup-table address
    becomes 0, and the loader then reads the names from the import address
    table, which holds the same entries until it is bound. The import
    directory's size becomes that of its descriptors, which the linker
    reckoned up to the lookup tables. The code section then ends at
    code_end. Returns the data, shorter by the file sectors freed."""
    start = map_symbol(map_text, "__stub_lookup_start")
    end = map_symbol(map_text, "__stub_lookup_end")
    directories = optional + 96
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    entry, vsize, vaddr, raw_size, raw_offset = section_holding(data, table, sections, start)
    if end != vaddr + vsize:
        sys.exit("the import lookup tables do not end their section")
    descriptor = raw_offset + import_rva - vaddr
    count = 0
    while struct.unpack_from("<I", data, descriptor + 12)[0] != 0:
        struct.pack_into("<I", data, descriptor, 0)
        descriptor += 20
        count += 1
    struct.pack_into("<I", data, directories + 12, 20 * (count + 1))

    new_vsize = code_end - vaddr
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


def end_file_at_module_variables(data, optional, table, sections, map_text):
    """The module variables end the last section, which the linker wrote out
    as zeros: its file bytes end where they begin, and the loader zeroes
    the rest of its memory. Returns the data, shorter by their bytes."""
    bss_start = map_symbol(map_text, "__stub_bss_start")
    entry = table + 40 * (sections - 1)
    vsize, vaddr, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
    if not vaddr < bss_start <= vaddr + vsize or raw_offset + raw_size != len(data):
        sys.exit("the module variables do not end the last section")
    new_raw_size = bss_start - vaddr
    if new_raw_size % FILE_SECTOR:
        sys.exit("the module variables do not begin a file sector")
    del data[raw_offset + new_raw_size:]
    struct.pack_into("<I", data, entry + 16, new_raw_size)
    flags = struct.unpack_from("<I", data, entry + 36)[0]
    struct.pack_into("<I", data, entry + 36, flags | IMAGE_SCN_MEM_WRITE)
    # Initialised data: this section's file bytes; uninitialised: the rest.
    struct.pack_into("<II", data, optional + 8, new_raw_size, vsize - new_raw_size)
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

    new_table = PE_HEADER_OFFSET + (table - pe)
    if new_table + 40 * sections > FILE_SECTOR:
        sys.exit(f"{path}: {sections} section headers do not fit one file sector")
    shift = size_of_headers - FILE_SECTOR
    nt_headers = data[pe:headers_end]
    body = data[size_of_headers:]
    data = bytearray(dos_header())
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

    map_text = open(map_path).read()
    code_end = move_names_into_free_room(data, table, sections, table + 40 * sections, map_text)
    data = cut_lookup_tables(data, optional, table, sections, map_text, code_end)
    data = end_file_at_module_variables(data, optional, table, sections, map_text)
    place_directories(data, optional, map_text)
    for i in range(sections):
        entry = table + 40 * i
        if data[entry:entry + 8].rstrip(b"\0") in (b".edata", b".rsrc"):
            data[entry:entry + 8] = b".rsrc\0\0\0"

    checksum_offset = optional + 64
    struct.pack_into("<I", data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
    open(path, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1], sys.argv[2])
