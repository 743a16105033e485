"""Setups made with the reference engine (engine/engine.dll), for the Wine
tests of the engine:

    tree = make_tree(tmp_path / "src", {"a.txt": b"hi", "docs/": None})
    run = EngineSetup(wine, tmp_path / "run", pack("Demo", r"C:\\Demo", entries_from_folder(tree)))
    result = run.start(b"/S /D=" + wine_path(target).encode())
    assert result.exit_code == EXIT_INSTALLED and tree_of(target) == tree_of(tree)

The setup executable and its volume files lie together in the run's folder,
as a user would find them on a disk.
"""

import os

import wineharness
from setup_archive import FLAG_NO_SPLASH, Record, Setup, dib

# The engine's exit codes (engine/README.md).
EXIT_INSTALLED = 0
EXIT_CANCELLED = 2
EXIT_DAMAGED = 3
EXIT_WRITE_FAILED = 4
EXIT_VOLUME_MISSING = 5
EXIT_BAD_OPTION = 6

SC_CLOSE_MESSAGE = (0x0112, 0xF060)   # WM_SYSCOMMAND, SC_CLOSE
WINDOW_CLASS = "TAVOInstall"


def engine_dll():
    path = os.path.join(wineharness.win32_build_dir(), "engine", "engine.dll")
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the Win32 tree first" % path)
    with open(path, "rb") as f:
        return f.read()


def make_tree(root, files):
    """Writes files {relative path: bytes, or None for a folder} under root."""
    root = str(root)
    for rel, data in files.items():
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return root


def tree_of(root):
    """{relative path: bytes, or None for a folder} of everything under root."""
    out = {}
    root = str(root)
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel != ".":
            out[rel + "/"] = None
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as f:
                out[os.path.normpath(os.path.join(rel, name))] = f.read()
    return out


class EngineSetup:
    """One setup executable (and its volumes) in its own folder."""

    def __init__(self, wine, workdir, package, splash=False, flags=0, exe_name="setup.exe",
                 appended=b"", archive_file_size="auto"):
        """splash: False (none), True (a small bitmap) or the bitmap's bytes.
        appended: bytes after the setup's records (where a signature's
        certificate table goes), with archive_file_size 0 so that the
        launcher's length check lets them pass."""
        self.wine = wine
        self.workdir = str(workdir)
        os.makedirs(self.workdir, exist_ok=True)
        self.exe_path = os.path.join(self.workdir, exe_name)
        self.package = package
        if splash is True:
            splash = dib(200, 100, 8)
        setup = Setup(splash=splash or b"",
                      setup_data=Record(package.setup_data), engine=engine_dll(),
                      flags=flags | (0 if splash else FLAG_NO_SPLASH),
                      strings=("Arial", "Engine Test", "Preparing the installation."),
                      trailing=package.records, archive_file_size=archive_file_size)
        exe, _ = setup.executable(_stub_bytes())
        with open(self.exe_path, "wb") as f:
            f.write(exe + appended)
        self.volume_paths = []
        for name, data in package.volumes:
            path = os.path.join(self.workdir, name)
            with open(path, "wb") as f:
                f.write(data)
            self.volume_paths.append(path)

    def launch(self, tail=b"", **kwargs):
        kwargs.setdefault("timeout", 60)
        return self.wine.start_program(wineharness.command_line(self.exe_path, tail),
                                       app=self.exe_path, **kwargs)

    def start(self, tail=b"", **kwargs):
        return self.launch(tail, **kwargs).wait()


def folder_tail(path, silent=True):
    """The tail that installs into a Linux folder, silent by default."""
    tail = b"/S " if silent else b""
    return tail + b"/D=" + wineharness.wine_path(path).encode("latin-1")


def box_texts(result):
    return [box.text for box in result.boxes]


def _stub_bytes():
    with open(wineharness.find_stub_exe(), "rb") as f:
        return f.read()
