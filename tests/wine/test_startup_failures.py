"""Every way the launcher fails to start ends with exit code 1, which no
deployment tool takes for success. Without /S the error box says what went
wrong, and the system's text after the detail names the real fault; with /S
no box appears at all, since nobody would click it away.

Each case builds its setup in its own folder and returns the command-line
tail that makes it fail, the box's detail and the error code whose system
text must follow it (None: no system text)."""

import os
import re
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import EngineRun, engine_dll, stub_bytes  # noqa: E402
from setup_archive import DEFAULT_OFFSET, HEADER_SIZE, Record, Setup, dib  # noqa: E402
import wineharness  # noqa: E402
from wineharness import wine_path  # noqa: E402

INIT_FAILED = "Could not initialize installation. "
ERROR_FILE_NOT_FOUND = 2
ERROR_INVALID_DATA = 13
ERROR_CRC = 23
ERROR_HANDLE_EOF = 38
ERROR_FILENAME_EXCED_RANGE = 206
LOCATION_MARKER = bytes([0xA4, 0xE7, 0x9D, 0x72])
LAUNCHER_OPTION_NO_REDIRECTION = 0x1


def good_setup(run, **changes):
    setup = Setup(splash=dib(32, 16, 24), setup_data=run.script("note ran"),
                  engine=engine_dll())
    for key, value in changes.items():
        setattr(setup, key, value)
    return setup


def patched_options(options):
    """The launcher with its options word set."""
    stub = bytearray(open(os.path.join(os.environ["WIN32_BUILD_DIR"], "launcher",
                                       "STUB32.EXE"), "rb").read())
    at = stub.index(LOCATION_MARKER)
    struct.pack_into("<I", stub, at + 8, options)
    return bytes(stub)


def missing_archive(run, wine, tmp_path):
    path = wine_path(tmp_path / "missing.bin")
    run.write_stub()
    return b"\x7f0 " + path.encode(), path, ERROR_FILE_NOT_FOUND


def path_too_long(run, wine, tmp_path):
    stem = wine_path(tmp_path) + "\\"
    path = stem + "p" * (300 - len(stem))
    run.write_stub()
    return b"\x7f0 " + path.encode(), path[:255], ERROR_FILENAME_EXCED_RANGE


def shorter_than_its_header(run, wine, tmp_path):
    run.write_stub()
    short = tmp_path / "short.bin"
    short.write_bytes(bytes(HEADER_SIZE - 1))
    return b"\x7f0 " + wine_path(short).encode(), "(CRC)", ERROR_HANDLE_EOF


def write_cut_or_extended(run, change):
    exe, _ = good_setup(run).executable(stub_bytes())
    with open(run.exe_path, "wb") as f:
        f.write(change(exe))


def longer_than_recorded(run, wine, tmp_path):
    write_cut_or_extended(run, lambda exe: exe + b"x")
    return b"", "(CRC)", ERROR_INVALID_DATA


def shorter_than_recorded(run, wine, tmp_path):
    write_cut_or_extended(run, lambda exe: exe[:-1])
    return b"", "(CRC)", ERROR_HANDLE_EOF


def damaged_engine(run, wine, tmp_path):
    run.write_exe(good_setup(run, engine=Record(engine_dll(), crc=0x12345678)))
    return b"", "(CRC)", ERROR_CRC


def redirection_refused(run, wine, tmp_path):
    _, archive = run.write_archive_file(good_setup(run), "data.bin", DEFAULT_OFFSET + 100)
    run.write_stub(patched_options(LAUNCHER_OPTION_NO_REDIRECTION))
    return b"\x7f100 " + archive.encode(), "Redirection refused.", None


CASES = [
    ("archive missing", missing_archive),
    ("path too long", path_too_long),
    ("archive shorter than its header", shorter_than_its_header),
    ("file longer than recorded", longer_than_recorded),
    ("file shorter than recorded", shorter_than_recorded),
    ("engine stream damaged", damaged_engine),
    ("redirection refused", redirection_refused),
]


@pytest.mark.parametrize("silent", [False, True], ids=["windowed", "silent"])
@pytest.mark.parametrize("case,make", CASES, ids=[c[0] for c in CASES])
def test_start_up_failure(wine, tmp_path, case, make, silent):
    run = EngineRun(wine, tmp_path / "run")
    tail, detail, code = make(run, wine, tmp_path)
    result = run.start(tail=(b"/S" + tail) if silent else tail, trace=True)
    assert not result.timed_out, result
    assert result.exit_code == 1, result
    # Through ExitProcess: returning from the entry point would end only the
    # thread, and the process with whatever code its last thread leaves.
    calls = result.trace.system_calls
    assert (calls[-1].name, calls[-1].ints()) == ("ExitProcess", [1])
    assert run.report is None, "the engine must not run"
    if silent:
        assert result.boxes == [], result
        return
    assert len(result.boxes) == 1, result
    box = result.boxes[0]
    assert box.caption == "Install"
    expected = INIT_FAILED + detail
    if code is not None:
        expected += " " + wine.error_text(code)
    assert box.text == expected


def test_redirection_is_followed_when_the_bit_is_clear(wine, tmp_path):
    """The launcher as linked (the bit clear) follows the redirection; the
    builder sets the bit unless --allow-redirection asks otherwise."""
    # The number is added to the launcher's own archive offset.
    run = EngineRun(wine, tmp_path / "run")
    _, archive = run.write_archive_file(good_setup(run), "data.bin", DEFAULT_OFFSET + 100)
    run.write_stub(patched_options(0))
    result = run.start(tail=b"\x7f100 " + archive.encode())
    assert (result.exit_code, result.boxes) == (0, []), result
    assert run.report is not None and run.report.first("note") is not None


def replaced_by_a_file(folder):
    """The folder replaced by a file of its name, so that nothing can be
    made in it; restored afterwards."""
    saved = folder + ".saved"
    os.rename(folder, saved)
    with open(folder, "wb") as f:
        f.write(b"not a folder")
    try:
        yield
    finally:
        os.remove(folder)
        os.rename(saved, folder)


@pytest.fixture
def temp_folder_unusable(wine):
    temp = os.path.join(wine.prefix, "drive_c", "users", os.environ.get("USER", "root"), "Temp")
    if not os.path.isdir(temp):
        temp = os.path.join(wine.prefix, "drive_c", "users", "root", "Temp")
    yield from replaced_by_a_file(temp)


@pytest.fixture
def windows_temp_unusable(wine):
    yield from replaced_by_a_file(os.path.join(wine.prefix, "drive_c", "windows", "temp"))


@pytest.mark.parametrize("silent", [False, True], ids=["windowed", "silent"])
def test_no_protected_folder_fails_the_start(wine, tmp_path, windows_temp_unusable, silent):
    # Where the system keeps access lists the library goes only into a new
    # protected folder, for an elevated setup (every Wine process is one) in
    # the Windows folder's Temp: when none can be made there the start
    # fails, naming that folder, rather than fall back to a place others may
    # write. Nothing is written anywhere.
    run = EngineRun(wine, tmp_path / "run")
    run.write_exe(good_setup(run))
    result = run.start(tail=b"/S" if silent else b"", trace=True)
    assert result.exit_code == 1, result
    assert run.report is None
    assert "CreateFileA" not in result.trace.names()
    assert result.trace.names()[-1] == "ExitProcess"
    if silent:
        assert result.boxes == []
    else:
        code = result.trace.find("GetLastError")[-1].retval
        assert code != 0
        assert [b.text for b in result.boxes] == [
            INIT_FAILED + "C:\\windows\\Temp " + wine.error_text(code)]


# An executable of this name runs as on Windows 98, a system without access
# lists, by Wine's per-program version setting.
OLD_PLATFORM_EXE = "setup98.exe"
APP_DEFAULTS = r"HKCU\Software\Wine\AppDefaults" + "\\" + OLD_PLATFORM_EXE


@pytest.fixture(scope="module")
def old_platform(wine):
    def reg(*args):
        subprocess.run(["wine", "reg"] + list(args), env=wine.env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=wineharness.scaled(120))
    reg("add", APP_DEFAULTS, "/v", "Version", "/d", "win98", "/f")
    yield
    reg("delete", APP_DEFAULTS, "/f")


def test_without_access_lists_an_unusable_temporary_folder_leads_to_the_root(
        wine, tmp_path, old_platform, temp_folder_unusable):
    # The library then goes to a new file of a unique name at the root of
    # C:, chosen by the system among the names not taken: a file left there
    # by a setup that crashed, or one of the user's, is neither emptied nor
    # in the way.
    root = os.path.join(wine.prefix, "drive_c")
    stale = os.path.join(root, "~QZR1034.TMP")
    with open(stale, "wb") as f:
        f.write(b"left by a crash")
    before = set(os.listdir(root))
    try:
        run = EngineRun(wine, tmp_path / "run", exe_name=OLD_PLATFORM_EXE)
        run.write_exe(good_setup(run, setup_data=run.script("self")))
        result = run.start(trace=True)
        assert (result.exit_code, result.boxes) == (0, []), result
        assert "ConvertStringSecurityDescriptorToSecurityDescriptorA" not in result.trace.names()
        path = run.report.first("self").text("path")
        assert re.fullmatch(r"C:\\QZR[0-9A-F]{1,4}\.TMP", path, re.I), path
        with open(stale, "rb") as f:
            assert f.read() == b"left by a crash"
        assert set(os.listdir(root)) == before, "the library's file must be removed"
    finally:
        os.remove(stale)
