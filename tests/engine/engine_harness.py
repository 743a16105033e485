"""Running setups with the test engine under Wine, and reading what it saw.

    run = EngineRun(wine, tmp_path)
    setup = Setup(splash=dib(64, 32, 8), setup_data=run.script("args", "context start"),
                  engine=engine_dll())
    result = run.start(setup, tail=b"/S")
    ctx = run.report.first("context", label="start").context
    assert ctx["fSilent"] == 1

The engine's script language and its report are described in README.md next
to this file. The context layout below is the tests' own statement of the
record, offset by offset, so that the raw bytes the engine reports are
checked independently of the launcher's header.
"""

import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wine"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "fixtures"))

import wineharness  # noqa: E402
from setup_archive import Record  # noqa: E402

CONTEXT_SIZE = 324

# (name, offset, struct format), little-endian.
CONTEXT_FIELDS = [
    ("hwndMain", 0, "I"), ("hwndSplash", 4, "I"), ("hInstance", 8, "I"),
    ("dwReadPos", 12, "I"), ("dwVolumeBase", 16, "I"), ("dwArchiveStart", 20, "I"),
    ("dwCountedBytes", 24, "I"), ("dwWrittenBytes", 28, "I"), ("hfArchive", 32, "i"),
    ("fAbort", 36, "i"), ("bError", 40, "B"),
    ("cxScreen", 44, "i"), ("cyScreen", 48, "i"), ("fTimerWait", 52, "i"),
    ("fSilent", 56, "i"), ("fSplashTimer", 60, "i"), ("dwFlags", 64, "I"),
    ("bDisplayFlags", 68, "B"),
    ("hpalEngine", 72, "I"), ("hpalSplash", 76, "I"), ("dwReserved1", 80, "I"),
    ("dwSizes", 84, "16I"), ("abHeaderExtra", 148, "8s"), ("pColors", 156, "I"),
    ("hSetupDataMem", 160, "I"), ("pSetupData", 164, "I"), ("hSplashMem", 168, "I"),
    ("pSplashDib", 172, "I"), ("pOutCursor", 176, "I"), ("pszArchivePath", 180, "I"),
    ("pfnExtractStream", 184, "I"), ("pfnUpdateCrc", 188, "I"), ("dwReserved2", 192, "I"),
    ("pfnDisplayGraphics", 196, "I"), ("pfnUpdateScreen", 200, "I"), ("fNoSplash", 204, "i"),
    ("pfnFileWrite", 208, "I"), ("pszStrings", 212, "I"), ("bCharSet", 216, "B"),
    ("bPointSize", 217, "B"), ("cbStrings", 218, "B"),
    ("pfnHandleFtp", 220, "I"), ("colors", 224, "6h"), ("pfnEngineMain", 236, "I"),
    ("cTableEntries", 240, "I"), ("pPoolLast", 244, "I"), ("hfInput", 248, "i"),
    ("pWindow", 252, "I"), ("hWindowMem", 256, "I"), ("pCrcTable", 260, "I"),
    ("pPoolNext", 264, "I"), ("iInPos", 268, "I"), ("cbInData", 272, "I"),
    ("iOutPos", 276, "I"), ("hCrcTableMem", 280, "I"), ("hfOutput", 284, "i"),
    ("cPoolUsers", 288, "i"), ("dwCrc", 292, "I"), ("pInBuf", 296, "I"),
    ("cBitBuf", 300, "I"), ("pPoolFirst", 304, "I"), ("cbStreamLeft", 308, "i"),
    ("hInBufMem", 312, "I"), ("dwBitBuf", 316, "I"), ("dwReadMark", 320, "I"),
]
# Bytes that belong to no field: (offset, length).
CONTEXT_PADDING = [(41, 3), (69, 3), (219, 1)]
OFFSET = {name: offset for name, offset, _ in CONTEXT_FIELDS}


def _check_layout():
    covered = bytearray(CONTEXT_SIZE)
    spans = [(off, struct.calcsize("<" + fmt)) for _, off, fmt in CONTEXT_FIELDS]
    for off, size in spans + CONTEXT_PADDING:
        for i in range(off, off + size):
            assert not covered[i], "context byte %d described twice" % i
            covered[i] = 1
    assert all(covered), "context bytes not described: %r" % [i for i, c in enumerate(covered) if not c]


_check_layout()


class Context:
    """The 324 raw bytes of the context: ctx["dwFlags"], ctx.raw."""

    def __init__(self, raw):
        if len(raw) != CONTEXT_SIZE:
            raise ValueError("a context is %d bytes, got %d" % (CONTEXT_SIZE, len(raw)))
        self.raw = bytes(raw)
        self._values = {}
        for name, off, fmt in CONTEXT_FIELDS:
            values = struct.unpack_from("<" + fmt, self.raw, off)
            self._values[name] = values[0] if len(values) == 1 else list(values)

    def __getitem__(self, name):
        return self._values[name]

    def padding(self):
        return b"".join(self.raw[off:off + n] for off, n in CONTEXT_PADDING)


# --- the report ----------------------------------------------------------------

class Entry:
    """One report line: entry.kind, entry["key"] (the word as written)."""

    def __init__(self, line):
        words = line.split(" ")
        self.kind = words[0]
        self.fields = {}
        for word in words[1:]:
            key, _, value = word.partition("=")
            self.fields[key] = value

    def __getitem__(self, key):
        return self.fields[key]

    def __contains__(self, key):
        return key in self.fields

    def int(self, key):
        return int(self.fields[key], 0)

    def bytes(self, key):
        return bytes.fromhex(self.fields[key])

    def text(self, key):
        return self.bytes(key).decode("latin-1")

    @property
    def context(self):
        """The context of a "context" line, or the one after an extraction."""
        return Context(self.bytes("bytes" if self.kind == "context" else "context"))

    def __repr__(self):
        shown = {k: (v if len(v) <= 40 else v[:40] + "...") for k, v in self.fields.items()}
        return "Entry(%s, %r)" % (self.kind, shown)


class Report:
    def __init__(self, text):
        self.entries = [Entry(line) for line in text.splitlines() if line]

    def all(self, kind, **match):
        return [e for e in self.entries
                if e.kind == kind and all(e.fields.get(k) == v for k, v in match.items())]

    def first(self, kind, **match):
        hits = self.all(kind, **match)
        if not hits:
            raise LookupError("no %s line matching %r in the engine's report:\n%s"
                              % (kind, match, "\n".join(repr(e) for e in self.entries)))
        return hits[0]

    def calls(self, fn):
        return self.all("call", fn=fn)

    def window(self, which):
        return self.first("window", which=which)


# --- running -------------------------------------------------------------------

def hex8(n):
    """A number in the script at a fixed width."""
    return "0x%08x" % (n & 0xFFFFFFFF)


def engine_dll(variant="", build_dir=None):
    """Bytes of the test engine: variant "" (complete), "no_filewrite" or "no_main"."""
    build_dir = build_dir or wineharness.win32_build_dir()
    name = "test_engine%s.dll" % ("_" + variant if variant else "")
    path = os.path.join(build_dir, "tests", "engine", name)
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the Win32 tree first" % path)
    with open(path, "rb") as f:
        return f.read()


def stub_bytes():
    with open(wineharness.find_stub_exe(), "rb") as f:
        return f.read()


class EngineRun:
    """One setup executable in its own folder, run once; afterwards
    run.report holds the engine's report (None when the engine never
    opened it)."""

    def __init__(self, wine, workdir, exe_name="setup.exe"):
        self.wine = wine
        self.workdir = str(workdir)
        os.makedirs(self.workdir, exist_ok=True)
        self.exe_path = os.path.join(self.workdir, exe_name)
        self.report_path = os.path.join(self.workdir, "engine-report.txt")
        self.report = None
        self.result = None

    def path(self, name):
        """A Linux path in the run's folder and its Wine path."""
        linux = os.path.join(self.workdir, name)
        return linux, wineharness.wine_path(linux)

    def script(self, *lines):
        """The setup data: the report command, then the lines given."""
        text = "report %s\n" % wineharness.wine_path(self.report_path)
        text += "".join(line + "\n" for line in lines)
        return text.encode("latin-1")

    def script_with_records(self, setup, make_lines):
        """Sets setup.setup_data to the script of the lines make_lines(extras)
        returns, extras being the (offset, size, crc) of setup.extra_records
        in the executable. The offsets depend on the script's length, so
        make_lines must write numbers of fixed width (hex8). The script is
        stored uncompressed."""
        # Stored blocks: a compressed script's length would depend on its digits.
        lines = make_lines([(0, 0, 0)] * len(setup.extra_records))
        setup.setup_data = Record(self.script(*lines), stored=True)
        _, extras = setup.executable(b"")
        setup.setup_data = Record(self.script(*make_lines(extras)), stored=True)
        _, again = setup.executable(b"")
        if again != extras:
            raise ValueError("the script's length depends on the offsets: write them with hex8()")
        return extras

    def write_exe(self, setup, stub=None):
        exe, extras = setup.executable(stub if stub is not None else stub_bytes())
        with open(self.exe_path, "wb") as f:
            f.write(exe)
        return exe, extras

    def write_stub(self, stub=None):
        """The launcher alone as the run's executable (for redirected archives)."""
        with open(self.exe_path, "wb") as f:
            f.write(stub if stub is not None else stub_bytes())

    def write_archive_file(self, setup, name, offset):
        """setup's archive at `offset` of the file `name` in the run's folder;
        returns its Linux and Wine paths."""
        data, _ = setup.archive_file(offset)
        linux, wine = self.path(name)
        os.makedirs(os.path.dirname(linux), exist_ok=True)
        with open(linux, "wb") as f:
            f.write(data)
        return linux, wine

    def launch(self, setup=None, tail=b"", stub=None, **run_kwargs):
        """Writes the executable (unless setup is None: it is there already)
        and starts it with the tail; returns the RunningProgram."""
        if setup is not None:
            self.write_exe(setup, stub)
        if os.path.exists(self.report_path):
            os.remove(self.report_path)
        self.report = None
        return self.wine.start_program(wineharness.command_line(self.exe_path, tail),
                                       app=self.exe_path, **run_kwargs)

    def finish(self, program):
        """Waits for the program's end and reads the report."""
        self.result = program.wait()
        self.read_report()
        return self.result

    def start(self, setup=None, tail=b"", stub=None, **run_kwargs):
        """Runs the executable to its end (see launch) and reads the report."""
        return self.finish(self.launch(setup, tail, stub, **run_kwargs))

    def read_report(self):
        """The report as it stands (None when there is none yet)."""
        if os.path.exists(self.report_path):
            with open(self.report_path, "rb") as f:
                self.report = Report(f.read().decode("latin-1"))
        else:
            self.report = None
        return self.report

    def wait_for(self, kind, timeout=30, **match):
        """Waits until the running engine has reported a line of this kind."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            report = self.read_report()
            if report is not None and report.all(kind, **match):
                return report.first(kind, **match)
            time.sleep(0.05)
        raise TimeoutError("the engine reported no %s line matching %r" % (kind, match))
