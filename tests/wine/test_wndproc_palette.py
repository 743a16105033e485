"""Palette realisation on an 8-bit (palette) display, where realising the
splash palette the first time changes entries: the window is repainted, the
old palette is put back and realised, and the count of the first realisation
is the message's result."""

import pytest

from wineharness import Display, WineSession

from display_support import engine_run, run_with_screenshots
from engine_harness import engine_dll
from setup_archive import Setup, dib

PALETTE_MESSAGES = ("WM_QUERYNEWPALETTE", "WM_PALETTECHANGED")


@pytest.fixture(scope="module")
def wine():
    with Display(800, 600, 8) as display, WineSession(display) as session:
        yield session


def realisations(trace):
    """Each realisation in the trace: (callback, its calls on its own device
    context and window, in order). The realisation's GetDC is the first call
    the procedure makes for a palette message."""
    found = []
    calls = trace.calls
    for i, get_dc in enumerate(calls):
        if get_dc.kind != "call" or get_dc.name != "GetDC" or i == 0:
            continue
        callback = calls[i - 1]
        if callback.kind != "callback" or callback.named_args().get("msg") not in PALETTE_MESSAGES:
            continue
        hwnd, hdc = get_dc.ints()[0], get_dc.retval
        own = []
        for c in calls[i + 1:]:
            if c.kind != "call":
                continue
            if c.name == "InvalidateRect" and c.ints()[0] == hwnd:
                own.append(c)
            elif c.name == "ReleaseDC" and c.ints() == [hwnd, hdc]:
                own.append(c)
                break
            elif c.args and c.ints()[0] == hdc:
                own.append(c)
        found.append((callback, hwnd, hdc, own))
    return found


def test_first_realisation_repaints_and_is_the_result(wine, tmp_path):
    run = engine_run(wine, tmp_path)
    setup = Setup(splash=dib(64, 32, 8), engine=engine_dll())
    setup.setup_data = run.script("windows", "context start", "show main 4", "pump 500",
                                  "send main 0x30f 0 0")
    run_with_screenshots(run, setup, trace=True)
    assert run.result.exit_code == 0, run.result
    hpal = run.report.first("context", label="start").context["hpalSplash"]
    found = realisations(run.result.trace)
    assert found, "no palette message was realised"
    changed = 0
    for callback, hwnd, hdc, own in found:
        names = [c.name for c in own]
        select, realize = own[0], own[1]
        n = realize.retval
        assert select.ints() == [hdc, hpal, 0]
        assert realize.ints() == [hdc]
        expected = ["SelectPalette", "RealizePalette"] + (["InvalidateRect"] if n else []) + [
            "SelectPalette", "RealizePalette", "ReleaseDC"]
        assert names == expected, names
        if n:
            changed += 1
            assert own[2].ints() == [hwnd, 0, 1]
        assert own[-3].ints() == [hdc, select.retval, 1]
        assert callback.retval == n
    assert changed >= 1, "no realisation changed a palette entry on the 8-bit display"
