#!/usr/bin/env python3
"""The demo: packs a sample product folder into a setup executable with the
setup builder (the freshly built STUB32.EXE and the reference engine), runs
the setup under Wine on a virtual display through the whole cycle: the
folder dialog, the installation, the Programs and Features entry, the start
menu shortcut, and the uninstaller. It saves screenshots of what the user
sees, and lists and checks the installed files.

    python3 demo/run_demo.py --build build --out build/demo
"""

import argparse
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))

import wineharness  # noqa: E402

PRODUCT = "Demo Product"
INSTALL_FOLDER = "C:\\Demo Product"
PRODUCT_ID = "DemoProduct"
SHORTCUT = "Demo Product Readme"
ENTRY_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT_ID
WM_COMMAND, ID_INSTALL = 0x111, 1
WINE_DLLS = "/usr/lib/i386-linux-gnu/wine/i386-windows"


def write_splash(path, width=320, height=120):
    """A 24-bit .bmp file: a diagonal colour ramp."""
    stride = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes((150, (y * 255) // height, (x * 255) // width))
        pixels += bytes(stride - width * 3)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(head + info + pixels)


def make_product(folder):
    """A small product: texts, an empty file, names with spaces, and a few
    megabytes of real Windows libraries."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(os.path.join(folder, "docs", "user guide"))
    os.makedirs(os.path.join(folder, "bin"))
    with open(os.path.join(folder, "readme.txt"), "w", newline="\r\n") as f:
        f.write("%s\n\nInstalled by a setup made with stub-builder.\n" % PRODUCT)
    with open(os.path.join(folder, "docs", "user guide", "getting started.txt"), "w",
              newline="\r\n") as f:
        f.write("".join("Step %d: read the previous step again.\n" % i for i in range(1, 400)))
    open(os.path.join(folder, "empty.dat"), "wb").close()
    for name in ("comctl32.dll", "shell32.dll", "user32.dll", "gdi32.dll"):
        source = os.path.join(WINE_DLLS, name)
        if os.path.isfile(source):
            shutil.copyfile(source, os.path.join(folder, "bin", name))


def build_setup(builder, stub, product, splash, output):
    command = [builder, "--launcher", stub, "--splash", splash, "--pack-folder", product,
               "--product", PRODUCT, "--install-folder", INSTALL_FOLDER,
               "--title", "Demo Setup", "--text", "Installing the demo product...",
               "--font-size", "14", "--colors", "0", "0", "160", "0", "0", "-140",
               "--company", "Demo Company", "--description", "Demo Product Setup",
               "--version-string", "1.0", "--product-id", PRODUCT_ID, "--publisher", "Demo Company",
               "--product-version", "1.0", "--shortcut", SHORTCUT + "=readme.txt", "--output", output]
    subprocess.run(command, check=True)


def installed_files(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            found.append((os.path.relpath(path, folder), os.path.getsize(path)))
    return found


def press_install(wine):
    """Install in the folder dialog, as the user's click."""
    exe = wineharness.helper_exe("postmsg.exe")
    tail = b"/class:TAVOFolder /msg:%d /wparam:%d /timeout:60000" % (WM_COMMAND, ID_INSTALL)
    return wine.start_program(wineharness.command_line(exe, tail), app=exe, timeout=90).wait()


def wait_for_windows(program, class_name, count=1, timeout=60):
    """Waits until the program has shown `count` top-level windows of a class
    (the runner's report names each new one)."""
    wanted = class_name.encode("latin-1").hex()
    deadline = time.monotonic() + wineharness.scaled(timeout)
    while time.monotonic() < deadline and program.running():
        lines = program.report_lines()
        if sum(1 for l in lines if l.startswith("window ") and l.split(" ")[2] == wanted) >= count:
            return True
        time.sleep(0.1)
    return False


def settled_screenshot(wine, timeout=20):
    """The screen once two screenshots in a row agree: a window can reach the
    screen a little after it was painted, most of all in the emulated machine."""
    deadline = time.monotonic() + wineharness.scaled(timeout)
    shot = wine.screenshot()
    while time.monotonic() < deadline:
        time.sleep(0.2)
        again = wine.screenshot()
        if again.rgb == shot.rgb:
            break
        shot = again
    return shot


def run_setup(wine, setup, out, seconds_between_shots=0.25):
    """Runs the setup under Wine and saves four screens: the splash over the
    gradient with the folder dialog, the dialog once the splash is gone, one
    from the middle of the run, and the final message once its box is up.
    Returns the run's result and the installation folder's
    Linux path."""
    target = wineharness.unix_path(INSTALL_FOLDER)
    if os.path.exists(target):
        shutil.rmtree(target)
    program = wine.start_program(wineharness.command_line(setup), app=setup,
                                 timeout=120, box_delay=wineharness.scaled(3))
    # The main window and the splash are both of the launcher's class; the
    # splash stays only a moment, so its screen is taken at once.
    wait_for_windows(program, "TAVOInstall", count=2)
    wine.screenshot().save_png(os.path.join(out, "splash.png"))
    wait_for_windows(program, "TAVOFolder")
    settled_screenshot(wine).save_png(os.path.join(out, "folder-dialog.png"))
    press_install(wine)
    shots, finished = [], None
    while program.running():
        if finished is None and any(l.startswith("boxshown ") for l in program.report_lines()):
            # The final message, up for the box delay.
            finished = settled_screenshot(wine)
        elif finished is None:
            shots.append(wine.screenshot())
        time.sleep(seconds_between_shots)
    result = program.wait()
    if shots:
        shots[len(shots) // 2].save_png(os.path.join(out, "installing.png"))
    if finished is not None:
        finished.save_png(os.path.join(out, "finished.png"))
    return result, target


def show_entry_and_shortcut(wine):
    """Prints the Programs and Features entry and the shortcut's file."""
    query = subprocess.run(["wine", "reg", "query", ENTRY_KEY], env=wine.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    print("Programs and Features entry %s:" % ENTRY_KEY)
    print(query.stdout.decode("utf-8", "replace").rstrip() or "  (missing)")
    drive = os.path.join(wine.prefix, "drive_c")
    links = [os.path.join(root, name) for root, _, files in os.walk(drive)
             for name in files if name == SHORTCUT + ".lnk"]
    print("start menu shortcut: %s" % (", ".join(links) or "(missing)"))
    return query.returncode == 0, len(links)


def run_uninstaller(wine, target, out):
    """Runs uninstall.exe as a user would, saves its confirmation question
    and returns its result and whether the product is gone."""
    uninstaller = os.path.join(target, "uninstall.exe")
    program = wine.start_program(wineharness.command_line(uninstaller), app=uninstaller,
                                 timeout=120, box_delay=wineharness.scaled(3))
    program.wait_for_report("boxshown", timeout=60)
    settled_screenshot(wine).save_png(os.path.join(out, "uninstall-confirm.png"))
    result = program.wait()
    deadline = time.monotonic() + wineharness.scaled(20)
    while os.path.exists(target) and time.monotonic() < deadline:
        time.sleep(0.2)
    return result, not os.path.exists(target)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build folder holding win32/ and release/ (default: build)")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "demo"),
                        help="where the product, the setup and the screenshots go")
    args = parser.parse_args()

    reason = wineharness.i386_machine.why_wine_cannot_run()
    if reason:
        sys.exit(f"run_demo: Wine cannot run here: {reason}. Run the demo through "
                 "tests/support/run32 (./build.sh demo does), which runs it in an emulated machine.")
    if wineharness.in_guest() and not os.environ.get("WINE_TEST_PREFIX"):
        # The prefix the tests keep a copy of; in the emulated machine each
        # run works on its own copy in memory, so the kept one stays as made.
        os.environ["WINE_TEST_PREFIX"] = os.path.join(
            os.path.abspath(args.build), "host", "tests", "wine", "wineprefix")

    build = os.path.abspath(args.build)
    os.environ["WIN32_BUILD_DIR"] = os.path.join(build, "win32")
    stub = wineharness.find_stub_exe()
    builder = os.path.join(build, "release", "tools", "stub-builder")
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    product = os.path.join(out, "product")
    splash = os.path.join(out, "splash.bmp")
    setup = os.path.join(out, "setup.exe")

    print("launcher: %s (%d bytes)" % (stub, os.path.getsize(stub)))
    make_product(product)
    write_splash(splash)
    build_setup(builder, stub, product, splash, setup)
    print("setup:    %s (%d bytes)" % (setup, os.path.getsize(setup)))
    # Every file's record checked by the inspector before the setup runs.
    inspector = os.path.join(build, "release", "tools", "stub-inspector")
    subprocess.run([inspector, setup], check=True, stdout=subprocess.DEVNULL)
    print("inspector: every record intact")

    with wineharness.Display(800, 600) as display, wineharness.WineSession(display) as wine:
        result, target = run_setup(wine, setup, out)
        print("exit code: %d" % result.exit_code)
        for box in result.boxes:
            print("message box: %r" % (box,))
        print("installed in %s (%s):" % (INSTALL_FOLDER, target))
        expected = installed_files(product)
        got = installed_files(target) if os.path.isdir(target) else []
        for name, size in got:
            print("  %10d  %s" % (size, name))
        got = [(name, size) for name, size in got if name != "uninstall.exe"]
        entry, links = show_entry_and_shortcut(wine)
        visible = entry and links == 1
        same = got == expected and all(
            filecmp.cmp(os.path.join(product, name), os.path.join(target, name), shallow=False)
            for name, _ in expected)
        removal, gone = run_uninstaller(wine, target, out)
        print("uninstaller exit code: %d" % removal.exit_code)
        for box in removal.boxes:
            print("message box: %r" % (box,))
        entry, links = show_entry_and_shortcut(wine)
        entry_gone = not entry and links == 0
    print("installed files: %s" % ("identical to the product folder" if same
                                   else "DIFFERENT FROM THE PRODUCT FOLDER"))
    print("uninstalled: %s" % ("folder, entry and shortcut removed" if gone and entry_gone
                               else "SOMETHING IS LEFT"))
    print("screenshots: %s" % ", ".join(os.path.join(out, name) for name in SCREENSHOTS))
    return 0 if result.exit_code == 0 and same and visible and gone and entry_gone else 1


SCREENSHOTS = ("splash.png", "folder-dialog.png", "installing.png", "finished.png",
               "uninstall-confirm.png")


if __name__ == "__main__":
    sys.exit(main())
