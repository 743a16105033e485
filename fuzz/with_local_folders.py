#!/usr/bin/env python3
"""with_local_folders.py PROGRAM ARGS...: runs PROGRAM with every argument
that names a folder replaced by a copy in a fresh local temporary folder;
the files the program adds to the first folder's copy (a fuzzer's corpus)
are copied back. Its exit status is the program's.

Why: in the emulated machine the work tree is shared over 9p, whose folder
positions are the host's 64-bit hash cookies; a 32-bit program built without
large file support (libFuzzer's runtime for i386) then reads every shared
folder as empty. A copy in the machine's own /tmp reads as it should.
"""

import os
import shutil
import subprocess
import sys
import tempfile


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    with tempfile.TemporaryDirectory(prefix="local-folders-") as scratch:
        args, copies = [argv[0]], []
        for i, arg in enumerate(argv[1:]):
            if os.path.isdir(arg):
                copy = os.path.join(scratch, "%d" % i)
                shutil.copytree(arg, copy)
                copies.append((arg, copy, set(os.listdir(copy))))
                arg = copy
            args.append(arg)
        status = subprocess.run(args).returncode
        if copies:
            original, copy, before = copies[0]
            for name in set(os.listdir(copy)) - before:
                shutil.copy2(os.path.join(copy, name), os.path.join(original, name))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
