"""Spanned setups: the records run from the setup file into volume files
beside it. The engine opens each volume when the decompressor reaches the end
of the previous one, asks for a missing one (unless silent) and fails cleanly
when it cannot have it."""

import os

import pytest

import wineharness
from engine_support import (EXIT_DAMAGED, EXIT_INSTALLED, EXIT_VOLUME_MISSING, EngineSetup,
                            box_texts, folder_tail, make_tree, tree_of)
from setup_archive import FLAG_LOCAL_HEADERS
from setup_package import entries_from_folder, pack

VOLUME_SIZE = 120_000
# About 2.8 volumes of records: the random file spans two volume changes.
TREE = {
    "a first.txt": b"small\r\n",
    "big random.bin": os.urandom(230_000),
    "docs/text.txt": b"".join(b"line %d\r\n" % i for i in range(30000)),
    "docs/last.bin": os.urandom(40_000),
}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    return make_tree(tmp_path_factory.mktemp("src"), TREE)


def spanned(wine, workdir, source, local_headers=False):
    pkg = pack("Spanned Test", r"C:\unused", entries_from_folder(source),
               volume_size=VOLUME_SIZE, local_headers=local_headers)
    assert [name for name, _ in pkg.volumes] == ["setup.002", "setup.003"]
    return EngineSetup(wine, workdir, pkg, flags=FLAG_LOCAL_HEADERS if local_headers else 0)


@pytest.mark.parametrize("local_headers", [False, True], ids=["plain", "local-headers"])
def test_three_volumes_install(wine, tmp_path, source, local_headers):
    run = spanned(wine, tmp_path / "run", source, local_headers)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target))
    assert result.exit_code == EXIT_INSTALLED, result
    assert tree_of(target) == tree_of(source)


def remove_volume(index):
    def change(run):
        os.remove(run.volume_paths[index])
    return change


def cut_last_volume(run):
    with open(run.volume_paths[-1], "r+b") as f:
        f.truncate(os.path.getsize(run.volume_paths[-1]) - 1000)


def foreign_volume(tmp_path, source):
    """The second volume of another setup with the same names."""
    def change(run):
        other = pack("Spanned Test", r"C:\unused",
                     entries_from_folder(source)[:-1], volume_size=VOLUME_SIZE)
        with open(run.volume_paths[0], "wb") as f:
            f.write(other.volumes[0][1])
    return change


@pytest.mark.parametrize("case,code", [
    ("second-missing", EXIT_VOLUME_MISSING),
    ("third-missing", EXIT_VOLUME_MISSING),
    ("last-cut-short", EXIT_DAMAGED),
    ("foreign-volume", EXIT_DAMAGED),
])
def test_bad_volume_fails_silently_and_cleanly(wine, tmp_path, source, case, code):
    run = spanned(wine, tmp_path / "run", source)
    change = {"second-missing": remove_volume(0), "third-missing": remove_volume(1),
              "last-cut-short": cut_last_volume,
              "foreign-volume": foreign_volume(tmp_path, source)}[case]
    change(run)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target))
    assert result.exit_code == code, result
    assert result.boxes == []
    assert not target.exists()


def test_missing_volume_is_asked_for(wine, tmp_path, source):
    """The third volume appears while the question is up; Yes (the default)
    looks again and the installation completes."""
    run = spanned(wine, tmp_path / "run", source)
    third = run.volume_paths[1]
    with open(third, "rb") as f:
        data = f.read()
    os.remove(third)
    target = tmp_path / "Product"
    program = run.launch(folder_tail(target, silent=False), box_delay=2)
    program.wait_for_report("boxshown")
    with open(third, "wb") as f:
        f.write(data)
    result = program.wait()
    assert result.exit_code == EXIT_INSTALLED, result
    asked, done = box_texts(result)
    assert asked.startswith("The volume file setup.003 is needed to go on, but it is not in %s.\n\n"
                            % wineharness.wine_path(run.workdir))
    assert done.startswith("Spanned Test has been installed")
    assert tree_of(target) == tree_of(source)
