"""Whether this machine executes 32-bit x86 programs at all.

Some virtual machines run a kernel without 32-bit user mode: there every
32-bit ELF program, Wine's 32-bit loader among them, fails at exec with
"Exec format error". The Wine tests and the 32-bit fuzzer then cannot run;
they report themselves skipped, with this reason, rather than failing or
passing.

As a script: run_i386.py PROGRAM [ARGS...] runs PROGRAM in its place, or
prints why it cannot and exits with SKIPPED (ctest's SKIP_RETURN_CODE).
"""

import errno
import os
import subprocess
import sys

SKIPPED = 77

# Wine's own 32-bit loader (Debian's wine32); the `wine` on PATH is a script.
WINE_LOADER_32 = "/usr/lib/wine/wine"


def why_not_runnable(program):
    """None when the kernel executes `program` (whatever the program then
    does), else the reason it refused to."""
    try:
        subprocess.run([program, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return (f"this machine's kernel does not execute 32-bit x86 programs "
                    f"({program}: {os.strerror(e.errno)})")
    return None


def _main(argv):
    if not argv:
        print("usage: i386_machine.py PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    try:
        os.execv(argv[0], argv)
    except OSError as e:
        if e.errno != errno.ENOEXEC:
            raise
        print(f"skipped: this machine's kernel does not execute 32-bit x86 programs "
              f"({argv[0]}: {os.strerror(e.errno)})")
        return SKIPPED


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
