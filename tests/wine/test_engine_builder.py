"""Setups that the builder packs from a folder (stub-builder --pack-folder)
install that folder under Wine, in one file or spanned over volume files."""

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


def builder():
    path = os.path.join(os.environ.get("HOST_BUILD_DIR", ""), "tools", "stub-builder")
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the host tree (HOST_BUILD_DIR)" % path)
    return path


@pytest.mark.parametrize("volume_size,volumes", [(None, []), (1_500_000, ["setup.002", "setup.003"])],
                         ids=["one-file", "three-volumes"])
def test_packed_folder_installs(wine, tmp_path, volume_size, volumes):
    source = make_tree(tmp_path / "src", TREE)
    out = tmp_path / "disk"
    out.mkdir()
    argv = [builder(), "--quiet", "--launcher", wineharness.find_stub_exe(), "--no-splash",
            "--pack-folder", source, "--product", "Builder Test", "--output", str(out / "setup.exe"),
            # DEFLATE records: the volumes below are counted for them.
            "--method", "deflate"]
    if volume_size:
        argv += ["--volume-size", str(volume_size)]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    assert sorted(os.listdir(out)) == sorted(["setup.exe"] + volumes)
    exe = str(out / "setup.exe")
    target = tmp_path / "Builder Test"
    result = wine.run(wineharness.command_line(exe, folder_tail(target)), app=exe, timeout=60)
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == tree_of(source)
