"""The in-exe benchmark (bench/exe_bench.py) on tiny corpora: the benchmark
engine runs inside STUB32.EXE, times both decoders on both compressed forms
of every corpus and reports a checked table; a listing that disagrees with a
record makes it fail with the reason instead of printing figures."""

import os
import random
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("STUB_SOURCE_DIR", ""), "bench"))

from exe_bench import ExeBench, without_timings  # noqa: E402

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


def rows(table):
    """(corpus, form) -> the row's words, from the table's data lines."""
    found = {}
    for line in table.splitlines():
        words = line.split()
        if len(words) == 7 and words[1] in FORMS:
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
