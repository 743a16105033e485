"""A setup with a product id leaves a complete product: uninstall.exe in its
folder, the Programs and Features entry, the shortcuts; uninstall.exe /S
takes all of it back and keeps what the user added."""

import os
import struct
import subprocess
import time

import pytest

import wineharness
from engine_support import (EXIT_BAD_OPTION, EXIT_INSTALLED, EXIT_WRITE_FAILED, EngineSetup,
                            box_texts, make_tree, tree_of)
from product_support import link_target, reg_query, shortcut_files
from setup_package import SHORTCUT_DESKTOP, SHORTCUT_PROGRAMS, entries_from_folder, pack
from test_engine_safety import WINDOWS_98_SETUP, HeldOpen, windows_98  # noqa: F401 (a fixture)
from wineharness import wine_path

PRODUCT_ID = "EngineTestProduct"
ENTRY_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT_ID
TREE = {
    "bin/app.exe": b"MZ not really a program" * 100,
    "readme.txt": b"Read me.\r\n",
    "docs/guide.txt": b"guide " * 500,
    "empty folder/": None,
}
SHORTCUTS = [("Engine Test App", r"bin\app.exe", SHORTCUT_PROGRAMS),
             ("Engine Test Desktop", r"bin\app.exe", SHORTCUT_DESKTOP)]


def product_setup(wine, workdir, tree, version="1.0", product_id=PRODUCT_ID):
    return EngineSetup(wine, workdir, pack("Engine Test", r"C:\unused", entries_from_folder(tree),
                                           version=3, product_id=product_id,
                                           publisher="Test Publisher", display_version=version,
                                           shortcuts=SHORTCUTS))


def wait_gone(path, seconds=15):
    return wineharness.wait_until(lambda: not os.path.exists(path), seconds)


def forget_product(wine):
    """The entry and the shortcuts a test's installation left in the prefix."""
    subprocess.run(["wine", "reg", "delete", ENTRY_KEY, "/f"], env=wine.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    for name, _, _ in SHORTCUTS:
        for path in shortcut_files(wine, name):
            os.remove(path)


@pytest.fixture
def installed(wine, tmp_path):
    source = make_tree(tmp_path / "src", TREE)
    target = tmp_path / "Programs" / "Engine Test"
    result = product_setup(wine, tmp_path / "run", source).start(
        b"/S /D=" + wine_path(target).encode())
    assert result.exit_code == EXIT_INSTALLED, result
    yield source, target
    forget_product(wine)


def test_install_leaves_the_uninstaller_entry_and_shortcuts(wine, installed):
    source, target = installed
    tree = tree_of(target)
    assert tree.pop("uninstall.exe")[:2] == b"MZ"
    assert tree == tree_of(source)
    values = reg_query(wine, ENTRY_KEY)
    assert values is not None
    expected_uninstall = '"%s\\uninstall.exe"' % wine_path(target)
    assert values == {
        "DisplayName": "Engine Test", "DisplayVersion": "1.0", "Publisher": "Test Publisher",
        "InstallLocation": wine_path(target), "UninstallString": expected_uninstall,
        "QuietUninstallString": expected_uninstall + " /S",
        "EstimatedSize": "0x%x" % ((sum(len(v) for v in TREE.values() if v) + 1023) // 1024),
        "NoModify": "0x1", "NoRepair": "0x1"}
    for name, rel, _ in SHORTCUTS:
        links = shortcut_files(wine, name)
        assert len(links) == 1, name
        with open(links[0], "rb") as f:
            assert link_target(f.read()).lower() == (wine_path(target) + "\\" + rel).lower()


def test_uninstaller_is_a_setup_the_inspector_reads(installed):
    _, target = installed
    inspector = os.path.join(os.environ.get("HOST_BUILD_DIR", os.path.join(
        wineharness.win32_build_dir(), "..", "host")), "tools", "stub-inspector")
    out = subprocess.run([inspector, str(target / "uninstall.exe")], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    assert out.returncode == 0, out.stdout.decode()


# uninstall.exe is a launcher too: /S silences only as the first word.
@pytest.mark.parametrize("tail", [b"/S", b"/s /M4"], ids=["S", "lower-s-then-m4"])
def test_silent_uninstall_removes_all_but_the_users_file(wine, installed, tail):
    _, target = installed
    mine = os.urandom(3000)
    (target / "docs" / "my notes.txt").write_bytes(mine)
    uninstaller = str(target / "uninstall.exe")
    result = wine.start_program(wineharness.command_line(uninstaller, tail),
                                app=uninstaller, timeout=60).wait()
    assert result.exit_code == EXIT_INSTALLED, result
    assert result.boxes == []
    assert wait_gone(uninstaller)
    assert tree_of(target) == {"docs/": None, "docs/my notes.txt": mine}
    assert reg_query(wine, ENTRY_KEY) is None
    for name, _, _ in SHORTCUTS:
        assert shortcut_files(wine, name) == []


def test_uninstall_without_a_user_file_removes_the_folder(wine, installed):
    _, target = installed
    uninstaller = str(target / "uninstall.exe")
    result = wine.start_program(wineharness.command_line(uninstaller, b"/S"),
                                app=uninstaller, timeout=60).wait()
    assert result.exit_code == EXIT_INSTALLED, result
    assert wait_gone(str(target))
    # A folder above the installation folder that the installation made is kept.
    assert os.path.isdir(target.parent)


def run_uninstaller(wine, target, tail=b"/S", **kwargs):
    uninstaller = str(target / "uninstall.exe")
    kwargs.setdefault("timeout", 60)
    return wine.start_program(wineharness.command_line(uninstaller, tail), app=uninstaller,
                              **kwargs).wait()


@pytest.mark.parametrize("silent", [True, False], ids=["silent", "window"])
def test_a_file_in_use_is_kept_and_reported(wine, tmp_path, installed, silent):
    source, target = installed
    held = HeldOpen(wine, tmp_path, target / "readme.txt")
    try:
        result = run_uninstaller(wine, target, tail=b"/S" if silent else b"")
    finally:
        held.release()
    assert result.exit_code == EXIT_WRITE_FAILED, result
    texts = [box.text for box in result.boxes]
    if silent:
        assert texts == []
    else:
        assert len(texts) == 2 and texts[1].startswith("Engine Test has been removed, except")
        assert wine_path(target / "readme.txt") in texts[1]
    assert wait_gone(str(target / "uninstall.exe"))
    assert tree_of(target) == {"readme.txt": TREE["readme.txt"]}
    assert reg_query(wine, ENTRY_KEY) is None


@pytest.mark.parametrize("tail", [b"", b"/M4 /S"], ids=["no-option", "S-after-m4"])
def test_windowed_uninstall_asks_then_reports(wine, installed, tail):
    _, target = installed
    result = run_uninstaller(wine, target, tail=tail)
    assert result.exit_code == EXIT_INSTALLED, result
    texts = [box.text for box in result.boxes]
    assert len(texts) == 2, texts
    assert texts[0].startswith("Do you want to remove Engine Test and its shortcuts")
    assert wine_path(target) in texts[0]
    assert texts[1] == "Engine Test has been removed from this computer."
    assert wait_gone(str(target))


# Past the minute the copy once waited, and the five seconds it then tries
# to delete uninstall.exe.
LAST_BOX_OPEN_SECONDS = 75


def test_uninstaller_goes_however_long_the_last_box_stays_open(wine, installed):
    """The copy deletes uninstall.exe only once the first run has ended,
    which ends when its last box is closed."""
    _, target = installed
    result = run_uninstaller(wine, target, tail=b"", box_delay=LAST_BOX_OPEN_SECONDS,
                             timeout=4 * LAST_BOX_OPEN_SECONDS)
    assert result.exit_code == EXIT_INSTALLED, result
    assert [box.text for box in result.boxes][1] == "Engine Test has been removed from this computer."
    assert wait_gone(str(target))


VERSION_2 = {
    "bin/app.exe": b"MZ version 2" * 300,
    "readme.txt": b"Read me, version 2.\r\n",
    "docs/guide.txt": b"guide " * 500,
    "new/added in 2.txt": b"new",
}


def test_upgrade_keeps_one_entry_and_drops_the_old_files(wine, tmp_path, installed):
    _, target = installed
    source2 = make_tree(tmp_path / "src2", VERSION_2)
    result = product_setup(wine, tmp_path / "run2", source2, version="2.0").start(
        b"/S /D=" + wine_path(target).encode())
    assert result.exit_code == EXIT_INSTALLED, result
    tree = tree_of(target)
    tree.pop("uninstall.exe")
    assert tree == tree_of(source2)   # "empty folder/" of version 1 is gone as well
    values = reg_query(wine, ENTRY_KEY)
    assert values["DisplayVersion"] == "2.0"
    listed = subprocess.run(["wine", "reg", "query", ENTRY_KEY.rsplit("\\", 1)[0], "/s"],
                            env=wine.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            timeout=120).stdout.decode("utf-8", "replace")
    names = [line.split(None, 2)[2] for line in listed.splitlines()
             if line.strip().startswith("DisplayName")]
    assert names.count("Engine Test") == 1, listed
    # The new uninstaller still knows the folders version 1 created.
    result = run_uninstaller(wine, target)
    assert result.exit_code == EXIT_INSTALLED, result
    assert wait_gone(str(target))


def test_upgrade_without_a_folder_goes_where_the_product_is(wine, tmp_path, installed):
    _, target = installed
    source2 = make_tree(tmp_path / "src2", VERSION_2)
    result = product_setup(wine, tmp_path / "run2", source2, version="2.0").start(b"/S")
    assert result.exit_code == EXIT_INSTALLED, result
    tree = tree_of(target)
    assert tree.pop("uninstall.exe")[:2] == b"MZ"
    assert tree == tree_of(source2)
    assert reg_query(wine, ENTRY_KEY)["DisplayVersion"] == "2.0"
    result = run_uninstaller(wine, target)
    assert result.exit_code == EXIT_INSTALLED, result
    assert wait_gone(str(target))


def same_size_other_bytes(data):
    """What a user's edit may leave: the same length, other bytes (the
    CRC-32 tells it, the size does not)."""
    return bytes(b ^ 0x20 for b in data)


def link_bin_to(target, outside):
    """bin/ of the installation replaced by a link to a folder holding a
    file of the same name and the same bytes: only the link tells it."""
    make_tree(outside, {"app.exe": TREE["bin/app.exe"]})
    (target / "bin" / "app.exe").unlink()
    (target / "bin").rmdir()
    os.symlink(outside, target / "bin")


CHANGED_README = same_size_other_bytes(TREE["readme.txt"])


def change_two_files(target, outside):
    (target / "readme.txt").write_bytes(CHANGED_README)
    (target / "docs" / "guide.txt").write_bytes(b"my own guide")


KEPT_CASES = [
    # id, what the user did to the installation (target, outside folder),
    # kept {path under target: why}, what is left under target (a link not walked)
    ("link", link_bin_to, {"bin\\app.exe": "reached through a link", "bin": "reached through a link"},
     {}),
    ("changed", change_two_files, {"readme.txt": "changed since it was installed",
                                   "docs\\guide.txt": "changed since it was installed"},
     {"readme.txt": CHANGED_README, "docs/": None, "docs/guide.txt": b"my own guide"}),
]


@pytest.mark.parametrize("silent", [True, False], ids=["silent", "window"])
@pytest.mark.parametrize("change,kept,left", [c[1:] for c in KEPT_CASES],
                         ids=[c[0] for c in KEPT_CASES])
def test_uninstall_keeps_what_is_not_as_installed(wine, tmp_path, installed, change, kept, left,
                                                 silent):
    """A file the user changed stays; nothing is deleted through a link,
    not even a file of the listed name and bytes."""
    _, target = installed
    outside = tmp_path / "outside"
    change(target, outside)
    outside_before = tree_of(outside)
    result = run_uninstaller(wine, target, tail=b"/S" if silent else b"")
    assert result.exit_code == EXIT_WRITE_FAILED, result
    assert wait_gone(str(target / "uninstall.exe"))
    assert tree_of(outside) == outside_before
    assert tree_of(target) == left
    assert os.path.islink(target / "bin") == ("bin" in kept)
    assert reg_query(wine, ENTRY_KEY) is None
    for name, _, _ in SHORTCUTS:
        assert shortcut_files(wine, name) == []
    texts = box_texts(result)
    if silent:
        assert texts == []
    else:
        assert len(texts) == 2 and texts[1].startswith("Engine Test has been removed, except")
        lines = texts[1].split("\n\n", 1)[1].split("\n")
        assert sorted(line for line in lines if line) == sorted(
            "%s\\%s (%s)" % (wine_path(target), rel, why) for rel, why in kept.items()), texts


VERSION_3 = {   # drops bin/ and docs/ of version 1
    "readme.txt": b"Read me, version 3.\r\n",
    "new/added in 3.txt": b"new",
}

UPGRADE_KEEPS_CASES = [
    # id, what the user did (target, outside folder), what stays of version 1 (bin/, a
    # link, is not walked)
    ("link", link_bin_to, {}),
    ("changed", lambda target, outside: (target / "docs" / "guide.txt").write_bytes(b"my guide"),
     {"docs/": None, "docs/guide.txt": b"my guide"}),
]


@pytest.mark.parametrize("change,stays", [c[1:] for c in UPGRADE_KEEPS_CASES],
                         ids=[c[0] for c in UPGRADE_KEEPS_CASES])
def test_upgrade_drops_only_files_as_installed(wine, tmp_path, installed, change, stays):
    _, target = installed
    outside = tmp_path / "outside"
    change(target, outside)
    outside_before = tree_of(outside)
    source3 = make_tree(tmp_path / "src3", VERSION_3)
    result = product_setup(wine, tmp_path / "run3", source3, version="3.0").start(
        b"/S /D=" + wine_path(target).encode())
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(outside) == outside_before
    assert os.path.islink(target / "bin") == (change is link_bin_to)
    tree = tree_of(target)   # a link is not walked
    assert tree.pop("uninstall.exe")[:2] == b"MZ"
    assert tree == dict(tree_of(source3), **stays)


def test_upgrade_says_which_earlier_files_it_kept(wine, tmp_path, installed):
    _, target = installed
    (target / "docs" / "guide.txt").write_bytes(b"my guide")
    source3 = make_tree(tmp_path / "src3", VERSION_3)
    result = product_setup(wine, tmp_path / "run3", source3, version="3.0").start(
        b"/D=" + wine_path(target).encode())
    assert result.exit_code == EXIT_INSTALLED, result
    [text] = [t for t in box_texts(result) if "has been installed" in t]
    head, kept = text.split("\n\n")
    assert kept.splitlines() == [
        "These files of the earlier version are kept, as they are no longer as it installed them:",
        "%s\\docs\\guide.txt (changed since it was installed)" % wine_path(target)], text


def test_upgrade_that_cannot_drop_a_file_in_use_changes_nothing(wine, tmp_path, installed):
    """A dropped file held open without delete sharing is still the
    commit's to move, not skipped: it fails the upgrade, and version 1
    stays whole."""
    _, target = installed
    before = tree_of(target)
    source3 = make_tree(tmp_path / "src3", VERSION_3)
    held = HeldOpen(wine, tmp_path, target / "docs" / "guide.txt")
    try:
        result = product_setup(wine, tmp_path / "run3", source3, version="3.0").start(
            b"/S /D=" + wine_path(target).encode())
    finally:
        held.release()
    assert result.exit_code == EXIT_WRITE_FAILED, result
    assert tree_of(target) == before
    assert reg_query(wine, ENTRY_KEY)["DisplayVersion"] == "1.0"


def numbered_tree(version, folders, files_per_folder=100):
    """Files in two levels of folders, so that the inner folder must go
    before the outer one, and the shortcuts' program."""
    tree = {"f%02d/sub/file%03d.txt" % (f, i): b"%s %d %d" % (version, f, i)
            for f in folders for i in range(files_per_folder)}
    tree["bin/app.exe"] = b"MZ " + version
    return tree


def test_upgrade_of_thousands_of_files_drops_exactly_the_dropped(wine, tmp_path):
    """Version 2 keeps half of version 1's folders and adds as many: the
    others go, files and folders, inner ones first."""
    source1 = make_tree(tmp_path / "src1", numbered_tree(b"v1", range(0, 12)))
    source2 = make_tree(tmp_path / "src2", numbered_tree(b"v2", range(6, 18)))
    target = tmp_path / "Product"
    try:
        for source, run in ((source1, "run1"), (source2, "run2")):
            result = product_setup(wine, tmp_path / run, source).start(
                b"/S /D=" + wine_path(target).encode(), timeout=600)
            assert result.exit_code == EXIT_INSTALLED, result
        tree = tree_of(target)
        assert tree.pop("uninstall.exe")[:2] == b"MZ"
        assert tree == tree_of(source2)
    finally:
        forget_product(wine)


SECOND_FOLDER_CASES = [
    # id, the /D= folder (of the installed target), the installed uninstaller removed, exit code
    ("another-folder", lambda target: wine_path(target.parent / "Elsewhere"), False,
     EXIT_BAD_OPTION),
    ("same-folder-other-case", lambda target: wine_path(target).upper(), False, EXIT_INSTALLED),
    ("entry-without-its-installation", lambda target: wine_path(target.parent / "Elsewhere"),
     True, EXIT_INSTALLED),
]


@pytest.mark.parametrize("folder,gone,code", [c[1:] for c in SECOND_FOLDER_CASES],
                         ids=[c[0] for c in SECOND_FOLDER_CASES])
def test_one_product_id_is_installed_in_one_folder(wine, tmp_path, installed, folder, gone, code):
    """Installing the product into a second folder would leave the first
    one without its entry; refused, naming the folder where it is, unless
    nothing of it is left there."""
    _, target = installed
    if gone:
        (target / "uninstall.exe").unlink()
    source2 = make_tree(tmp_path / "src2", VERSION_2)
    result = product_setup(wine, tmp_path / "run2", source2, version="2.0").start(
        b"/D=" + folder(target).encode())
    assert result.exit_code == code, result
    texts = box_texts(result)
    elsewhere = target.parent / "Elsewhere"
    if code == EXIT_BAD_OPTION:
        assert texts == ["Engine Test is already installed in another folder; the setup installs "
                         "it only there, or after it is removed:\n\n" + wine_path(target)]
        assert not elsewhere.exists()
        assert reg_query(wine, ENTRY_KEY)["DisplayVersion"] == "1.0"
    else:
        assert reg_query(wine, ENTRY_KEY)["DisplayVersion"] == "2.0"
        assert reg_query(wine, ENTRY_KEY)["InstallLocation"] == folder(target)
        installed_tree = tree_of(elsewhere if gone else target)
        assert installed_tree.pop("uninstall.exe")[:2] == b"MZ"
        assert installed_tree == tree_of(source2)


OTHER_ID = "EngineTestOtherProduct"


def test_shortcuts_of_someone_else_are_neither_replaced_nor_removed(wine, tmp_path):
    """Another product made shortcuts of the same names, into a folder whose
    name begins with ours: the installation reports them not made, the
    uninstaller leaves them."""
    source = make_tree(tmp_path / "src", TREE)
    target = tmp_path / "Programs" / "Engine Test"
    other = tmp_path / "Programs" / "Engine Test Other"
    try:
        result = product_setup(wine, tmp_path / "other", source, product_id=OTHER_ID).start(
            b"/S /D=" + wine_path(other).encode())
        assert result.exit_code == EXIT_INSTALLED, result
        theirs = {}
        for name, _, _ in SHORTCUTS:
            [path] = shortcut_files(wine, name)
            theirs[path] = open(path, "rb").read()
        result = product_setup(wine, tmp_path / "run", source).start(
            b"/D=" + wine_path(target).encode())
        assert result.exit_code == EXIT_INSTALLED, result
        texts = box_texts(result)
        assert texts[0].startswith("A shortcut could not be made:\n\n"), texts
        failed = wineharness.unix_path(texts[0].split("\n\n")[1], wine.prefix)
        assert failed.lower() in [p.lower() for p in theirs], texts
        assert {p: open(p, "rb").read() for p in theirs} == theirs
        result = run_uninstaller(wine, target)
        assert result.exit_code == EXIT_INSTALLED, result
        assert wait_gone(str(target))
        assert {p: open(p, "rb").read() for p in theirs} == theirs
        for data in theirs.values():
            assert link_target(data).lower().startswith(wine_path(other).lower() + "\\")
    finally:
        for key in (ENTRY_KEY, ENTRY_KEY.replace(PRODUCT_ID, OTHER_ID)):
            subprocess.run(["wine", "reg", "delete", key, "/f"], env=wine.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        for name, _, _ in SHORTCUTS:
            for path in shortcut_files(wine, name):
                os.remove(path)


MACHINE_LEVEL = b'level="requireAdministrator"/>'
USER_LEVEL = b'level="asInvoker"' + b" " * 11 + b"/>"


def test_builder_product_for_the_user(wine, tmp_path):
    """stub-builder's product options and [product] table; a launcher that
    asks for asInvoker installs for the user: the entry in HKCU, the
    shortcuts in the user's folders."""
    from test_engine_builder import builder
    source = make_tree(tmp_path / "src", TREE)
    definition = tmp_path / "setup.toml"
    definition.write_text('[product]\nid = "BuilderProduct"\npublisher = "Builder Maker"\n'
                          'version = "3.1"\nshortcuts = ["Builder App=bin/app.exe"]\n')
    exe = tmp_path / "setup.exe"
    subprocess.run([builder(), "--quiet", "-d", str(definition), "--launcher",
                    wineharness.find_stub_exe(), "--no-splash", "--pack-folder", source,
                    "--product", "Builder Product", "--desktop-shortcut", "Builder Desk=readme.txt",
                    "--output", str(exe)], check=True, stdout=subprocess.DEVNULL)
    data = exe.read_bytes()
    assert len(MACHINE_LEVEL) == len(USER_LEVEL) and data.count(MACHINE_LEVEL) == 1
    exe.write_bytes(data.replace(MACHINE_LEVEL, USER_LEVEL))
    target = tmp_path / "Builder Product"
    result = wine.run(wineharness.command_line(str(exe), b"/S /D=" + wine_path(target).encode()),
                      app=str(exe), timeout=60)
    assert result.exit_code == EXIT_INSTALLED, result
    key = "HKCU" + ENTRY_KEY[4:].replace(PRODUCT_ID, "BuilderProduct")
    values = reg_query(wine, key)
    assert values is not None and reg_query(wine, "HKLM" + key[4:]) is None
    assert (values["DisplayName"], values["Publisher"], values["DisplayVersion"]) == (
        "Builder Product", "Builder Maker", "3.1")
    links = shortcut_files(wine, "Builder App") + shortcut_files(wine, "Builder Desk")
    assert len(links) == 2 and all(os.sep + "users" + os.sep in path for path in links), links
    result = run_uninstaller(wine, target)
    assert result.exit_code == EXIT_INSTALLED, result
    assert reg_query(wine, key) is None
    assert shortcut_files(wine, "Builder App") + shortcut_files(wine, "Builder Desk") == []
    assert wait_gone(str(target))


def security_directory(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<II", data, pe + 24 + 128)


def test_a_signed_setups_uninstaller_names_no_certificate_table(wine, tmp_path):
    """The launcher's bytes are copied, but not its security directory: no
    certificate table follows the uninstaller's archive."""
    source = make_tree(tmp_path / "src", {"a.txt": b"a"})
    run = product_setup(wine, tmp_path / "run", source)
    data = open(run.exe_path, "rb").read()
    data += b"\0" * (-len(data) % 8)
    table = b"\x10\x00\x00\x00\x00\x02\x02\x00" + b"\x5a" * 8   # a stand-in of 16 bytes
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    data = data[:pe + 152] + struct.pack("<II", len(data), len(table)) + data[pe + 160:] + table
    open(run.exe_path, "wb").write(data)
    target = tmp_path / "Product"
    try:
        result = run.start(b"/S /D=" + wine_path(target).encode())
        assert result.exit_code == EXIT_INSTALLED, result
        assert security_directory(data) != (0, 0)
        assert security_directory((target / "uninstall.exe").read_bytes()) == (0, 0)
        assert run_uninstaller(wine, target).exit_code == EXIT_INSTALLED
        assert wait_gone(str(target))
    finally:
        forget_product(wine)


def test_windows_98_installs_the_files_alone(wine, tmp_path, windows_98):
    """The uninstaller, the entry and the shortcuts need NT's wide functions."""
    source = make_tree(tmp_path / "src", TREE)
    run = EngineSetup(wine, tmp_path / "run", pack(
        "Engine Test", r"C:\unused", entries_from_folder(source), version=3,
        product_id=PRODUCT_ID, shortcuts=SHORTCUTS), exe_name=WINDOWS_98_SETUP)
    target = tmp_path / "Product"
    result = run.start(b"/S /D=" + wine_path(target).encode())
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == tree_of(source)
    assert reg_query(wine, ENTRY_KEY) is None
    assert all(shortcut_files(wine, name) == [] for name, _, _ in SHORTCUTS)
