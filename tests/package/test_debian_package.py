"""The toolkit's .deb (build/package, made by CPack in `./build.sh package`),
read with dpkg-deb and never installed: its fields, the version the Windows
setup carries too, the Debian packages of the libraries the tools link, every
file at its path and as built; the packaged Linux tools, unpacked into a
temporary folder, run and make a setup with the packaged launcher and engine."""

import json
import os
import subprocess
from pathlib import Path

import pytest

from conftest import NAME, PACKAGE, SETUP, SOURCE, VERSION, WIN32

LINUX_TOOLS = Path(os.environ.get("STUB_LINUX_TOOLS_DIR", "/nonexistent"))
ARCHITECTURE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
DEB = PACKAGE / f"{NAME}_{VERSION}_{ARCHITECTURE}.deb"
SHARE = f"usr/share/{NAME}"
DOC = f"usr/share/doc/{NAME}"
# Path in the package: the file it must equal.
FILES = {
    f"{SHARE}/STUB32.EXE": WIN32 / "launcher" / "STUB32.EXE",
    f"{SHARE}/engine.dll": WIN32 / "engine" / "engine.dll",
    f"{DOC}/README.md": SOURCE / "README.md",
    f"{DOC}/setupdata/FORMAT.md": SOURCE / "setupdata" / "FORMAT.md",
    f"{DOC}/engine/README.md": SOURCE / "engine" / "README.md",
}
PROGRAMS = ["usr/bin/stub-builder", "usr/bin/stub-inspector"]


def fields() -> dict[str, str]:
    out = subprocess.run(["dpkg-deb", "--field", str(DEB)], capture_output=True, text=True, check=True).stdout
    values, key = {}, None
    for line in out.splitlines():
        if line.startswith(" ") and key:
            values[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return values


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory):
    assert DEB.is_file(), f"{DEB} is missing: ./build.sh package makes it"
    root = tmp_path_factory.mktemp("deb")
    subprocess.run(["dpkg-deb", "-x", str(DEB), str(root)], check=True)
    return root


def test_fields_name_the_package_and_the_setups_version():
    info = subprocess.run(["dpkg-deb", "--info", str(DEB)], capture_output=True, text=True)
    assert info.returncode == 0, info.stderr
    values = fields()
    assert (values["Package"], values["Version"], values["Architecture"]) == (NAME, VERSION, ARCHITECTURE)
    assert values["Maintainer"] and values["Description"]
    # The Windows setup's own version, in its name and in the executable's
    # fixed version (its Programs and Features entry's: test_toolkit_setup.py).
    report = json.loads(subprocess.run([str(LINUX_TOOLS / "stub-inspector"), "--json", str(SETUP)],
                                       capture_output=True, check=True).stdout)
    assert report["executable"]["fixed_version"] == {"file": VERSION + ".0", "product": VERSION + ".0"}


def needed_libraries(program: Path) -> list[str]:
    dynamic = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True, check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]


def package_of(soname: str) -> str:
    """The Debian package that holds this machine's 64-bit copy of a library."""
    cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    path = next(line.split("=>")[1].strip() for line in cache.splitlines()
                if line.strip().startswith(soname + " ") and "x86-64" in line)
    # With the merged /usr, dpkg knows a library by one of its two paths.
    real = os.path.realpath(path)
    for candidate in (path, real, real.removeprefix("/usr"), "/usr" + path):
        owner = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if owner.returncode == 0:
            return owner.stdout.split(":")[0]
    raise AssertionError(f"no Debian package holds {path}")


def depends() -> list[str]:
    return [d.strip().split()[0] for d in fields()["Depends"].split(",")]


# libdeflate and libpng by name: the libraries the tools are built on.
@pytest.mark.parametrize("package", ["libdeflate0", "libpng16-16"])
def test_depends_on_the_compression_and_image_libraries(package):
    assert package in depends()


@pytest.mark.parametrize("program", PROGRAMS)
def test_depends_on_every_library_the_tools_load(unpacked, program):
    listed = depends()
    for soname in needed_libraries(unpacked / program):
        assert package_of(soname) in listed, soname


def test_contents_are_at_their_paths():
    listing = subprocess.run(["dpkg-deb", "--contents", str(DEB)], capture_output=True, text=True, check=True)
    entries = {}
    for line in listing.stdout.splitlines():
        parts = line.split(None, 5)
        entries[parts[5].removeprefix("./")] = parts[0]
    for path in PROGRAMS:
        assert entries.get(path, "").startswith("-rwxr-xr-x"), path
    for path in FILES:
        assert entries.get(path, "").startswith("-rw-r--r--"), path


def test_unpacked_files_are_as_built(unpacked):
    for path, source in FILES.items():
        assert (unpacked / path).read_bytes() == source.read_bytes(), path


@pytest.mark.parametrize("program", PROGRAMS)
def test_packaged_tool_runs(unpacked, program):
    help_text = subprocess.run([str(unpacked / program), "--help"], capture_output=True, text=True)
    assert help_text.returncode == 0 and "--version" in help_text.stdout, help_text
    version = subprocess.run([str(unpacked / program), "--version"], capture_output=True, text=True)
    assert version.returncode == 0 and version.stdout.strip() == VERSION, version


@pytest.mark.parametrize("named", [True, False], ids=["launcher-and-engine-named", "found-in-share"])
def test_packaged_tools_make_and_read_a_setup(unpacked, tmp_path, named):
    (tmp_path / "product").mkdir()
    (tmp_path / "product" / "hello.txt").write_bytes(b"hello\r\n")
    share = unpacked / SHARE
    files = ["-l", str(share / "STUB32.EXE"), "-e", str(share / "engine.dll")] if named else []
    made = subprocess.run([str(unpacked / "usr/bin/stub-builder"), "--quiet", *files, "--no-splash",
                           "--pack-folder", "product", "--product", "Hello", "-o", "setup.exe"],
                          cwd=tmp_path, capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    report = subprocess.run([str(unpacked / "usr/bin/stub-inspector"), "--json", "setup.exe"], cwd=tmp_path,
                            capture_output=True)
    assert report.returncode == 0
    assert [f["path"] for f in json.loads(report.stdout)["package"]["files"]] == ["hello.txt"]
