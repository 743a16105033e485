"""stub-builder.exe and stub-inspector.exe, the tools built for 64-bit
Windows (build/win64), run under 64-bit Wine: a folder with names outside
ASCII packed into a setup with volumes, from options and from a definition
file, makes the very bytes the Linux builder makes from the same inputs; the
Windows inspector reports that setup as the Linux one does, extracts its
files, and names the file whose record a damaged byte falls in.

Wine here runs in a prefix of its own (STUB_WINDOWS_TOOLS_PREFIX, in the
build tree), made on first use."""
from __future__ import annotations

import json
import os
import random
import shutil
import subprocess
from pathlib import Path

import pytest

WIN64 = Path(os.environ.get("STUB_WIN64_BUILD_DIR", "/nonexistent"))
LINUX_TOOLS = Path(os.environ.get("STUB_LINUX_TOOLS_DIR", "/nonexistent"))
WIN32 = Path(os.environ.get("WIN32_BUILD_DIR", "/nonexistent"))
PREFIX = Path(os.environ.get("STUB_WINDOWS_TOOLS_PREFIX", "/nonexistent"))
VOLUME_HEADER_SIZE = 16
EPOCH_2020 = 1577836800

# name: (the files of the folder, relative path -> (bytes, read only)), the
# builder's options after the launcher, engine and output.
TREES = {
    "names outside ASCII": {
        "Ünïcødé/日本語.txt": (b"konnichiwa\n" * 50, False),
        "Ünïcødé/папка/.keep": (b"", False),
        "ß-only-reader.txt": (b"read only\n", True),
        "emoji 🎉/noise.bin": (random.Random(26).randbytes(150000), False),
        "emoji 🎉/more noise.bin": (random.Random(62).randbytes(40000), False),
        "a.txt": (b"a", False),
    },
}


def wine_path(p: Path) -> str:
    return "Z:" + str(p).replace("/", "\\")


def wine_env() -> dict[str, str]:
    env = dict(os.environ)
    env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               SOURCE_DATE_EPOCH=str(EPOCH_2020 + 86400 * 400))
    env.pop("DISPLAY", None)
    return env


def run_windows(tool: str, args: list[str], cwd: Path) -> subprocess.CompletedProcess:
    exe = WIN64 / "tools" / f"{tool}.exe"
    return subprocess.run(["wine", str(exe), *args], cwd=cwd, env=wine_env(), capture_output=True, timeout=300)


def run_linux(tool: str, args: list[str], cwd: Path) -> subprocess.CompletedProcess:
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH_2020 + 86400 * 400))
    return subprocess.run([str(LINUX_TOOLS / tool), *args], cwd=cwd, env=env, capture_output=True, timeout=300)


@pytest.fixture(scope="session", autouse=True)
def prerequisites():
    for path in (WIN64 / "tools" / "stub-builder.exe", WIN64 / "tools" / "stub-inspector.exe",
                 LINUX_TOOLS / "stub-builder", WIN32 / "launcher" / "STUB32.EXE", WIN32 / "engine" / "engine.dll"):
        if not path.exists():
            pytest.fail(f"{path} is missing: build with ./build.sh build")
    if shutil.which("wine") is None:
        pytest.fail("wine is missing (build.sh installs wine64)")
    PREFIX.parent.mkdir(parents=True, exist_ok=True)


def make_tree(root: Path, files: dict[str, tuple[bytes, bool]]) -> None:
    for i, (name, (data, read_only)) in enumerate(sorted(files.items())):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        # Whole seconds, some of them past SOURCE_DATE_EPOCH's limit.
        os.utime(path, (EPOCH_2020 + i * 86400 * 200, EPOCH_2020 + i * 86400 * 200))
        if read_only:
            path.chmod(0o444)


def inputs(work: Path, files: dict[str, tuple[bytes, bool]]) -> None:
    make_tree(work / "src", files)
    shutil.copy(WIN32 / "launcher" / "STUB32.EXE", work / "launcher.exe")
    shutil.copy(WIN32 / "engine" / "engine.dll", work / "engine.dll")
    (work / "setup.toml").write_text(
        '[files]\nlauncher = "launcher.exe"\nengine = "engine.dll"\noutput = "out/setup.exe"\n'
        '[window]\nsplash = false\n[pack]\nfolder = "src"\nproduct = "Prodüct ✓"\n'
        'install-folder = "C:\\\\Prodüct"\nvolume-size = "70K"\n', encoding="utf-8")


# name: how the builder is told (arguments, relative to the work folder).
BUILDS = {
    "options": ["--quiet", "--no-splash", "-l", "launcher.exe", "-e", "engine.dll", "-o", "out/setup.exe",
                "--pack-folder", "src", "--product", "Démo", "--volume-size", "60000"],
    "definition file": ["--quiet", "-d", "setup.toml"],
}
# The options above again, with DEFLATE records instead of LZMA2 blocks.
BUILDS["options, DEFLATE records"] = BUILDS["options"] + ["--method", "deflate"]


def outputs(work: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted((work / "out").iterdir())}


def build_both(tmp_path: Path, build: str) -> tuple[Path, Path]:
    """The same inputs built by the Linux builder in linux/ and by the
    Windows builder in windows/."""
    made = []
    for side, run in (("linux", run_linux), ("windows", run_windows)):
        work = tmp_path / side
        work.mkdir()
        inputs(work, TREES["names outside ASCII"])
        (work / "out").mkdir()
        r = run("stub-builder", BUILDS[build], work)
        assert r.returncode == 0, f"{side} builder: {r.stderr.decode(errors='replace')}"
        made.append(work)
    return made[0], made[1]


def inspect(run, work: Path, *extra: str) -> tuple[int, dict]:
    setup = wine_path(work / "out" / "setup.exe") if run is run_windows else str(work / "out" / "setup.exe")
    r = run("stub-inspector", ["--json", setup, *extra], work)
    return r.returncode, json.loads(r.stdout.decode("utf-8"))


@pytest.mark.parametrize("build", sorted(BUILDS))
def test_the_windows_builder_makes_the_linux_builders_setup(tmp_path, build):
    linux, windows = build_both(tmp_path, build)
    made = outputs(windows)
    assert len(made) > 2, "the setup was meant to have volumes"
    assert made == outputs(linux)
    # Built again over its own set: every file replaced in place.
    (windows / "src" / "a.txt").write_bytes(b"b")
    os.utime(windows / "src" / "a.txt", (EPOCH_2020, EPOCH_2020))
    r = run_windows("stub-builder", BUILDS[build], windows)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    again = outputs(windows)
    assert again.keys() == made.keys() and again != made
    status, report = inspect(run_windows, windows)
    assert status == 0 and {f["path"]: f.get("size") for f in report["package"]["files"]}["a.txt"] == 1


@pytest.mark.parametrize("build", sorted(BUILDS))
def test_the_windows_inspector_reports_and_extracts_the_setup(tmp_path, build):
    linux, windows = build_both(tmp_path, build)
    status, report = inspect(run_windows, windows, "-x", wine_path(windows / "extracted"))
    _, expected = inspect(run_linux, linux)
    assert status == 0 and report["intact"], report["problems"]
    assert report["package"] == expected["package"]
    paths = {f["path"] for f in report["package"]["files"]}
    assert "Ünïcødé\\日本語.txt" in paths and "emoji 🎉\\noise.bin" in paths
    for name, (data, _) in TREES["names outside ASCII"].items():
        assert (windows / "extracted" / "files" / name).read_bytes() == data, name


def record_in_volume(report: dict, spanning: bool) -> dict:
    for f in report["package"]["files"]:
        if f["kind"] == "file" and f["volume"] >= 1 and (f["last_volume"] > f["volume"]) == spanning:
            return f
    raise AssertionError(f"no file in a volume with spanning={spanning}: {report['package']['files']}")


def block_byte_in_a_volume(report: dict) -> tuple[str, int, list]:
    """(volume file, offset in it, the block's files) of the middle byte of
    an LZMA2 block's packed stream that lies in a volume file."""
    volumes = report["package"]["volumes"]
    starts = [0]
    for v in volumes:
        starts.append(starts[-1] + v["records_bytes"])
    for block in report["package"]["blocks"]:
        at = starts[block["volume"]] + block["offset"] + block["packed_size"] // 2
        v = max(i for i in range(len(volumes)) if starts[i] <= at)
        if v >= 1:
            return volumes[v]["name"], VOLUME_HEADER_SIZE + at - starts[v], block["files"]
    raise AssertionError(f"no block with its middle in a volume file: {report['package']['blocks']}")


# name: the build, and where the damaged byte goes: a record's middle, the
# record going on into the next volume or not; or an LZMA2 block's middle.
DAMAGE = {"a record within one volume": ("options, DEFLATE records", False),
          "a record across volumes": ("options, DEFLATE records", True),
          "an LZMA2 block in a volume": ("options", None)}


@pytest.mark.parametrize("case", sorted(DAMAGE))
def test_the_windows_inspector_names_the_damaged_file(tmp_path, case):
    build, spanning = DAMAGE[case]
    linux, windows = build_both(tmp_path, build)
    _, report = inspect(run_linux, linux)
    if spanning is None:
        volume, at, block_files = block_byte_in_a_volume(report)
    else:
        target = record_in_volume(report, spanning)
        volume = report["package"]["volumes"][target["volume"]]["name"]
    path = windows / "out" / volume
    data = bytearray(path.read_bytes())
    if spanning is not None:
        start = VOLUME_HEADER_SIZE + target["record_offset"]
        end = min(start + target["record_size"], len(data))
        at = (start + end) // 2
    data[at] ^= 0x55
    path.write_bytes(bytes(data))
    shutil.copy(path, linux / "out" / volume)
    status, damaged = inspect(run_windows, windows)
    _, expected = inspect(run_linux, linux)
    assert status == 1 and not damaged["intact"]
    judged = {f["path"]: f["intact"] for f in damaged["package"]["files"]}
    messages = [p["message"] for p in damaged["package"]["problems"]]
    if spanning is not None:
        assert judged[target["path"]] is False
        assert sum(not ok for ok in judged.values()) == 1
        assert any(target["path"] in m for m in messages)
    else:   # the block's file whose bytes came out wrong, or where its stream broke
        bad = [path for path, ok in judged.items() if not ok]
        assert bad and set(bad) <= set(block_files), (bad, block_files)
        assert any(path in m for path in bad for m in messages), messages
    assert [p["kind"] for p in damaged["package"]["problems"]] == [p["kind"] for p in expected["package"]["problems"]]
    assert damaged["package"]["files"] == expected["package"]["files"]


def definition(launcher: str, engine: str, folder: str, output: str) -> str:
    quoted = [json.dumps(s) for s in (launcher, engine, output, folder)]
    return ('[files]\nlauncher = %s\nengine = %s\noutput = %s\n[window]\nsplash = false\n'
            '[pack]\nfolder = %s\nproduct = "Long"\nvolume-size = "70K"\n' % tuple(quoted))


def test_drive_letters_backslashes_and_paths_past_max_path(tmp_path):
    """A definition file in a folder named outside ASCII whose every path is
    absolute, with a drive letter and backslashes, and the same paths as
    options, over a folder whose files' full paths pass MAX_PATH: the Windows
    builder makes the Linux builder's setup from the same files both ways,
    and the Windows inspector extracts it into a folder as deep."""
    deep = tmp_path / ("Définitions ✓ " + "d" * 70) / ("e" * 70)
    files = {("f" * 90) + "/" + ("g" * 90) + "/file.txt": (b"deep\n" * 100, False),
             "short.txt": (b"short\n", False)}
    make_tree(deep / "src", files)
    assert all(len(str(deep / "src" / name)) > 260 for name in files if name != "short.txt")
    shutil.copy(WIN32 / "launcher" / "STUB32.EXE", deep / "launcher.exe")
    shutil.copy(WIN32 / "engine" / "engine.dll", deep / "engine.dll")
    (deep / "out").mkdir()
    (deep / "win.toml").write_text(definition(*(wine_path(deep / n) for n in
                                                ("launcher.exe", "engine.dll", "src", "out/setup.exe"))),
                                   encoding="utf-8")
    (tmp_path / "linux").mkdir()
    (deep / "linux.toml").write_text(definition(str(deep / "launcher.exe"), str(deep / "engine.dll"),
                                                str(deep / "src"), str(tmp_path / "linux" / "setup.exe")),
                                     encoding="utf-8")
    r = run_windows("stub-builder", ["--quiet", "-d", wine_path(deep / "win.toml")], tmp_path)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    # The same through the options, every path with its drive letter.
    (deep / "by options").mkdir()
    r = run_windows("stub-builder", ["--quiet", "--no-splash", "-l", wine_path(deep / "launcher.exe"),
                                     "-e", wine_path(deep / "engine.dll"), "--pack-folder", wine_path(deep / "src"),
                                     "--product", "Long", "--volume-size", "70K",
                                     "-o", wine_path(deep / "by options" / "setup.exe")], tmp_path)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    r = run_linux("stub-builder", ["--quiet", "-d", str(deep / "linux.toml")], tmp_path)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    assert (deep / "out" / "setup.exe").read_bytes() == (tmp_path / "linux" / "setup.exe").read_bytes()
    assert sorted(p.name for p in (deep / "out").iterdir()) == sorted(p.name for p in (tmp_path / "linux").iterdir())
    assert (deep / "by options" / "setup.exe").read_bytes() == (tmp_path / "linux" / "setup.exe").read_bytes()
    r = run_windows("stub-inspector", [wine_path(deep / "out" / "setup.exe"),
                                       "-x", wine_path(deep / "extracted")], tmp_path)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    for name, (data, _) in files.items():
        assert (deep / "extracted" / "files" / name).read_bytes() == data, name


@pytest.mark.parametrize("tool", ["stub-builder", "stub-inspector"])
def test_the_manifest_asks_for_long_paths_and_no_elevation(tool):
    """Wine ignores both settings; Windows 10 from 1607 on lets a program
    whose manifest says longPathAware use paths past MAX_PATH where
    LongPathsEnabled is set, and asInvoker states that the tools run with
    the user's own rights, never asking to elevate."""
    import pefile
    pe = pefile.PE(str(WIN64 / "tools" / f"{tool}.exe"))
    manifests = [e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 24]
    assert len(manifests) == 1 and manifests[0].directory.entries[0].id == 1
    data = manifests[0].directory.entries[0].directory.entries[0].data.struct
    text = pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
    assert "<ws2:longPathAware>true</ws2:longPathAware>" in text
    assert 'level="asInvoker"' in text
