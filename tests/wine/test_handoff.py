"""The hand-off to the engine under Wine: the typical run, the context the
engine receives (checked on its raw bytes), the temporary engine library,
the exit code, the libraries the launcher must refuse, and the damaged
archives that must end in "(CRC)" before any engine code runs."""

import glob
import os
import re
import struct
import sys
import zlib

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import OFFSET, EngineRun, engine_dll, hex8  # noqa: E402
from setup_archive import (DEFAULT_OFFSET, FLAG_LOCAL_HEADERS, Record, Setup, deflate_raw,  # noqa: E402
                           dib)
from wineharness import image_range, unix_path, wine_path  # noqa: E402

INIT_FAILED = "Could not initialize installation. "
ENGINE_MISSING = "System DLLs corrupt or missing."
CREATE_ALWAYS = 2
TRAILER = 4
LOCAL_HEADER = 30

# Header values the launcher only carries: every one distinct, so that a
# field read from the wrong place shows.
CARRIED_SIZES = {i: 0x11111111 * (i - 2) + i for i in range(3, 13)}
HEADER_EXTRA = bytes(range(0xA1, 0xA9))
COLORS = (10, -20, 300, -128, 127, 5)
# Bits the launcher does not read (2, 23, 27), placement mode 0.
IGNORED_FLAG_BITS = 0x08800004

ENGINE = engine_dll()


def crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return struct.pack("<256I", *table)


def temp_engine_files(wine):
    """The QZR*.tmp files and folders in the temporary folders of the tests'
    prefix, and the files in those folders."""
    patterns = [os.path.join(wine.prefix, "drive_c", "users", "*", "[Tt]emp", "*"),
                os.path.join(wine.prefix, "drive_c", "windows", "[Tt]emp", "*")]
    found = [p for pattern in patterns for p in glob.glob(pattern)
             if re.fullmatch(r"qzr[0-9a-f]{1,4}\.tmp", os.path.basename(p), re.I)]
    return found + [os.path.join(p, name) for p in found if os.path.isdir(p)
                    for name in os.listdir(p)]


@pytest.fixture
def no_temp_files(wine):
    for path in sorted(temp_engine_files(wine), key=len, reverse=True):
        if os.path.isdir(path):
            os.rmdir(path)
        else:
            os.remove(path)


def assert_engine_file_removed(trace, engine_path):
    """The library's file was deleted, then its folder removed."""
    names = trace.names()
    deleted = trace.find("DeleteFileA")[-1]
    removed = trace.first("RemoveDirectoryA")
    assert deleted.arg(0).string == engine_path
    assert removed.arg(0).string == engine_path.rsplit("\\", 1)[0]
    assert names.index("DeleteFileA", names.index("CreateFileA")) < names.index("RemoveDirectoryA")


def record_data_bytes(stored_size, form_local, name_length):
    """Bytes of a record that FillInput reads: its DEFLATE data."""
    return stored_size - (LOCAL_HEADER + name_length if form_local else TRAILER)


def only_box(result):
    assert not result.timed_out, result
    assert len(result.boxes) == 1, result
    assert result.boxes[0].caption == "Install"
    return result.boxes[0].text


def box_text(wine, result, detail):
    """The launcher's error text: the detail, then the system's text for the
    error code its error routine found (the first GetLastError it made)."""
    code = result.trace.first("GetLastError").retval
    system_text = wine.error_text(code) if code else ""
    return INIT_FAILED + detail + (" " + system_text if system_text else "")


# --- the typical run ------------------------------------------------------------

TYPICAL_SCRIPT = [
    "args",
    "self",
    "context start",
    "windows",
    "deref setup_data %d size0" % OFFSET["pSetupData"],
    "deref splash %d size15" % OFFSET["pSplashDib"],
    "deref archive_path %d 256" % OFFSET["pszArchivePath"],
    "deref strings %d 256" % OFFSET["pszStrings"],
    "deref crc_table %d 1024" % OFFSET["pCrcTable"],
    "return 0",
]

FORMS = [
    ("plain", 0, {}),
    # Names of different lengths: each is skipped by its own length.
    ("local-header", FLAG_LOCAL_HEADERS,
     {"splash": b"splash.bmp", "setup_data": b"", "engine": b"engine-library.dll"}),
]


@pytest.mark.parametrize("form,form_flag,names", FORMS, ids=[f[0] for f in FORMS])
def test_typical_run(wine, tmp_path, no_temp_files, form, form_flag, names):
    run = EngineRun(wine, tmp_path)
    splash = dib(64, 32, 8)
    script = run.script(*TYPICAL_SCRIPT)
    records = {"splash": Record(splash), "setup_data": Record(script), "engine": Record(ENGINE)}
    for key, name in names.items():
        records[key].name = name
    flags = IGNORED_FLAG_BITS | form_flag
    setup = Setup(flags=flags, colors=COLORS, header_extra=HEADER_EXTRA, charset=0xEE,
                  point_size=17, sizes=dict(CARRIED_SIZES), **records)
    result = run.start(setup, trace=True)

    assert (result.exit_code, result.boxes) == (0, []), result
    report = run.report
    assert report is not None, "the engine never ran"
    assert report.first("end").int("return") == 0

    # The arguments: the context's address, the empty tail, action code 1, an
    # empty follow-up command.
    args = report.first("args")
    assert args.bytes("tail") == b""
    assert args.int("action") == 1
    assert args.bytes("followup") == b""
    assert len({args.int(k) for k in ("action_ptr", "followup_ptr", "second_ptr")}) == 3

    ctx = report.first("context", label="start").context
    self_ = report.first("self")
    main, splash_window = report.window("main"), report.window("splash")
    start, end = image_range(run.exe_path)
    base = args.int("context")

    # Handles and windows.
    assert ctx["hwndMain"] == main.int("hwnd") != 0
    assert main.text("class") == "TAVOInstall" and main.text("title") == " "
    assert ctx["hwndSplash"] == splash_window.int("hwnd") != 0
    assert splash_window.text("class") == "TAVOInstall"
    assert splash_window.text("title") == "Test Setup"
    assert ctx["hInstance"] == self_.int("launcher") == start
    assert (ctx["cxScreen"], ctx["cyScreen"]) == (main.int("client_width"),
                                                 main.int("client_height"))

    # The archive and the three streams read so far.
    local = bool(form_flag)
    sizes = ctx["dwSizes"]
    data_read = sum(record_data_bytes(sizes[i], local, len(records[key].name))
                    for i, key in ((14, "splash"), (1, "setup_data"), (2, "engine")))
    assert ctx["dwArchiveStart"] == DEFAULT_OFFSET
    assert ctx["dwReadPos"] == DEFAULT_OFFSET + data_read
    assert ctx["dwVolumeBase"] == 0
    assert ctx["dwWrittenBytes"] == len(ENGINE)
    assert ctx["dwCountedBytes"] == 0
    assert ctx["hfArchive"] > 0 and ctx["hfInput"] == ctx["hfArchive"]
    assert (ctx["fAbort"], ctx["bError"]) == (0, 0)

    # The header, field by field.
    assert ctx["dwFlags"] == flags
    assert ctx["colors"] == list(COLORS)
    assert ctx["abHeaderExtra"] == HEADER_EXTRA
    assert (ctx["bCharSet"], ctx["bPointSize"]) == (0xEE, 17)
    strings = b"Arial\0Test Setup\0Installing the test product.\0"
    assert ctx["cbStrings"] == len(strings)
    assert report.first("deref", label="strings").bytes("bytes")[:len(strings)] == strings
    assert sizes[0] == len(script) and sizes[15] == len(splash)
    for i, value in CARRIED_SIZES.items():
        assert sizes[i] == value, "dwSizes[%d]" % i
    archive_length = os.path.getsize(run.exe_path)
    assert sizes[13] == archive_length

    # Flags the launcher derives, and what it leaves alone.
    assert (ctx["fSilent"], ctx["fNoSplash"], ctx["bDisplayFlags"]) == (0, 0, 0)
    # No message has been dispatched yet, so the splash timer has not ticked.
    assert ctx["fSplashTimer"] == 1
    assert ctx["fTimerWait"] == 0
    assert ctx["hpalEngine"] == 0 and ctx["hpalSplash"] != 0
    assert (ctx["dwReserved1"], ctx["dwReserved2"]) == (0, 0)
    assert ctx.padding() == bytes(len(ctx.padding()))

    # Memory and pointers.
    assert ctx["pColors"] == base + 224
    assert ctx["hSetupDataMem"] != 0 and ctx["hSplashMem"] != 0
    assert report.first("deref", label="setup_data").bytes("bytes") == script
    assert report.first("deref", label="splash").bytes("bytes") == splash
    path = report.first("deref", label="archive_path").bytes("bytes").split(b"\0")[0]
    assert path.decode("latin-1").lower() == wine_path(run.exe_path).lower()
    assert ctx["pOutCursor"] == 0

    # The launcher's routines, and the engine's entry points in their fields.
    for name in ("pfnExtractStream", "pfnUpdateCrc"):
        assert start <= ctx[name] < end, name
    assert ctx["pfnEngineMain"] == self_.int("fn_MirelMain")
    assert ctx["pfnUpdateScreen"] == self_.int("fn_UpdateScreen")
    assert ctx["pfnDisplayGraphics"] == self_.int("fn_DisplayGraphics")
    assert ctx["pfnFileWrite"] == self_.int("fn_FileWrite")
    assert ctx["pfnHandleFtp"] == self_.int("fn_HandleFtp")

    # The decoder after the engine library: finished, its CRC that of the
    # library, its buffers in place.
    assert ctx["dwCrc"] == zlib.crc32(ENGINE)
    assert (ctx["cbStreamLeft"], ctx["iOutPos"], ctx["cPoolUsers"], ctx["dwReadMark"]) == (0, 0, 0, 0)
    for name in ("pWindow", "hWindowMem", "pInBuf", "hInBufMem", "pCrcTable", "hCrcTableMem"):
        assert ctx[name] != 0, name
    assert report.first("deref", label="crc_table").bytes("bytes") == crc_table()

    # The temporary engine library: made by GetTempFileNameA with the prefix
    # QZR in a new folder that GetTempFileNameA named in the Windows folder's
    # Temp (Wine's processes run elevated), loaded from there (the engine
    # runs from it, and it holds the library), deleted with its folder at
    # the end.
    trace = result.trace
    windows_dir = trace.first("GetWindowsDirectoryA")
    folder_made, made = trace.find("GetTempFileNameA")
    engine_path = self_.text("path")
    folder = engine_path.rsplit("\\", 1)[0]
    assert windows_dir is not None and windows_dir.retval != 0
    for call, directory in ((folder_made, folder.rsplit("\\", 1)[0]), (made, folder)):
        assert call.arg(1).string == "QZR" and call.ints()[2] == 0 and call.retval != 0
        assert call.arg(0).string.lower() == directory.lower()
    assert trace.first("CreateDirectoryA").arg(0).string == folder
    assert re.fullmatch(r"qzr[0-9a-f]{1,4}\.tmp", engine_path.rsplit("\\", 1)[1], re.I), engine_path
    assert self_.int("exists") == 1 and self_.int("size") == len(ENGINE)
    created = trace.first("CreateFileA")
    assert created.arg(0).string == engine_path and created.ints()[4] == CREATE_ALWAYS
    assert trace.first("LoadLibraryA").arg(0).string == engine_path
    looked_up = [c.arg(1).string for c in trace.find("GetProcAddress")][-6:]
    assert looked_up == ["MirelMain", "UpdateScreen", "DisplayGraphics", "DiskPrompt",
                         "FileWrite", "HandleFtp"]
    names = trace.names()
    assert_engine_file_removed(trace, engine_path)
    assert names.index("FreeLibrary") < names.index("RemoveDirectoryA")
    assert not os.path.exists(unix_path(engine_path, wine.prefix))
    assert temp_engine_files(wine) == []

    # Action code 1 and no follow-up command: no end action at all.
    after_engine = names[names.index("FreeLibrary"):]
    for name in ("GetVersionExA", "OpenProcessToken", "ExitWindowsEx", "CreateProcessA"):
        assert name not in after_engine, name
    assert names[-1] == "ExitProcess" and trace.first("ExitProcess").ints() == [0]


# --- the exit code ----------------------------------------------------------------

EXIT_CODES = [
    ("0x10003", 0x10003, 3),
    ("-1", -1, 0xFFFF),
    ("high bits only", 0x7FFF0000, 0),
]


@pytest.mark.parametrize("case,returned,exit_code", EXIT_CODES, ids=[c[0] for c in EXIT_CODES])
def test_exit_code_is_the_low_16_bits_of_the_result(wine, tmp_path, case, returned, exit_code):
    run = EngineRun(wine, tmp_path)
    setup = Setup(splash=dib(16, 16, 24), setup_data=run.script("return %d" % returned),
                  engine=ENGINE)
    result = run.start(setup)
    assert run.report.first("end").int("return") == returned
    assert (result.exit_code, result.boxes) == (exit_code, []), result


# --- libraries without some entry points ----------------------------------------

def test_library_without_filewrite_keeps_the_launchers_write_routine(wine, tmp_path):
    run = EngineRun(wine, tmp_path)
    payload = bytes(range(256)) * 300
    out, out_wine = run.path("payload.bin")
    setup = Setup(splash=dib(16, 16, 24), engine=engine_dll("no_filewrite"),
                  extra_records=[payload])
    run.script_with_records(setup, lambda extras: [
        "self", "context start",
        "extract-file %s %s %s" % (hex8(extras[0][0]), hex8(extras[0][1]), out_wine), "counts"])
    result = run.start(setup)
    assert (result.exit_code, result.boxes) == (0, []), result
    self_ = run.report.first("self")
    ctx = run.report.first("context", label="start").context
    assert self_.int("export_FileWrite") == 0
    stub_file_write = self_.int("launcher_StubFileWrite")
    assert stub_file_write != 0, "STUB32.EXE does not export _StubFileWrite@12"
    assert ctx["pfnFileWrite"] == stub_file_write
    # The other entry points are there all the same.
    assert ctx["pfnUpdateScreen"] == self_.int("fn_UpdateScreen")
    assert ctx["pfnHandleFtp"] == self_.int("fn_HandleFtp")
    # Later file output goes through the launcher's routine, not the engine.
    extraction = run.report.first("extract")
    assert extraction.int("result") == 0 and extraction.context["bError"] == 0
    assert open(out, "rb").read() == payload
    assert run.report.first("counts").int("write") == 0


REFUSED = [
    ("no MirelMain", engine_dll("no_main")),
    ("not a library", b"This file is no library at all.\r\n" * 64),
    ("empty file", b""),
]


@pytest.mark.parametrize("case,library", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_library(wine, tmp_path, no_temp_files, case, library):
    run = EngineRun(wine, tmp_path)
    setup = Setup(splash=dib(16, 16, 24), setup_data=run.script("return 0"), engine=library)
    result = run.start(setup, trace=True)
    assert result.exit_code == 1, result
    assert only_box(result) == box_text(wine, result, ENGINE_MISSING)
    assert run.report is None, "the engine's main entry ran"
    trace = result.trace
    names = trace.names()
    assert "LoadLibraryA" in names
    # A library without a main entry stays loaded; nothing else was loaded.
    assert "FreeLibrary" not in names
    engine_path = trace.first("LoadLibraryA").arg(0).string
    assert_engine_file_removed(trace, engine_path)
    if trace.first("LoadLibraryA").retval == 0:
        assert not os.path.exists(unix_path(engine_path, wine.prefix))
    assert "ExitWindowsEx" not in names and "CreateProcessA" not in names
    assert trace.first("ExitProcess").ints() == [1]


# --- damaged archives -------------------------------------------------------------

STREAMS = {"splash": dib(40, 30, 8), "setup_data": None, "engine": ENGINE}


def damaged(data, damage):
    if damage == "crc":
        return Record(data, crc=zlib.crc32(data) ^ 0x00800000)
    if damage == "reserved block type":
        return Record(data, deflated=bytes([0x07]) + bytes(15))
    if damage == "cut short":
        whole = Record(data).compressed()
        return Record(data, deflated=whole[:len(whole) // 2])
    # A stream whose CRC matches what it gives, one byte fewer or more than
    # its declared size: the rest of its block would be read uninitialised.
    if damage in ("one byte short", "one byte long"):
        given = data[:-1] if damage == "one byte short" else data + b"\0"
        return Record(data, deflated=deflate_raw(given), crc=zlib.crc32(given))
    raise ValueError(damage)


DAMAGES = [(stream, damage, 0) for damage in ("crc", "reserved block type", "cut short")
           for stream in ("splash", "setup_data", "engine")]
DAMAGES += [(stream, damage, 0) for damage in ("one byte short", "one byte long")
            for stream in ("splash", "setup_data")]
DAMAGES += [("engine", "crc", FLAG_LOCAL_HEADERS), ("splash", "reserved block type", FLAG_LOCAL_HEADERS)]


@pytest.mark.parametrize("stream,damage,flags", DAMAGES,
                         ids=["%s-%s%s" % (s, d.replace(" ", "-"), "-local" if f else "")
                              for s, d, f in DAMAGES])
def test_damaged_stream_ends_in_crc_message(wine, tmp_path, no_temp_files, stream, damage, flags):
    run = EngineRun(wine, tmp_path)
    records = dict(STREAMS, setup_data=run.script("return 0"))
    records[stream] = damaged(records[stream], damage)
    result = run.start(Setup(flags=flags, **records), trace=True)
    assert result.exit_code == 1, result
    assert only_box(result) == box_text(wine, result, "(CRC)")
    assert run.report is None, "the engine ran"
    trace = result.trace
    names = trace.names()
    # The library was written out, never loaded, and deleted.
    assert "GetTempFileNameA" in names and "LoadLibraryA" not in names
    engine_path = trace.first("CreateFileA").arg(0).string
    assert_engine_file_removed(trace, engine_path)
    assert names.index("MessageBoxA") < names.index("DeleteFileA", names.index("CreateFileA"))
    assert temp_engine_files(wine) == []
    assert trace.first("ExitProcess").ints() == [1]


# The header's length against the file's: the file is then one byte shorter
# (ERROR_HANDLE_EOF) or longer (ERROR_INVALID_DATA) than recorded.
LENGTH_ERRORS = [("one byte more", 1, 38), ("one byte less", -1, 13)]


@pytest.mark.parametrize("case,delta,code", LENGTH_ERRORS, ids=[c[0] for c in LENGTH_ERRORS])
def test_archive_length_off_by_one(wine, tmp_path, no_temp_files, case, delta, code):
    run = EngineRun(wine, tmp_path)
    setup = Setup(splash=dib(40, 30, 8), setup_data=run.script("return 0"), engine=ENGINE)
    exe, _ = setup.executable(b"")
    setup.archive_file_size = len(exe) + delta
    result = run.start(setup, trace=True)
    assert result.exit_code == 1, result
    assert result.trace.first("GetLastError").retval == code
    assert only_box(result) == box_text(wine, result, "(CRC)")
    assert run.report is None
    trace = result.trace
    names = trace.names()
    # Over the windows already made, owned by the main window; before the
    # engine library was even written.
    main = trace.first("CreateWindowExA")
    assert trace.first("MessageBoxA").ints()[0] == main.retval != 0
    assert "GetTempFileNameA" not in names and "LoadLibraryA" not in names
    assert temp_engine_files(wine) == []


# --- after the engine --------------------------------------------------------------

def test_entry_points_are_forgotten_before_the_library_is_released(wine, tmp_path, no_temp_files):
    # The windows outlive the library: a message dispatched after FreeLibrary
    # must not reach a routine of it through the context. The engine reports
    # the context as its library is being released.
    run = EngineRun(wine, tmp_path)
    result = run.start(Setup(splash=dib(40, 30, 8),
                             setup_data=run.script("self", "report-at-unload"), engine=ENGINE))
    assert (result.exit_code, result.boxes) == (0, []), result
    unload = run.report.first("unload")
    assert unload is not None, "the library was not released"
    for name in ("engine_main", "update_screen", "display_graphics", "handle_ftp"):
        assert unload.int(name) == 0, name
    # The file-write routine is the launcher's own again, never null.
    stub_file_write = run.report.first("self").int("launcher_StubFileWrite")
    assert unload.int("file_write") == stub_file_write != 0
