"""The window procedure under Wine, driven by messages the test engine sends
to the launcher's windows: each message's effect in the context, the calls
the procedure makes (between markers: message 0x0403 with a numbered wParam,
which the procedure hands to DefWindowProcA) and its results."""

import pytest

from display_support import calls_between, engine_run, marker, run_with_screenshots
from engine_harness import OFFSET, engine_dll
from setup_archive import Setup, dib

ENGINE = engine_dll()
IDT_WAIT = 8297
WM_CLOSE = 0x0010
WM_ALT_CLOSE = 0x0806
FAKE_ENGINE_PALETTE = 0x00ABCDE0


def mark(n):
    return "send main 0x403 %d 0" % n


def poke(field, value, width=4):
    return "poke %d %d %d" % (OFFSET[field], width, value)


def start(wine, tmp_path, *lines):
    run = engine_run(wine, tmp_path)
    setup = Setup(splash=dib(64, 32, 8), engine=ENGINE)
    setup.setup_data = run.script("windows", "context start", *lines)
    run_with_screenshots(run, setup, trace=True)
    assert run.result.exit_code == 0, run.result
    return run


def sends(run):
    """The engine's send lines, in order: (hwnd, msg, result)."""
    return [(e.int("hwnd"), e.int("msg"), e.int("result")) for e in run.report.all("send")]


def context(run, label):
    return run.report.first("context", label=label).context


def counts(run):
    return [e.int("update0") for e in run.report.all("counts")]


def section(run, first, last):
    trace = run.result.trace
    return calls_between(trace, marker(trace, first), marker(trace, last))


def default_proc_calls(calls, msg=None):
    return [c.ints() for c in calls if c.name == "DefWindowProcA"
            and (msg is None or c.ints()[1] == msg) and c.ints()[1] != 0x0403]


# --- the messages of the table ----------------------------------------------------

MESSAGE_SCRIPT = [
    mark(1), "send main 0x112 0xF060 0", "windows", "context abort", mark(2),
    "send main 0x14 0 0", mark(3),
    "send main 0x5 0 0", mark(4),
    # Timers on the main window: IDT_WAIT, then another identifier.
    poke("fTimerWait", 1), "counts", "settimer main %d 20" % IDT_WAIT, "pump 300",
    "killtimer main %d" % IDT_WAIT, "context wait", "counts",
    poke("fTimerWait", 1), "settimer main 77 20", "pump 300", "killtimer main 77",
    "context other", "counts",
    # Timers on the splash window, its own first (stopped, so it cannot tick
    # unseen), then IDT_WAIT and another identifier of the engine's.
    "killtimer splash %d" % IDT_WAIT,
    poke("fSplashTimer", 1), "settimer splash %d 20" % IDT_WAIT, "pump 300",
    "killtimer splash %d" % IDT_WAIT, "context splash-wait", "counts",
    poke("fSplashTimer", 1), "settimer splash 99 20", "pump 300", "killtimer splash 99",
    "context splash-other", "counts", mark(5),
    # The two messages for HandleFtp, to either window.
    "send main 0x401 0x1234 0x5678", "send splash 0x402 0xffffffff 0x80000000", mark(6),
    # Messages around and inside the private range go to DefWindowProcA.
    "send main 0x400 1 2", "send main 0x403 0x11 0x22", "send splash 0x4c7 3 4",
    "send main 0x4c9 5 6", "send main 0x806 7 8", mark(7),
    # Close requests: without the key, with WM_ALT_CLOSE, with WM_CLOSE.
    "send main 0x4c8 splash 524", "windows", mark(8),
    poke("bDisplayFlags", 4, 1), "send main 0x4c8 splash 525", "windows", mark(9),
    poke("bDisplayFlags", 0, 1), "send main 0x4c8 splash 525", "windows", "pump 200", mark(10),
    # SC_CLOSE + 1 is another command: DefWindowProcA closes the window.
    poke("fAbort", 0), "send main 0x112 0xF061 0", "windows", "context closed", "pump 200",
]


@pytest.fixture(scope="module")
def messages(wine, tmp_path_factory):
    return start(wine, tmp_path_factory.mktemp("messages"), *MESSAGE_SCRIPT)


def test_close_command_sets_abort_and_keeps_the_window(messages):
    assert context(messages, "start")["fAbort"] == 0
    assert context(messages, "abort")["fAbort"] == 1
    main = messages.report.all("window", which="main")
    assert main[1].int("exists") == 1
    assert default_proc_calls(section(messages, 1, 2), 0x112) == []


def test_other_system_command_goes_to_the_default_procedure(messages):
    closed = context(messages, "closed")
    assert closed["fAbort"] == 0
    main = messages.report.all("window", which="main")[-1]
    assert main.int("exists") == 0
    hwnd = context(messages, "start")["hwndMain"]
    calls = [c.ints() for c in messages.result.trace.find("DefWindowProcA")]
    assert [hwnd, 0x112, 0xF061, 0] in calls
    # Both destroyed windows posted a quit message.
    assert [e.int("quit") for e in messages.report.all("pump")][-2:] == [1, 1]


def test_erase_background_returns_1_and_size_invalidates(messages):
    hwnd = context(messages, "start")["hwndMain"]
    assert (hwnd, 0x14, 1) in sends(messages)
    assert (hwnd, 0x5, 0) in sends(messages)
    assert [c.name for c in section(messages, 2, 3)] == []
    assert [(c.name, c.ints()) for c in section(messages, 3, 4)] == [
        ("InvalidateRect", [hwnd, 0, 1])]


def test_timers(messages):
    wait, other = context(messages, "wait"), context(messages, "other")
    splash_wait, splash_other = context(messages, "splash-wait"), context(messages, "splash-other")
    before, after_wait, after_other, after_splash_wait, after_splash_other = counts(messages)
    # IDT_WAIT on the main window clears fTimerWait and calls nobody.
    assert wait["fTimerWait"] == 0 and after_wait == before
    # Any other timer of the main window calls UpdateScreen(0) and leaves the flag.
    assert other["fTimerWait"] == 1 and after_other > after_wait
    assert {e.int("value") for e in messages.report.calls("UpdateScreen")} == {0}
    # Any timer of the splash window clears fSplashTimer only.
    for ctx in (splash_wait, splash_other):
        assert ctx["fSplashTimer"] == 0 and ctx["fTimerWait"] == 1
    assert after_splash_wait == after_splash_other == after_other
    # No timer is killed by the launcher.
    assert not messages.result.trace.find("KillTimer")


def test_handle_ftp_gets_both_messages_with_their_arguments(messages):
    ftp = [(e.int("msg"), e.int("wparam"), e.int("lparam"))
           for e in messages.report.calls("HandleFtp")]
    assert ftp == [(0x401, 0x1234, 0x5678), (0x402, 0xFFFFFFFF, 0x80000000)]
    start_ctx = context(messages, "start")
    assert (start_ctx["hwndMain"], 0x401, 0) in sends(messages)
    assert (start_ctx["hwndSplash"], 0x402, 0) in sends(messages)
    assert default_proc_calls(section(messages, 5, 6)) == []


def test_other_messages_go_to_the_default_procedure(messages):
    ctx = context(messages, "start")
    main, splash = ctx["hwndMain"], ctx["hwndSplash"]
    assert default_proc_calls(section(messages, 6, 7)) == [
        [main, 0x400, 1, 2], [splash, 0x4C7, 3, 4], [main, 0x4C9, 5, 6], [main, 0x806, 7, 8]]
    assert [main, 0x403, 0x11, 0x22] in [
        c.ints() for c in messages.result.trace.find("DefWindowProcA")]


def test_close_request_without_the_key_does_nothing(messages):
    # The engine's window query in the section passes WM_GETTEXT on.
    calls = [c for c in section(messages, 7, 8)
             if c.name != "DefWindowProcA" or c.ints()[1] == 0x4C8]
    assert calls == []
    assert messages.report.all("window", which="splash")[2].int("exists") == 1


def test_close_request_sends_alt_close_with_display_flag_bit_2(messages):
    splash = context(messages, "start")["hwndSplash"]
    calls = [(c.name, c.ints()) for c in section(messages, 8, 9) if c.name != "DefWindowProcA"]
    assert calls == [("SendMessageA", [splash, WM_ALT_CLOSE, 0, 0])]
    assert messages.report.all("window", which="splash")[3].int("exists") == 1


def test_close_request_with_the_key_closes_the_window_named(messages):
    splash = context(messages, "start")["hwndSplash"]
    calls = [(c.name, c.ints()) for c in section(messages, 9, 10)]
    assert calls[0] == ("SendMessageA", [splash, WM_CLOSE, 0, 0])
    assert ("PostQuitMessage", [0]) in calls
    assert messages.report.all("window", which="splash")[4].int("exists") == 0
    assert messages.report.all("window", which="main")[4].int("exists") == 1
    close_results = [r for _, msg, r in sends(messages) if msg == 0x4C8]
    assert close_results == [0, 0, 0]


# --- palette messages (24 bits per pixel: realising changes no entry) -----------

PALETTE_SCRIPT = [
    mark(1), "send main 0x30f 0 0", mark(2),
    "send main 0x311 main 0", mark(3),
    "send main 0x311 splash 0", mark(4),
    poke("hpalEngine", FAKE_ENGINE_PALETTE), "send splash 0x30f 0 0", mark(5),
    poke("hpalEngine", 0), poke("hpalSplash", 0), "send main 0x30f 0 0",
    "send main 0x311 splash 0", mark(6),
]


@pytest.fixture(scope="module")
def palettes(wine, tmp_path_factory):
    return start(wine, tmp_path_factory.mktemp("palettes"), *PALETTE_SCRIPT)


def realisation(calls, hwnd, hpal):
    """Checks one realisation's calls in order; returns the first count."""
    names = [c.name for c in calls]
    assert names == ["GetDC", "SelectPalette", "RealizePalette", "SelectPalette",
                     "RealizePalette", "ReleaseDC"], names
    get_dc, select, realize, restore, realize_again, release = calls
    hdc = get_dc.retval
    assert get_dc.ints() == [hwnd]
    assert select.ints() == [hdc, hpal, 0]
    assert realize.ints() == [hdc]
    assert restore.ints() == [hdc, select.retval, 1]
    assert realize_again.ints() == [hdc]
    assert release.ints() == [hwnd, hdc]
    return realize.retval


def test_query_new_palette_realises_the_splash_palette(palettes):
    ctx = context(palettes, "start")
    n = realisation(section(palettes, 1, 2), ctx["hwndMain"], ctx["hpalSplash"])
    assert n == 0
    assert (ctx["hwndMain"], 0x30F, n) in sends(palettes)


def test_palette_changed_by_this_window_does_nothing(palettes):
    assert section(palettes, 2, 3) == []
    assert (context(palettes, "start")["hwndMain"], 0x311, 0) in sends(palettes)


def test_palette_changed_by_another_window_realises(palettes):
    ctx = context(palettes, "start")
    assert realisation(section(palettes, 3, 4), ctx["hwndMain"], ctx["hpalSplash"]) == 0


def test_engine_palette_is_preferred(palettes):
    ctx = context(palettes, "start")
    realisation(section(palettes, 4, 5), ctx["hwndSplash"], FAKE_ENGINE_PALETTE)


def test_no_palette_no_realisation(palettes):
    assert section(palettes, 5, 6) == []
    assert [r for _, msg, r in sends(palettes) if msg in (0x30F, 0x311)][-2:] == [0, 0]


# --- engine entry points that are null ----------------------------------------

def test_null_engine_entry_points_are_skipped(wine, tmp_path):
    run = start(wine, tmp_path,
                "show main 4", "pump 200",
                poke("pfnHandleFtp", 0), poke("pfnUpdateScreen", 0),
                poke("pfnDisplayGraphics", 0), "counts",
                "send main 0x401 1 2", "settimer main 55 20", "pump 300", "killtimer main 55",
                mark(1), "redraw main", mark(2), "counts")
    before, after = run.report.all("counts")
    for key in ("update0", "graphics", "ftp"):
        assert after.int(key) == before.int(key), key
    main = context(run, "start")["hwndMain"]
    assert (main, 0x401, 0) in sends(run)
    painted = section(run, 1, 2)
    assert painted[0].name == "BeginPaint" and painted[0].ints()[0] == main
    assert painted[-1].name == "EndPaint"
