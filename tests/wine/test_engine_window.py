"""The reference engine on the launcher's main window: the progress screen
over the gradient once the splash is gone, and the close command, which
asks, stops the installation and removes what was written."""

import os

import pytest

import wineharness
from engine_support import (EXIT_CANCELLED, EXIT_INSTALLED, SC_CLOSE_MESSAGE, WINDOW_CLASS,
                            EngineSetup, box_texts, folder_tail, make_tree, tree_of)
from setup_archive import dib
from setup_package import Entry, entries_from_folder, pack

CONFIRMATION = ("Do you want to stop installing Engine Test?\n\n"
                "What has been installed so far will be removed.")

# The progress bar on the 800 x 600 screen: 480 pixels wide, centred, two
# thirds down, 22 high, a white frame, the fill 2 pixels inside it (the
# complete bar is all fill).
BAR_LEFT, BAR_TOP, BAR_WIDTH, BAR_HEIGHT = 160, 400, 480, 22
BAR_FILL = (0, 170, 0)
WHITE = (255, 255, 255)

# A splash larger than the final message box, all of palette entry 200, a
# colour the gradient (entries 0 to 95) never shows.
SPLASH_INDEX = 200
SPLASH_COLOUR = (SPLASH_INDEX, SPLASH_INDEX * 7 & 0xFF, 255 - SPLASH_INDEX)
SPLASH_W, SPLASH_H = 600, 500


def postmsg(wine, after=None):
    """Starts postmsg.exe: the close command to the main window, once the
    file `after` exists."""
    exe = wineharness.helper_exe("postmsg.exe")
    msg, wparam = SC_CLOSE_MESSAGE
    tail = b"/class:%s /msg:%d /wparam:%d /timeout:50000" % (WINDOW_CLASS.encode(), msg, wparam)
    if after is not None:
        tail += b" /after:" + wineharness.wine_path(after).encode("latin-1")
    return wine.start_program(wineharness.command_line(exe, tail), app=exe, timeout=60)


def white_pixels(shot, left, top, right, bottom):
    return sum(shot.pixel(x, y) == WHITE for y in range(top, bottom) for x in range(left, right))


def test_progress_screen_replaces_the_splash(wine, tmp_path):
    splash = dib(SPLASH_W, SPLASH_H, 8, pixels=bytes([SPLASH_INDEX]) * SPLASH_W * SPLASH_H)
    source = make_tree(tmp_path / "src", {"one.txt": b"1" * 5000, "two/two.bin": os.urandom(9000)})
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused",
                                                   entries_from_folder(source)), splash=splash)
    program = run.launch(folder_tail(tmp_path / "Product", silent=False), box_delay=3)
    program.wait_for_report("boxshown")
    shot = wine.screenshot()
    result = program.wait()
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(tmp_path / "Product") == tree_of(source)
    # The splash's corners, outside the message box, show the main window.
    left, top = (800 - SPLASH_W) // 2, (600 - SPLASH_H) // 2
    for x, y in [(left + 4, top + 4), (left + SPLASH_W - 5, top + 4),
                 (left + 4, top + SPLASH_H - 5), (left + SPLASH_W - 5, top + SPLASH_H - 5)]:
        assert shot.pixel(x, y) != SPLASH_COLOUR, (x, y)
    # The bar, full, in its frame, found where the layout puts it (the main
    # window's client area may begin a pixel in from the screen's edge).
    top = next(y for y in range(BAR_TOP - 10, BAR_TOP + 10) if shot.pixel(400, y) == WHITE)
    left = next(x for x in range(BAR_LEFT - 10, BAR_LEFT + 10)
                if shot.pixel(x, top + BAR_HEIGHT // 2) == WHITE)
    assert shot.pixel(left + BAR_WIDTH - 1, top + BAR_HEIGHT // 2) == WHITE
    assert shot.pixel(400, top + BAR_HEIGHT - 1) == WHITE
    for x in (left + 2, left + BAR_WIDTH // 2, left + BAR_WIDTH - 3):
        assert shot.pixel(x, top + BAR_HEIGHT // 2) == BAR_FILL, x
    # The status line above the bar, the product's name at the top left.
    assert white_pixels(shot, left, top - 26, left + BAR_WIDTH, top - 4) > 50
    assert white_pixels(shot, 32, 32, 400, 72) > 200


def test_close_command_cancels_and_removes_what_was_written(wine, tmp_path):
    """The close command arrives once the first file is written and the
    second is under way; the question is answered Yes (the default)."""
    entries = [Entry("first.bin", os.urandom(1 << 20)),
               Entry("sub/second.bin", os.urandom(12 << 20)),
               Entry("third.bin", os.urandom(1 << 20))]
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused", entries))
    target = tmp_path / "Product"
    # The second file's temporary name: the engine counts them from 0.
    closer = postmsg(wine, after=target / "sub" / "~rs1.tmp")
    result = run.start(folder_tail(target, silent=False))
    assert closer.wait().exit_code == 0
    assert result.exit_code == EXIT_CANCELLED, result
    assert box_texts(result) == [CONFIRMATION]
    assert not target.exists()


def test_close_command_while_the_splash_is_up(wine, tmp_path):
    """Before anything is written: the question, then nothing to remove."""
    target = tmp_path / "Product"
    run = EngineSetup(wine, tmp_path / "run",
                      pack("Engine Test", r"C:\unused", [Entry("a.txt", b"a")]), splash=True)
    closer = postmsg(wine)
    result = run.start(folder_tail(target, silent=False))
    assert closer.wait().exit_code == 0
    assert result.exit_code == EXIT_CANCELLED, result
    assert box_texts(result) == [CONFIRMATION]
    assert not target.exists()
