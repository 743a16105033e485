"""A commit cut off by a crash or a power cut loses nothing: the run is ended
at a named step of its commit (ENGINE_TEST_STOP_AT, as a crash would end
it), and the next setup run in the folder takes the commit back, or
finishes it, before it does anything else; the user's files come back byte
for byte, under their own spelling, with their attributes."""

import os
import struct
import zlib

import pytest

from engine_support import EXIT_INSTALLED, EngineSetup, box_texts, folder_tail, make_tree, tree_of
from setup_package import Entry, pack
from wineharness import wine_path

EXIT_TEST_STOP = 99
RECORD = "~rs.jnl"

# Readme.TXT is spelled otherwise than the entry that replaces it.
USER_FILES = {"Readme.TXT": b"the user's readme, older version\r\n",
              "b.txt": b"the user's b.txt\r\n",
              "c.txt": b"the user's read-only c.txt\r\n"}
NEW = [Entry("readme.txt", b"new readme\r\n" * 50), Entry("c.txt", b"new c\r\n" * 50),
       Entry("b.txt", b"new b\r\n" * 50), Entry("sub", None), Entry("sub/d.txt", b"new d\r\n")]
NEW_TREE = {"readme.txt": NEW[0].data, "c.txt": NEW[1].data, "b.txt": NEW[2].data,
            "sub/": None, "sub/d.txt": NEW[4].data}
OTHER = [Entry("other.txt", b"another setup's file\r\n")]
OTHER_TREE = {"other.txt": OTHER[0].data}

TAKEN_BACK = ("was interrupted; it has been taken back, and the files it had replaced are as "
              "they were.")
COMPLETED = "was interrupted after its files were in place; it has now been completed."

STOP_CASES = [
    # id, step, silent, the folder after the next run, what the next run says first
    ("after-first-backup", "first-backup", True, dict(USER_FILES, **OTHER_TREE), None),
    ("all-moved-in", "moved-in", True, dict(USER_FILES, **OTHER_TREE), None),
    ("committed", "committed", True, dict(NEW_TREE, **OTHER_TREE), None),
    ("after-first-backup-told", "first-backup", False, dict(USER_FILES, **OTHER_TREE), TAKEN_BACK),
    ("committed-told", "committed", False, dict(NEW_TREE, **OTHER_TREE), COMPLETED),
]


def read_only_files(root):
    return sorted(name for name in os.listdir(root)
                  if os.path.isfile(os.path.join(root, name))
                  and not os.stat(os.path.join(root, name)).st_mode & 0o222)


def interrupted(wine, tmp_path, step):
    """The user's folder after a setup run of NEW ended at step."""
    target = tmp_path / "Product"
    make_tree(target, USER_FILES)
    os.chmod(target / "c.txt", 0o444)
    run = EngineSetup(wine, tmp_path / "first", pack("Engine Test", r"C:\unused", NEW))
    result = run.start(folder_tail(target), env={"ENGINE_TEST_STOP_AT": step})
    assert result.exit_code == EXIT_TEST_STOP, result
    assert (target / RECORD).is_file()
    return target


@pytest.mark.parametrize("step,silent,after,told", [c[1:] for c in STOP_CASES],
                         ids=[c[0] for c in STOP_CASES])
def test_next_run_recovers_an_interrupted_commit(wine, tmp_path, step, silent, after, told):
    target = interrupted(wine, tmp_path, step)
    names = os.listdir(target)
    if step == "first-backup":
        # The state a crash leaves: a user's file under a backup name only.
        assert "Readme.TXT" not in names and any(n.endswith(".bak") for n in names), names
    second = EngineSetup(wine, tmp_path / "second", pack("Other", r"C:\unused", OTHER))
    result = second.start(folder_tail(target, silent=silent))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == after
    rollback = after is not None and "Readme.TXT" in after
    assert read_only_files(target) == (["c.txt"] if rollback else [])
    if told:
        texts = box_texts(result)
        assert texts[0] == "An installation in %s %s" % (wine_path(target), told), texts
        assert texts[1].startswith("Other has been installed in"), texts


def test_a_new_file_changed_since_is_kept_and_the_backup_named(wine, tmp_path):
    """The crash left the new readme in place and the user's aside; someone
    then changed the new file. The recovery deletes only what it installed:
    both stay, and the message names where the user's file is."""
    target = interrupted(wine, tmp_path, "moved-in")
    (target / "readme.txt").write_bytes(b"changed after the crash")
    [backup] = [n for n in os.listdir(target) if n.endswith(".bak")
                and (target / n).read_bytes() == USER_FILES["Readme.TXT"]]
    second = EngineSetup(wine, tmp_path / "second", pack("Other", r"C:\unused", OTHER))
    result = second.start(folder_tail(target, silent=False))
    assert result.exit_code == EXIT_INSTALLED, result
    tree = tree_of(target)
    assert tree["readme.txt"] == b"changed after the crash"
    assert tree[backup] == USER_FILES["Readme.TXT"]
    assert {k: tree[k] for k in ("b.txt", "c.txt")} == {k: USER_FILES[k] for k in ("b.txt", "c.txt")}
    first = box_texts(result)[0]
    assert "could not be put back" in first and wine_path(target / backup) in first, first


OUTSIDE = b"outside the folder's files"


def record_of(state, files, folders=()):
    """A record: files as (flags, temp N, backup N, size, CRC-32, path bytes)."""
    out = b"RSJ1" + struct.pack("<III", state, len(files), len(folders))
    for flags, temp, backup, size, crc, path in files:
        out += struct.pack("<BIIIIH", flags, temp, backup, size, crc, len(path)) + path
        out += struct.pack("<H", 0)
    for folder in folders:
        out += struct.pack("<H", len(folder)) + folder
    return out


def new_file(data, path):
    """A file the record says was new and is in place: taken back, it goes."""
    return (0, 0, 0, len(data), zlib.crc32(data), path)


B = USER_FILES["b.txt"]
# Each would delete a file, whose size and CRC-32 it names, were it acted on.
RECORD_CASES = [
    ("empty", b""),
    ("cut-short", b"RSJ1\x00\x00"),
    ("still-being-written", record_of(0, [new_file(B, b"b.txt")])),
    ("count-past-end", record_of(1, [new_file(B, b"b.txt")])[:8] + struct.pack("<I", 0xFFFFFFFF)
     + record_of(1, [new_file(B, b"b.txt")])[12:]),
    ("path-outside", record_of(1, [new_file(OUTSIDE, b"..\\x.txt")])),
]


@pytest.mark.parametrize("record", [c[1] for c in RECORD_CASES], ids=[c[0] for c in RECORD_CASES])
def test_a_damaged_or_hostile_record_touches_nothing(wine, tmp_path, record):
    target = tmp_path / "Product"
    make_tree(target, {"x.txt": OUTSIDE})
    target = target / "inner"
    make_tree(target, USER_FILES)
    (target / RECORD).write_bytes(record)
    run = EngineSetup(wine, tmp_path / "run", pack("Other", r"C:\unused", OTHER))
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == dict(USER_FILES, **OTHER_TREE)
    assert (tmp_path / "Product" / "x.txt").read_bytes() == OUTSIDE
