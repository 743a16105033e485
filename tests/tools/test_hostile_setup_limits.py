"""The inspector judges hostile setups of about 2 MB within 100 MB of address
space and a few seconds: DEFLATE bombs (8 MiB of zeros in 8 KB) as the
splash, the setup data, the engine, a run of further records, and as the
records of a reference engine's setup data whose files declare 10 bytes;
LZMA2 blocks that decode to 8 GiB from 1.6 MB, past the decode budget.
Setups of very many records are judged in bytes read proportional to the
file (the kernel's count of the process's reads) and within the memory
budget plus a fixed amount of address space: a million empty records, and a
setup of many files with bytes after its records, as in a signed setup.

Run against the Release inspector (build/release): the sanitizers of the
test tree reserve far more address space than any limit worth testing."""
from __future__ import annotations

import json
import lzma
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from setup_archive import Record, Setup, SIZE_SPLASH, SIZE_SETUP_DATA  # noqa: E402
from many_records import empty_records_setup, files_then_appended_setup  # noqa: E402

INSPECTOR = os.environ.get("STUB_INSPECTOR_RELEASE", "")
ADDRESS_LIMIT = 100 << 20
SECONDS = 10
BOMB_SIZE = 8 << 20
TARGET_FILE_SIZE = 2 << 20
LAUNCHER = b"MZ" + bytes(0x200) + bytes([0xA4, 0xE7, 0x9D, 0x72, 0x00, 0x3A, 0, 0])


def bomb() -> tuple[bytes, int]:
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(bytes(BOMB_SIZE)) + c.flush(), zlib.crc32(bytes(BOMB_SIZE))


def bomb_record(deflated: bytes, crc: int) -> Record:
    return Record(b"", deflated=deflated, crc=crc)


def scanned_records_setup(deflated: bytes, crc: int) -> bytes:
    """Every stream a bomb, the splash and setup data declaring 1000 and 100
    bytes, then further records, all bombs, to the file's end."""
    rec = deflated + struct.pack("<I", crc)
    setup = Setup(splash=bomb_record(deflated, crc), setup_data=bomb_record(deflated, crc),
                  engine=bomb_record(deflated, crc), sizes={SIZE_SPLASH: 1000, SIZE_SETUP_DATA: 100},
                  trailing=rec * (TARGET_FILE_SIZE // len(rec)))
    return setup.executable(LAUNCHER)[0]


def package_setup(deflated: bytes, crc: int) -> bytes:
    """The reference engine's setup data with a file per bomb record, each
    file declaring 10 bytes."""
    rec = deflated + struct.pack("<I", crc)
    count = TARGET_FILE_SIZE // len(rec)
    text = lambda s: struct.pack("<H", len(s)) + s  # noqa: E731
    body = text(b"Hostile") + text(b"C:\\Hostile") + text(b"")
    for i in range(count):
        path = b"f%04d.bin" % i
        body += struct.pack("<BBHIIIIQH", 0, 0, 0, 10, 0, i * len(rec), len(rec), 0, len(path)) + path
    data = b"RSDT" + struct.pack("<HHIIIHH", 1, 24, 0, 0, count, 1, 0) + body
    setup = Setup(splash=b"", setup_data=Record(data), engine=Record(b"\x90" * 5000), flags=0x40000000,
                  trailing=rec * count)
    return setup.executable(LAUNCHER)[0]


def lzma2_bomb_setup(*_) -> bytes:
    """Version 5 setup data with two blocks, each one file of almost 4 GiB
    of zeros: 2047 LZMA2 chunks of 2 MiB each, every one resetting the
    dictionary, in 383 bytes each (1.6 MB of blocks for 8 GiB)."""
    chunk = lzma.compress(bytes(2 << 20), format=lzma.FORMAT_RAW,
                          filters=[{"id": lzma.FILTER_LZMA2, "preset": 0, "dict_size": 1 << 16}])[:-1]
    packed = chunk * 2047 + b"\x00"
    size = 2047 * (2 << 20)
    text = lambda s: struct.pack("<H", len(s)) + s  # noqa: E731
    body = text(b"Hostile") + text(b"C:\\Hostile") + text(b"") + text(b"") * 3 + struct.pack("<H", 0)
    for i in range(2):
        path = b"zeros%d.bin" % i
        body += struct.pack("<BBHIIIIQH", 0, 0, 0, size, 0, 0, 0, 0, len(path)) + path
    body += bytes(range(32)) * 2    # the files' digests: never reached
    body += struct.pack("<I", 2)
    for i in range(2):
        body += struct.pack("<BBBBHHIIIIII", 1, 0, 0, 0, 0, 0, i * len(packed), len(packed), size, i, 1, 0)
    data = b"RSDT" + struct.pack("<HHIIIHHI", 5, 28, 0, 0, 2, 1, 0, 2 * len(packed)) + body
    setup = Setup(splash=b"", setup_data=Record(data), engine=Record(b"\x90" * 5000), flags=0x40000000,
                  trailing=packed * 2)
    return setup.executable(LAUNCHER)[0]


CASES = [
    ("scanned records", scanned_records_setup, False, {"too-large", "budget"}),
    ("scanned records, extracting", scanned_records_setup, True, {"too-large", "budget"}),
    ("package files", package_setup, False, {"file"}),
    ("package files, extracting", package_setup, True, {"file"}),
    ("LZMA2 blocks of 8 GiB", lzma2_bomb_setup, False, {"budget"}),
    ("LZMA2 blocks of 8 GiB, extracting", lzma2_bomb_setup, True, {"budget"}),
]


@pytest.fixture(scope="module")
def bomb_parts():
    return bomb()


@pytest.mark.skipif(not os.path.exists(INSPECTOR), reason="no Release inspector at STUB_INSPECTOR_RELEASE "
                    "(./build.sh build makes build/release)")
@pytest.mark.skipif(shutil.which("prlimit") is None, reason="prlimit (util-linux) is missing")
@pytest.mark.parametrize("name,make,extract,kinds", CASES, ids=[c[0] for c in CASES])
def test_hostile_setup_is_judged_within_limits(tmp_path, bomb_parts, name, make, extract, kinds):
    setup = tmp_path / "hostile.exe"
    setup.write_bytes(make(*bomb_parts))
    assert len(setup.read_bytes()) <= TARGET_FILE_SIZE + 64 * 1024
    command = ["prlimit", "--as=%d" % ADDRESS_LIMIT, INSPECTOR, "--json", str(setup)]
    if extract:
        command += ["-x", str(tmp_path / "out")]
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=SECONDS * 3)
    seconds = time.monotonic() - start
    # Damage found, rather than a failure to allocate (exit 2) or a crash.
    assert process.returncode == 1, err.decode(errors="replace")
    assert seconds < SECONDS
    report = json.loads(out)
    found = {p["kind"] for p in report["problems"]}
    found |= {p["kind"] for p in report.get("package", {}).get("problems", [])}
    assert kinds <= found, found
    assert report["intact"] is False


def bytes_read_by_children() -> int:
    """The kernel adds a child's read count to its parent's once it is waited for."""
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


BUDGET = 16 << 20
# name, setup, kinds of problems expected, kinds not expected, reads per byte of the file at most
READ_CASES = [
    ("a million empty records", lambda: empty_records_setup(1_000_000), {"budget"}, set(), 8),
    ("10000 empty records", lambda: empty_records_setup(10_000), set(), {"budget"}, 16),
    ("20000 files, 16 bytes after the records", lambda: files_then_appended_setup(20_000), set(), {"file"}, 3),
]


@pytest.mark.skipif(not os.path.exists(INSPECTOR), reason="no Release inspector at STUB_INSPECTOR_RELEASE "
                    "(./build.sh build makes build/release)")
@pytest.mark.skipif(shutil.which("prlimit") is None, reason="prlimit (util-linux) is missing")
@pytest.mark.parametrize("name,make,kinds,absent,reads_per_byte", READ_CASES, ids=[c[0] for c in READ_CASES])
def test_many_records_cost_reads_by_size_and_memory_by_budget(tmp_path, name, make, kinds, absent, reads_per_byte):
    setup = tmp_path / "many.exe"
    setup.write_bytes(make())
    size = setup.stat().st_size
    # The budget plus the file, which the inspector maps, plus a fixed part.
    limit = BUDGET + size + (48 << 20)
    before = bytes_read_by_children()
    process = subprocess.run(["prlimit", "--as=%d" % limit, INSPECTOR, "--json", "--memory-budget", str(BUDGET),
                              str(setup)], capture_output=True, timeout=600)
    read = bytes_read_by_children() - before - len(process.stdout) - len(process.stderr)
    assert process.returncode in (0, 1), process.stderr.decode(errors="replace")
    report = json.loads(process.stdout)
    found = {p["kind"] for p in report["problems"]}
    found |= {p["kind"] for p in report.get("package", {}).get("problems", [])}
    assert kinds <= found, found
    assert not absent & found, found
    assert read <= reads_per_byte * size, (read, size)
