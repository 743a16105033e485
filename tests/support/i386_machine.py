"""Whether this machine executes 32-bit x86 programs at all.

Some virtual machines run a kernel without 32-bit user mode: there every
32-bit ELF program, Wine's 32-bit loader among them, fails at exec with
"Exec format error". The Wine tests and the 32-bit fuzzer then cannot run;
they report themselves skipped, with this reason, rather than failing or
passing.

As a script: i386_machine.py [--emulate] PROGRAM [ARGS...] runs PROGRAM in
its place, or prints why it cannot and exits with SKIPPED (ctest's
SKIP_RETURN_CODE). With --emulate, a program the kernel refuses runs under
qemu-i386 (user-mode emulation) instead, when that is installed: each
argument that is a folder then stands for the files in it (the program
takes files only).
"""

import errno
import os
import shutil
import subprocess
import sys

SKIPPED = 77

# Wine's own 32-bit loader (Debian's wine32); the `wine` on PATH is a script.
WINE_LOADER_32 = "/usr/lib/wine/wine"


def _refusal(program):
    return (f"this machine's kernel does not execute 32-bit x86 programs "
            f"({program}: {os.strerror(errno.ENOEXEC)})")


def why_not_runnable(program):
    """None when the kernel executes `program` (whatever the program then
    does), else the reason it refused to."""
    try:
        subprocess.run([program, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return _refusal(program)
    return None


def why_wine_cannot_run():
    """why_not_runnable for Wine's 32-bit loader."""
    return why_not_runnable(WINE_LOADER_32)


def _files(args):
    """The arguments with each folder replaced by its files, in name order."""
    out = []
    for arg in args:
        if os.path.isdir(arg):
            out += sorted(os.path.join(arg, n) for n in os.listdir(arg)
                          if os.path.isfile(os.path.join(arg, n)))
        else:
            out.append(arg)
    return out


def _emulated(argv):
    """Runs argv under qemu-i386; its status. Leak checking is off: it stops
    the process's threads by ptrace, which user-mode emulation does not
    give."""
    print(f"{argv[0]}: run under qemu-i386, {len(argv) - 1} inputs", flush=True)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.run(["qemu-i386"] + argv, env=env).returncode


def _main(argv):
    emulate = bool(argv) and argv[0] == "--emulate"
    if emulate:
        argv = argv[1:]
    if not argv:
        print("usage: i386_machine.py [--emulate] PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    if emulate:
        argv = [argv[0]] + _files(argv[1:])
    try:
        os.execv(argv[0], argv)
    except OSError as e:
        if e.errno != errno.ENOEXEC:
            raise
        if emulate and shutil.which("qemu-i386"):
            return _emulated(argv)
        print("skipped: " + _refusal(argv[0]))
        return SKIPPED


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
