"""The reference engine never loses the user's files and refuses hostile
names: the commit as a transaction (a file in use fails before anything is
replaced), device names and names ending in a dot or a space, a folder link
below the installation folder, an entry count that would wrap a size, an
unquoted installation folder in the follow-up command, and names in any
script installed exactly, with their attributes."""

import errno
import os
import shutil
import struct
import time

import pytest

import wineharness
from engine_support import (EXIT_BAD_OPTION, EXIT_DAMAGED, EXIT_INSTALLED, EXIT_WRITE_FAILED,
                            EngineSetup, box_texts, folder_tail, make_tree, tree_of)
from setup_archive import FLAG_LOCAL_HEADERS
from setup_package import HIDDEN, READ_ONLY, SYSTEM, Entry, pack
from wineharness import wine_path


def wait_for(path, seconds=20):
    return wineharness.wait_until(lambda: os.path.exists(path), seconds)


def modes(root):
    """{relative path: write permission bits} of every file under root."""
    out = {}
    for dirpath, _, filenames in os.walk(str(root)):
        for name in filenames:
            path = os.path.join(dirpath, name)
            out[os.path.relpath(path, str(root))] = os.stat(path).st_mode & 0o222
    return out


class HeldOpen:
    """holdfile.exe keeping a file open without delete sharing."""

    def __init__(self, wine, tmp_path, path):
        self.ready = tmp_path / "held.ready"
        self.stop = tmp_path / "held.stop"
        exe = wineharness.helper_exe("holdfile.exe")
        tail = " ".join('"%s"' % wine_path(p) for p in (path, self.ready, self.stop))
        self.process = wine.start_program(wineharness.command_line(exe, tail.encode()), app=exe,
                                          timeout=90)
        assert wait_for(self.ready), "holdfile.exe did not open %s" % path

    def release(self):
        self.stop.write_bytes(b"")
        return self.process.wait()


USER_FILES = {"a.txt": b"the user's a.txt, older version\r\n",
              "b.txt": b"the user's b.txt, older version\r\n",
              "c.txt": b"the user's read-only c.txt\r\n"}
NEW = [Entry("a.txt", b"new a\r\n" * 100), Entry("c.txt", b"new c\r\n" * 100),
       Entry("b.txt", b"new b\r\n" * 100), Entry("d.txt", b"new d\r\n")]

TRANSACTION_CASES = [
    # id, entries, held file, read-only user file, exit code
    ("file-in-use", NEW, "b.txt", None, EXIT_WRITE_FAILED),
    # c.txt, moved aside before b.txt fails, comes back read-only.
    ("file-in-use-read-only-restored", NEW, "b.txt", "c.txt", EXIT_WRITE_FAILED),
    ("device-name-after-a-file", [Entry("a.txt", b"new a"), Entry("NUL", b"x")], None, None,
     EXIT_DAMAGED),
    # a.txt, moved aside as A.TXT's old file, comes back as a.txt.
    ("file-in-use-spelling-kept", [Entry("A.TXT", b"new a"), Entry("b.txt", b"new b")], "b.txt",
     None, EXIT_WRITE_FAILED),
]


@pytest.mark.parametrize("entries,held,read_only,code", [c[1:] for c in TRANSACTION_CASES],
                         ids=[c[0] for c in TRANSACTION_CASES])
def test_failed_installation_leaves_every_earlier_file_unchanged(wine, tmp_path, entries, held,
                                                                 read_only, code):
    target = tmp_path / "Product"
    make_tree(target, USER_FILES)
    if read_only:
        os.chmod(target / read_only, 0o444)
    before, modes_before = tree_of(target), modes(target)
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries))
    holder = HeldOpen(wine, tmp_path, target / held) if held else None
    try:
        result = run.start(folder_tail(target))
    finally:
        if holder:
            assert holder.release().exit_code == 0
    assert result.exit_code == code, result
    assert tree_of(target) == before
    assert modes(target) == modes_before


def test_file_in_use_is_named_in_the_message(wine, tmp_path):
    target = tmp_path / "Product"
    make_tree(target, USER_FILES)
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", NEW))
    holder = HeldOpen(wine, tmp_path, target / "b.txt")
    try:
        result = run.start(folder_tail(target, silent=False))
    finally:
        holder.release()
    assert result.exit_code == EXIT_WRITE_FAILED, result
    [text] = box_texts(result)
    assert text.startswith("The installation could not write\n\n" + wine_path(target / "b.txt"))
    assert tree_of(target) == USER_FILES


def test_read_only_target_is_replaced_and_its_backup_removed(wine, tmp_path):
    target = tmp_path / "Product"
    make_tree(target, USER_FILES)
    os.chmod(target / "c.txt", 0o444)
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", NEW))
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == {e.path: e.data for e in NEW}
    assert modes(target)["c.txt"] != 0     # the new file has no attributes of its own


REFUSED_NAMES = ["NUL", "aux.txt", "CONOUT$", "conin$", "Con.tar.gz", "prn", "nul .txt",
                 "sub/COM1", "LPT9.log", "evil.txt.", "evil.txt ", "sub./x.txt", "Com5/x.txt"]


@pytest.mark.parametrize("name", REFUSED_NAMES)
def test_hostile_name_is_refused_before_anything_is_written(wine, tmp_path, name):
    target = tmp_path / "Product"
    entries = [Entry("readme.txt", b"readme"), Entry(name, b"hostile")]
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries))
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_DAMAGED, result
    assert not target.exists()


def long_name(target, units, suffix=""):
    """A name that makes target's Windows path, a separator and it come to units."""
    return "f" * (units - len(wine_path(target)) - 1 - len(suffix)) + suffix


# Setups another tool could make, which would otherwise fail their commit
# every time, after everything was extracted.
PREFLIGHT_CASES = [
    # id, entries (a function of the target folder), product id, exit code
    ("case", lambda t: [Entry("README", b"1"), Entry("readme", b"2")], "", EXIT_DAMAGED),
    ("accent", lambda t: [Entry("\u00c9t\u00e9.txt", b"1"), Entry("\u00e9t\u00c9.txt", b"2")], "",
     EXIT_DAMAGED),
    ("folder-and-file", lambda t: [Entry("Docs", None), Entry("docs", b"a file")], "", EXIT_DAMAGED),
    ("below-folders", lambda t: [Entry("a/x.txt", b"1"), Entry("A/X.TXT", b"2")], "", EXIT_DAMAGED),
    ("root-uninstaller", lambda t: [Entry("Uninstall.exe", b"MZ")], "Test.Preflight", EXIT_DAMAGED),
    ("temporary-name", lambda t: [Entry("a.txt", b"1"), Entry("~rs1.tmp", b"2")], "", EXIT_DAMAGED),
    ("backup-name", lambda t: [Entry("sub/~RS22.Bak", b"2")], "", EXIT_DAMAGED),
    ("record-name", lambda t: [Entry("~rs.jnl", b"2")], "", EXIT_DAMAGED),
    # CreateDirectory takes fewer than 248 units.
    ("folder-248-units", lambda t: [Entry(long_name(t, 248), None)], "", EXIT_WRITE_FAILED),
    # The file's path fits MAX_PATH, its ~rsN.tmp beside it would not.
    ("temporary-name-too-long", lambda t: [Entry(long_name(t, 245) + "/x.txt", b"1")], "",
     EXIT_WRITE_FAILED),
]


@pytest.mark.parametrize("entries,product_id,code", [c[1:] for c in PREFLIGHT_CASES],
                         ids=[c[0] for c in PREFLIGHT_CASES])
def test_preflight_refuses_what_the_commit_could_not_do(wine, tmp_path, entries, product_id, code):
    target = tmp_path / "Product"
    pkg = pack("Engine Test", r"C:\unused", [Entry("first.txt", b"1")] + entries(target),
               product_id=product_id, version=3)
    result = EngineSetup(wine, tmp_path / "run", pkg).start(folder_tail(target))
    assert result.exit_code == code, result
    assert not target.exists()


def test_longest_folder_and_file_still_install(wine, tmp_path):
    """The limits above refuse only what cannot be done."""
    target = tmp_path / "Product"
    folder = long_name(target, 247)
    short = long_name(target, 241)
    entries = [Entry(folder, None), Entry(short + "/x.txt", b"fits")]
    result = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries)).start(
        folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == {folder + "/": None, short + "/": None, short + "/x.txt": b"fits"}


def test_volume_named_like_a_device_is_refused(wine, tmp_path):
    """A volume COM2 once made a silent setup wait for a serial port."""
    target = tmp_path / "Product"
    entries = [Entry("a.bin", os.urandom(5000)), Entry("b.bin", os.urandom(5000))]
    pkg = pack("Engine Test", r"C:\unused", entries, volume_size=4096, volume_pattern="COM{}")
    assert [name for name, _ in pkg.volumes][0] == "COM2"
    run = EngineSetup(wine, tmp_path / "run", pkg)
    result = run.start(folder_tail(target), timeout=30)
    assert not result.timed_out
    assert result.exit_code == EXIT_DAMAGED, result
    assert not target.exists()


def test_entry_count_that_would_wrap_is_refused(wine, tmp_path):
    """8,259,553 entries, each really there: 520 bytes a slot would come to
    2^32 + 264 bytes."""
    count = 8_259_553
    assert (count * 520) % 2**32 == 264
    target = tmp_path / "Product"
    pkg = pack("Engine Test", r"C:\unused", [Entry("a.txt", b"")])
    entry_size = 30 + len("a.txt")
    head, entry = pkg.setup_data[:-entry_size], pkg.setup_data[-entry_size:]
    head = head[:16] + struct.pack("<I", count) + head[20:]    # the entry count
    pkg.setup_data = head + entry * count
    run = EngineSetup(wine, tmp_path / "run", pkg)
    result = run.start(folder_tail(target), timeout=120)
    assert not result.timed_out
    assert result.exit_code == EXIT_DAMAGED, result
    assert not target.exists()


def test_link_below_the_installation_folder_is_refused(wine, tmp_path):
    """Wine shows a Linux symbolic link to a folder with
    FILE_ATTRIBUTE_REPARSE_POINT, as Windows shows a junction."""
    target, outside = tmp_path / "Product", tmp_path / "outside"
    make_tree(target, {"readme.txt": b"the user's"})
    outside.mkdir()
    os.symlink(outside, target / "sub")
    entries = [Entry("readme.txt", b"new"), Entry("sub/evil.dll", b"MZ evil")]
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries))
    result = run.start(folder_tail(target, silent=False))
    assert result.exit_code == EXIT_BAD_OPTION, result
    assert box_texts(result) == [
        "A folder inside the installation folder is a link to another place; the setup does "
        "not install through it.\n\n" + wine_path(target / "sub")]
    assert os.listdir(outside) == []
    assert (target / "readme.txt").read_bytes() == b"the user's"
    assert sorted(os.listdir(target)) == ["readme.txt", "sub"]


FOLLOW_UP_CASES = [
    # id, command, command line the program gets ({folder} as installed)
    ("unquoted", "{folder}\\bin\\app.exe --from {folder}",
     '"{folder}\\bin\\app.exe" --from "{folder}"'),
    ("already-quoted", '"{folder}\\bin\\app.exe" /x', '"{folder}\\bin\\app.exe" /x'),
]


@pytest.mark.parametrize("command,expected", [c[1:] for c in FOLLOW_UP_CASES],
                         ids=[c[0] for c in FOLLOW_UP_CASES])
def test_follow_up_under_a_folder_with_spaces_runs_the_intended_program(wine, tmp_path, command,
                                                                        expected):
    """"{folder}\\bin\\app.exe" under C:\\Program Files: unquoted, Windows
    would start a planted C:\\Program.exe."""
    with open(wineharness.helper_exe("marker.exe"), "rb") as f:
        marker = f.read()
    folder = "C:\\Program Files\\Engine Test %d" % os.getpid()
    installed = wineharness.unix_path(folder, wine.prefix)
    planted = wineharness.unix_path("C:\\Program.exe", wine.prefix)
    shutil.rmtree(installed, ignore_errors=True)
    with open(planted, "wb") as f:
        f.write(marker)
    run = EngineSetup(wine, tmp_path / "run",
                      pack("Engine Test", folder, [Entry("bin/app.exe", marker)], followup=command))
    try:
        result = run.start(b"/S")
        assert result.exit_code == EXIT_INSTALLED, result
        ran = os.path.join(installed, "bin", "app.exe.ran")
        wineharness.wait_until(lambda: any(map(os.path.exists, (ran, planted + ".ran"))), 20)
        assert not os.path.exists(planted + ".ran")
        with open(ran, "rb") as f:
            assert f.read() == expected.replace("{folder}", folder).encode()
    finally:
        shutil.rmtree(installed, ignore_errors=True)
        for path in (planted, planted + ".ran"):
            if os.path.exists(path):
                os.remove(path)


NAMES = {
    "café menu.txt": "Menu du café\r\n".encode(),
    "Ελληνικά/αρχείο.txt": "Καλημέρα\r\n".encode(),
    "日本語.txt": "こんにちは\r\n".encode(),
    "read-only.txt": b"do not change me\r\n",
    "hidden system.dat": b"\x00hidden\x00",
}
ATTRIBUTES = {"read-only.txt": READ_ONLY, "hidden system.dat": HIDDEN | SYSTEM}


def dos_attributes(path):
    """The hidden and system bits, which Wine keeps in an extended attribute
    (the read-only bit it keeps as the write permission)."""
    try:
        return int(os.getxattr(path, "user.DOSATTRIB").split(b"\0")[0], 16)
    except OSError as e:
        if e.errno == errno.ENODATA:
            return 0
        pytest.skip("this file system keeps no extended attributes: %s" % e)


@pytest.mark.parametrize("silent", [True, False], ids=["silent", "window"])
def test_names_in_any_script_and_attributes_install_exactly(wine, tmp_path, silent):
    target = tmp_path / "Produit été"
    entries = [Entry("Ελληνικά", None)] + [
        Entry(path, data, attributes=ATTRIBUTES.get(path, 0)) for path, data in NAMES.items()]
    run = EngineSetup(wine, tmp_path / "run", pack("Café", r"C:\unused", entries))
    result = run.start(folder_tail(target, silent=silent))
    assert result.exit_code == EXIT_INSTALLED, result
    expected = dict(NAMES, **{"Ελληνικά/": None})
    assert tree_of(target) == expected
    assert modes(target)["read-only.txt"] == 0
    assert all(mode != 0 for path, mode in modes(target).items() if path != "read-only.txt")
    assert dos_attributes(target / "hidden system.dat") & (HIDDEN | SYSTEM) == HIDDEN | SYSTEM
    assert dos_attributes(target / "café menu.txt") & (HIDDEN | SYSTEM) == 0
    if not silent:
        # The runner reads the box's text in the ANSI code page (1252).
        assert box_texts(result) == ["Café has been installed in %s." % wine_path(target)]


def test_version_1_setup_installs_with_ansi_names(wine, tmp_path):
    """Version 1 stored names in the ANSI code page (Wine's here: 1252)."""
    target = tmp_path / "Product"
    entries = [Entry("café.txt", b"cp1252"), Entry("sub/a.txt", b"a")]
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries, version=1))
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == {"café.txt": b"cp1252", "sub/": None, "sub/a.txt": b"a"}


CERTIFICATE_STAND_IN = b"\x00" * 8 + b"certificate table stand-in " * 300

APPENDED_CASES = [
    # id, volume size, local headers
    ("one-file", None, False),
    ("volumes", 60_000, False),
    ("volumes-local-headers", 60_000, True),
]


@pytest.mark.parametrize("volume_size,local", [c[1:] for c in APPENDED_CASES],
                         ids=[c[0] for c in APPENDED_CASES])
def test_bytes_appended_after_the_records_are_not_read(wine, tmp_path, volume_size, local):
    """What a signature appends after volume 0's records is no record."""
    files = {"small.txt": b"small", "big.bin": os.urandom(150_000),
             "text.txt": b"compressible line\r\n" * 20_000}
    entries = [Entry(path, data) for path, data in files.items()]
    pkg = pack("Engine Test", r"C:\unused", entries, volume_size=volume_size, local_headers=local)
    if volume_size:
        # A record goes on from the setup file into the first volume.
        assert any(v == 0 and off + size > len(pkg.records) for v, off, size in pkg.layout)
    run = EngineSetup(wine, tmp_path / "run", pkg, appended=CERTIFICATE_STAND_IN,
                      archive_file_size=0, flags=FLAG_LOCAL_HEADERS if local else 0)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == files


def test_setup_file_shorter_than_its_records_is_damaged(wine, tmp_path):
    pkg = pack("Engine Test", r"C:\unused", [Entry("a.bin", os.urandom(20_000))])
    pkg.records = pkg.records[:-100]
    run = EngineSetup(wine, tmp_path / "run", pkg, archive_file_size=0)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_DAMAGED, result
    assert not target.exists()


WINDOWS_98_SETUP = "setup98.exe"


@pytest.fixture
def windows_98(wine):
    """Wine reports Windows 98 to programs named setup98.exe: the engine then
    takes the ANSI functions and the code page (1252 here)."""
    key = r"HKCU\Software\Wine\AppDefaults" + "\\" + WINDOWS_98_SETUP
    wine._wine("reg", "add", key, "/v", "Version", "/d", "win98", "/f")
    yield
    wine._wine("reg", "delete", key, "/f")


WINDOWS_98_CASES = [
    # id, entries, exit code, installed tree (None: nothing written)
    ("code-page-names", [Entry("café.txt", b"1252"), Entry("sub/naïve.txt", b"i")], EXIT_INSTALLED,
     {"café.txt": b"1252", "sub/": None, "sub/naïve.txt": b"i"}),
    ("name-outside-the-code-page", [Entry("readme.txt", b"r"), Entry("日本語.txt", b"j")],
     EXIT_WRITE_FAILED, None),
]


@pytest.mark.parametrize("entries,code,tree", [c[1:] for c in WINDOWS_98_CASES],
                         ids=[c[0] for c in WINDOWS_98_CASES])
def test_windows_98_names_in_the_code_page(wine, tmp_path, windows_98, entries, code, tree):
    target = tmp_path / "Product"
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries),
                      exe_name=WINDOWS_98_SETUP)
    result = run.start(folder_tail(target))
    assert result.exit_code == code, result
    if tree is None:
        assert not target.exists()
    else:
        assert tree_of(target) == tree
