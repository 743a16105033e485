"""The folder dialog of a windowed installation without /D=: the folder typed
in is used, Browse opens on it, Cancel installs nothing, a folder that
cannot be used is refused with a message and the dialog stays; /? lists
the options."""

import os

import pytest

import wineharness
from engine_support import (EXIT_CANCELLED, EXIT_INSTALLED, EngineSetup, box_texts, make_tree,
                            tree_of)
from setup_package import Entry, pack
from wineharness import wine_path

DIALOG_CLASS = "TAVOFolder"
ID_INSTALL, ID_CANCEL, ID_FOLDER, ID_BROWSE = 1, 2, 101, 102
WM_COMMAND = 0x111
FILES = [Entry("a.txt", b"a" * 5000), Entry("sub/b.txt", b"b")]


def helper(wine, name, tail):
    exe = wineharness.helper_exe(name)
    return wine.start_program(wineharness.command_line(exe, tail.encode("latin-1")), app=exe,
                              timeout=60)


def type_folder(wine, text, press=None, title=None):
    tail = "/class:%s /child:%d \"/text:%s\"" % (DIALOG_CLASS, ID_FOLDER, text)
    if title is not None:
        tail += " \"/title:%s\"" % title
    if press is not None:
        tail += " /press:%d" % press
    return helper(wine, "typetext.exe", tail).wait()


def press(wine, button):
    return helper(wine, "postmsg.exe", "/class:%s /msg:%d /wparam:%d /timeout:50000" % (
        DIALOG_CLASS, WM_COMMAND, button)).wait()


def start(wine, tmp_path, box_delay=0):
    run = EngineSetup(wine, tmp_path / "run", pack("Dialog Test", wine_path(tmp_path / "default"),
                                                   FILES))
    return run.launch(b"", box_delay=box_delay)


def test_the_folder_typed_in_is_used(wine, tmp_path):
    program = start(wine, tmp_path)
    target = tmp_path / "chosen folder"
    # The dialog is captioned with the product's name (typetext checks it).
    assert type_folder(wine, wine_path(target), press=ID_INSTALL,
                       title="Dialog Test").exit_code == 0
    result = program.wait()
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == {"a.txt": b"a" * 5000, "sub/": None, "sub/b.txt": b"b"}
    assert not os.path.exists(tmp_path / "default")


def test_cancel_installs_nothing(wine, tmp_path):
    program = start(wine, tmp_path)
    assert press(wine, ID_CANCEL).exit_code == 0
    result = program.wait()
    assert result.exit_code == EXIT_CANCELLED, result
    assert result.boxes == []
    assert not os.path.exists(tmp_path / "default")


def file_in_the_way(tmp_path):
    make_tree(tmp_path, {"a file": b"the user's"})
    return wine_path(tmp_path / "a file")


@pytest.mark.parametrize("folder,message", [
    (lambda tmp: r"relative\folder", "The folder must be a full path"),
    (lambda tmp: wine_path(tmp) + r"\bad|name", "The folder's name holds a character"),
    (file_in_the_way, "A file of that name is in the way"),
    (lambda tmp: r"Q:\no such drive", "The folder lies on a drive that cannot be reached"),
], ids=["relative", "forbidden-character", "file", "no-drive"])
def test_an_unusable_folder_is_refused_and_the_dialog_stays(wine, tmp_path, folder, message):
    typed = folder(tmp_path)
    before = tree_of(tmp_path)
    program = start(wine, tmp_path)
    assert type_folder(wine, typed, press=ID_INSTALL).exit_code == 0
    # The dialog is still there after the refusal: its Cancel ends the setup.
    assert press(wine, ID_CANCEL).exit_code == 0
    result = program.wait()
    assert result.exit_code == EXIT_CANCELLED, result
    texts = box_texts(result)
    assert len(texts) == 1 and texts[0].startswith(message), texts
    assert typed in texts[0]
    before.pop("run/", None)
    after = tree_of(tmp_path)
    assert {k: v for k, v in after.items() if not k.startswith("run")} == \
        {k: v for k, v in before.items() if not k.startswith("run")}


def test_browse_opens_on_the_folder_and_keeps_its_name(wine, tmp_path):
    """The runner presses OK in the folder browser, which opened on the
    nearest existing folder: the folder's last part is kept after it."""
    base = tmp_path / "base"
    base.mkdir()
    # The browser selects the nearest folder once its tree is filled; a
    # person cannot press OK before that, the runner could.
    program = start(wine, tmp_path, box_delay=1)
    assert type_folder(wine, wine_path(base / "Product Name")).exit_code == 0
    assert press(wine, ID_BROWSE).exit_code == 0
    assert press(wine, ID_INSTALL).exit_code == 0
    result = program.wait()
    assert result.exit_code == EXIT_INSTALLED, result
    assert len(result.boxes) == 2, result.boxes   # the browser, then "installed"
    assert tree_of(base / "Product Name")["a.txt"] == b"a" * 5000


def test_help_lists_the_options(wine, tmp_path):
    run = EngineSetup(wine, tmp_path / "run", pack("Dialog Test", r"C:\unused", FILES))
    result = run.start(b"/?")
    assert result.exit_code == EXIT_INSTALLED, result
    texts = box_texts(result)
    assert len(texts) == 1
    for option in ("/S", "/D=FOLDER", "/M4", "/?"):
        assert option in texts[0]


def test_cancel_button_while_copying_asks_then_rolls_back(wine, tmp_path):
    """The Cancel button on the installation window, pressed once the second
    file is being written; the question is answered Yes (the default)."""
    entries = [Entry("first.bin", os.urandom(1 << 20)),
               Entry("sub/second.bin", os.urandom(12 << 20))]
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries))
    target = tmp_path / "Product"
    # The second file's temporary name: the engine counts them from 0.
    tail = '/class:TAVOInstall /child:2 /click /timeout:50000 "/after:%s"' % wine_path(
        target / "sub" / "~rs1.tmp")
    clicker = helper(wine, "typetext.exe", tail)
    result = run.start(b"/D=" + wine_path(target).encode())
    assert clicker.wait().exit_code == 0
    assert result.exit_code == EXIT_CANCELLED, result
    texts = box_texts(result)
    assert len(texts) == 1 and texts[0].startswith("Do you want to stop installing Engine Test?")
    assert not target.exists()
