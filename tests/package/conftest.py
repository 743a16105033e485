"""What the tests of the toolkit's release share: where its files are, its
version, and for the test that runs the setup under 32-bit Wine the harness of
tests/wine (a `wine` session on a virtual display, in the Wine tests' prefix).

The setup and the .deb are in STUB_PACKAGE_DIR (build/package), the folder
the setup was made from in STUB_PACKAGING_DIR/toolkit; the setup installs
into STUB_INSTALL_DIR, where the test of the installed tools finds it."""

import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "wine"))
sys.path.insert(0, str(SOURCE / "tests" / "fixtures"))

PACKAGE = Path(os.environ.get("STUB_PACKAGE_DIR", "/nonexistent"))
PACKAGING = Path(os.environ.get("STUB_PACKAGING_DIR", "/nonexistent"))
INSTALL = Path(os.environ.get("STUB_INSTALL_DIR", "/nonexistent"))
WIN32 = Path(os.environ.get("WIN32_BUILD_DIR", "/nonexistent"))
WIN64 = Path(os.environ.get("STUB_WIN64_BUILD_DIR", "/nonexistent"))
VERSION = (SOURCE / "VERSION").read_text().strip()
NAME = "stub32-tools"
SETUP = PACKAGE / f"{NAME}-{VERSION}-setup.exe"
PRODUCT_ID = "Stub32Tools"
SHORTCUT = "STUB32 tools documentation"


def installed_sources() -> dict[str, Path]:
    """What the setup installs (path in the folder: the file it must equal),
    beside its uninstall.exe."""
    return {
        "stub-builder.exe": WIN64 / "tools" / "stub-builder.exe",
        "stub-inspector.exe": WIN64 / "tools" / "stub-inspector.exe",
        "STUB32.EXE": WIN32 / "launcher" / "STUB32.EXE",
        "engine.dll": WIN32 / "engine" / "engine.dll",
        "readme.txt": PACKAGING / "readme.txt",
        "doc/README.md": SOURCE / "README.md",
        "doc/setupdata/FORMAT.md": SOURCE / "setupdata" / "FORMAT.md",
        "doc/engine/README.md": SOURCE / "engine" / "README.md",
    }


def pytest_sessionstart(session):
    if os.environ.get("STUB_NEEDS_WINE"):
        import wineharness
        reason = wineharness.i386_machine.why_wine_cannot_run()
        if reason:
            pytest.exit(reason + ": run the tests through tests/support/run32", returncode=3)


@pytest.fixture(scope="module")
def wine():
    import wineharness
    with wineharness.Display(800, 600) as display:
        with wineharness.WineSession(display) as session:
            yield session
