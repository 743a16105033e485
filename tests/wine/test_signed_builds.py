"""Setups as Windows executables, as files (no Wine): the builder's PE
checksum against pefile's, a signed launcher's certificate table taken off in
both offset modes, the manifest's execution level read back through the
resource directory, the fixed version, the redirection refused unless
--allow-redirection asks for it, and the
inspector on setups signed by osslsigncode and changed afterwards."""

import os
import xml.etree.ElementTree as ElementTree

import pefile
import pytest

import wineharness
from peimage import PeImage
from signing_support import (Signer, align8, build, inspect, launcher_options,
                             security_directory)

RT_MANIFEST = 24
LEVEL_SLOT = b'level="requireAdministrator"'
LEVELS = ["asInvoker", "highestAvailable", "requireAdministrator"]


@pytest.fixture(scope="module")
def signer(tmp_path_factory):
    return Signer(tmp_path_factory.mktemp("certificate"))


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """The launcher and an engine, setup data, a product folder, in one folder."""
    folder = tmp_path_factory.mktemp("inputs")
    with open(wineharness.find_stub_exe(), "rb") as f:
        (folder / "launcher.exe").write_bytes(f.read())
    engine = os.path.join(wineharness.win32_build_dir(), "engine", "engine.dll")
    with open(engine, "rb") as f:
        (folder / "engine.dll").write_bytes(f.read())
    (folder / "setup.dat").write_bytes(b"setup data " * 100)
    product = folder / "product"
    product.mkdir()
    (product / "a.txt").write_bytes(b"a" * 1001)
    (product / "noise.bin").write_bytes(os.urandom(90_000))
    return folder


def setup_args(inputs, out, *extra):
    return ["-l", inputs / "launcher.exe", "-e", inputs / "engine.dll", "-s", inputs / "setup.dat",
            "--no-splash", "-o", out] + list(extra)


def manifest_of(data):
    return PeImage(data).resource(RT_MANIFEST, 1)


def requested_level(manifest):
    """The level attribute of the manifest's one requestedExecutionLevel
    element; the XML parser refuses a manifest that is not well-formed."""
    root = ElementTree.fromstring(manifest)
    found = [e for e in root.iter() if e.tag.split("}")[-1] == "requestedExecutionLevel"]
    assert len(found) == 1
    return found[0].get("level")


CHECKSUM_VARIANTS = {
    "fixed": [],
    "patched": ["--patch-offset"],
    "no size check": ["--no-size-check", "--level", "0"],
    "with a record": ["-r", "setup.dat"],
}


@pytest.mark.parametrize("variant", list(CHECKSUM_VARIANTS))
def test_checksum_is_the_one_pefile_computes(inputs, tmp_path, variant):
    out = tmp_path / "setup.exe"
    build(setup_args(inputs, out, *CHECKSUM_VARIANTS[variant]), cwd=inputs)
    pe = pefile.PE(str(out), fast_load=True)
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum() != 0


# The setup file holds the launcher and the engine before any record.
@pytest.mark.parametrize("volume_size", [None, 70_000], ids=["one file", "volumes"])
def test_checksum_of_a_packed_folder(inputs, tmp_path, volume_size):
    out = tmp_path / "setup.exe"
    args = ["-l", inputs / "launcher.exe", "--no-splash", "--pack-folder", inputs / "product",
            "--product", "Checksum", "-o", out]
    if volume_size:
        args += ["--volume-size", volume_size]
    build(args)
    pe = pefile.PE(str(out), fast_load=True)
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()


def test_signing_rewrites_the_checksum(inputs, tmp_path, signer):
    # What a packager sees: osslsigncode writes the checksum of the signed
    # file itself, so the builder's checksum of the unsigned one is replaced.
    built, signed = tmp_path / "setup.exe", tmp_path / "signed.exe"
    build(setup_args(inputs, built), cwd=inputs)
    signer.sign(built, signed)
    assert signer.verify(signed)
    before = pefile.PE(str(built), fast_load=True).OPTIONAL_HEADER.CheckSum
    pe = pefile.PE(str(signed), fast_load=True)
    assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum() != before


@pytest.mark.parametrize("offset_mode", [[], ["--patch-offset"]], ids=["fixed", "patched"])
def test_signed_launcher_loses_its_certificate_table(inputs, tmp_path, signer, offset_mode):
    signed_launcher = tmp_path / "signed-launcher.exe"
    signer.sign(inputs / "launcher.exe", signed_launcher)
    assert signer.verify(signed_launcher)
    assert security_directory(signed_launcher.read_bytes()) != (0, 0)

    from_plain, from_signed = tmp_path / "plain.exe", tmp_path / "from-signed.exe"
    build(setup_args(inputs, from_plain, *offset_mode), cwd=inputs)
    args = setup_args(inputs, from_signed, *offset_mode)
    args[1] = signed_launcher
    build(args, cwd=inputs)
    data = from_signed.read_bytes()
    assert security_directory(data) == (0, 0)
    # The launcher is a multiple of 8 long: signing added no padding, so
    # without its table it is the launcher as built, and so is the setup.
    assert os.path.getsize(inputs / "launcher.exe") % 8 == 0
    assert data == from_plain.read_bytes()
    assert inspect(from_signed).exit_code == 0


@pytest.mark.parametrize("level", [None] + LEVELS)
def test_manifest_level_read_back(inputs, tmp_path, level):
    out = tmp_path / "setup.exe"
    build(setup_args(inputs, out, *(["--execution-level", level] if level else [])), cwd=inputs)
    launcher_manifest = manifest_of((inputs / "launcher.exe").read_bytes())
    assert launcher_manifest.count(b"<requestedExecutionLevel ") == 1
    assert requested_level(launcher_manifest) == "requireAdministrator"
    manifest = manifest_of(out.read_bytes())
    assert requested_level(manifest) == (level or "requireAdministrator")
    # Only the slot changed: same length, same bytes around it.
    at = launcher_manifest.index(LEVEL_SLOT)
    assert len(manifest) == len(launcher_manifest)
    assert manifest[:at] == launcher_manifest[:at]
    assert manifest[at + len(LEVEL_SLOT):] == launcher_manifest[at + len(LEVEL_SLOT):]
    assert inspect(out).json["executable"]["execution_level"] == (level or "requireAdministrator")


@pytest.mark.parametrize("text,fixed", [
    ("4.3.2.1", (4, 3, 2, 1)),
    ("7.12", (7, 12, 0, 0)),
    ("2.0 beta", (1, 0, 0, 0)),
])
def test_fixed_version_follows_a_numeric_version_string(inputs, tmp_path, text, fixed):
    out = tmp_path / "setup.exe"
    build(setup_args(inputs, out, "--version-string", text), cwd=inputs)
    pe = pefile.PE(str(out))
    info = pe.VS_FIXEDFILEINFO[0]
    ms, ls = fixed[0] << 16 | fixed[1], fixed[2] << 16 | fixed[3]
    assert (info.FileVersionMS, info.FileVersionLS) == (ms, ls)
    assert (info.ProductVersionMS, info.ProductVersionLS) == (ms, ls)
    strings = {k: v for entry in pe.FileInfo[0] if hasattr(entry, "StringTable")
               for table in entry.StringTable for k, v in table.entries.items()}
    assert strings[b"FileVersion"] == text.encode()


# (case, builder options, whether the launcher refuses the redirection)
REDIRECTION_OPTIONS = [
    ("default", [], True),
    ("no-redirection", ["--no-redirection"], True),
    ("allow-redirection", ["--allow-redirection"], False),
]


@pytest.mark.parametrize("options,refuse", [c[1:] for c in REDIRECTION_OPTIONS],
                         ids=[c[0] for c in REDIRECTION_OPTIONS])
def test_redirection_option_word(inputs, tmp_path, options, refuse):
    out = tmp_path / "setup.exe"
    build(setup_args(inputs, out, *options), cwd=inputs)
    assert launcher_options(out.read_bytes()) == (1 if refuse else 0)
    report = inspect(out).json["launcher_options"]
    assert (report["value"], report["no_redirection"]) == (int(refuse), refuse)


# Changes made to a signed setup, and the damage the inspector then reports.
def append_byte(data, listing):
    return data + b"\0"


def flip_engine_byte(data, listing):
    engine = [s for s in listing["streams"] if s["label"] == "engine"][0]
    at = engine["offset"] + engine["stored_size"] // 2
    return data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1:]


def flip_launcher_byte(data, listing):
    at = 0x1000
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


@pytest.mark.parametrize("size_check", [True, False], ids=["size checked", "no size check"])
@pytest.mark.parametrize("change,kinds", [
    (None, []),
    (append_byte, None),
    (flip_engine_byte, ["crc", "checksum"]),
    (flip_launcher_byte, ["checksum"]),
], ids=["intact", "byte appended", "engine stream damaged", "launcher byte changed"])
def test_inspector_on_signed_setups(inputs, tmp_path, signer, size_check, change, kinds):
    built, signed = tmp_path / "setup.exe", tmp_path / "signed.exe"
    listing = build(setup_args(inputs, built, *([] if size_check else ["--no-size-check"])), cwd=inputs)
    signer.sign(built, signed)
    data = signed.read_bytes()
    table = security_directory(data)
    assert table == (align8(os.path.getsize(built)), len(data) - align8(os.path.getsize(built)))
    if change:
        signed.write_bytes(change(data, listing))
    report = inspect(signed)
    if change is append_byte:
        kinds = ["archive-size" if size_check else "certificate", "checksum"]
    assert report.kinds == kinds, report.text
    assert report.exit_code == (1 if kinds else 0)
    if not kinds:
        assert report.json["executable"]["certificate_table"] == {"offset": table[0], "size": table[1]}
        assert report.json["trailing"]["size"] in range(8), "only the padding before the table"
        text = inspect(signed, as_json=False).text
        assert "certificate table %d bytes at 0x%X" % (table[1], table[0]) in " ".join(text.split())
        assert "not a stream record" not in text
