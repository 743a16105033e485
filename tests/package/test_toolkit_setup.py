"""The toolkit's own setup (build/package, made by `./build.sh package`) run
silently under 32-bit Wine, through tests/support/run32 like every Wine test
(in the emulated machine where this kernel cannot execute 32-bit programs):
it installs the toolkit into the folder given with /D=, every file as it was
built, with its uninstaller, its Programs and Features entry and the start
menu shortcut to the documentation.

The installation stays in STUB_INSTALL_DIR for test_installed_tools.py (ctest
runs this test first); the entry and the shortcut are taken out of the prefix
afterwards, as the Wine tests leave it."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import INSTALL, PRODUCT_ID, SETUP, SHORTCUT, VERSION, installed_sources
from engine_support import EXIT_INSTALLED, tree_of
from product_support import link_target, reg_query, shortcut_files
from wineharness import command_line, wine_path

LINUX_TOOLS = Path(os.environ.get("STUB_LINUX_TOOLS_DIR", "/nonexistent"))
ENTRY_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT_ID


def test_the_setup_as_the_inspector_reads_it():
    """What the definition file says, as the setup carries it (no Wine)."""
    out = subprocess.run([str(LINUX_TOOLS / "stub-inspector"), "--json", str(SETUP)], capture_output=True)
    assert out.returncode == 0, out.stderr
    report = json.loads(out.stdout)
    assert report["intact"] and report["package"]["intact"]
    assert (report["package"]["product"], report["package"]["install_folder"]) == (
        "STUB32 tools", "%ProgramFiles%\\STUB32 tools")
    assert report["header"]["strings"]["title"] == "STUB32 tools"
    assert report["executable"]["execution_level"] == "requireAdministrator"
    assert report["version_strings"]["FileVersion"] == VERSION + ".0"


def forget_product(wine):
    subprocess.run(["wine", "reg", "delete", ENTRY_KEY, "/f"], env=wine.env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    for path in shortcut_files(wine, SHORTCUT):
        os.remove(path)


@pytest.fixture(scope="module")
def installed(wine):
    """The setup run once with /S /D=<STUB_INSTALL_DIR>, from nothing."""
    assert SETUP.is_file(), f"{SETUP} is missing: ./build.sh package makes it"
    forget_product(wine)
    shutil.rmtree(INSTALL, ignore_errors=True)
    INSTALL.parent.mkdir(parents=True, exist_ok=True)
    result = wine.run(command_line(str(SETUP), b"/S /D=" + wine_path(str(INSTALL)).encode()),
                      app=str(SETUP), timeout=120)
    assert result.exit_code == EXIT_INSTALLED and not result.boxes, result
    yield
    forget_product(wine)


def test_installs_every_file_as_built(installed):
    tree = {path: data for path, data in tree_of(INSTALL).items() if data is not None}
    assert tree.pop("uninstall.exe")[:2] == b"MZ"
    expected = {path: source.read_bytes() for path, source in installed_sources().items()}
    assert sorted(tree) == sorted(expected)
    for path, data in expected.items():
        assert tree[path] == data, f"{path} differs from what was built"
    assert VERSION in (INSTALL / "readme.txt").read_text()


def test_programs_and_features_entry(wine, installed):
    values = reg_query(wine, ENTRY_KEY)
    assert values is not None, "no Programs and Features entry"
    uninstaller = '"%s\\uninstall.exe"' % wine_path(str(INSTALL))
    assert {name: values.get(name) for name in
            ("DisplayName", "DisplayVersion", "Publisher", "InstallLocation", "UninstallString")} == {
        "DisplayName": "STUB32 tools", "DisplayVersion": VERSION, "Publisher": "Setup Team",
        "InstallLocation": wine_path(str(INSTALL)), "UninstallString": uninstaller}


def test_start_menu_shortcut_opens_the_documentation(wine, installed):
    links = shortcut_files(wine, SHORTCUT)
    assert len(links) == 1 and os.sep + "Programs" + os.sep in links[0], links
    with open(links[0], "rb") as f:
        assert link_target(f.read()).lower() == (wine_path(str(INSTALL)) + "\\readme.txt").lower()
