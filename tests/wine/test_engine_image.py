"""engine.dll as a file: the six entry points under their plain names, a
32-bit library, and nothing imported but the system's own libraries (no C
runtime)."""

import os

import pytest

import wineharness
from peimage import PeImage

ENTRY_POINTS = {"MirelMain", "UpdateScreen", "DisplayGraphics", "DiskPrompt", "FileWrite",
                "HandleFtp"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comdlg32.dll", "advapi32.dll", "ole32.dll",
               "shell32.dll"}
IMAGE_FILE_DLL = 0x2000
MACHINE_I386 = 0x14C


@pytest.fixture(scope="module")
def engine_path():
    return os.path.join(wineharness.win32_build_dir(), "engine", "engine.dll")


def test_exports_the_six_entry_points_by_name(engine_path):
    exports = PeImage.from_file(engine_path).exports()
    assert exports is not None and exports.module == "engine.dll"
    assert set(exports.ordinals) == ENTRY_POINTS


def test_imports_only_system_libraries(engine_path):
    dlls = {name.lower() for name in PeImage.from_file(engine_path).imports()}
    assert dlls and dlls <= SYSTEM_DLLS, sorted(dlls)


def test_is_a_32_bit_library(engine_path):
    with open(engine_path, "rb") as f:
        data = f.read()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    assert data[pe:pe + 4] == b"PE\0\0"
    machine = int.from_bytes(data[pe + 4:pe + 6], "little")
    characteristics = int.from_bytes(data[pe + 22:pe + 24], "little")
    assert machine == MACHINE_I386
    assert characteristics & IMAGE_FILE_DLL
