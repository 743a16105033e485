#!/usr/bin/env python3
"""Writes the seeds of the tools' fuzzers: small setup files for the
whole-setup fuzzer (further records plain and with local headers, the
reference engine's files with bytes after the records, a volume-spanning
set's setup file), setup
data of every version for the setup data's reader, and definition files for
the builder's reader. Run from anywhere; the output is committed."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))
from many_records import EMPTY_RECORD, LAUNCHER, NO_SPLASH, files_then_appended_setup  # noqa: E402
from setup_archive import Record, Setup  # noqa: E402
from setup_package import Block, Entry, pack  # noqa: E402



def write(folder, name, content):
    path = os.path.join(HERE, "seeds", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode())


def entries():
    text = b"".join(b"line %d of the readme\n" % i for i in range(40))
    return [Entry("readme.txt", text), Entry("bin", None), Entry("bin/app.exe", bytes(range(256)) * 8),
            Entry("empty.txt", b"")]


def calls_entries():
    """A program of four calls inside itself, and the usual files."""
    program = bytearray(b"\x90" * 200)
    for at in (0, 40, 80, 120):
        program[at:at + 5] = b"\xe8" + ((10 - (at + 5)) & 0xFFFFFFFF).to_bytes(4, "little")
    return [Entry("app.exe", bytes(program))] + entries()


def as_blocks(package, entries_list, block_filter):
    """Version 5 from a version 4 package without volumes, shortcuts or id:
    every file with bytes moved from its record into one LZMA2 block (with
    block_filter: 0 none, 1 the x86 filter, 2 the calls apart), the block's
    stream the whole records area."""
    data = bytearray(package.setup_data)
    count = struct.unpack_from("<I", data, 16)[0]
    at = 28
    for _ in range(6):
        at += 2 + struct.unpack_from("<H", data, at)[0]
    at += 2    # no shortcuts
    unpacked, first, last = b"", None, None
    for i in range(count):
        kind, size = data[at], struct.unpack_from("<I", data, at + 4)[0]
        if kind == 0 and size:
            struct.pack_into("<HIIII", data, at + 2, 0, size, struct.unpack_from("<I", data, at + 8)[0], 0, 0)
            unpacked += entries_list[i].data
            first = i if first is None else first
            last = i
        at += 30 + struct.unpack_from("<H", data, at + 28)[0]
    stream = Block(0, 0, x86=block_filter == 1, calls=block_filter == 2, preset=6, dict_size=1 << 16).packed(unpacked)
    struct.pack_into("<H", data, 4, 5)
    struct.pack_into("<I", data, 24, len(stream))
    data += struct.pack("<I", 1) + struct.pack("<BBBBHHIIIIII", 1, block_filter, 10, 0, 0, 0, 0, len(stream),
                                               len(unpacked), first, last - first + 1, 0)
    return bytes(data), stream


def inspector_seeds():
    engine = Record(b"\x90" * 300)
    further = [Record(b"abc" * 50), Record(b""), Record(bytes(range(200)))]
    plain = Setup(splash=b"", setup_data=Record(b"\x01" * 40), engine=engine, flags=NO_SPLASH,
                  extra_records=further)
    write("inspector_fuzzer", "further_records", plain.executable(LAUNCHER)[0])
    empties = Setup(splash=b"", setup_data=Record(b"\x01" * 40), engine=engine, flags=NO_SPLASH,
                    trailing=EMPTY_RECORD * 3000)
    write("inspector_fuzzer", "empty_records", empties.executable(LAUNCHER)[0])
    write("inspector_fuzzer", "files_then_appended", files_then_appended_setup(8))
    for version in (2, 3, 4):
        package = pack("Seed", "C:\\Seed", entries(), version=version, product_id="Seed" if version >= 3 else "",
                       shortcuts=[("App", "bin\\app.exe", 0)] if version >= 3 else ())
        setup = Setup(splash=b"", setup_data=Record(package.setup_data), engine=engine, flags=NO_SPLASH,
                      trailing=package.records)
        write("inspector_fuzzer", "package_v%d" % version, setup.executable(LAUNCHER)[0])
        write("setup_data_fuzzer", "version_%d" % version, package.setup_data)
    spanning = pack("Seed", "C:\\Seed", entries() * 3, volume_size=1024)
    write("setup_data_fuzzer", "volumes", spanning.setup_data)
    spanning = pack("Seed", "C:\\Seed", entries() * 3, volume_size=1024, version=4)
    write("setup_data_fuzzer", "volumes_v4", spanning.setup_data)
    write("setup_data_fuzzer", "version_1", pack("Seed", "C:\\Seed", entries(), version=1).setup_data)
    # Version 5: the files' bytes in one LZMA2 block, with no filter, the x86
    # filter, and a program's calls apart.
    for block_filter, name, items in ((0, "version_5", entries()), (1, "version_5_x86", entries()),
                                      (2, "version_5_x86_calls", calls_entries())):
        setup_data, stream = as_blocks(pack("Seed", "C:\\Seed", items, version=4), items, block_filter)
        write("setup_data_fuzzer", name, setup_data)
        setup = Setup(splash=b"", setup_data=Record(setup_data), engine=engine, flags=NO_SPLASH, trailing=stream)
        write("inspector_fuzzer", "package_" + name, setup.executable(LAUNCHER)[0])


def definition_seeds():
    write("definition_fuzzer", "files", '[files]\nlauncher = "STUB32.EXE"\nengine = "engine.dll"\n'
          'setup-data = "setup.dat"\nsplash = "splash.bmp"\noutput = "setup.exe"\n')
    write("definition_fuzzer", "everything", 'level = 9\noffset = "patched"\nsize-check = false\n'
          'execution-level = "asInvoker"\nredirection = false\nthreads = 2\n'
          '[splash-text]\nfont = "Tahoma"\ntitle = "T"\ntext = "x"\nfont-size = 14\ncharset = 238\n'
          '[window]\nplacement = 2\nframed = true\ngradient = false\nsplash = false\n'
          'colors = [1, 2, 3, -4, 5, -6]\nkeep-palette = true\nlarge-splash = true\n'
          '[engine]\nflags = 0x10\ncount-bytes = true\nsizes = { 3 = 1, 12 = 2 }\n'
          'header-extra = "0102030405060708"\n'
          '[records]\nlocal-headers = true\nfiles = ["a.bin", { path = "b.bin", name = "second" }]\n'
          '[version]\ncompany = "C"\ndescription = "D"\nversion = "1.2.3.4"\ncopyright = "(c)"\n')
    write("definition_fuzzer", "pack", '[pack]\nfolder = "product"\nproduct = "P"\ninstall-folder = ""\n'
          'follow-up = "{folder}\\\\readme.txt"\nrestart = true\nlogoff = false\nvolume-size = "floppy"\n'
          'follow-links = false\n[product]\nid = "P"\npublisher = "Me"\nversion = "1.2"\n'
          'shortcuts = ["P=bin\\\\app.exe"]\ndesktop-shortcuts = []\nuninstaller = true\n')


def main():
    inspector_seeds()
    definition_seeds()


if __name__ == "__main__":
    main()
