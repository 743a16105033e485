"""The splash window under Wine: the bitmap drawn 1:1 at its top-left corner
(pixels located through biSize, biClrUsed and biBitCount), the title and the
text in the bold font from the strings block, the calls of a splash paint in
their order, and damaged bitmaps, which the launcher neither draws nor reads
beyond their block."""

import re
import struct

import pytest

from display_support import (SRCCOPY, engine_run, marker, paints, run_with_screenshots, s32)
from engine_harness import OFFSET, engine_dll
from setup_archive import Setup, dib

ENGINE = engine_dll()
WHITE = (255, 255, 255)
TITLE = "Setup"
TEXT = "Wrapped splash text that runs over more than one line of the lower half"
# The title's box, generously: nothing but the title is drawn there in the
# upper half of the bitmap.
TITLE_BOX = (8, 6, 110, 45)
# +text adds Wine's own trace of DrawText, which shows the rectangle the
# relay trace only has the address of.
DEBUG = "+relay,+text,fixme-all"
DRAW_TEXT_TRACE = re.compile(
    r'DrawTextExW L"(.*)", (-?\d+), \[\((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\)\] ([0-9a-f]{8})')


def colour_table(n):
    # No entry is white, so white pixels can only be text.
    return [(i, 255 - i // 2, (i * 7) & 255) for i in range(n)]


def indexed_pixels(width, height, n):
    stride = (width + 3) // 4 * 4
    return bytes((x + 3 * y) % n if x < width else 0
                 for y in range(height) for x in range(stride))


def rgb_pixels(width, height):
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height):
        row = b"".join(bytes(((x + y) & 255, (y * 5) & 255, (x * 3) & 255)) for x in range(width))
        rows.append(row + bytes(stride - len(row)))
    return b"".join(rows)


def pixel_colour(case, x, y):
    """The colour of pixel (x, y), y counted from the top, of a bottom-up bitmap."""
    row = case.height - 1 - y
    if case.bits == 8:
        return case.table[(x + 3 * row) % len(case.table)]
    return ((x * 3) & 255, (row * 5) & 255, (x + row) & 255)


class SplashCase:
    def __init__(self, name, width, height, bits, clr_used, point_size, charset):
        self.name, self.width, self.height, self.bits = name, width, height, bits
        self.point_size, self.charset = point_size, charset
        if bits == 8:
            self.table = colour_table(clr_used or 256)
            pixels = indexed_pixels(width, height, len(self.table))
            self.bitmap = dib(width, height, 8, pixels=pixels, colors=self.table,
                              clr_used=clr_used)
            self.table_entries = len(self.table)
        else:
            self.table = None
            self.bitmap = dib(width, height, bits, pixels=rgb_pixels(width, height))
            self.table_entries = 0


SPLASH_CASES = [
    # biClrUsed 236: the pixels start 40 + 944 bytes in, not 40 + 1024.
    SplashCase("8-bit-236-colours", 160, 120, 8, 236, 12, 0),
    # biClrUsed 0 means the full 256 entries; odd sizes pad the rows.
    SplashCase("8-bit-full-table", 163, 101, 8, 0, 17, 238),
    # No colour table: the pixels follow the header.
    SplashCase("24-bit", 161, 121, 24, 0, 9, 0),
]


@pytest.fixture(scope="module", params=SPLASH_CASES, ids=[c.name for c in SPLASH_CASES])
def splash_run(request, wine, tmp_path_factory):
    case = request.param
    run = engine_run(wine, tmp_path_factory.mktemp(case.name))
    setup = Setup(splash=case.bitmap, engine=ENGINE, point_size=case.point_size,
                  charset=case.charset, strings=("Arial", TITLE, TEXT))
    # A last paint just before the end keeps its DrawText trace among the
    # last lines of Wine's own log.
    setup.setup_data = run.script("pump 300", "windows", "context shown", "note splash",
                                  "pump 3000", "redraw splash", "pump 100")
    shots = run_with_screenshots(run, setup, ["splash"], trace=True, debug=DEBUG)
    assert run.result.exit_code == 0, run.result
    return case, run, shots["splash"]


def splash_origin(run):
    window = run.report.window("splash")
    assert window.int("exists") == 1
    return window.int("left"), window.int("top")


def test_bitmap_is_drawn_one_to_one_at_the_top_left(splash_run):
    case, run, shot = splash_run
    left, top = splash_origin(run)
    window = run.report.window("splash")
    assert (window.int("client_width"), window.int("client_height")) == (case.width, case.height)
    x0, y0, x1, y1 = TITLE_BOX
    checked = 0
    for y in range(case.height // 2):
        for x in range(case.width):
            if x0 <= x < x1 and y0 <= y < y1:
                continue
            assert shot.pixel(left + x, top + y) == pixel_colour(case, x, y), (x, y)
            checked += 1
    assert checked >= case.width * (case.height // 2) // 3


def white_pixels(case, run, shot):
    left, top = splash_origin(run)
    return [(x, y) for y in range(case.height) for x in range(case.width)
            if shot.pixel(left + x, top + y) == WHITE]


def test_title_and_text_are_white_inside_their_places(splash_run):
    case, run, shot = splash_run
    white = white_pixels(case, run, shot)
    x0, y0, x1, y1 = TITLE_BOX
    title = [(x, y) for x, y in white if y < case.height // 2]
    text = [(x, y) for x, y in white if y >= case.height // 2]
    assert len(title) > 20, "no title drawn"
    assert all(x0 <= x < x1 and y0 <= y < y1 for x, y in title), "title outside its box"
    assert len(text) > 20, "no text drawn"
    assert all(8 <= x < case.width - 8 for x, _ in text), "text outside its margins"
    # Word-wrapped: the text takes more than one line of the bold font.
    assert max(y for _, y in text) - min(y for _, y in text) > case.point_size * 96 // 72


def test_text_rectangle_is_the_lower_half_inside_the_margins(splash_run):
    case, run, _ = splash_run
    drawn = [DRAW_TEXT_TRACE.search(line) for line in run.result.wine_log]
    drawn = [m for m in drawn if m]
    assert drawn, "no DrawText in Wine's log:\n" + "\n".join(run.result.wine_log)
    text, _, left, top, right, bottom, flags = drawn[-1].groups()
    assert text == TEXT
    assert (int(left), int(top), int(right), int(bottom)) == (
        8, case.height // 2, case.width - 8, case.height)
    assert int(flags, 16) == 0x11


def test_splash_paint_calls_in_order(splash_run):
    case, run, _ = splash_run
    shown = run.report.first("context", label="shown").context
    splash = run.report.window("splash").int("hwnd")
    hpal = shown["hpalSplash"]
    assert (hpal != 0) == (case.bits == 8)
    found = [p for p in paints(run.result.trace, splash) if any(c.name == "StretchDIBits" for c in p)]
    assert len(found) >= 2
    for paint in found:
        hdc = paint[0].retval
        names = [c.name for c in paint]
        palette_in = ["SelectPalette", "RealizePalette"] if hpal else []
        palette_out = ["SelectPalette"] if hpal else []
        assert names == (["BeginPaint"] + palette_in + [
            "GetDeviceCaps", "MulDiv", "CreateFontA", "StretchDIBits", "SelectObject",
            "SetBkMode", "SetTextColor", "lstrlenA", "TextOutA", "DrawTextA", "SelectObject",
            "DeleteObject"] + palette_out + ["EndPaint"])
        calls = {}
        for c in paint:
            calls.setdefault(c.name, []).append(c)
        if hpal:
            select, restore = calls["SelectPalette"]
            assert select.ints() == [hdc, hpal, 0]
            assert calls["RealizePalette"][0].ints() == [hdc]
            assert restore.ints() == [hdc, select.retval, 1]

        caps = calls["GetDeviceCaps"][0]
        assert caps.ints() == [hdc, 90]                    # LOGPIXELSY
        muldiv = calls["MulDiv"][0]
        assert muldiv.ints() == [case.point_size, caps.retval, 72]
        font = calls["CreateFontA"][0]
        assert [s32(v) for v in font.ints()[:13]] == [
            -s32(muldiv.retval), 0, 0, 0, 700, 0, 0, 0, case.charset, 0, 0, 0, 0]
        assert font.args[13].string == "Arial"

        stretch = calls["StretchDIBits"][0]
        w, h = case.width, case.height
        args = stretch.ints()
        assert args[:9] == [hdc, 0, 0, w, h, 0, 0, w, h]
        assert args[10] == shown["pSplashDib"]
        assert args[9] - args[10] == 40 + 4 * case.table_entries
        assert args[11:] == [0, SRCCOPY]                   # DIB_RGB_COLORS

        select_font, restore_font = calls["SelectObject"]
        assert select_font.ints() == [hdc, font.retval]
        assert calls["SetBkMode"][0].ints() == [hdc, 1]    # TRANSPARENT
        assert calls["SetTextColor"][0].ints() == [hdc, 0xFFFFFF]
        title = calls["TextOutA"][0]
        assert title.ints()[:3] == [hdc, 8, 6] and title.ints()[4] == len(TITLE)
        assert title.args[3].string == TITLE
        draw = calls["DrawTextA"][0]
        assert draw.ints()[0] == hdc and s32(draw.ints()[2]) == -1 and draw.ints()[4] == 0x11
        assert draw.args[1].string.startswith(TEXT[:20])
        assert restore_font.ints() == [hdc, select_font.retval]
        assert calls["DeleteObject"][0].ints() == [font.retval]


def test_engine_draws_only_on_the_main_window(splash_run):
    _, run, _ = splash_run
    splash = run.report.window("splash").int("hwnd")
    assert all(c.int("hwnd") != splash for c in run.report.calls("DisplayGraphics"))


# --- bitmaps that cannot be drawn ---------------------------------------------------

def patched(bitmap, offset, fmt, value):
    b = bytearray(bitmap)
    struct.pack_into("<" + fmt, b, offset, value)
    return bytes(b)


GOOD_24 = dib(16, 16, 24)
GOOD_8 = dib(16, 16, 8)
DAMAGED = [
    ("missing: an empty stream", b""),
    ("shorter than its header", GOOD_24[:20]),
    ("colour table cut short", GOOD_8[:40 + 100]),
    ("pixels cut short", GOOD_24[:-1]),
    ("width 0", dib(0, 16, 24)),
    ("height 0", dib(16, 0, 24)),
    ("negative width", patched(GOOD_24, 4, "i", -16)),
    ("negative height", dib(16, -16, 24)),
    ("huge width", patched(GOOD_24, 4, "i", 0x7FFFFFFF)),
    ("huge height", patched(GOOD_24, 8, "i", 100000)),
    ("header size beyond the block", patched(GOOD_24, 0, "I", 0x10000)),
    ("colours used beyond the block", patched(GOOD_8, 32, "I", 0xFFFF)),
    # GDI takes biClrUsed whole and reads up to 256 entries: a count whose
    # low 16 bits look harmless would have it read past the block.
    ("colours used above 65535", patched(GOOD_8, 32, "I", 0x10010)),
    ("colours used above what 4 bits allow", patched(dib(16, 16, 4), 32, "I", 17)),
    ("a 12-byte core header", patched(GOOD_24, 0, "I", 12)),
    ("a 64-byte header", patched(GOOD_24, 0, "I", 64)),
    ("compressed", patched(GOOD_8, 16, "I", 1)),
]


@pytest.mark.parametrize("name,bitmap", DAMAGED, ids=[d[0] for d in DAMAGED])
def test_damaged_bitmap_gives_no_splash(wine, tmp_path, name, bitmap):
    """Chosen behaviour: a bitmap that does not lie whole inside its block is
    no splash at all: no splash window, no palette, nothing drawn from it;
    the main window and the engine carry on."""
    run = engine_run(wine, tmp_path)
    setup = Setup(splash=bitmap, engine=ENGINE)
    setup.setup_data = run.script("show main 5", "pump 300", "windows", "context c")
    run_with_screenshots(run, setup, trace=True)
    assert run.result.exit_code == 0, run.result
    assert run.report.all("end"), "the engine did not run to its end"
    assert run.report.window("splash").int("exists") == 0
    assert run.report.first("context", label="c").context["hwndSplash"] == 0
    trace = run.result.trace
    assert len(trace.find("CreateWindowExA")) == 1
    for fn in ("StretchDIBits", "CreatePalette", "CreateFontA", "SetTimer"):
        assert not trace.find(fn), fn
    assert any(c.name == "PatBlt" for c in trace.system_calls)


def test_bitmap_that_becomes_unusable_is_no_longer_drawn(wine, tmp_path):
    """The splash window is up; then the engine shrinks the bitmap's size
    below a header, and afterwards sets pSplashDib to null. Either way a
    paint selects, realises and puts back the palette and draws nothing."""
    run = engine_run(wine, tmp_path)
    bitmap = dib(64, 32, 8)
    setup = Setup(splash=bitmap, engine=ENGINE)
    setup.setup_data = run.script(
        "windows", "redraw splash", "send splash 0x403 1 0",
        "poke %d 4 39" % (OFFSET["dwSizes"] + 15 * 4), "redraw splash", "send splash 0x403 2 0",
        "poke %d 4 %d" % (OFFSET["dwSizes"] + 15 * 4, len(bitmap)),
        "poke %d 4 0" % OFFSET["pSplashDib"], "redraw splash", "send splash 0x403 3 0")
    run_with_screenshots(run, setup, trace=True)
    assert run.result.exit_code == 0, run.result
    trace = run.result.trace
    splash = run.report.window("splash").int("hwnd")
    marks = [marker(trace, n) for n in (1, 2, 3)]
    calls = trace.system_calls
    cuts = [0] + [calls.index(m) for m in marks]
    drawn, shrunk, null = (calls[a:b] for a, b in zip(cuts, cuts[1:]))
    assert any(c.name == "StretchDIBits" for c in drawn)
    for section in (shrunk, null):
        begin = [i for i, c in enumerate(section)
                 if c.name == "BeginPaint" and c.ints()[0] == splash]
        assert len(begin) == 1
        names = [c.name for c in section[begin[0]:] if c.name != "DefWindowProcA"]
        assert names[:5] == ["BeginPaint", "SelectPalette", "RealizePalette", "SelectPalette",
                             "EndPaint"]
