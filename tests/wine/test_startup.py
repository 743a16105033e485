"""Start-up of STUB32.EXE under Wine: the first system call, the error box of
an archive that cannot be opened, the redirection, and damaged input that must
end in the launcher's error box with exit code 1 (or at least cleanly)."""

import os
import shutil

import pytest

from setup_archive import DEFAULT_OFFSET, Setup
from wineharness import wine_path

SEM_FAILCRITICALERRORS, SEM_NOGPFAULTERRORBOX, SEM_NOALIGNMENTFAULTEXCEPT = 1, 2, 4
OF_READ, OF_SHARE_DENY_WRITE = 0, 0x20
INIT_FAILED = "Could not initialize installation. "
ERROR_FILENAME_EXCED_RANGE = 206
ERROR_HANDLE_EOF = 38
# Exit codes of a process that died of an exception start with 0xC.
EXCEPTION_CODES = 0xC0000000


def only_box(result):
    assert not result.timed_out, result
    assert len(result.boxes) == 1, result
    box = result.boxes[0]
    assert box.caption == "Install"
    return box


def last_error_shown(result):
    """The code the error routine took with its GetLastError."""
    call = result.trace.first("GetLastError")
    assert call is not None, "no GetLastError call in the trace"
    return call.retval


def expected_box_text(wine, detail, code):
    system_text = wine.error_text(code)
    assert system_text, "Wine has no text for error %d" % code
    return INIT_FAILED + detail + " " + system_text


# (case, command-line tail, the error mode set): a silent run also keeps
# the system's critical-error and fault boxes off, which nobody would be
# there to answer. /S counts only at the very start of the tail.
ERROR_MODES = [
    ("windowed", b"", SEM_NOALIGNMENTFAULTEXCEPT),
    ("silent", b"/S", SEM_NOALIGNMENTFAULTEXCEPT | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX),
    ("silent, lower case", b"/s", SEM_NOALIGNMENTFAULTEXCEPT | SEM_FAILCRITICALERRORS |
     SEM_NOGPFAULTERRORBOX),
    ("/S not first", b"/M4 /S", SEM_NOALIGNMENTFAULTEXCEPT),
]


@pytest.mark.parametrize("case,tail,mode", ERROR_MODES, ids=[m[0] for m in ERROR_MODES])
def test_error_mode_is_set_before_any_file_is_opened(wine, stub_exe, case, tail, mode):
    # STUB32.EXE alone has no archive behind it, so start-up ends early.
    result = wine.run_stub(stub_exe, tail, trace=True)
    assert not result.timed_out
    calls = result.trace.system_calls
    names = [c.name for c in calls]
    assert [c.ints() for c in calls if c.name == "SetErrorMode"] == [[mode]]
    assert names.index("SetErrorMode") < names.index("_lopen")
    # Its own file, opened for reading with writers, renamers and deleters
    # kept out while the setup runs.
    assert result.trace.first("_lopen").ints()[1] == OF_READ | OF_SHARE_DENY_WRITE
    # Every failure to start ends through ExitProcess with code 1.
    assert (names[-1], calls[-1].ints()) == ("ExitProcess", [1])
    assert result.exit_code == 1


def test_archive_that_cannot_be_opened(wine, stub_exe, tmp_path):
    missing = wine_path(tmp_path / "missing.bin")
    result = wine.run_stub(stub_exe, b"\x7f0 " + missing.encode(), trace=True)
    assert result.exit_code == 1
    box = only_box(result)
    code = last_error_shown(result)
    assert code == 2, "opening a missing file should fail with ERROR_FILE_NOT_FOUND"
    assert box.text == expected_box_text(wine, missing, code)
    # The box came before any window of the launcher.
    assert [w.class_name for w in result.windows] == ["#32770"]


# Redirections whose file cannot be opened: the box names the path that was
# opened, which is the rest of the command line after the number's space.
# (case, tail before the path, decoration around the path)
REDIRECTIONS = [
    ("number 0", b"\x7f0 ", b"", b""),
    ("number 4096", b"\x7f4096 ", b"", b""),
    ("after a switch and text", b"/M4 more words\x7f12 ", b"", b""),
    ("quotes are part of the path", b"\x7f0 ", b'"', b'"'),
    ("trailing spaces are part of the path", b"\x7f0 ", b"", b"  "),
]


@pytest.mark.parametrize("case,before,left,right", REDIRECTIONS, ids=[r[0] for r in REDIRECTIONS])
def test_redirected_path_is_named_in_the_box(wine, stub_exe, tmp_path, case, before, left, right):
    folder = tmp_path / "disk 1"
    folder.mkdir()
    path = left + wine_path(folder / "data file.bin").encode() + right
    result = wine.run_stub(stub_exe, before + path, trace=True)
    assert result.exit_code == 1
    box = only_box(result)
    opened = result.trace.first("_lopen")
    assert opened is not None and opened.arg(0).string == path.decode()
    assert box.text == expected_box_text(wine, path.decode(), last_error_shown(result))


def padded_path(tmp_path, length):
    """A Wine path of exactly length characters naming a missing file."""
    stem = wine_path(tmp_path) + "\\"
    assert len(stem) + 5 <= length
    return stem + "p" * (length - len(stem) - 4) + ".bin"


@pytest.mark.parametrize("length", [255, 256, 300])
def test_redirected_path_length_limit(wine, stub_exe, tmp_path, length):
    # The path buffer holds 255 characters: a longer path is refused before
    # any open, with its first 255 characters and the system's "name too
    # long" text in the box.
    path = padded_path(tmp_path, length)
    result = wine.run_stub(stub_exe, b"\x7f0 " + path.encode(), trace=True)
    assert result.exit_code == 1
    box = only_box(result)
    opened = result.trace.find("_lopen")
    if length <= 255:
        assert [c.arg(0).string for c in opened] == [path]
        assert box.text == expected_box_text(wine, path, last_error_shown(result))
    else:
        assert opened == [], "a path that does not fit must not be opened"
        assert last_error_shown(result) == ERROR_FILENAME_EXCED_RANGE
        assert box.text == expected_box_text(wine, path[:255], ERROR_FILENAME_EXCED_RANGE)


@pytest.mark.parametrize("tail", [b"\x7f123", b"\x7f123 ", b"/M4\x7f"],
                         ids=["number at the end", "space at the end", "mark at the end"])
def test_redirection_without_a_path(wine, stub_exe, tail):
    # With no path there is no archive to name: the empty path is opened and
    # refused by the system, and the box gives the system's reason.
    result = wine.run_stub(stub_exe, tail, trace=True)
    assert result.exit_code == 1
    box = only_box(result)
    assert [c.arg(0).string for c in result.trace.find("_lopen")] == [""]
    assert box.text == expected_box_text(wine, "", last_error_shown(result))


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return wine_path(path).encode()


def full_header_archive(**setup):
    data, _ = Setup(**setup).archive_file(offset=DEFAULT_OFFSET)
    return data


# Archive files that end before the header and the strings block do.
SHORT_ARCHIVES = [
    ("10-byte file", lambda: b"0123456789"),
    ("ends at the header", lambda: bytes(DEFAULT_OFFSET)),
    ("ends inside the header", lambda: bytes(DEFAULT_OFFSET + 50)),
    ("ends inside the strings block",
     lambda: full_header_archive(strings_block=b"Arial\0Title\0Text\0" * 8)[:DEFAULT_OFFSET + 92 + 20]),
]


@pytest.mark.parametrize("case,make", SHORT_ARCHIVES, ids=[c[0] for c in SHORT_ARCHIVES])
def test_archive_shorter_than_its_header(wine, stub_exe, tmp_path, case, make):
    path = write(tmp_path, "short.bin", make())
    result = wine.run_stub(stub_exe, b"\x7f0 " + path, trace=True)
    assert result.exit_code == 1
    box = only_box(result)
    assert last_error_shown(result) == ERROR_HANDLE_EOF
    assert box.text == expected_box_text(wine, "(CRC)", ERROR_HANDLE_EOF)


@pytest.mark.parametrize("block", [b"A" * 255, b"", b"Arial\0" + b"T" * 249],
                         ids=["255 bytes, no NUL", "empty", "one NUL only"])
def test_strings_block_without_its_nuls(wine, stub_exe, tmp_path, block):
    path = write(tmp_path, "strings.bin", full_header_archive(strings_block=block))
    result = wine.run_stub(stub_exe, b"\x7f0 " + path, trace=True, timeout=20)
    assert not result.timed_out, result
    assert result.exit_code < EXCEPTION_CODES, "crashed: %#x" % result.exit_code
    # Whatever reads the strings gets them terminated inside the buffer.
    for call in result.trace.system_calls:
        for arg in call.args:
            if arg.string is not None and arg.string.startswith("A" * 16):
                assert len(arg.string) <= 255 and not arg.truncated, call


def test_module_path_longer_than_255(wine, stub_exe, tmp_path):
    # Two directory levels make a full path no single name could.
    folder = tmp_path / ("d" * 120) / ("e" * 120)
    folder.mkdir(parents=True)
    exe = folder / "STUB32.EXE"
    shutil.copyfile(stub_exe, exe)
    module_path = wine_path(exe)
    assert len(module_path) > 255
    # CreateProcess refuses a path this long; Wine's loader starts it.
    result = wine.start_with_loader(str(exe), trace=True).wait()
    assert result.exit_code == 1
    box = only_box(result)
    assert result.trace.find("_lopen") == [], "a cut path must not be opened"
    assert box.text == expected_box_text(wine, module_path[:255], ERROR_FILENAME_EXCED_RANGE)
