"""pytest fixtures of the Wine tests.

stub_exe      path of STUB32.EXE in the Win32 build tree
display_size  (width, height) of the virtual screen; a test module overrides
              it by defining a fixture of the same name
wine          a WineSession on an Xvfb display of that size, one per test file

tests/fixtures is on the import path, for setup_archive (archive building).

A test file that runs Wine (ctest sets STUB_NEEDS_WINE for it) stops at once,
saying why, on a machine whose kernel cannot execute Wine's 32-bit loader:
there it must run through tests/support/run32, which runs it in an emulated
machine (ctest does).
"""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "fixtures"))

import wineharness  # noqa: E402


def pytest_sessionstart(session):
    if os.environ.get("STUB_NEEDS_WINE"):
        reason = wineharness.i386_machine.why_wine_cannot_run()
        if reason:
            pytest.exit(reason + ": run the tests through tests/support/run32", returncode=3)


@pytest.fixture(scope="session")
def stub_exe():
    return wineharness.find_stub_exe()


@pytest.fixture(scope="module")
def display_size():
    return (800, 600)


@pytest.fixture(scope="module")
def wine(display_size):
    with wineharness.Display(*display_size) as display:
        with wineharness.WineSession(display) as session:
            yield session
