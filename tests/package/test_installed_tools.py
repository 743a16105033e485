"""The tools as the toolkit's setup installed them (test_toolkit_setup.py,
into STUB_INSTALL_DIR), run under 64-bit Wine as a user runs them from the
installation folder: stub-builder.exe makes, with the installed launcher and
engine and the command of the installed readme.txt, the very bytes the Linux
builder makes from the same inputs, and stub-inspector.exe reports that setup
as the Linux inspector does.

Wine runs in the prefix of tests/windows_tools (STUB_WINDOWS_TOOLS_PREFIX);
ctest keeps the two tests apart."""

import json
import os
import subprocess
from pathlib import Path

import pytest

from conftest import INSTALL, VERSION

LINUX_TOOLS = Path(os.environ.get("STUB_LINUX_TOOLS_DIR", "/nonexistent"))
PREFIX = Path(os.environ.get("STUB_WINDOWS_TOOLS_PREFIX", "/nonexistent"))
EPOCH = 1640995200
# The product folder: names outside ASCII, a subfolder, an empty file.
PRODUCT = {
    "bin/app.exe": b"MZ" + bytes(range(256)) * 40,
    "docs/lisez-moi é.txt": "Déjà installé.\r\n".encode("utf-8"),
    "empty.dat": b"",
}
# As readme.txt shows it, then a product.
OPTIONS = ["--quiet", "--no-splash", "--pack-folder", "product", "--product", "My Product", "-o", "setup.exe",
           "--product-id", "MyProduct", "--publisher", "Me", "--product-version", "2.5",
           "--shortcut", "My Product=bin\\app.exe"]


def wine_path(p: Path) -> str:
    return "Z:" + str(p).replace("/", "\\")


def run_installed(tool: str, args: list[str], cwd: Path) -> subprocess.CompletedProcess:
    env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               SOURCE_DATE_EPOCH=str(EPOCH))
    env.pop("DISPLAY", None)
    return subprocess.run(["wine", str(INSTALL / f"{tool}.exe"), *args], cwd=cwd, env=env,
                          capture_output=True, timeout=300)


def run_linux(tool: str, args: list[str], cwd: Path) -> subprocess.CompletedProcess:
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))
    return subprocess.run([str(LINUX_TOOLS / tool), *args], cwd=cwd, env=env, capture_output=True, timeout=300)


@pytest.fixture(scope="module", autouse=True)
def prerequisites():
    for name in ("stub-builder.exe", "stub-inspector.exe", "STUB32.EXE", "engine.dll"):
        if not (INSTALL / name).is_file():
            pytest.fail(f"{INSTALL / name} is missing: the test package.windows_setup installs it")
    PREFIX.parent.mkdir(parents=True, exist_ok=True)


def product_folder(work: Path) -> None:
    for i, (name, data) in enumerate(sorted(PRODUCT.items())):
        path = work / "product" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (EPOCH - i * 86400, EPOCH - i * 86400))


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """(Linux work folder, Windows work folder), each with its setup.exe made
    from the same product folder, launcher and engine (the installed ones,
    which the installed builder is not told of)."""
    made = []
    for side in ("linux", "windows"):
        work = tmp_path_factory.mktemp(side)
        product_folder(work)
        if side == "linux":
            r = run_linux("stub-builder", ["-l", str(INSTALL / "STUB32.EXE"), "-e", str(INSTALL / "engine.dll"),
                                           *OPTIONS], work)
        else:
            # Installed, the builder finds the launcher and the engine beside itself.
            r = run_installed("stub-builder", OPTIONS, work)
        assert r.returncode == 0, f"{side} builder: {r.stderr.decode(errors='replace')}"
        made.append(work)
    return made[0], made[1]


def test_the_installed_builder_makes_the_linux_builders_setup(built):
    linux, windows = built
    assert (windows / "setup.exe").read_bytes() == (linux / "setup.exe").read_bytes()


def test_the_installed_inspector_reports_the_setup(built):
    linux, windows = built
    r = run_installed("stub-inspector", ["--json", "setup.exe"], windows)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    report = json.loads(r.stdout.decode("utf-8"))
    expected = json.loads(run_linux("stub-inspector", ["--json", "setup.exe"], linux).stdout.decode("utf-8"))
    assert report["intact"], report["problems"]
    assert report["package"] == expected["package"]
    sizes = {f["path"]: f.get("size") for f in report["package"]["files"]}
    assert sizes["docs\\lisez-moi é.txt"] == len(PRODUCT["docs/lisez-moi é.txt"])


@pytest.mark.parametrize("tool", ["stub-builder", "stub-inspector"])
def test_the_installed_tools_say_the_packages_version(tool, tmp_path):
    r = run_installed(tool, ["--version"], tmp_path)
    assert r.returncode == 0 and r.stdout.decode().strip() == VERSION, r
