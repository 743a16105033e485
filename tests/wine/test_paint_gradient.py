"""The main window's gradient under Wine, on a 640 x 480 screen: the band
colours on screen for the colour settings at the edges of the arithmetic, the
96 PatBlt bands and their brushes in the call trace, palette-index brushes
when a splash palette exists, the display flags that suppress the gradient,
and the engine's DisplayGraphics drawing over it."""

import pytest

from display_support import (BANDS, PALETTEINDEX, PATCOPY, band_rgb, band_rows, colorref,
                             engine_run, marker, paints, run_with_screenshots, s32)
from engine_harness import engine_dll
from setup_archive import FLAG_NO_GRADIENT, FLAG_NO_SPLASH, Setup, dib

WIDTH, HEIGHT = 640, 480
ENGINE = engine_dll()
# Shown maximised with no splash, the main window's client area is the screen.
SHOW_GRADIENT = ["pump 300", "windows", "note gradient", "pump 3000", "windows"]


@pytest.fixture(scope="module")
def display_size():
    return (WIDTH, HEIGHT)


def gradient_setup(colors, flags=0, splash=None):
    return Setup(splash=splash if splash is not None else dib(16, 16, 24), engine=ENGINE,
                 flags=FLAG_NO_SPLASH | flags, colors=colors)


def main_hwnd(run):
    return run.report.window("main").int("hwnd")


def gradient_paints(run):
    """The main window's paints that painted bands."""
    trace = run.result.trace
    found = [p for p in paints(trace, main_hwnd(run)) if any(c.name == "PatBlt" for c in p)]
    assert found, "the main window was never painted with a gradient"
    return found


def bands_of(paint):
    """(brush colour, top, height, width) of each band of one paint, checking
    that every band creates, selects, uses, deselects and deletes its brush."""
    hdc = paint[0].retval
    calls = [c for c in paint if c.name in
             ("CreateSolidBrush", "SelectObject", "PatBlt", "DeleteObject")]
    assert len(calls) == 5 * BANDS, [c.name for c in calls]
    bands = []
    for i in range(BANDS):
        create, select, patblt, deselect, delete = calls[5 * i:5 * i + 5]
        assert [c.name for c in calls[5 * i:5 * i + 5]] == [
            "CreateSolidBrush", "SelectObject", "PatBlt", "SelectObject", "DeleteObject"]
        brush = create.retval
        assert select.ints() == [hdc, brush], "band %d" % i
        assert deselect.ints() == [hdc, select.retval], "band %d puts back the old brush" % i
        assert delete.ints() == [brush], "band %d" % i
        dc, x, top, width, height, rop = patblt.ints()
        assert (dc, x, rop) == (hdc, 0, PATCOPY), "band %d" % i
        bands.append((create.ints()[0], s32(top), s32(height), width))
    return bands


# Red 128 falling by 128, green 0 rising by 255, blue 200 rising by 100 and
# clamped at 255 from band 53 on; then a general case without clamping.
EDGE_COLORS = (128, 0, 200, -128, 255, 100)
GENERAL_COLORS = (10, 40, 90, 60, -30, 100)

# (colors, band, (r, g, b)) as worked out by hand; on a 480-row client area
# band i covers rows 5i to 5i + 4.
SCREEN_CASES = [
    (EDGE_COLORS, 0, (128, 0, 200)),
    (EDGE_COLORS, 1, (127, 2, 201)),    # -128 / 95 truncates to -1, 255 / 95 to 2
    (EDGE_COLORS, 2, (126, 5, 202)),
    (EDGE_COLORS, 52, (58, 139, 254)),
    (EDGE_COLORS, 53, (57, 142, 255)),  # blue clamped from here on
    (EDGE_COLORS, 94, (2, 252, 255)),
    (EDGE_COLORS, 95, (0, 255, 255)),
    (GENERAL_COLORS, 0, (10, 40, 90)),
    (GENERAL_COLORS, 37, (33, 29, 128)),
    (GENERAL_COLORS, 95, (70, 10, 190)),
]


@pytest.fixture(scope="module")
def colour_runs(wine, tmp_path_factory):
    """One run per colour setting: its run and its screenshot."""
    runs = {}
    for colors in (EDGE_COLORS, GENERAL_COLORS):
        run = engine_run(wine, tmp_path_factory.mktemp("colors"))
        setup = gradient_setup(colors)
        setup.setup_data = run.script(*SHOW_GRADIENT)
        shots = run_with_screenshots(run, setup, ["gradient"], trace=True)
        assert run.result.exit_code == 0, run.result
        runs[colors] = (run, shots["gradient"])
    return runs


def test_client_area_is_the_screen(colour_runs):
    for run, _ in colour_runs.values():
        main = run.report.window("main")
        assert (main.int("client_width"), main.int("client_height")) == (WIDTH, HEIGHT)


@pytest.mark.parametrize("colors,band,rgb", SCREEN_CASES,
                         ids=["%s-band%d" % ("edge" if c is EDGE_COLORS else "general", b)
                              for c, b, _ in SCREEN_CASES])
def test_band_colour_on_screen(colour_runs, colors, band, rgb):
    _, shot = colour_runs[colors]
    rows = [0, 4] if band == 0 else [5 * band, 5 * band + 4]
    for y in rows:
        for x in (0, WIDTH // 2, WIDTH - 1):
            assert shot.pixel(x, y) == rgb, "band %d at (%d, %d)" % (band, x, y)


@pytest.mark.parametrize("colors", [EDGE_COLORS, GENERAL_COLORS], ids=["edge", "general"])
def test_trace_has_96_bands_with_their_rows_and_brushes(colour_runs, colors):
    run, _ = colour_runs[colors]
    expected_rows = band_rows(HEIGHT)
    assert expected_rows[0] == (-1, 6) and expected_rows[1] == (5, 5)
    assert expected_rows[95] == (475, 5)
    for paint in gradient_paints(run):
        bands = bands_of(paint)
        assert [(top, height) for _, top, height, _ in bands] == expected_rows
        assert {width for _, _, _, width in bands} == {WIDTH}
        assert [brush for brush, _, _, _ in bands] == [
            colorref(band_rgb(colors, i)) for i in range(BANDS)]


def test_each_paint_measures_the_client_area_first_and_the_engine_draws_last(wine, tmp_path):
    """UpdateClientSize (GetClientRect of the main window) comes before the
    bands; DisplayGraphics gets the paint's window and device context, after
    the bands: what it fills stays on screen over the gradient."""
    run = engine_run(wine, tmp_path)
    setup = gradient_setup(GENERAL_COLORS)
    setup.setup_data = run.script("graphics-fill 600 0 640 40 0x00123456", "redraw main",
                                  *SHOW_GRADIENT)
    shot = run_with_screenshots(run, setup, ["gradient"], trace=True)["gradient"]
    main = main_hwnd(run)
    graphics = run.report.calls("DisplayGraphics")
    for paint in gradient_paints(run):
        names = [c.name for c in paint]
        first_band = names.index("CreateSolidBrush")
        client = [c for c in paint[:first_band] if c.name == "GetClientRect"]
        assert client and client[-1].ints()[0] == main
        hdc = paint[0].retval
        assert any(g.int("hwnd") == main and g.int("hdc") == hdc for g in graphics)
    assert {g.int("hwnd") for g in graphics} == {main}
    assert shot.pixel(620, 20) == (0x56, 0x34, 0x12)
    assert shot.pixel(580, 20) == band_rgb(GENERAL_COLORS, 4)


def test_flag_bit_12_paints_no_gradient_but_still_measures_and_calls_the_engine(wine, tmp_path):
    """Archive flag bit 12 makes bDisplayFlags 1: no bands, the screen keeps
    what was there. The engine then clears the display flags (the gradient
    comes back), sets bit 1 (gone again) and bit 2 alone (it stays). Every
    paint still measures the client area and calls DisplayGraphics."""
    run = engine_run(wine, tmp_path)
    colors = (13, 171, 97, 0, 0, 0)
    setup = gradient_setup(colors, flags=FLAG_NO_GRADIENT)
    setup.setup_data = run.script(
        "context start", "redraw main", "pump 300", "note plain", "pump 2000",
        "send main 0x403 1 0", "poke 68 1 0", "redraw main",
        "send main 0x403 2 0", "poke 68 1 2", "redraw main",
        "send main 0x403 3 0", "poke 68 1 4", "redraw main",
        "send main 0x403 4 0")
    shot = run_with_screenshots(run, setup, ["plain"], trace=True)["plain"]
    assert run.result.exit_code == 0
    start = run.report.first("context", label="start").context
    assert start["bDisplayFlags"] == 1
    trace = run.result.trace
    main = start["hwndMain"]
    marks = [marker(trace, n) for n in (1, 2, 3, 4)]
    calls = trace.system_calls
    cuts = [0] + [calls.index(m) for m in marks]
    sections = [calls[a:b] for a, b in zip(cuts, cuts[1:])]
    # Flag bit 12, display flags 0, bit 1, bit 2 alone.
    assert [sum(1 for c in s if c.name == "PatBlt") for s in sections] == [0, BANDS, 0, BANDS]
    for section in sections:
        assert any(c.name == "BeginPaint" and c.ints()[0] == main for c in section)
    for paint in paints(trace, main):
        assert any(c.name == "GetClientRect" and c.ints()[0] == main for c in paint)

    # The engine's report in the same four stretches, cut at its sends.
    graphics_per_section, count = [], 0
    for entry in run.report.entries:
        if entry.kind == "call" and entry["fn"] == "DisplayGraphics":
            assert entry.int("hwnd") == main
            count += 1
        elif entry.kind == "send" and entry.int("msg") == 0x403:
            graphics_per_section.append(count)
            count = 0
    assert len(graphics_per_section) == 4 and all(n >= 1 for n in graphics_per_section)
    for y in (0, 100, 300, 479):
        assert shot.pixel(10, y) != (13, 171, 97), "a band at row %d" % y


def test_bands_take_the_splash_palette_entries(wine, tmp_path):
    """With an 8-bit splash the bands are PALETTEINDEX(0) to (95), whatever
    the colour settings say, and show the splash palette's first 96 colours."""
    run = engine_run(wine, tmp_path)
    table = [((i * 5) & 255, 255 - i, (i * 11 + 7) & 255) for i in range(256)]
    splash = dib(64, 32, 8, colors=table)
    setup = Setup(splash=splash, engine=ENGINE, colors=EDGE_COLORS)
    # The main window stays hidden beside a splash: shown here without being
    # activated, so the splash stays on top of it.
    setup.setup_data = run.script("pump 300", "show main 4", "pump 300", "windows",
                                  "note palette", "pump 3000")
    shot = run_with_screenshots(run, setup, ["palette"], trace=True)["palette"]
    main = run.report.window("main")
    width, height = main.int("client_width"), main.int("client_height")
    with_palette = [p for p in gradient_paints(run) if any(c.name == "SelectPalette" for c in p)]
    # The first paint comes before the palette is built; the engine's show
    # brings one with it.
    assert with_palette
    for paint in with_palette:
        bands = bands_of(paint)
        assert [brush for brush, _, _, _ in bands] == [PALETTEINDEX + i for i in range(BANDS)]
        assert [(top, h) for _, top, h, _ in bands] == band_rows(height)
        assert {w for _, _, _, w in bands} == {width}
    # The client area starts inside the sizing frame.
    left = main.int("left") + (main.int("right") - main.int("left") - width) // 2
    top = main.int("top") + (main.int("bottom") - main.int("top") - height) // 2
    for i, (band_top, band_height) in enumerate(band_rows(height)):
        if band_height >= 2:
            assert shot.pixel(left + 2, top + band_top + 1) == table[i], "band %d" % i


def builder_splash(tmp_path, packed):
    """The splash as stub-builder stores it: built into a setup, then taken
    back out by the inspector."""
    import os
    import struct
    import subprocess
    tools = os.path.join(os.environ["HOST_BUILD_DIR"], "tools")
    colors = 1 << struct.unpack_from("<H", packed, 14)[0]
    bmp = tmp_path / "splash.bmp"
    bmp.write_bytes(b"BM" + struct.pack("<IHHI", 14 + len(packed), 0, 0, 14 + 40 + 4 * colors) + packed)
    (tmp_path / "setup.dat").write_bytes(b"data")
    from wineharness import find_stub_exe
    subprocess.run([os.path.join(tools, "stub-builder"), "-q", "-l", find_stub_exe(), "-e", find_stub_exe(),
                    "-s", str(tmp_path / "setup.dat"), "-b", str(bmp), "-o", str(tmp_path / "built.exe")],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(tools, "stub-inspector"), "-x", str(tmp_path / "parts"),
                    str(tmp_path / "built.exe")], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return (tmp_path / "parts" / "splash.bmp").read_bytes()[14:]


def test_a_palette_splash_from_the_builder_keeps_the_gradient_colours(wine, tmp_path):
    """The same 8-bit splash as above, through stub-builder: stored with 24
    bits per pixel, so the bands show the gradient's own colours."""
    run = engine_run(wine, tmp_path)
    table = [((i * 5) & 255, 255 - i, (i * 11 + 7) & 255) for i in range(256)]
    splash = builder_splash(tmp_path, dib(64, 32, 8, colors=table))
    assert splash[14] == 24
    setup = Setup(splash=splash, engine=ENGINE, colors=EDGE_COLORS)
    setup.setup_data = run.script("pump 300", "show main 4", "pump 300", "windows",
                                  "note gradient", "pump 3000")
    shot = run_with_screenshots(run, setup, ["gradient"])["gradient"]
    main = run.report.window("main")
    width, height = main.int("client_width"), main.int("client_height")
    left = main.int("left") + (main.int("right") - main.int("left") - width) // 2
    top = main.int("top") + (main.int("bottom") - main.int("top") - height) // 2
    for i, (band_top, band_height) in enumerate(band_rows(height)):
        if band_height >= 2:
            assert shot.pixel(left + 2, top + band_top + 1) == band_rgb(EDGE_COLORS, i), "band %d" % i
