"""The reference engine fails cleanly: a damaged record or setup data, a
target it cannot write, an unknown option, a full disk. Each ends with its
own exit code, a message unless silent, and no trace of the installation:
folders it created are gone, files that were there are unchanged."""

import os
import subprocess

import pytest

from engine_support import (EXIT_BAD_OPTION, EXIT_DAMAGED, EXIT_WRITE_FAILED, EngineSetup,
                            box_texts, folder_tail, make_tree, tree_of)
from setup_package import Entry, pack
from wineharness import wine_path

ERROR_DISK_FULL = 112

FIRST = b"first file, installed before the damaged one\r\n" * 100
RANDOM = os.urandom(300_000)                            # stored blocks
TEXT = b"".join(b"line %d of a compressible file\r\n" % i for i in range(20000))  # Huffman


def entries():
    return [Entry("first.txt", FIRST), Entry("sub/random.bin", RANDOM), Entry("sub/text.txt", TEXT)]


def flip_middle(index):
    """Damages the record of entry `index` in the middle of its data."""
    def damage(i, raw):
        if i != index:
            return raw
        raw = bytearray(raw)
        raw[len(raw) // 2] ^= 0x55
        return bytes(raw)
    return damage


def wrong_trailer(i, raw):
    return raw[:-4] + bytes(b ^ 0xFF for b in raw[-4:]) if i == 2 else raw


def bad_version(pkg):
    pkg.setup_data = pkg.setup_data[:4] + b"\x03" + pkg.setup_data[5:]


def cut_setup_data(pkg):
    pkg.setup_data = pkg.setup_data[:-3]


def entry_crc_wrong(pkg):
    """The setup data's CRC-32 of the last file disagrees with its record."""
    entry = pkg.setup_data.rindex(b"sub\\text.txt") - 30
    data = bytearray(pkg.setup_data)
    data[entry + 8] ^= 1
    pkg.setup_data = bytes(data)


def read_only_target(target):
    make_tree(target, {"sub/text.txt": b"the user's read-only copy"})
    os.chmod(os.path.join(target, "sub", "text.txt"), 0o444)


def file_in_the_way(target):
    """The installation folder's parent is a file."""
    make_tree(os.path.dirname(target), {os.path.basename(target): b"not a folder"})


CASES = [
    # id, damage(i, raw), change(pkg), prepare(target), extra tail, exit code
    ("stored-record-damaged", flip_middle(1), None, None, b"", EXIT_DAMAGED),
    ("huffman-record-damaged", flip_middle(2), None, None, b"", EXIT_DAMAGED),
    ("crc-trailer-wrong", wrong_trailer, None, None, b"", EXIT_DAMAGED),
    ("record-without-data", lambda i, raw: raw[:4] if i == 2 else raw, None, None, b"",
     EXIT_DAMAGED),
    ("entry-crc-wrong", None, entry_crc_wrong, None, b"", EXIT_DAMAGED),
    ("setup-data-version", None, bad_version, None, b"", EXIT_DAMAGED),
    ("setup-data-cut", None, cut_setup_data, None, b"", EXIT_DAMAGED),
    # A read-only target is replaced on success (test_engine_safety.py); a
    # failure leaves it as it was.
    ("read-only-target", flip_middle(2), None, read_only_target, b"", EXIT_DAMAGED),
    ("folder-is-a-file", None, None, file_in_the_way, b"", EXIT_WRITE_FAILED),
    ("unknown-option", None, None, None, b" /X", EXIT_BAD_OPTION),
]


@pytest.mark.parametrize("damage,change,prepare,extra,code", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_failure_leaves_nothing(wine, tmp_path, damage, change, prepare, extra, code):
    target = str(tmp_path / "out" / "Product")
    pkg = pack("Engine Test", r"C:\unused", entries(), damage=damage)
    if change:
        change(pkg)
    if prepare:
        prepare(target)
    before = tree_of(tmp_path / "out")
    run = EngineSetup(wine, tmp_path / "run", pkg)
    # The unknown option goes before /D=, which takes the rest of the line.
    tail = (b"/S" + extra + b" " + folder_tail(target, silent=False)) if extra else folder_tail(target)
    result = run.start(tail)
    assert result.exit_code == code, result
    assert result.boxes == []
    assert tree_of(tmp_path / "out") == before


def test_damage_is_reported_on_the_window(wine, tmp_path):
    target = tmp_path / "Product"
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries(),
                                                   damage=flip_middle(1)))
    result = run.start(folder_tail(target, silent=False))
    assert result.exit_code == EXIT_DAMAGED
    assert box_texts(result) == ["The setup is damaged: a file could not be installed.\n\n"
                                 + wine_path(target / "sub" / "random.bin")]
    assert not target.exists()


@pytest.fixture
def small_disk(tmp_path):
    """A 1 MB file system, or a skip where this machine cannot mount one."""
    mount = tmp_path / "small"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)],
                      stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("mounting a small tmpfs needs root")
    yield mount
    subprocess.run(["umount", str(mount)])


def test_full_disk(wine, tmp_path, small_disk):
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused",
                                                   [Entry("a.bin", os.urandom(600_000)),
                                                    Entry("b.bin", os.urandom(600_000))]))
    result = run.start(folder_tail(small_disk / "Product", silent=False))
    assert result.exit_code == EXIT_WRITE_FAILED, result
    [text] = box_texts(result)
    assert text.startswith("The installation could not write\n\n" + wine_path(small_disk / "Product"))
    disk_full = wine.error_text(ERROR_DISK_FULL)
    assert disk_full and text.endswith(disk_full)
    assert os.listdir(small_disk) == []
