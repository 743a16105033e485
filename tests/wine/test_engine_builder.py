"""Setups that the builder packs from a folder (stub-builder --pack-folder)
install that folder under Wine, in one file or spanned over volume files,
with DEFLATE records or LZMA2 blocks; the inspector extracts the same files."""

import os
import subprocess

import pytest

import wineharness
from engine_support import EXIT_INSTALLED, folder_tail, make_tree, tree_of

TREE = {
    "empty.txt": b"",
    "readme.txt": b"Packed by the builder.\r\n",
    "bin/tool data.bin": os.urandom(3 << 20),
    "docs/guide.txt": b"".join(b"paragraph %d of the guide\r\n" % i for i in range(50000)),
    "docs/empty folder/": None,
}


WINE_PE = "/usr/lib/i386-linux-gnu/wine/i386-windows"


def builder():
    path = os.path.join(os.environ.get("HOST_BUILD_DIR", ""), "tools", "stub-builder")
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the host tree (HOST_BUILD_DIR)" % path)
    return path


def inspector():
    return os.path.join(os.path.dirname(builder()), "stub-inspector")


# method, builder options: DEFLATE records; LZMA2 blocks (the PE files with
# the x86 converter), solid, and small blocks so that several lie in volumes.
METHODS = {
    "deflate": ["--method", "deflate"],
    "lzma-solid": ["--method", "lzma"],
    "lzma-small-blocks": ["--method", "lzma", "--solid-size", "200K", "--dictionary", "64K"],
}


@pytest.mark.parametrize("method", METHODS, ids=list(METHODS))
@pytest.mark.parametrize("volume_size", [None, 1_000_000], ids=["one-file", "volumes"])
def test_packed_folder_installs(wine, tmp_path, volume_size, method):
    """Installed under Wine and extracted by the inspector: the folder's files, byte for byte."""
    tree = dict(TREE)
    for name in ("cabinet.dll", "version.dll"):
        with open(os.path.join(WINE_PE, name), "rb") as f:
            tree["bin/" + name] = f.read()
    source = make_tree(tmp_path / "src", tree)
    out = tmp_path / "disk"
    out.mkdir()
    argv = [builder(), "--quiet", "--launcher", wineharness.find_stub_exe(), "--no-splash",
            "--pack-folder", source, "--product", "Builder Test", "--output", str(out / "setup.exe"),
            *METHODS[method]]
    if volume_size:
        argv += ["--volume-size", str(volume_size)]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    volumes = sorted(os.listdir(out))
    assert volumes[-1] == "setup.exe" and (len(volumes) >= 3) == bool(volume_size), volumes
    exe = str(out / "setup.exe")
    target = tmp_path / "Builder Test"
    result = wine.run(wineharness.command_line(exe, folder_tail(target)), app=exe, timeout=60)
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == tree_of(source)
    extracted = tmp_path / "extracted"
    subprocess.run([inspector(), exe, "-x", str(extracted)], check=True, stdout=subprocess.DEVNULL)
    files = {k: v for k, v in tree_of(extracted / "files").items() if v is not None}
    assert files == {k: v for k, v in tree_of(source).items() if v is not None}
