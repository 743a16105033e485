"""Setups signed after they were built (osslsigncode, a throw-away
certificate), run under Wine: with the builder's default length check they
install, in one file and in volumes, windowed and silent; the inspector calls
them intact; a byte appended after signing fails with "(CRC)" and exit code
1, and so does a damaged stream. And the redirection of a built setup:
refused with the launcher's start-up box and exit code 1 unless the setup
was built with --allow-redirection, followed with it."""

import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

import wineharness  # noqa: E402
from engine_harness import EngineRun  # noqa: E402
from engine_harness import engine_dll as load_test_engine  # noqa: E402
from engine_support import (EXIT_DAMAGED, EXIT_INSTALLED, folder_tail, make_tree,  # noqa: E402
                            tree_of)
from setup_archive import DEFAULT_OFFSET, Setup, dib  # noqa: E402
from signing_support import Signer, build, inspect, security_directory  # noqa: E402

INIT_FAILED = "Could not initialize installation. "
TREE = {
    "readme.txt": b"Signed and packed.\r\n",
    "bin/data.bin": os.urandom(300_000),
    "docs/guide.txt": b"".join(b"line %d of the guide\r\n" % i for i in range(20000)),
    "docs/empty/": None,
}
VOLUME_SIZE = 150_000
TEST_ENGINE_EXIT = 7


@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    return Signer(tmp_path_factory.mktemp("certificate"))


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    return make_tree(tmp_path_factory.mktemp("src"), TREE)


def signed_packed_setup(signer, source, disk, volume_size=None, method="lzma"):
    """The folder packed for the reference engine with the default length
    check into `disk` (LZMA2 blocks or DEFLATE records), the setup then
    signed in place as a packager does; returns the setup's path."""
    unsigned = os.path.join(disk, "unsigned")
    os.makedirs(unsigned)
    built = os.path.join(unsigned, "setup.exe")
    args = ["--launcher", wineharness.find_stub_exe(), "--no-splash", "--pack-folder", source,
            "--product", "Signed Test", "--output", built, "--method", method]
    if volume_size:
        args += ["--volume-size", volume_size]
    listing = build(args)
    exe = os.path.join(disk, "setup.exe")
    signer.sign(built, exe)
    for name in [v["name"] for v in listing["volumes"]]:
        os.rename(os.path.join(unsigned, name), os.path.join(disk, name))
    shutil.rmtree(unsigned)
    assert signer.verify(exe)
    report = inspect(exe)
    assert report.exit_code == 0, report.text
    assert report.json["executable"]["certificate_table"] is not None
    return exe


def run_setup(wine, exe, tail):
    return wine.run(wineharness.command_line(exe, tail), app=exe, timeout=90)


@pytest.mark.parametrize("method", ["lzma", "deflate"])
@pytest.mark.parametrize("silent", [True, False], ids=["silent", "windowed"])
@pytest.mark.parametrize("volume_size", [None, VOLUME_SIZE], ids=["one file", "volumes"])
def test_signed_packed_setup_installs(wine, tmp_path, signer, source, volume_size, silent, method):
    exe = signed_packed_setup(signer, source, str(tmp_path / "disk"), volume_size, method)
    if volume_size:
        assert sorted(os.listdir(tmp_path / "disk")) == ["setup.002", "setup.003", "setup.exe"]
    target = tmp_path / "Signed Test"
    result = run_setup(wine, exe, folder_tail(target, silent=silent))
    assert result.exit_code == EXIT_INSTALLED, result
    assert not [b for b in result.boxes if b.text.startswith(INIT_FAILED)], result
    assert tree_of(target) == tree_of(source)


def signed_test_engine_setup(run, signer, options=()):
    """The test engine with a script, built by the builder (length check on,
    further options given) and signed; returns the signed file's bytes and
    the builder's listing."""
    work = run.workdir
    with open(os.path.join(work, "engine.dll"), "wb") as f:
        f.write(load_test_engine())
    with open(os.path.join(work, "setup.dat"), "wb") as f:
        f.write(run.script("args", "context start", "return %d" % TEST_ENGINE_EXIT))
    with open(os.path.join(work, "launcher.exe"), "wb") as f:
        with open(wineharness.find_stub_exe(), "rb") as stub:
            f.write(stub.read())
    built = os.path.join(work, "unsigned.exe")
    listing = build(["-l", "launcher.exe", "-e", "engine.dll", "-s", "setup.dat", "--no-splash", "-o", built]
                    + list(options), cwd=work)
    signer.sign(built, run.exe_path)
    assert signer.verify(run.exe_path)
    report = inspect(run.exe_path)
    assert report.exit_code == 0, report.text
    with open(run.exe_path, "rb") as f:
        return f.read(), listing


@pytest.mark.parametrize("options", [[], ["--patch-offset"]], ids=["fixed offset", "patched offset"])
@pytest.mark.parametrize("tail", [b"", b"/S"], ids=["windowed", "silent"])
def test_signed_setup_runs_its_engine(wine, tmp_path, signer, tail, options):
    run = EngineRun(wine, tmp_path)
    data, listing = signed_test_engine_setup(run, signer, options)
    result = run.start(tail=tail)
    assert (result.exit_code, result.boxes) == (TEST_ENGINE_EXIT, []), result
    ctx = run.report.first("context", label="start").context
    assert ctx["fSilent"] == (1 if tail else 0)
    assert ctx["bError"] == 0
    assert ctx["dwArchiveStart"] == listing["archive_offset"]
    # The archive's length as built: the certificate table lies beyond it.
    offset, size = security_directory(data)
    assert offset + size == len(data) and ctx["dwSizes"][13] <= offset < ctx["dwSizes"][13] + 8


def append_byte(data, listing):
    return data + b"\0"


def damage_engine_stream(data, listing):
    # A bit flipped in the middle of the engine's record fails its CRC-32 or
    # its data.
    engine = [s for s in listing["streams"] if s["label"] == "engine"][0]
    at = engine["offset"] + engine["stored_size"] // 2
    return data[:at] + bytes([data[at] ^ 0x20]) + data[at + 1:]


@pytest.mark.parametrize("change", [append_byte, damage_engine_stream], ids=["byte appended", "stream damaged"])
@pytest.mark.parametrize("tail", [b"", b"/S"], ids=["windowed", "silent"])
def test_changed_signed_setup_fails(wine, tmp_path, signer, change, tail):
    run = EngineRun(wine, tmp_path)
    data, listing = signed_test_engine_setup(run, signer)
    with open(run.exe_path, "wb") as f:
        f.write(change(data, listing))
    report = inspect(run.exe_path)
    assert report.exit_code == 1, report.text
    result = run.start(tail=tail)
    assert result.exit_code == 1, result
    assert run.report is None or not run.report.all("context"), "the engine ran"
    if tail:
        assert result.boxes == [], result
    else:
        assert [(b.caption, b.text.startswith(INIT_FAILED + "(CRC)")) for b in result.boxes] == [("Install", True)], result


def test_signed_packed_setup_with_a_damaged_record_fails(wine, tmp_path, signer, source):
    exe = signed_packed_setup(signer, source, str(tmp_path / "disk"))
    with open(exe, "rb") as f:
        data = bytearray(f.read())
    # The middle of the file lies in the big random file's record.
    data[len(data) // 2] ^= 0x01
    with open(exe, "wb") as f:
        f.write(data)
    assert inspect(exe).exit_code == 1
    target = tmp_path / "Signed Test"
    result = run_setup(wine, exe, folder_tail(target))
    assert result.exit_code == EXIT_DAMAGED, result


# (case, builder options, whether the launcher refuses the redirection)
REDIRECTION_OPTIONS = [
    ("refused by default", [], True),
    ("refused with --no-redirection", ["--no-redirection"], True),
    ("followed with --allow-redirection", ["--allow-redirection"], False),
]


@pytest.mark.parametrize("options,refuse", [c[1:] for c in REDIRECTION_OPTIONS],
                         ids=[c[0] for c in REDIRECTION_OPTIONS])
def test_redirection_option(wine, tmp_path, options, refuse):
    run = EngineRun(wine, tmp_path)
    work = run.workdir
    with open(os.path.join(work, "engine.dll"), "wb") as f:
        f.write(load_test_engine())
    with open(os.path.join(work, "setup.dat"), "wb") as f:
        f.write(run.script("context own", "return 3"))
    build(["-l", wineharness.find_stub_exe(), "-e", "engine.dll", "-s", "setup.dat", "--no-splash",
           "-o", run.exe_path] + options, cwd=work)
    other = Setup(splash=dib(32, 32, 8), setup_data=run.script("context other", "return 5"),
                  engine=load_test_engine())
    _, archive = run.write_archive_file(other, "elsewhere.bin", DEFAULT_OFFSET)
    result = run.start(tail=b"\x7f0 " + archive.encode("latin-1"), trace=refuse)
    if not refuse:
        assert (result.exit_code, result.boxes) == (5, []), result
        assert run.report.all("context", label="other")
        return
    assert result.exit_code == 1, result
    assert run.report is None, "an engine ran"
    assert [b.caption for b in result.boxes] == ["Install"], result
    text = result.boxes[0].text
    assert text.startswith(INIT_FAILED + "Redirection refused."), text
    opened = [c.arg(0).string for c in result.trace.find("_lopen")]
    assert archive not in opened, "the redirected archive was opened"
