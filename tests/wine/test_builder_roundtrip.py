"""Setups made by the builder (stub-builder) run under Wine with the test
engine: the engine sees every header field the builder was given, the splash
bitmap and the setup data as built, and extracts the further records from
where the builder placed them. Variants: plain records at the fixed offset;
local-header records with the offset patched behind a longer launcher; no
size check, with bytes appended after the build as a signature would be."""

import json
import os
import struct
import subprocess
import sys
import zlib

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import OFFSET, EngineRun, engine_dll, stub_bytes  # noqa: E402
from setup_archive import dib  # noqa: E402

BUILDER = os.environ.get("STUB_BUILDER", "")
SPLASH = dib(96, 48, 8)
RECORDS = [("first.bin", bytes(range(256)) * 300), ("second.bin", b"second record"), ("empty.bin", b"")]
SIGNATURE = b"APPENDED-SIGNATURE" * 40
COLORS = (10, -20, 300, -128, 127, 5)
SIZES = {i: 0x01000000 * i + i for i in range(3, 13)}
HEADER_EXTRA = bytes(range(0xB1, 0xB9))
ENGINE_FLAGS = 0x08800004
LAUNCHER_GROWTH = 100    # bytes added to the launcher in the patched variant

VARIANTS = {
    "plain-fixed": [],
    "local-patched": ["--local-headers", "--patch-offset"],
    "unchecked-signed": ["--no-size-check"],
}


def bmp_file(packed):
    colors = 1 << struct.unpack_from("<H", packed, 14)[0]
    return (b"BM" + struct.pack("<IHHI", 14 + len(packed), 0, 0, 14 + 40 + 4 * colors) + packed)


def builder(args, cwd):
    if not os.path.isfile(BUILDER):
        pytest.fail("STUB_BUILDER is not the builder (%r): build the host tree" % BUILDER)
    done = subprocess.run([BUILDER, "-q", "--json"] + args, cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return json.loads(done.stdout)


def script(run, records):
    lines = ["context start",
             "deref splash %d size15" % OFFSET["pSplashDib"],
             "deref setup_data %d size0" % OFFSET["pSetupData"],
             "deref strings %d 256" % OFFSET["pszStrings"]]
    # The further records follow the engine stream, where hfArchive stands.
    for rec in records:
        lines.append("extract-memory here %d %d" % (rec["stored_size"], rec["size"] + 1))
    lines.append("return 7")
    return run.script(*lines)


@pytest.mark.parametrize("variant", list(VARIANTS))
def test_built_setup_runs(wine, tmp_path, variant):
    run = EngineRun(wine, tmp_path)
    work = str(tmp_path)
    launcher = stub_bytes()
    if variant == "local-patched":
        launcher += bytes(LAUNCHER_GROWTH)
    files = {"launcher.exe": launcher, "engine.dll": engine_dll(), "splash.bmp": bmp_file(SPLASH)}
    files.update(RECORDS)
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)

    # The palette kept: the engine is to see the splash byte for byte.
    args = ["-l", "launcher.exe", "-e", "engine.dll", "-s", "setup.dat", "-b", "splash.bmp", "--keep-palette",
            "--font", "Courier New", "--title", "Built setup", "--text", "Made by the builder",
            "--font-size", "15", "--charset", "238", "--placement", "0",
            "--colors", ",".join(map(str, COLORS)), "--engine-flags", hex(ENGINE_FLAGS),
            "--header-extra", HEADER_EXTRA.hex(), "--count-bytes"]
    args += sum((["--size", "%d=%d" % kv] for kv in SIZES.items()), [])
    args += sum((["-r", name] for name, _ in RECORDS), [])
    args += VARIANTS[variant]

    # The records' stored sizes do not depend on the setup data: a first
    # build gives them to the script of the second.
    with open(os.path.join(work, "setup.dat"), "wb") as f:
        f.write(b"placeholder")
    first = builder(args + ["-o", "first.exe"], work)
    data = script(run, first["records"])
    with open(os.path.join(work, "setup.dat"), "wb") as f:
        f.write(data)
    listing = builder(args + ["-o", run.exe_path], work)
    assert [r["stored_size"] for r in listing["records"]] == [r["stored_size"] for r in first["records"]]
    if variant == "unchecked-signed":
        with open(run.exe_path, "ab") as f:
            f.write(SIGNATURE)

    expected_offset = len(launcher) if variant == "local-patched" else 0x3A00
    assert listing["archive_offset"] == expected_offset

    result = run.start()
    assert (result.exit_code, result.boxes) == (7, []), result
    report = run.report
    assert report is not None, "the engine never ran"
    assert not report.all("error"), report.all("error")

    ctx = report.first("context", label="start").context
    local = variant == "local-patched"
    flags = ENGINE_FLAGS | 0x10000 | (0x100 if local else 0)
    assert ctx["dwFlags"] == flags
    assert ctx["dwArchiveStart"] == expected_offset
    assert tuple(ctx["colors"]) == COLORS
    assert ctx["abHeaderExtra"] == HEADER_EXTRA
    assert (ctx["bCharSet"], ctx["bPointSize"]) == (238, 15)
    sizes = ctx["dwSizes"]
    for i, value in SIZES.items():
        assert sizes[i] == value, i
    streams = {s["label"]: s for s in listing["streams"]}
    assert sizes[0] == len(data) and sizes[15] == len(SPLASH)
    assert (sizes[14], sizes[1], sizes[2]) == tuple(
        streams[k]["stored_size"] for k in ("splash", "setup-data", "engine"))
    exe_size = os.path.getsize(run.exe_path)
    assert sizes[13] == (0 if variant == "unchecked-signed" else exe_size)

    assert report.first("deref", label="splash").bytes("bytes") == SPLASH
    assert report.first("deref", label="setup_data").bytes("bytes") == data
    strings = report.first("deref", label="strings").bytes("bytes")
    block = b"Courier New\0Built setup\0Made by the builder\0"
    assert strings[:len(block)] == block and ctx["cbStrings"] == len(block)

    extractions = report.all("extract")
    assert len(extractions) == len(RECORDS)
    for (name, payload), placed, got in zip(RECORDS, listing["records"], extractions):
        assert got.int("result") == 0, name
        assert got.bytes("bytes") == payload, name
        assert got.int("crc") == zlib.crc32(payload) == int(placed["crc32"], 16), name
        assert (got.context["fAbort"], got.context["bError"]) == (0, 0), name
