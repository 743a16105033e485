"""Spanned setups: the records run from the setup file into volume files
beside it. The engine opens each volume when the decompressor reaches the end
of the previous one, asks for a missing one (unless silent) and fails cleanly
when it cannot have it. A volume file is outside the setup file's signature:
from setup data version 4 the engine holds every file to the SHA-256 that
the setup data carries, so that a record replaced by other bytes of the same
CRC-32 is refused."""

import os
import zlib

import pytest

import wineharness
from engine_support import (EXIT_DAMAGED, EXIT_INSTALLED, EXIT_VOLUME_MISSING, EngineSetup,
                            box_texts, folder_tail, make_tree, tree_of)
from setup_archive import FLAG_LOCAL_HEADERS
from setup_package import Entry, entries_from_folder, pack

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


def spanned(wine, workdir, source, local_headers=False, version=2):
    pkg = pack("Spanned Test", r"C:\unused", entries_from_folder(source),
               volume_size=VOLUME_SIZE, local_headers=local_headers, version=version)
    assert [name for name, _ in pkg.volumes] == ["setup.002", "setup.003"]
    return EngineSetup(wine, workdir, pkg, flags=FLAG_LOCAL_HEADERS if local_headers else 0)


@pytest.mark.parametrize("local_headers,version", [(False, 2), (True, 2), (False, 4)],
                         ids=["plain", "local-headers", "plain-digests"])
def test_three_volumes_install(wine, tmp_path, source, local_headers, version):
    run = spanned(wine, tmp_path / "run", source, local_headers, version)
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


def same_crc(original, changed, at):
    """changed (as long as original) with its 4 bytes at `at` chosen so that
    its CRC-32 is original's. For messages of one length the CRC-32 is
    affine in the bits: solve for those 32 over GF(2)."""
    base = bytearray(changed)
    base[at:at + 4] = bytes(4)
    crc_base = zlib.crc32(bytes(base))
    basis = []    # (change of the CRC, bits flipped), leading bits distinct, highest first
    for bit in range(32):
        flipped = bytearray(base)
        flipped[at + bit // 8] ^= 1 << (bit % 8)
        vector, bits = zlib.crc32(bytes(flipped)) ^ crc_base, 1 << bit
        for b_vector, b_bits in basis:
            if vector ^ b_vector < vector:
                vector, bits = vector ^ b_vector, bits ^ b_bits
        if vector:
            basis = sorted(basis + [(vector, bits)], reverse=True)
    vector, bits = zlib.crc32(original) ^ crc_base, 0
    for b_vector, b_bits in basis:
        if vector ^ b_vector < vector:
            vector, bits = vector ^ b_vector, bits ^ b_bits
    assert vector == 0
    for bit in range(32):
        if bits >> bit & 1:
            base[at + bit // 8] ^= 1 << (bit % 8)
    return bytes(base)


# A file that lies whole in setup.002, stored (DEFLATE level 0) so that its
# bytes stand there as they are and can be swapped in place.
SETTINGS = b"".join(b"setting %d = on\r\n" % i for i in range(300))
FORGED = same_crc(SETTINGS, SETTINGS.replace(b"setting 7 = on", b"setting 7 = no"), len(SETTINGS) - 4)


def swapped_volume(wine, workdir, version):
    """A setup whose setup.002 holds FORGED where the setup data's file has
    SETTINGS: same size, same CRC-32 (the record's trailer still holds),
    other bytes."""
    assert FORGED != SETTINGS and len(FORGED) == len(SETTINGS)
    assert zlib.crc32(FORGED) == zlib.crc32(SETTINGS)
    entries = [Entry("a random.bin", os.urandom(150_000)), Entry("settings.ini", SETTINGS, level=0),
               Entry("z random.bin", os.urandom(100_000))]
    pkg = pack("Spanned Test", r"C:\unused", entries, volume_size=VOLUME_SIZE, version=version)
    assert pkg.layout[1][0] == 1
    run = EngineSetup(wine, workdir, pkg)
    with open(run.volume_paths[0], "rb") as f:
        volume = f.read()
    at = volume.find(SETTINGS)
    assert at > 0 and volume.find(SETTINGS, at + 1) < 0
    with open(run.volume_paths[0], "wb") as f:
        f.write(volume[:at] + FORGED + volume[at + len(SETTINGS):])
    return run


@pytest.mark.parametrize("version,silent,code", [
    (4, True, EXIT_DAMAGED),
    (4, False, EXIT_DAMAGED),
    # Version 3 has no digests: the CRC-32 alone lets the other bytes in.
    (3, True, EXIT_INSTALLED),
], ids=["digests-silent", "digests-windowed", "crc-only"])
def test_swapped_volume_with_the_same_crc(wine, tmp_path, version, silent, code):
    run = swapped_volume(wine, tmp_path / "run", version)
    target = tmp_path / "Product"
    result = run.start(folder_tail(target, silent=silent))
    assert result.exit_code == code, result
    if code == EXIT_INSTALLED:
        assert tree_of(target)["settings.ini"] == FORGED
        return
    assert box_texts(result) == ([] if silent else
                                 ["The setup is damaged: a file could not be installed.\n\n"
                                  + wineharness.wine_path(target / "settings.ini")])
    assert not target.exists()
