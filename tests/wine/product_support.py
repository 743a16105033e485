"""What a product's installation leaves in the Wine prefix, read as the tests
check it: the Programs and Features entry (`wine reg query`), the shortcuts'
files in the Programs folders and on the desktop, the path a .lnk file points at."""

import glob
import os
import struct
import subprocess


def reg_query(wine, key):
    """{value name: data as reg.exe prints it}, or None when the key is missing."""
    out = subprocess.run(["wine", "reg", "query", key], env=wine.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def shortcut_files(wine, name):
    drive = os.path.join(wine.prefix, "drive_c")
    return (glob.glob(os.path.join(drive, "ProgramData", "**", "Programs", name + ".lnk"),
                      recursive=True) +
            glob.glob(os.path.join(drive, "users", "**", "Programs", name + ".lnk"),
                      recursive=True) +
            glob.glob(os.path.join(drive, "users", "*", "Desktop", name + ".lnk")))


def link_target(data):
    """The local path a .lnk file points at: its LinkInfo's LocalBasePath."""
    assert data[:4] == b"\x4c\x00\x00\x00"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    if flags & 0x1:   # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    assert flags & 0x2, "no LinkInfo"
    info = pos
    base = struct.unpack_from("<I", data, info + 16)[0]
    end = data.index(b"\0", info + base)
    return data[info + base:end].decode("latin-1")
