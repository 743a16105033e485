"""What the painting and window-procedure tests share: running a setup with
the test engine while taking screenshots at the engine's notes, cutting the
call trace into the paints of one window, and the gradient's expected rows
and colours, worked out here on their own from the rules of the gradient."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "engine"))

from engine_harness import EngineRun, Report  # noqa: E402
from wineharness import command_line  # noqa: E402

BANDS = 96
PATCOPY = 0x00F00021
SRCCOPY = 0x00CC0020
PALETTEINDEX = 0x01000000


def s32(value):
    """A 32-bit word from the trace as a signed number."""
    return value - (1 << 32) if value & 0x80000000 else value


def trunc_div(a, b):
    """Integer division truncated toward zero, as the launcher's C++ divides."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def band_rows(cy):
    """(top, height) of the 96 bands for a client height cy."""
    rows, top = [], -1
    for i in range(BANDS):
        bottom = trunc_div((i + 1) * cy, BANDS)
        rows.append((top, bottom - top))
        top = bottom
    return rows


def band_rgb(colors, i):
    """(r, g, b) of band i for the six colour settings of the archive header."""
    return tuple(max(0, min(255, colors[k] + trunc_div(colors[k + 3] * i, BANDS - 1)))
                 for k in range(3))


def colorref(rgb):
    r, g, b = rgb
    return r | g << 8 | b << 16


def run_with_screenshots(run, setup, notes=(), timeout=60, **run_kwargs):
    """Runs the setup like EngineRun.start, and takes a screenshot as soon as
    the engine has written each of the notes (`note NAME` in its script, which
    must pump messages for a while after it). Returns {note: Screenshot}."""
    run.write_exe(setup)
    if os.path.exists(run.report_path):
        os.remove(run.report_path)
    program = run.wine.start_program(command_line(run.exe_path), app=run.exe_path,
                                     timeout=timeout, **run_kwargs)
    shots = {}
    for note in notes:
        marker = ("note text=" + note.encode("latin-1").hex() + "\n").encode("latin-1")
        deadline = time.monotonic() + timeout
        while True:
            if os.path.exists(run.report_path):
                with open(run.report_path, "rb") as f:
                    if marker in f.read():
                        break
            if time.monotonic() > deadline:
                program.wait()
                raise TimeoutError("the engine never wrote the note %r" % note)
            time.sleep(0.05)
        shots[note] = run.wine.screenshot()
    run.result = program.wait()
    run.report = None
    if os.path.exists(run.report_path):
        with open(run.report_path, "rb") as f:
            run.report = Report(f.read().decode("latin-1"))
    return shots


def paints(trace, hwnd):
    """The system calls of each paint of the window, BeginPaint to EndPaint."""
    result, current = [], None
    for call in trace.system_calls:
        if call.name == "BeginPaint" and call.ints()[0] == hwnd:
            current = [call]
        elif current is not None:
            current.append(call)
            if call.name == "EndPaint" and call.ints()[0] == hwnd:
                result.append(current)
                current = None
    return result


def calls_between(trace, first, last):
    """The system calls after the call `first` and before the call `last`
    (Call objects of the same trace)."""
    calls = trace.system_calls
    return calls[calls.index(first) + 1:calls.index(last)]


def marker(trace, wparam):
    """The launcher's DefWindowProcA call for message 0x0403 with this
    wParam: the engine sends it to mark a point in the call trace."""
    hits = [c for c in trace.find("DefWindowProcA")
            if c.ints()[1] == 0x0403 and c.ints()[2] == wparam]
    assert len(hits) == 1, "marker %d seen %d times" % (wparam, len(hits))
    return hits[0]


def engine_run(wine, tmp_path, name="run"):
    return EngineRun(wine, tmp_path / name)
