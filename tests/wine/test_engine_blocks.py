"""Blocks (setup data version 5): files whose bytes are one LZMA2 stream,
which the engine decodes itself as it installs them, through volume files
like a record; the x86 converter undone for PE files, or their calls put
back. A damaged stream is
refused with the damage exit code and nothing installed; the close command
is heard inside a large block."""

import os
import random
import struct

import pytest

import wineharness
from engine_support import (EXIT_CANCELLED, EXIT_DAMAGED, EXIT_INSTALLED, EXIT_VOLUME_MISSING,
                            SC_CLOSE_MESSAGE, WINDOW_CLASS, EngineSetup, box_texts, folder_tail,
                            tree_of)
from setup_package import Block, Entry, pack

WINE_PE = "/usr/lib/i386-linux-gnu/wine/i386-windows"


def text_bytes(seed, size):
    """Compressible but not trivial: words in a random order."""
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"install", b"volume", b"\r\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def pe_file(name):
    with open(os.path.join(WINE_PE, name), "rb") as f:
        return f.read()


def entries():
    """A folder, PE files, text, an empty file, a random file."""
    return [
        Entry("bin", None),
        Entry("bin/cabinet.dll", pe_file("cabinet.dll")),
        Entry("bin/empty.dat", b""),
        Entry("bin/version.dll", pe_file("version.dll")),
        Entry("docs", None),
        Entry("docs/readme.txt", text_bytes(1, 300_000)),
        Entry("docs/notes.txt", text_bytes(2, 70_000)),
        Entry("random.bin", os.urandom(150_000)),
        Entry("z last.txt", b"the last file\r\n"),
    ]


def expected_tree(items):
    """As tree_of gives it: a folder is its path and a separator, without bytes."""
    return {os.path.normpath(e.path) + ("/" if e.data is None else ""): e.data for e in items}


LAYOUTS = {
    # One block over everything, no filter.
    "one-block": dict(blocks=[Block(0, 9)]),
    # The PE files with the x86 converter, the texts in a block of their own,
    # the random file and the last one as DEFLATE records between and after.
    "x86-text-and-records": dict(blocks=[Block(1, 3, x86=True), Block(5, 2, preset=9)]),
    # Every block runs over volume files: 100 KB volumes.
    "across-volumes": dict(blocks=[Block(1, 3, x86=True), Block(5, 4)], volume_size=100_000),
    # The PE files with their calls apart, the rest as before; and the same
    # over volume files, the flags and calls read across them too.
    "x86-calls": dict(blocks=[Block(1, 3, calls=True), Block(5, 2, preset=9)]),
    "x86-calls-across-volumes": dict(blocks=[Block(1, 3, calls=True), Block(5, 4)], volume_size=100_000),
    # A dictionary far larger than the block: the window is the block's size.
    "large-dictionary": dict(blocks=[Block(0, 9, dict_size=64 << 20)]),
}


@pytest.mark.parametrize("layout", LAYOUTS, ids=list(LAYOUTS))
def test_blocks_install_identical_files(wine, tmp_path, layout):
    items = entries()
    pkg = pack("Block Test", r"C:\unused", items, version=5, **LAYOUTS[layout])
    if "volume_size" in LAYOUTS[layout]:
        assert len(pkg.volumes) >= 3
    run = EngineSetup(wine, tmp_path / "run", pkg)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == expected_tree(items)


def flip_middle(_, raw):
    b = bytearray(raw)
    b[len(b) // 2] ^= 0x55
    return bytes(b)


def cut_short(_, raw):
    return raw[:-5]


def byte_after_end(_, raw):
    return raw + b"\x00"


def without_end_byte(_, raw):
    assert raw[-1] == 0
    return raw[:-1]


def far_distances():
    """3 MiB whose second half repeats its first: matches 1.5 MiB back."""
    half = os.urandom(1536 << 10)
    return [Entry("far.bin", half + half)]


def calls_header(raw):
    return struct.unpack_from("<II", raw)


def flip_a_flag_byte(_, raw):
    b = bytearray(raw)
    b[8 + 1] ^= 0x20
    return bytes(b)


def one_call_less(_, raw):
    flags, calls = calls_header(raw)
    return struct.pack("<II", flags, calls - 4) + raw[8:]


def flags_past_the_stream(_, raw):
    return struct.pack("<II", len(raw), 0) + raw[8:]


def side_past_64_mib(_, raw):
    flags, _ = calls_header(raw)
    return struct.pack("<II", flags, (64 << 20) - flags + 4) + raw[8:]


def pe_block():
    """The PE files alone, their calls apart (cabinet.dll's converted: 744 bytes)."""
    return dict(items=[Entry("cabinet.dll", pe_file("cabinet.dll")), Entry("version.dll", pe_file("version.dll"))],
                blocks=[Block(0, 2, calls=True)])


DAMAGE = {
    "flipped-byte": dict(block_damage=flip_middle),
    "cut-short": dict(block_damage=cut_short),
    "byte-after-the-end-byte": dict(block_damage=byte_after_end),
    "no-end-byte": dict(block_damage=without_end_byte),
    # The stream needs 1.5 MiB of window; the block states 1 MiB.
    "window-smaller-than-the-distances": dict(items=far_distances(),
                                              blocks=[Block(0, 1, dict_size=4 << 20,
                                                            dict_property=16)]),
    # The calls apart: a wrong flag, a target too few, flags that would run
    # past the packed stream, flags and calls over what the engine keeps.
    "calls-flipped-flag": dict(**pe_block(), block_damage=flip_a_flag_byte),
    "calls-one-target-less": dict(**pe_block(), block_damage=one_call_less),
    "calls-flags-past-the-stream": dict(**pe_block(), block_damage=flags_past_the_stream),
    "calls-past-64-mib": dict(**pe_block(), block_damage=side_past_64_mib),
    "calls-cut-short": dict(**pe_block(), block_damage=cut_short),
}


@pytest.mark.parametrize("case", DAMAGE, ids=list(DAMAGE))
def test_damaged_block_is_refused_and_nothing_installed(wine, tmp_path, case):
    layout = dict(DAMAGE[case])
    items = layout.pop("items", None) or entries()
    layout.setdefault("blocks", [Block(0, len(items))])
    pkg = pack("Block Test", r"C:\unused", items, version=5, **layout)
    run = EngineSetup(wine, tmp_path / "run", pkg)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_DAMAGED, result
    assert result.boxes == []
    assert not target.exists()


def test_damaged_block_names_the_file(wine, tmp_path):
    """Windowed: the message names the file whose bytes the stream broke in."""
    items = [Entry("first.txt", text_bytes(3, 200_000)), Entry("second.txt", text_bytes(4, 200_000))]
    pkg = pack("Block Test", r"C:\unused", items, version=5, blocks=[Block(0, 2)],
               block_damage=lambda _, raw: raw[:len(raw) * 3 // 4])
    run = EngineSetup(wine, tmp_path / "run", pkg)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target, silent=False))
    assert result.exit_code == EXIT_DAMAGED, result
    assert box_texts(result) == ["The setup is damaged: a file could not be installed.\n\n%s"
                                 % wineharness.wine_path(target / "second.txt")]
    assert not target.exists()


# What the engine will not hold in memory, refused with its own message
# before anything is written.
MEMORY_REFUSALS = {
    # 300 MiB of zeros in one block that states a 4 GiB dictionary: the
    # window would be 300 MiB.
    "a-window-past-256-mib": (
        lambda: dict(items=[Entry("zeros-%d.bin" % i, bytes(150 << 20)) for i in range(2)],
                     blocks=[Block(0, 2, preset=0, dict_property=40)]),
        "The setup is damaged, or made for another engine: a block of its files asks for more "
        "than the 256 MiB of memory this engine decodes with."),
    "calls-and-flags-past-64-mib": (
        lambda: dict(**pe_block(), block_damage=side_past_64_mib),
        "The setup is damaged: a block of its files states calls and flags larger than the "
        "64 MiB this engine keeps."),
}


@pytest.mark.parametrize("case", MEMORY_REFUSALS, ids=list(MEMORY_REFUSALS))
def test_memory_past_the_limits_is_refused_with_its_message(wine, tmp_path, case):
    make, message = MEMORY_REFUSALS[case]
    layout = make()
    pkg = pack("Block Test", r"C:\unused", layout.pop("items"), version=5, **layout)
    run = EngineSetup(wine, tmp_path / "run", pkg)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target, silent=False))
    assert result.exit_code == EXIT_DAMAGED, result
    assert box_texts(result) == [message]
    assert not target.exists()


def test_missing_volume_inside_a_block(wine, tmp_path):
    items = entries()
    pkg = pack("Block Test", r"C:\unused", items, version=5, blocks=[Block(0, 9)],
               volume_size=100_000)
    run = EngineSetup(wine, tmp_path / "run", pkg)
    os.remove(run.volume_paths[1])
    target = tmp_path / "Product"
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_VOLUME_MISSING, result
    assert not target.exists()


def test_close_command_inside_a_large_block(wine, tmp_path):
    """The close command arrives while the block's second file, 24 MiB, is
    being written; Yes (the default) stops and removes everything."""
    items = [Entry("first.txt", text_bytes(5, 1 << 20)),
             Entry("sub/second.txt", text_bytes(6, 24 << 20)),
             Entry("third.txt", text_bytes(7, 1 << 20))]
    pkg = pack("Engine Test", r"C:\unused", items, version=5, blocks=[Block(0, 3, preset=1)])
    run = EngineSetup(wine, tmp_path / "run", pkg)
    target = tmp_path / "Product"
    exe = wineharness.helper_exe("postmsg.exe")
    msg, wparam = SC_CLOSE_MESSAGE
    after = wineharness.wine_path(target / "sub" / "~rs1.tmp").encode("latin-1")
    closer = wine.start_program(wineharness.command_line(
        exe, b"/class:%s /msg:%d /wparam:%d /timeout:50000 /after:%s"
        % (WINDOW_CLASS.encode(), msg, wparam, after)), app=exe, timeout=60)
    result = run.start(folder_tail(target, silent=False))
    assert closer.wait().exit_code == 0
    assert result.exit_code == EXIT_CANCELLED, result
    assert box_texts(result) == ["Do you want to stop installing Engine Test?\n\n"
                                 "What has been installed so far will be removed."]
    assert not target.exists()

