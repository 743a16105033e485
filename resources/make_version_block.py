#!/usr/bin/env python3
"""Writes the launcher's version block (a VS_VERSIONINFO resource) as raw bytes.

The resource compiler cuts string values at an embedded NUL, but the four
string values here are reserved at fixed widths with NULs inside them, so that
a build step can overwrite them in place. So the block is laid out here.
"""
import struct
import sys

LANGUAGE_CODEPAGE = "040904E4"
TRANSLATION = (0x0409, 0x04E4)
VERSION_1_0_0_0 = (0x00010000, 0x00000000)
VS_FFI_SIGNATURE = 0xFEEF04BD
VS_FFI_STRUCVERSION = 0x00010000
VS_FFI_FILEFLAGSMASK = 0x0000003F
VOS__WINDOWS32 = 0x00000004
VFT_APP = 0x00000001

# (key, value): each value is its full fixed width in 16-bit characters, the
# terminating NUL included.
STRINGS = [
    ("CompanyName", "\0" + "1" + "X" * 41 + "\0"),
    ("FileDescription", "Installation" + "\0" + "X" * 30 + "\0"),
    ("FileVersion", "\0" + "3" + "X" * 13 + "\0"),
    ("LegalCopyright", "\0" + "4" + "X" * 41 + "\0"),
]
WIDTHS = {"CompanyName": 44, "FileDescription": 44, "FileVersion": 16, "LegalCopyright": 44}


def pad4(data: bytes) -> bytes:
    return data + b"\0" * (-len(data) % 4)


def node(key: str, value: bytes, value_length: int, is_text: bool, children=()) -> bytes:
    """One version-information structure: length, value length, type, key,
    padding, value, then the children, each starting on a 32-bit boundary.
    The length does not count padding after the structure's last byte."""
    body = pad4(struct.pack("<HHH", 0, value_length, 1 if is_text else 0)
                + (key + "\0").encode("utf-16-le"))
    body += value
    for child in children:
        body = pad4(body) + child
    return struct.pack("<H", len(body)) + body[2:]


def fixed_file_info() -> bytes:
    return struct.pack("<13I", VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION,
                       *VERSION_1_0_0_0, *VERSION_1_0_0_0,
                       VS_FFI_FILEFLAGSMASK, 0, VOS__WINDOWS32, VFT_APP, 0, 0, 0)


def version_block() -> bytes:
    strings = []
    for key, value in STRINGS:
        assert len(value) == WIDTHS[key], key
        strings.append(node(key, value.encode("utf-16-le"), len(value), True))
    table = node(LANGUAGE_CODEPAGE, b"", 0, True, strings)
    string_info = node("StringFileInfo", b"", 0, True, [table])
    translation = node("Translation", struct.pack("<HH", *TRANSLATION), 4, False)
    var_info = node("VarFileInfo", b"", 0, True, [translation])
    info = fixed_file_info()
    return node("VS_VERSION_INFO", info, len(info), False, [string_info, var_info])


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(version_block())
