#!/usr/bin/env python3
"""The inspector's time and memory against the size of the setup it judges.

For each kind of setup (a run of empty further records; further records of
4 KB; the reference engine's files with 16 bytes after the records, as in a
signed setup) at growing sizes, runs the Release stub-inspector with --json
and prints the file's size, the CPU seconds (user + system), seconds per MB,
the bytes read per byte of the file, the peak resident memory (the setup's
pages, mapped from the page cache, included) and the peak of the process's
own memory (anonymous pages, sampled every 2 ms): time should stay
proportional to the size, and the last column within the budget plus a
fixed part, whatever the size and the number of records.

Usage: bench/inspector_bench.py [--inspector PATH] [--budget BYTES] [--scale N]
  --scale N multiplies every size (default 1: files up to about 400 MB;
            --scale 2.5 --only "40 KB" gives a setup of 960 MB).
"""
from __future__ import annotations

import argparse
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from many_records import empty_records_setup, files_then_appended_setup, further_records_setup  # noqa: E402

MB = 1 << 20
KINDS = [
    ("empty records", lambda n: empty_records_setup(n), [250_000, 1_000_000, 4_000_000, 16_000_000]),
    ("4 KB records", lambda n: further_records_setup(n, 4096), [1_000, 4_000, 16_000]),
    ("files, 16 B after", lambda n: files_then_appended_setup(n, 1000), [6_000, 24_000, 96_000]),
    # Few enough to be listed within the default budget: every file checked.
    ("40 KB files, 16 B after", lambda n: files_then_appended_setup(n, 40_000), [600, 2_400, 9_600]),
]


def bytes_read_by_children() -> int:
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


def write_setup(kind: int, count: int, path: str) -> None:
    with open(path, "wb") as f:
        f.write(KINDS[kind][1](count))


def anonymous_bytes(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/status") as status:
            return next((int(line.split()[1]) * 1024 for line in status if line.startswith("RssAnon:")), 0)
    except OSError:
        return 0


def measure(inspector: str, path: str, budget: int) -> tuple[float, int, int, int, int]:
    """CPU seconds, peak resident bytes, peak anonymous bytes, bytes read, exit code."""
    before = bytes_read_by_children()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen([inspector, "--json", "--memory-budget", str(budget), path], stdout=null,
                                   stderr=null)
        anonymous = 0
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            anonymous = max(anonymous, anonymous_bytes(process.pid))
            time.sleep(0.002)
    read = bytes_read_by_children() - before
    return (usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, anonymous, read,
            os.waitstatus_to_exitcode(status))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--inspector", default=os.path.join(ROOT, "build", "release", "tools", "stub-inspector"))
    parser.add_argument("--budget", type=int, default=64 * MB)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--only", help="only the kinds whose name holds this")
    args = parser.parse_args()
    if not os.path.exists(args.inspector):
        print(f"inspector_bench.py: no inspector at {args.inspector} (./build.sh build makes it)", file=sys.stderr)
        return 1
    print(f"budget {args.budget / MB:.0f} MB; {args.inspector}")
    print(f"{'setup':<20} {'count':>10} {'MB':>8} {'exit':>4} {'CPU s':>7} {'s/MB':>7} {'read/B':>7} "
          f"{'peak MB':>8} {'own peak MB':>12}")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "setup.exe")
        for kind, (name, _, counts) in enumerate(KINDS):
            if args.only and args.only not in name:
                continue
            for count in counts:
                count = max(1, int(count * args.scale))
                # Made in a process of its own: the inspector's peak memory
                # counts from the fork, so this one must stay small.
                maker = multiprocessing.Process(target=write_setup, args=(kind, count, path))
                maker.start()
                maker.join()
                size = os.path.getsize(path)
                seconds, peak, own, read, code = measure(args.inspector, path, args.budget)
                print(f"{name:<20} {count:>10} {size / MB:>8.1f} {code:>4} {seconds:>7.2f} "
                      f"{seconds / (size / MB):>7.3f} {read / size:>7.2f} {peak / MB:>8.1f} "
                      f"{own / MB:>12.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
