"""The launcher's windows, from the call trace, from what the engine finds
when it starts (window states, the context) and from the screen: the main
window's style and placement in modes 0 to 3, with and without a splash and
in silent mode; the splash window's title, position and size, its timer;
the splash palette by bit depth."""

import os
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import OFFSET, EngineRun, engine_dll  # noqa: E402
from setup_archive import FLAG_FRAMED, Setup, dib  # noqa: E402

# An even size, with 3/4 of the height not a whole number: 3 * 542 / 4 = 406.5.
SCREEN = (722, 542)
SWP_NOZORDER, SWP_NOACTIVATE = 0x4, 0x10
SW_HIDE, SW_SHOWMAXIMIZED, SW_SHOW = 0, 3, 5
WS_POPUP_THICKFRAME = 0x80040000
WS_CAPTION_SYSMENU_THICKFRAME_MAXIMIZEBOX = 0x00CD0000
WS_POPUP, WS_VISIBLE = 0x80000000, 0x10000000
CW_USEDEFAULT = 0x80000000
IDT_WAIT = 8297

ENGINE = engine_dll()
SCRIPT = ["context start", "windows", "palette splash %d" % OFFSET["hpalSplash"]]


@pytest.fixture(scope="module")
def display_size():
    return SCREEN


def signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def trunc_div(a, b):
    """Division truncated toward zero, as the launcher's C arithmetic."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def window_calls(trace, hwnd):
    """The launcher's SetWindowPos and ShowWindow calls on one window, as
    (name, arguments after the handle)."""
    return [(c.name, [signed(v) for v in c.ints()[1:]]) for c in trace.system_calls
            if c.name in ("SetWindowPos", "ShowWindow") and c.ints()[0] == hwnd]


def screen_metrics(trace):
    horz, vert = (c.retval for c in trace.find("GetDeviceCaps")[:2])
    return horz, vert


def expected_placement(mode, splash, silent, w, h):
    """The placement calls on the main window and whether it ends visible."""
    full = ("SetWindowPos", [0, 0, 0, w, h, SWP_NOZORDER])
    if silent:
        return [full], False
    if mode == 0:
        if splash:
            return [("SetWindowPos", [0, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE]),
                    ("ShowWindow", [SW_HIDE])], False
        return [("ShowWindow", [SW_SHOWMAXIMIZED])], True
    if mode == 1:
        three_quarters = ("SetWindowPos", [0, 0, 0, w, 3 * h // 4, SWP_NOZORDER])
        return [three_quarters, ("ShowWindow", [SW_HIDE if splash else SW_SHOW])], not splash
    if mode == 2:
        return [full], False
    return [], False


# (case, placement mode, framed, command-line tail)
PLACEMENTS = [
    ("mode 0 with splash", 0, False, b""),
    ("mode 0 without splash", 0, False, b"/M4"),
    ("mode 1 with splash", 1, False, b""),
    ("mode 1 without splash, framed", 1, True, b"/M4"),
    ("mode 2 with splash, framed", 2, True, b""),
    ("mode 2 without splash", 2, False, b"/M4"),
    ("mode 3 with splash", 3, False, b""),
    ("mode 3 without splash", 3, False, b"/M4"),
    ("silent, mode 1", 1, False, b"/S"),
    ("silent, mode 3, framed", 3, True, b"/S"),
]


@pytest.mark.parametrize("case,mode,framed,tail", PLACEMENTS, ids=[p[0] for p in PLACEMENTS])
def test_main_window_placement(wine, tmp_path, case, mode, framed, tail):
    run = EngineRun(wine, tmp_path)
    setup = Setup(flags=mode | (FLAG_FRAMED if framed else 0), splash=dib(64, 33, 24),
                  setup_data=run.script(*SCRIPT), engine=ENGINE)
    result = run.start(setup, tail, trace=True)
    assert (result.exit_code, result.boxes) == (0, []), result
    silent, splash = tail == b"/S", tail == b""
    trace = result.trace

    created = trace.find("CreateWindowExA")
    main = created[0]
    style = WS_CAPTION_SYSMENU_THICKFRAME_MAXIMIZEBOX if framed else WS_POPUP_THICKFRAME
    assert main.ints()[0] == 0 and main.arg(1).string == "TAVOInstall"
    assert main.arg(2).string == " "
    assert main.ints()[3:8] == [style, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0]
    assert main.ints()[8:10] == [0, 0] and main.ints()[11] == 0

    w, h = screen_metrics(trace)
    assert (w, h) == SCREEN
    calls, visible = expected_placement(mode, splash, silent, w, h)
    assert window_calls(trace, main.retval) == calls

    ctx = run.report.first("context", label="start").context
    window = run.report.window("main")
    assert window.int("hwnd") == ctx["hwndMain"] == main.retval
    assert window.int("visible") == int(visible)
    actual_style = window.int("style")
    assert actual_style & style == style
    assert bool(actual_style & WS_POPUP) == (not framed)
    if calls and calls[0][0] == "SetWindowPos":
        x, y, cx, cy = calls[0][1][1:5]
        assert (window.int("left"), window.int("top")) == (x, y)
        assert (window.int("right") - x, window.int("bottom") - y) == (cx, cy)
    if calls == [("ShowWindow", [SW_SHOWMAXIMIZED])]:
        assert window.int("zoomed") == 1
    # The layout size ends as the main window's client size.
    assert (ctx["cxScreen"], ctx["cyScreen"]) == (window.int("client_width"),
                                                 window.int("client_height"))

    splash_made = len(created) > 1
    assert splash_made == splash
    assert (ctx["hwndSplash"] != 0) == splash
    if not splash:
        assert ctx["fSplashTimer"] == 0 and ctx["hpalSplash"] == 0
        assert "SetTimer" not in trace.names()


# (case, bitmap width, height, placement mode)
SPLASH_SIZES = [
    ("centred", 64, 33, 0),
    ("larger than the screen", SCREEN[0] + 279, SCREEN[1] + 159, 0),
    ("on mode 3's creation size", 100, 51, 3),
]


@pytest.mark.parametrize("case,width,height,mode", SPLASH_SIZES, ids=[s[0] for s in SPLASH_SIZES])
def test_splash_window(wine, tmp_path, case, width, height, mode):
    run = EngineRun(wine, tmp_path)
    setup = Setup(flags=mode, splash=dib(width, height, 24),
                  strings=("Arial", "Splash Title", "Some text."),
                  setup_data=run.script(*SCRIPT), engine=ENGINE)
    result = run.start(setup, trace=True)
    assert (result.exit_code, result.boxes) == (0, []), result
    trace = result.trace
    ctx = run.report.first("context", label="start").context

    made = trace.find("CreateWindowExA")[1]
    assert made.ints()[0] == 0 and made.arg(1).string == "TAVOInstall"
    assert made.arg(2).string == "Splash Title"
    assert made.ints()[3:8] == [WS_POPUP | WS_VISIBLE, CW_USEDEFAULT, 100, CW_USEDEFAULT, 100]
    splash = made.retval
    assert splash == ctx["hwndSplash"] != 0

    # Centred in the main window's client area, halves truncated toward zero.
    cx, cy = ctx["cxScreen"], ctx["cyScreen"]
    x, y = trunc_div(cx - width, 2), trunc_div(cy - height, 2)
    assert window_calls(trace, splash) == [("SetWindowPos", [0, x, y, width, height,
                                                             SWP_NOZORDER])]
    window = run.report.window("splash")
    assert (window.int("left"), window.int("top"), window.int("right"),
            window.int("bottom")) == (x, y, x + width, y + height)
    assert window.int("visible") == 1 and window.text("title") == "Splash Title"

    names = trace.names()
    assert "UpdateWindow" in names[names.index("SetWindowPos", names.index("CreateWindowExA") + 1):]
    timers = trace.find("SetTimer")
    assert [t.ints() for t in timers] == [[splash, IDT_WAIT, 3000, 0]]
    assert ctx["fSplashTimer"] == 1


SCREEN_CASES = [("centred", 120, 81), ("larger than the screen", SCREEN[0] + 279, SCREEN[1] + 159)]


@pytest.mark.parametrize("case,width,height", SCREEN_CASES, ids=[c[0] for c in SCREEN_CASES])
def test_splash_position_on_the_screen(wine, tmp_path, case, width, height):
    """The splash window where the trace says, seen on the screen: a bitmap of
    one colour, over a hidden main window (mode 2)."""
    colour = (0x20, 0xC0, 0x60)
    row = bytes([colour[2], colour[1], colour[0]]) * width
    pixels = (row + bytes((-len(row)) % 4)) * height
    run = EngineRun(wine, tmp_path)
    setup = Setup(flags=2, splash=dib(width, height, 24, pixels=pixels),
                  strings=("Arial", "", ""),
                  setup_data=run.script("windows", "note ready", "pump 4000"), engine=ENGINE)
    program = run.launch(setup)
    run.wait_for("note")
    # The engine pumps messages now: time for the first paint to reach the screen.
    time.sleep(0.5)
    shot = wine.screenshot()
    result = run.finish(program)
    assert result.exit_code == 0, result
    window = run.report.window("splash")
    left, top, right, bottom = (window.int(k) for k in ("left", "top", "right", "bottom"))
    assert (right - left, bottom - top) == (width, height)

    def on_screen(points):
        return [(x, y) for x, y in points if 0 <= x < SCREEN[0] and 0 <= y < SCREEN[1]]
    inside = on_screen([(max(left, 0), max(top, 0)), (min(right, SCREEN[0]) - 1, max(top, 0)),
                        (max(left, 0), min(bottom, SCREEN[1]) - 1),
                        (min(right, SCREEN[0]) - 1, min(bottom, SCREEN[1]) - 1)])
    outside = on_screen([(left - 1, top), (left, top - 1), (right, bottom - 1), (right - 1, bottom)])
    assert len(inside) == 4
    assert [shot.pixel(x, y) for x, y in inside] == [colour] * 4
    assert all(shot.pixel(x, y) != colour for x, y in outside)
    if width > SCREEN[0]:
        assert left < 0 and top < 0 and outside == []


def test_splash_timer_ends_the_first_period_after_3000_ms(wine, tmp_path):
    run = EngineRun(wine, tmp_path)
    setup = Setup(splash=dib(32, 32, 24), engine=ENGINE, setup_data=run.script(
        "context start", "pump 2200", "context early", "pump 1300", "context late"))
    result = run.start(setup)
    assert result.exit_code == 0, result
    flags = [run.report.first("context", label=label).context["fSplashTimer"]
             for label in ("start", "early", "late")]
    assert flags == [1, 1, 0]


def palette_entries(bitmap, count):
    """The entries the palette must hold: colour-table quads from byte 40,
    as red, green, blue, flags 0."""
    quads = [bitmap[40 + 4 * i:44 + 4 * i] for i in range(count)]
    return b"".join(bytes([q[2], q[1], q[0], 0]) for q in quads)


# (case, bitmap, palette entries or None)
PALETTES = [
    ("8 bits", dib(16, 16, 8), 256),
    # The palette reads 256 entries from the table on into the pixels.
    ("8 bits, 16 colours used", dib(64, 16, 8, clr_used=16, pixels=bytes(range(256)) * 4), 256),
    ("4 bits", dib(16, 16, 4), 16),
    ("1 bit", dib(32, 16, 1), 2),
    ("24 bits", dib(16, 16, 24), None),
]


@pytest.mark.parametrize("case,bitmap,entries", PALETTES, ids=[p[0] for p in PALETTES])
def test_splash_palette(wine, tmp_path, case, bitmap, entries):
    run = EngineRun(wine, tmp_path)
    setup = Setup(splash=bitmap, setup_data=run.script(*SCRIPT), engine=ENGINE)
    result = run.start(setup, trace=True)
    assert (result.exit_code, result.boxes) == (0, []), result
    palette = run.report.first("palette", label="splash")
    made = result.trace.find("CreatePalette")
    if entries is None:
        assert made == [] and palette.int("handle") == 0
        return
    assert len(made) == 1 and made[0].retval == palette.int("handle") != 0
    assert palette.int("entries") == entries
    assert palette.bytes("bytes") == palette_entries(bitmap, entries)
    # Deleted at shutdown.
    deleted = [c.ints() for c in result.trace.find("DeleteObject")]
    assert [palette.int("handle")] in deleted
