"""Extractions the engine requests through the context: to memory and to
files, the counters with and without flag bit 16, the CRC routine, a short
write, an abort by the close command in the middle of an extraction, and a
volume change through DiskPrompt. One run per record form; each run makes
all its extractions in order, and the report shows the context after each."""

import os
import random
import sys
import zlib

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import OFFSET, EngineRun, engine_dll, hex8  # noqa: E402
from setup_archive import (FLAG_COUNT_BYTES, FLAG_LOCAL_HEADERS, Record, Setup,  # noqa: E402
                           dib)

WM_SYSCOMMAND, SC_CLOSE = 0x0112, 0xF060
WINDOW_SIZE = 32768
SHORT_WRITE = 1000

ENGINE = engine_dll()


def noise(seed, n):
    return random.Random(seed).randbytes(n)


def text(n):
    words = b"setup engine archive volume window stream record block "
    return (words * (n // len(words) + 1))[:n]


# The records the engine reads, in archive order, right after the engine library.
PAYLOADS = {
    "memory": Record(text(5000) + noise(1, 3000)),
    "file": Record(noise(2, 150000), stored=True),          # three stored blocks
    "short": Record(text(60000) + noise(3, 40000)),
    "abort": Record(noise(4, 150000), stored=True),
    "volume": Record(noise(5, 50000), stored=True),
}
ORDER = list(PAYLOADS)
# Where the setup executable ends and the next volume begins: inside the
# volume record's data in the plain form (a change in mid-stream), at its
# start in the local-header form (the record is opened with the input -1).
PLAIN_CUT_INTO_RECORD = 20000

FORMS = [
    # (case, flags)
    ("plain, no counting", 0),
    ("local-header, counting", FLAG_LOCAL_HEADERS | FLAG_COUNT_BYTES),
]


def script_lines(run, extras, cut, volume_wine, local):
    rec = dict(zip(ORDER, extras))
    out = {name: run.path(name + ".out")[1] for name in ORDER}

    def where(name):
        offset, size, _ = rec[name]
        return hex8(offset), hex8(size)

    volume_source = "closed" if local else where("volume")[0]
    return [
        "context before",
        "crc reset",
        "crc 313233343536373839",
        # hfArchive stands right after the engine library: the first record.
        "extract-memory here %s %d" % (where("memory")[1], len(PAYLOADS["memory"].data) + 1),
        "extract-file %s %s %s" % (where("file") + (out["file"],)),
        "shortwrite %d" % SHORT_WRITE,
        "extract-file %s %s %s" % (where("short") + (out["short"],)),
        "shortwrite off",
        "poke %d 4 0" % OFFSET["fAbort"],
        "poke %d 1 0" % OFFSET["bError"],
        "on update 2 send main %d %d 0" % (WM_SYSCOMMAND, SC_CLOSE),
        "extract-file %s %s %s" % (where("abort") + (out["abort"],)),
        "windows",
        "poke %d 4 0" % OFFSET["fAbort"],
        "poke %d 1 0" % OFFSET["bError"],
        # The logical position of the volume record's first byte, as the
        # engine keeps it in step with the files.
        "poke %d 4 %s" % (OFFSET["dwReadPos"], where("volume")[0]),
        "volume %s %s" % (hex8(cut), volume_wine),
        "extract-file %s %s %s" % (volume_source, where("volume")[1], out["volume"]),
    ]


def split_at_extractions(report):
    """[(entries before the extraction, the extraction)], in order."""
    segments, pending = [], []
    for entry in report.entries:
        if entry.kind == "extract":
            segments.append((pending, entry))
            pending = []
        else:
            pending.append(entry)
    return segments


def calls_of(entries, fn):
    return [e for e in entries if e.kind == "call" and e["fn"] == fn]


def written(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("case,flags", FORMS, ids=[f[0] for f in FORMS])
def test_engine_extractions(wine, tmp_path, case, flags):
    local = bool(flags & FLAG_LOCAL_HEADERS)
    counting = bool(flags & FLAG_COUNT_BYTES)
    run = EngineRun(wine, tmp_path)
    volume_path, volume_wine = run.path("volume2.bin")
    setup = Setup(flags=flags, splash=dib(16, 16, 24), engine=ENGINE,
                  extra_records=[PAYLOADS[name] for name in ORDER])
    cut_holder = {}

    def lines(extras):
        volume_offset = dict(zip(ORDER, extras))["volume"][0]
        cut = volume_offset + (0 if local else PLAIN_CUT_INTO_RECORD)
        cut_holder["cut"] = cut
        return script_lines(run, extras, cut, volume_wine, local)

    extras = run.script_with_records(setup, lines)
    cut = cut_holder["cut"]
    setup.sizes[13] = cut
    exe, _ = run.write_exe(setup)
    with open(run.exe_path, "wb") as f:
        f.write(exe[:cut])
    with open(volume_path, "wb") as f:
        f.write(exe[cut:])

    result = run.start()
    assert (result.exit_code, result.boxes) == (0, []), result
    report = run.report
    assert not report.all("error"), report.all("error")
    before = report.first("context", label="before").context
    assert (before["fAbort"], before["bError"]) == (0, 0)

    # The CRC routine: reset, then the check value of the nine digits.
    assert [e.int("result") for e in report.all("crc")] == [0, 0xCBF43926]

    segments = dict(zip(ORDER, split_at_extractions(report)))
    rec = dict(zip(ORDER, extras))

    # To memory: the bytes at the cursor, no file counters.
    calls, memory = segments["memory"]
    data = PAYLOADS["memory"].data
    assert memory.int("result") == 0
    assert memory.int("produced") == len(data) and memory.bytes("bytes") == data
    assert memory.int("crc") == zlib.crc32(data)
    after = memory.context
    assert (after["fAbort"], after["bError"]) == (0, 0)
    assert after["dwWrittenBytes"] == before["dwWrittenBytes"]
    assert after["dwCountedBytes"] == before["dwCountedBytes"]
    assert calls_of(calls, "FileWrite") == []

    # To a file through the engine's FileWrite: the counters grow by the
    # output, dwCountedBytes only with flag bit 16.
    calls, to_file = segments["file"]
    data = PAYLOADS["file"].data
    assert to_file.int("result") == 0 and to_file.int("crc") == zlib.crc32(data)
    assert written(run.path("file.out")[0]) == data
    writes = calls_of(calls, "FileWrite")
    assert sum(e.int("count") for e in writes) == len(data)
    assert all(0 < e.int("count") <= WINDOW_SIZE and e.int("hf") == to_file.int("hf")
               for e in writes)
    # UpdateScreen(1) before each of the three stored blocks.
    assert [e["value"] for e in calls_of(calls, "UpdateScreen")] == ["1"] * 3
    grown = to_file.context["dwWrittenBytes"] - after["dwWrittenBytes"]
    counted = to_file.context["dwCountedBytes"] - after["dwCountedBytes"]
    assert grown == len(data)
    assert counted == (len(data) if counting else 0)
    assert to_file.context["bError"] == 0
    after = to_file.context

    # A short write: fAbort and bError 1; the counters include the bytes that
    # were not written.
    calls, short = segments["short"]
    writes = calls_of(calls, "FileWrite")
    assert writes and writes[0].int("count") == WINDOW_SIZE
    assert writes[0].int("result") == SHORT_WRITE
    assert (short.context["fAbort"], short.context["bError"]) == (1, 1)
    asked = sum(e.int("count") for e in writes)
    assert short.context["dwWrittenBytes"] - after["dwWrittenBytes"] == asked
    assert short.context["dwCountedBytes"] - after["dwCountedBytes"] == (asked if counting else 0)
    # Each request wrote only its first bytes.
    expected, offset = b"", 0
    for e in writes:
        expected += PAYLOADS["short"].data[offset:offset + e.int("result")]
        offset += e.int("count")
    assert written(run.path("short.out")[0]) == expected

    # The close command, sent to the main window while the second block is
    # about to be decoded: fAbort, no data error, the extraction stops, the
    # window stays.
    calls, aborted = segments["abort"]
    assert [e.kind for e in calls].count("send") == 1
    assert (aborted.context["fAbort"], aborted.context["bError"]) == (1, 0)
    assert aborted.int("result") == -1
    assert len(written(run.path("abort.out")[0])) < len(PAYLOADS["abort"].data)
    assert report.window("main").int("exists") == 1

    # The volume change: DiskPrompt opens the next file and says where it
    # begins; the record reads on from there.
    calls, changed = segments["volume"]
    data = PAYLOADS["volume"].data
    prompts = calls_of(calls, "DiskPrompt")
    assert prompts and prompts[0].int("result") == 0
    if local:
        assert (prompts[0].int("left"), prompts[0].int("want")) == (0, 0)
    else:
        left = rec["volume"][1] - 4 - PLAIN_CUT_INTO_RECORD
        assert (prompts[0].int("left"), prompts[0].int("want")) == (left, min(left, WINDOW_SIZE))
    assert changed.int("result") == 0 and changed.int("crc") == zlib.crc32(data)
    assert written(run.path("volume.out")[0]) == data
    ctx = changed.context
    assert (ctx["fAbort"], ctx["bError"]) == (0, 0)
    assert ctx["hfArchive"] == prompts[0].int("opened") and ctx["dwVolumeBase"] == cut
    assert ctx["dwReadPos"] == rec["volume"][0] + len(Record(data, stored=True).compressed())
