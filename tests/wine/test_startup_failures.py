"""Every way the launcher fails to start ends with exit code 1, which no
deployment tool takes for success. Without /S the error box says what went
wrong, and the system's text after the detail names the real fault; with /S
no box appears at all, since nobody would click it away.

Each case builds its setup in its own folder and returns the command-line
tail that makes it fail, the box's detail and the error code whose system
text must follow it (None: no system text)."""

import os
import struct
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import EngineRun, engine_dll, stub_bytes  # noqa: E402
from setup_archive import DEFAULT_OFFSET, HEADER_SIZE, Record, Setup, dib  # noqa: E402
from wineharness import wine_path  # noqa: E402

INIT_FAILED = "Could not initialize installation. "
ERROR_FILE_NOT_FOUND = 2
ERROR_INVALID_DATA = 13
ERROR_CRC = 23
ERROR_HANDLE_EOF = 38
ERROR_FILE_EXISTS = 80
ERROR_FILENAME_EXCED_RANGE = 206
FALLBACK_NAME = "C:\\~QZR1034.TMP"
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
    result = run.start(tail=(b"/S" + tail) if silent else tail)
    assert not result.timed_out, result
    assert result.exit_code == 1, result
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


@pytest.fixture
def temp_folder_unusable(wine):
    """The user's temporary folder replaced by a file of its name, so that
    GetTempFileNameA fails there; restored afterwards."""
    temp = os.path.join(wine.prefix, "drive_c", "users", os.environ.get("USER", "root"), "Temp")
    if not os.path.isdir(temp):
        temp = os.path.join(wine.prefix, "drive_c", "users", "root", "Temp")
    saved = temp + ".saved"
    os.rename(temp, saved)
    with open(temp, "wb") as f:
        f.write(b"not a folder")
    try:
        yield
    finally:
        os.remove(temp)
        os.rename(saved, temp)


@pytest.mark.parametrize("silent", [False, True], ids=["windowed", "silent"])
def test_fallback_name_never_replaces_a_file(wine, tmp_path, temp_folder_unusable, silent):
    # With no usable temporary folder the engine library goes to the fixed
    # fallback name; a file already there is the user's, and stays as it was.
    fallback = os.path.join(wine.prefix, "drive_c", "~QZR1034.TMP")
    with open(fallback, "wb") as f:
        f.write(b"the user's own file")
    try:
        run = EngineRun(wine, tmp_path / "run")
        run.write_exe(good_setup(run))
        result = run.start(tail=b"/S" if silent else b"")
        assert result.exit_code == 1, result
        assert run.report is None
        with open(fallback, "rb") as f:
            assert f.read() == b"the user's own file"
        if silent:
            assert result.boxes == []
        else:
            assert [b.text for b in result.boxes] == [
                INIT_FAILED + FALLBACK_NAME + " " + wine.error_text(ERROR_FILE_EXISTS)]
    finally:
        os.remove(fallback)


def test_fallback_name_is_used_and_removed_when_free(wine, tmp_path, temp_folder_unusable):
    fallback = os.path.join(wine.prefix, "drive_c", "~QZR1034.TMP")
    assert not os.path.exists(fallback)
    run = EngineRun(wine, tmp_path / "run")
    run.write_exe(good_setup(run, setup_data=run.script("self")))
    result = run.start()
    assert (result.exit_code, result.boxes) == (0, []), result
    assert run.report.first("self").text("path").upper() == FALLBACK_NAME
    assert not os.path.exists(fallback)
