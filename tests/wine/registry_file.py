"""Values written straight into a Wine prefix's user.reg while no wineserver
runs on it, where `wine reg add` would start a Wine process for each.

The file is text: a header, then one section per key,

    [Software\\\\Wine\\\\Explorer] 1702454400
    #time=1da2d9c4b3e8a00
    "Desktop"="Default"

key names with their backslashes doubled, string values quoted with
backslashes and quotes escaped. A section written here replaces the key's
section as a whole; the wineserver reads the file when it starts and writes
it back when it ends, so this is only safe while it is stopped.
"""

import os
import time


def _quote(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def _section_key(line):
    """The key of a section's first line, lower-cased; None for other lines."""
    if not line.startswith("["):
        return None
    end = line.rfind("]")
    return line[1:end].lower() if end > 0 else None


def set_string_values(prefix, key, values):
    """Sets key (relative to HKCU, e.g. r"Software\\Wine\\Explorer") to hold
    exactly the string values given ({name: text})."""
    path = os.path.join(prefix, "user.reg")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    wanted = key.replace("\\", "\\\\")
    kept, skipping = [], False
    for line in lines:
        section = _section_key(line)
        if section is not None:
            skipping = section == wanted.lower()
        if not skipping:
            kept.append(line)
    while kept and kept[-1] == "":
        kept.pop()
    kept += ["", "[%s] %d" % (wanted, int(time.time()))]
    kept += ["%s=%s" % (_quote(name), _quote(text)) for name, text in sorted(values.items())]
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write("\n".join(kept) + "\n")
    os.replace(path + ".new", path)
