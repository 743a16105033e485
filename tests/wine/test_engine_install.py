"""The reference engine installs a tree of files: byte for byte, in the
folder of the command line or the setup's default one, silently or on the
main window, and leaves nothing of its own behind."""

import os
import shutil
import time

import pytest

import wineharness
from engine_support import (EXIT_INSTALLED, EngineSetup, box_texts, folder_tail, make_tree,
                            tree_of)
from setup_package import Entry, entries_from_folder, pack
from wineharness import wine_path

# Empty, small, several MB (half random, half compressible), names with
# spaces, nested and empty folders.
TREE = {
    "empty.txt": b"",
    "readme.txt": b"A small text file.\r\n",
    "data/big.bin": os.urandom(2 << 20) + bytes(range(256)) * 8192,
    "name with spaces/file with spaces.txt": b"spaces " * 1000,
    "data/deeper/one more.dat": b"\x00\xff" * 33000,
    "empty folder/": None,
}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    return make_tree(tmp_path_factory.mktemp("src"), TREE)


def leftovers(root):
    return [name for _, _, files in os.walk(root) for name in files if name.startswith("~rs")]


@pytest.mark.parametrize("silent", [True, False], ids=["silent", "window"])
def test_tree_installs_byte_for_byte(wine, tmp_path, source, silent):
    target = tmp_path / "Program Files" / "Engine Test"
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused",
                                                   entries_from_folder(source)))
    result = run.start(folder_tail(target, silent=silent))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == tree_of(source)
    assert leftovers(target) == []
    if silent:
        assert result.boxes == []
    else:
        assert box_texts(result) == ["Engine Test has been installed in %s." % wine_path(target)]


def test_default_folder_with_variable(wine, tmp_path, source):
    """Without /D= the setup's own folder is used, environment variables expanded."""
    base = tmp_path / "base"
    base.mkdir()
    entries = entries_from_folder(source)
    run = EngineSetup(wine, tmp_path / "run",
                      pack("Engine Test", r"%ENGINE_TEST_BASE%\Product", entries))
    # The runner, and so the setup, inherits the session's environment.
    wine.env["ENGINE_TEST_BASE"] = wine_path(base)
    try:
        result = run.start(b"/S")
    finally:
        del wine.env["ENGINE_TEST_BASE"]
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(base / "Product") == tree_of(source)


def test_existing_files_are_replaced_and_others_kept(wine, tmp_path, source):
    target = tmp_path / "target"
    make_tree(target, {"readme.txt": b"old text", "mine.txt": b"the user's own"})
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused",
                                                   entries_from_folder(source)))
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    expected = dict(tree_of(source), **{"mine.txt": b"the user's own"})
    assert tree_of(target) == expected


# (case, tail, silent). /S silences only as the tail's first word: the
# launcher reads it there alone, and the engine takes the launcher's reading;
# elsewhere the engine accepts the word and runs on the window.
TAILS = [
    ("lower-s-and-m4", b"/s /M4 /D=%s", True),
    ("quoted", b'/S /D="%s"  ', True),
    ("tab", b"/S\t/D=%s", True),
    ("s-after-m4", b"/M4 /S /D=%s", False),
    ("s-after-a-tab", b"\t/S /D=%s", False),
]


@pytest.mark.parametrize("tail,silent", [c[1:] for c in TAILS], ids=[c[0] for c in TAILS])
def test_tail_options(wine, tmp_path, tail, silent):
    target = tmp_path / "with space"
    run = EngineSetup(wine, tmp_path / "run",
                      pack("Engine Test", r"C:\unused", [Entry("a.txt", b"a")]))
    result = run.start(tail % wine_path(target).encode())
    assert result.exit_code == EXIT_INSTALLED, result
    expected = [] if silent else ["Engine Test has been installed in %s." % wine_path(target)]
    assert box_texts(result) == expected
    assert tree_of(target) == {"a.txt": b"a"}


def test_follow_up_command_runs_from_the_installed_folder(wine, tmp_path):
    """The launcher runs the command after the engine, {folder} replaced."""
    with open(wineharness.helper_exe("errtext.exe"), "rb") as f:
        tool = f.read()
    folder = "C:\\followup-%d" % os.getpid()
    installed = wineharness.unix_path(folder, wine.prefix)
    shutil.rmtree(installed, ignore_errors=True)
    run = EngineSetup(wine, tmp_path / "run",
                      pack("Engine Test", folder, [Entry("errtext.exe", tool)],
                           followup="{folder}\\errtext.exe 5 {folder}\\ran.txt"))
    try:
        result = run.start(b"/S")
        assert result.exit_code == EXIT_INSTALLED, result
        ran = os.path.join(installed, "ran.txt")
        assert wineharness.wait_until(lambda: os.path.exists(ran), 20)
    finally:
        shutil.rmtree(installed, ignore_errors=True)


def test_follow_up_command_too_long_is_not_run(wine, tmp_path):
    target = tmp_path / "t"
    run = EngineSetup(wine, tmp_path / "run",
                      pack("Engine Test", r"C:\unused", [Entry("a.txt", b"a")],
                           followup="{folder}\\" + "x" * 120))
    result = run.start(folder_tail(target, silent=False))
    assert result.exit_code == EXIT_INSTALLED, result
    assert box_texts(result)[-1] == ("The command to run after the installation is too long; "
                                     "it was not started.")
    assert tree_of(target) == {"a.txt": b"a"}
