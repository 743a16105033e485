"""The in-exe decoder benchmark: STUB32.EXE's own decoder timed against zlib,
and the engine's LZMA2 decoder against liblzma, inside the shipped
executable, under Wine.

stub-builder packs the benchmark engine (bench_engine.dll of the Win32 tree)
with the corpora as further records (libdeflate level 12, its default).
The setup data names the table file, the listing of the records (their
offsets, stored sizes, output sizes and CRC-32s, from the builder's --json
listing) and the number of runs. The engine compresses each corpus with zlib
at level 9 as well, times pfnExtractStream and zlib on both forms, checks
every output and CRC-32, and writes the table, which this prints. With
--lzma it also compresses each corpus as one LZMA2 block with liblzma's raw
encoder (the x86 converter first for the corpora named by --x86; for those
named by --calls, a block with the x86 calls apart as the builder packs PE
files, in a row of its own) and times the engine's LZMA2 decoder against
liblzma's raw decoder on it, each output checked (with the calls apart,
both through the engine's stage that puts the calls back), in a second
table; --lzma-only leaves the DEFLATE table out.

    python3 bench/exe_bench.py [--reps N] [--lzma|--lzma-only] CORPUS...
    (bench/run.sh runs it)

Also used by the Wine test wine.exe_bench (tests/wine/test_exe_bench.py),
with tiny corpora, through ExeBench.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))

import wineharness  # noqa: E402

# Seconds a whole run may take under Wine: the full corpora, 7 runs of each
# decoder on two forms each, and zlib's level-9 compression of every corpus,
# then liblzma's preset-9e compression of each (the PE corpus twice) and 7
# runs of both LZMA2 decoders on each block.
FULL_RUN_TIMEOUT = 2400

# The forms of the rows: the DEFLATE table's, then the LZMA2 table's.
DEFLATE_FORMS = ("zlib-9", "libdeflate-12")
LZMA_FORMS = ("lzma2", "lzma2+x86", "lzma2+calls")


def bench_engine(build_dir=None):
    build_dir = build_dir or wineharness.win32_build_dir()
    path = os.path.join(build_dir, "bench", "exe_engine", "bench_engine.dll")
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the Win32 tree first" % path)
    return path


def stub_builder(host_build_dir=None):
    host_build_dir = host_build_dir or os.environ.get("HOST_BUILD_DIR", "")
    path = os.path.join(host_build_dir, "tools", "stub-builder")
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the host tree (HOST_BUILD_DIR)" % path)
    return path


class ExeBench:
    """One setup of the benchmark engine and the corpora, in workdir.

        bench = ExeBench(workdir)
        records = bench.build([("text", "text.txt")], reps=7)
        exit_code, table = bench.run(wine, records)
    """

    def __init__(self, workdir, builder=None, stub=None, engine=None):
        self.workdir = os.path.abspath(str(workdir))
        os.makedirs(self.workdir, exist_ok=True)
        self.builder = builder or stub_builder()
        self.stub = stub or wineharness.find_stub_exe()
        self.engine = engine or bench_engine()
        self.exe = os.path.join(self.workdir, "bench-setup.exe")
        self.table = os.path.join(self.workdir, "table.txt")
        self.listing = os.path.join(self.workdir, "records.txt")

    def build(self, corpora, reps, lzma=(), deflate=True):
        """Packs the corpora, a list of (name, path), and returns the builder's
        records (dicts with offset, stored_size, size, crc32), in that order.
        lzma: (name, filter) of the LZMA2 rows, filter "none", "x86" or
        "calls" (a corpus may have several); deflate=False leaves the DEFLATE
        rows out."""
        setup_data = os.path.join(self.workdir, "setup-data.txt")
        with open(setup_data, "w") as f:
            f.write("table %s\nrecords %s\nreps %d\n" % (
                wineharness.wine_path(self.table), wineharness.wine_path(self.listing), reps))
            if not deflate:
                f.write("deflate off\n")
            for name, filters in lzma:
                f.write("lzma %s %s\n" % (name, filters))
        argv = [self.builder, "--quiet", "--json", "--launcher", self.stub,
                "--engine", self.engine, "--setup-data", setup_data, "--no-splash", "--level", "12",
                "--output", self.exe]
        for name, path in corpora:
            argv += ["--record", "%s=%s" % (os.path.abspath(path), name)]
        out = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
        records = json.loads(out)["records"]
        self.write_listing(records)
        return records

    def write_listing(self, records):
        """The listing the engine reads; a test may write a wrong one."""
        with open(self.listing, "w") as f:
            for r in records:
                f.write("%s %d %d %d %s\n" % (r["label"], r["offset"], r["stored_size"],
                                              r["size"], r["crc32"].replace("0x", "")))

    def run(self, wine, timeout=FULL_RUN_TIMEOUT):
        """Runs the setup; returns its exit code (0: every run was right) and
        the table's text ('' when the engine wrote none)."""
        if os.path.exists(self.table):
            os.remove(self.table)
        result = wine.run_stub(self.exe, timeout=timeout)
        table = ""
        if os.path.exists(self.table):
            with open(self.table) as f:
                table = f.read()
        return result.exit_code, table


def without_timings(table):
    """The table with its times taken out: the rows keep the corpus, the form
    and the sizes, the MB/s columns become '-', and a line says why. Under
    emulation a time means nothing; the outputs and CRCs are still checked."""
    out = []
    for line in table.splitlines():
        words = line.split()
        if len(words) == 7 and words[1] in DEFLATE_FORMS + LZMA_FORMS:
            line = "%-8s %-14s %10s %9s %9s %9s %10s" % tuple(words[:4] + ["-"] * 3)
        out.append(line)
    out.append("timings left out: this run was emulated, where a time means nothing")
    return "\n".join(out) + "\n"


def lzma_rows(names, x86, calls):
    """(name, filter) of each LZMA2 row: a corpus named in x86 or calls has a
    row for each, any other a row without a filter."""
    rows = []
    for name in names:
        filters = [f for f, named in (("x86", x86), ("calls", calls)) if name in named]
        rows += [(name, f) for f in filters or ["none"]]
    return rows


def _main(argv):
    ap = argparse.ArgumentParser(description="STUB32.EXE's decoder against zlib, and the engine's "
                                             "LZMA2 decoder against liblzma, in the executable, "
                                             "under Wine")
    ap.add_argument("--reps", type=int, default=7, help="timed runs of each decoder (default 7)")
    parts = ap.add_mutually_exclusive_group()
    parts.add_argument("--lzma", action="store_true",
                       help="the LZMA2 table too, on every corpus")
    parts.add_argument("--lzma-only", action="store_true",
                       help="the LZMA2 table alone")
    ap.add_argument("--x86", action="append", metavar="NAME",
                    help="a corpus (by its stem) whose LZMA2 block goes through the x86 "
                         "converter first (default: pe); may be repeated")
    ap.add_argument("--calls", action="append", metavar="NAME",
                    help="a corpus (by its stem) measured as a block with the x86 calls apart "
                         "too, as the builder packs PE files (default: pe); may be repeated")
    ap.add_argument("--win32", help="the Win32 build tree (default $WIN32_BUILD_DIR)")
    ap.add_argument("--host", help="the host build tree (default $HOST_BUILD_DIR)")
    ap.add_argument("--no-timings", action="store_true",
                    help="check every output and CRC but print no speed (the default in the "
                         "emulated machine)")
    ap.add_argument("corpora", nargs="+", help="uncompressed corpus files; named by their stem")
    args = ap.parse_args(argv)
    if args.win32:
        os.environ["WIN32_BUILD_DIR"] = os.path.abspath(args.win32)
    corpora = [(os.path.splitext(os.path.basename(p))[0], p) for p in args.corpora]
    lzma = lzma_rows([name for name, _ in corpora], set(args.x86 or ["pe"]), set(args.calls or ["pe"])) \
        if args.lzma or args.lzma_only else []
    with tempfile.TemporaryDirectory(prefix="exe-bench-") as workdir:
        bench = ExeBench(workdir, builder=stub_builder(args.host))
        bench.build(corpora, args.reps, lzma=lzma, deflate=not args.lzma_only)
        with wineharness.Display(800, 600) as display, wineharness.WineSession(display) as wine:
            exit_code, table = bench.run(wine, timeout=FULL_RUN_TIMEOUT)
    if args.no_timings or wineharness.in_guest():
        table = without_timings(table)
    print(table, end="")
    if exit_code != 0:
        print("exe_bench: the benchmark engine failed (exit code %r)" % exit_code, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
