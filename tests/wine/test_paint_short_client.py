"""The gradient of a client area only 50 rows high (a 640 x 50 screen): 96
bands still, 45 of them empty, each starting where the previous one ended."""

import pytest

from display_support import BANDS, band_rows, engine_run, paints, run_with_screenshots, s32
from engine_harness import engine_dll
from setup_archive import FLAG_NO_SPLASH, Setup, dib

HEIGHT = 50


@pytest.fixture(scope="module")
def display_size():
    return (640, HEIGHT)


def test_fifty_rows_give_45_empty_bands(wine, tmp_path):
    run = engine_run(wine, tmp_path)
    setup = Setup(splash=dib(8, 8, 24), engine=engine_dll(), flags=FLAG_NO_SPLASH,
                  colors=(0, 0, 0, 255, 255, 255))
    setup.setup_data = run.script("redraw main", "windows")
    run_with_screenshots(run, setup, trace=True)
    assert run.result.exit_code == 0
    main = run.report.window("main")
    assert main.int("client_height") == HEIGHT
    found = 0
    for paint in paints(run.result.trace, main.int("hwnd")):
        patblts = [c for c in paint if c.name == "PatBlt"]
        if not patblts:
            continue
        found += 1
        rows = [(s32(c.ints()[2]), s32(c.ints()[4])) for c in patblts]
        assert len(rows) == BANDS
        assert rows == band_rows(HEIGHT)
        assert sum(1 for _, height in rows if height == 0) == 45
        assert rows[0] == (-1, 1) and rows[-1] == (49, 1)
    assert found >= 1
