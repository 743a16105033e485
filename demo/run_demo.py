#!/usr/bin/env python3
"""The demo: packs a setup around the freshly built STUB32.EXE, runs it under
Wine on a virtual display, saves a screenshot of what the user sees and says
what the launcher did.

    python3 demo/run_demo.py --build build --out build/demo

The setup carries a splash bitmap, a gradient, three strings and the test
engine, which shows the main window with its gradient, keeps the windows up
for a few seconds, extracts a file through the launcher's decompressor and
returns exit code 0.
"""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for sub in ("tests/wine", "tests/engine", "tests/fixtures"):
    sys.path.insert(0, os.path.join(ROOT, sub))

import wineharness  # noqa: E402
from engine_harness import EngineRun, engine_dll, hex8  # noqa: E402
from setup_archive import Setup  # noqa: E402


def splash_bitmap(width=320, height=120):
    """A 24-bit bottom-up DIB: a diagonal colour ramp."""
    from setup_archive import dib
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(((x * 255) // width, (y * 255) // height, 160))
        rows.append(bytes(row) + bytes(stride - width * 3))
    return dib(width, height, 24, pixels=b"".join(rows))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build folder holding win32/ (default: build)")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "demo"),
                        help="where the setup, the screenshot and the files go")
    parser.add_argument("--seconds", type=float, default=4.0,
                        help="how long the engine keeps the windows up")
    args = parser.parse_args()

    win32 = os.path.join(os.path.abspath(args.build), "win32")
    os.environ["WIN32_BUILD_DIR"] = win32
    stub = wineharness.find_stub_exe(win32)
    os.makedirs(args.out, exist_ok=True)
    print("launcher: %s (%d bytes)" % (stub, os.path.getsize(stub)))

    payload = ("Installed by the demo setup.\r\n" * 200).encode("latin-1")
    with wineharness.Display(800, 600) as display, wineharness.WineSession(display) as wine:
        run = EngineRun(wine, args.out)
        out_linux, out_wine = run.path("installed.txt")
        setup = Setup(splash=splash_bitmap(), engine=engine_dll(build_dir=win32),
                      colors=(0, 0, 160, 0, 0, -140), point_size=14,
                      strings=("Arial", "Demo Setup", "Installing the demo product..."),
                      extra_records=[payload])
        # The launcher leaves the main window hidden while a splash is up: the
        # engine shows it, as a real engine does when its work starts, and
        # shows the splash again above it.
        run.script_with_records(setup, lambda extras: [
            "show main 3",
            "show splash 0",
            "show splash 5",
            "note shown",
            "pump %d" % int(args.seconds * 1000),
            "extract-file %s %s %s" % (hex8(extras[0][0]), hex8(extras[0][1]), out_wine),
            "return 0"])
        run.write_exe(setup)
        print("setup:    %s (%d bytes)" % (run.exe_path, os.path.getsize(run.exe_path)))
        program = run.launch(timeout=60)
        time.sleep(min(2.5, args.seconds / 2))
        shot = os.path.join(args.out, "screenshot.png")
        wine.screenshot().save_png(shot)
        result = run.finish(program)

    print("exit code: %d" % result.exit_code)
    print("message boxes: %s" % (result.boxes or "none"))
    ok = result.exit_code == 0 and os.path.exists(out_linux) and \
        open(out_linux, "rb").read() == payload
    print("extracted: %s (%s)" % (out_linux, "identical" if ok else "MISSING OR DIFFERENT"))
    print("screenshot: %s" % shot)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
