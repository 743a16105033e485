"""The in-exe benchmark (bench/exe_bench.py) on tiny corpora: the benchmark
engine runs inside STUB32.EXE, times both decoders on both compressed forms
of every corpus and reports a checked table; a listing that disagrees with a
record makes it fail with the reason instead of printing figures. The LZMA2
part: the engine's decoder and liblzma's on each corpus compressed there as
one block (through the x86 converter for code, or with the x86 calls apart
as the builder packs a program: as many packed bytes as the builder's
block), every run's output checked, a row per corpus and filter, alone or
after the DEFLATE table; settings it cannot follow make it fail with the
reason."""

import json
import os
import random
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("STUB_SOURCE_DIR", ""), "bench"))

import wineharness  # noqa: E402
from exe_bench import (DEFLATE_FORMS, LZMA_FORMS, ExeBench, stub_builder,  # noqa: E402
                       without_timings)

FORMS = ["zlib-9", "libdeflate-12"]


def tiny_corpora(folder):
    """A text of repeated words and a noisy 24-bit gradient, ~100 KB each."""
    rng = random.Random(5)
    words = [b"setup", b"window", b"engine", b"record", b"stream", b"the", b"of", b"a"]
    text = b" ".join(rng.choice(words) for _ in range(20000))
    pixels = bytes((x + y + rng.randrange(8)) & 0xFF for y in range(128) for x in range(3 * 256))
    corpora = []
    for name, data in (("text", text), ("pixels", pixels)):
        path = os.path.join(folder, name + ".bin")
        with open(path, "wb") as f:
            f.write(data)
        corpora.append((name, path))
    return corpora


def call_rich_code(folder):
    """~100 KB of bytes like 32-bit code: E8 calls whose relative operands
    (top byte 00 or FF) the x86 converter turns absolute, and whose targets
    lie inside it (the calls apart take them out), among other bytes;
    decoded without undoing that, it would not come out the same. It starts
    as an i386 program does (MZ, and the PE signature where e_lfanew says),
    so that the builder packs it with its calls apart."""
    rng = random.Random(7)
    targets = [rng.randrange(0, 1 << 16) for _ in range(40)]
    code = bytearray(b"MZ" + bytes(0x3A) + (0x40).to_bytes(4, "little") + b"PE\0\0" +
                     (0x14C).to_bytes(2, "little"))
    while len(code) < 100000:
        if rng.random() < 0.3:
            relative = (rng.choice(targets) - (len(code) + 5)) & 0xFFFFFFFF
            code += b"\xe8" + relative.to_bytes(4, "little")
        else:
            code += bytes(rng.choice(b"\x55\x8b\xec\x83\xc4\x50\x6a\x00\xc3\x89\x45")
                          for _ in range(rng.randrange(1, 6)))
    path = os.path.join(folder, "calls.bin")
    with open(path, "wb") as f:
        f.write(code)
    return ("calls", path)


def rows(table):
    """(corpus, form) -> the row's words, from the table's data lines."""
    found = {}
    for line in table.splitlines():
        words = line.split()
        if len(words) == 7 and words[1] in DEFLATE_FORMS + LZMA_FORMS:
            found[(words[0], words[1])] = words
    return found


def test_reports_a_checked_table(wine, tmp_path):
    corpora = tiny_corpora(str(tmp_path))
    bench = ExeBench(tmp_path / "bench")
    bench.build(corpora, reps=3)
    exit_code, table = bench.run(wine, timeout=120)
    assert exit_code == 0, table
    found = rows(table)
    assert sorted(found) == sorted((name, form) for name, _ in corpora for form in FORMS), table
    for name, path in corpora:
        for form in FORMS:
            words = found[(name, form)]
            assert int(words[2]) == os.path.getsize(path)
            ours, zlib, ratio = (float(w) for w in words[4:7])
            assert ours > 0 and zlib > 0
            assert ratio == pytest.approx(ours / zlib, rel=0.05, abs=0.01)
    # 3 runs of each decoder, on 2 forms of 2 corpora.
    assert "checked: 24 runs, every output and CRC-32 as expected" in table
    # As printed in the emulated machine: the same rows and sizes, no speed.
    stripped = without_timings(table)
    assert {key: words[:4] for key, words in rows(stripped).items()} == \
        {key: words[:4] for key, words in found.items()}
    assert all(words[4:] == ["-"] * 3 for words in rows(stripped).values()), stripped
    assert "checked: 24 runs" in stripped and "emulated" in stripped


def test_a_wrong_listing_fails_with_its_reason(wine, tmp_path):
    bench = ExeBench(tmp_path / "bench")
    records = bench.build(tiny_corpora(str(tmp_path)), reps=1)
    records[1]["crc32"] = "%08x" % (int(records[1]["crc32"], 16) ^ 1)
    bench.write_listing(records)
    exit_code, table = bench.run(wine, timeout=120)
    assert exit_code == 1
    assert "error: the record pixels is not what the listing says" in table
    assert "checked" not in table


# (DEFLATE table too, the LZMA2 rows: corpora and the filters of their blocks).
# Calls apart: on code rich in calls, on noise with a few E8 bytes, and on a
# text without any (no calls: the stream is all code).
LZMA_CASES = [
    pytest.param(False, [("text", "none"), ("calls", "x86"), ("calls", "calls"), ("text", "calls")],
                 id="lzma-alone"),
    pytest.param(True, [("calls", "x86"), ("pixels", "calls")], id="after-deflate"),
]
LZMA_FORM_OF = {"none": "lzma2", "x86": "lzma2+x86", "calls": "lzma2+calls"}


@pytest.mark.parametrize("deflate,lzma", LZMA_CASES)
def test_lzma_rows_are_checked(wine, tmp_path, deflate, lzma):
    corpora = tiny_corpora(str(tmp_path)) + [call_rich_code(str(tmp_path))]
    sizes = {name: os.path.getsize(path) for name, path in corpora}
    bench = ExeBench(tmp_path / "bench")
    reps = 3
    bench.build(corpora, reps=reps, lzma=lzma, deflate=deflate)
    exit_code, table = bench.run(wine, timeout=120)
    assert exit_code == 0, table
    found = rows(table)
    deflate_rows = [(name, form) for name, _ in corpora for form in DEFLATE_FORMS] if deflate else []
    lzma_rows = [(name, LZMA_FORM_OF[filters]) for name, filters in lzma]
    assert sorted(found) == sorted(deflate_rows + lzma_rows), table
    # The LZMA2 table comes after the DEFLATE one, under a heading of its own.
    lines = table.splitlines()
    heading = next(i for i, line in enumerate(lines) if line.startswith("The engine's LZMA2 decoder"))
    assert all(lines.index(line) > heading for line in lines
               if len(line.split()) == 7 and line.split()[1] in LZMA_FORMS), table
    assert all(lines.index(line) < heading for line in lines
               if len(line.split()) == 7 and line.split()[1] in DEFLATE_FORMS), table
    # The calls-apart rows' form is told under the heading when there are any.
    assert any(line.startswith("lzma2+calls: ") for line in lines) == \
        any(filters == "calls" for _, filters in lzma), table
    for key in lzma_rows:
        words = found[key]
        assert int(words[2]) == sizes[key[0]]
        assert 0 < int(words[3]) < sizes[key[0]]
        ours, liblzma, ratio = (float(w) for w in words[4:7])
        assert ours > 0 and liblzma > 0
        assert ratio == pytest.approx(ours / liblzma, rel=0.05, abs=0.01)
    # reps runs of each of 2 decoders per row, every one checked.
    checked = reps * 2 * (len(deflate_rows) + len(lzma_rows))
    assert "checked: %d runs, every output and CRC-32 as expected" % checked in table
    stripped = without_timings(table)
    assert all(rows(stripped)[key][4:] == ["-"] * 3 for key in lzma_rows), stripped


def test_calls_block_is_packed_as_the_builder_packs_it(wine, tmp_path):
    """The calls-apart row measures the builder's block: stub-builder packs
    the program alone into a block with its calls apart, and the bench's
    block of it has as many packed bytes as stub-inspector reports (the
    same split, sizes, flags and LZMA2 settings, lc, lp and pb included)."""
    name, path = call_rich_code(str(tmp_path))
    (tmp_path / "src").mkdir()
    shutil.copy(path, tmp_path / "src" / "calls.exe")
    setup = str(tmp_path / "setup.exe")
    host = os.environ.get("HOST_BUILD_DIR", "")
    engine = os.path.join(wineharness.win32_build_dir(), "engine", "engine.dll")
    subprocess.run([stub_builder(), "--quiet", "--no-splash", "-l", wineharness.find_stub_exe(), "-e", engine,
                    "-o", setup, "--pack-folder", str(tmp_path / "src"), "--product", "Calls"], check=True)
    report = json.loads(subprocess.run([os.path.join(host, "tools", "stub-inspector"), "--json", setup],
                                       check=True, stdout=subprocess.PIPE).stdout)
    [block] = report["package"]["blocks"]
    assert block["filter"] == "x86-calls" and block["unpacked_size"] == os.path.getsize(path), block
    bench = ExeBench(tmp_path / "bench")
    bench.build([(name, path)], reps=1, lzma=[(name, "calls")], deflate=False)
    exit_code, table = bench.run(wine, timeout=120)
    assert exit_code == 0, table
    assert int(rows(table)[(name, "lzma2+calls")][3]) == block["packed_size"], (table, block)


# (LZMA2 corpora and filters, DEFLATE table too, the reason the engine gives)
REFUSED_SETTINGS = [
    pytest.param([("nosuch", "none")], True, "lzma names nosuch, which the listing does not",
                 id="unknown-corpus"),
    pytest.param([("text", "arm")], True, "lzma line not understood", id="unknown-filter"),
    pytest.param([], False, "deflate off and no lzma line: nothing to measure", id="nothing"),
]


@pytest.mark.parametrize("lzma,deflate,reason", REFUSED_SETTINGS)
def test_lzma_settings_it_cannot_follow_fail_with_the_reason(wine, tmp_path, lzma, deflate, reason):
    bench = ExeBench(tmp_path / "bench")
    bench.build(tiny_corpora(str(tmp_path)), reps=1, lzma=lzma, deflate=deflate)
    exit_code, table = bench.run(wine, timeout=120)
    assert exit_code == 1
    assert table.startswith("error: " + reason), table
    assert "checked" not in table
