"""Runs Windows programs under Wine for the tests, the way a user's Windows would.

    with WineSession(Display(800, 600)) as wine:
        result = wine.run(command_line(exe, b"/S"), app=exe, trace=True)
        result.exit_code, result.boxes, result.trace.first("SetErrorMode")

The pieces:
- Display: an Xvfb server of a chosen size on a free display number.
- make_prefix: the tests' own Wine prefix, made once and reused.
- WineSession: a persistent wineserver on that prefix and display, with a
  virtual desktop of the display's size (no window manager runs on Xvfb, and
  without one Wine waits seconds for every window it hides); run() and start()
  hand a program to runner.exe, which starts it with the exact command line
  bytes, records and dismisses its message boxes and reports its exit code.
- The call trace: WINEDEBUG=+relay for the program alone, filtered as it streams
  to the calls made from inside the program's own image (relaytrace.py).
- Paths: wine_path() and unix_path() between Linux and Wine's Z: drive.
- Screenshots: Display.screenshot() returns a Screenshot with pixel(x, y).

Environment: WIN32_BUILD_DIR (the Win32 build tree: STUB32.EXE and the
helpers), WINE_TEST_PREFIX (the prefix; default under the system's temporary
directory), WINE_TEST_KEEP=1 keeps each run's files for inspection,
STUB_TIME_FACTOR (every time limit is multiplied by it; tests/support/run32
sets it in the emulated machine).

In the emulated machine (STUB_GUEST is set there) the prefix lives in the
machine's own memory, not on the shared build tree, and is made from a copy
kept beside WINE_TEST_PREFIX (`.tar`) once one has been made.
"""

import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zlib
from collections import deque

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import i386_machine  # noqa: E402
import registry_file  # noqa: E402
from peimage import PeImage  # noqa: E402
from relaytrace import RelayFilter, Trace  # noqa: E402

# Keeps Wine from offering to install its .NET and HTML engines, whose dialogs
# nobody would answer on the virtual display.
_DLL_OVERRIDES = "mscoree,mshtml="
_READY_MARK = ".harness-ready"
# Names what make_prefix puts into a prefix; a kept copy made by another
# recipe (or another Wine) is not used.
_PREFIX_RECIPE = "1"
_WINE_MODULE_FOLDERS = ("/usr/lib/i386-linux-gnu/wine/i386-windows",
                        "/usr/lib/wine/i386-windows")


def time_factor():
    """How many times longer than natively things take on this machine."""
    return float(os.environ.get("STUB_TIME_FACTOR") or 1)


def scaled(seconds):
    """A time limit in seconds, for this machine."""
    return seconds * time_factor()


def _wine_modules():
    """The file names of Wine's own 32-bit libraries and drivers (not its
    programs: a test may name its own program like one of them).

    They are the relay trace's RelayFromExclude: Wine then gives relay thunks
    only to the imports of the other modules (the program under test, its
    engine), so the calls Wine's libraries make among themselves are neither
    logged nor slowed. Left to its default, the list names only six of them,
    and a short run logs close to a million lines, mostly kernelbase calling
    ntdll. (A RelayFromInclude of the program alone would say it more
    simply, but Wine reads it only when no exclude list is set, and an empty
    one excludes nothing.)"""
    names = set()
    for folder in _WINE_MODULE_FOLDERS:
        if os.path.isdir(folder):
            names.update(n.lower() for n in os.listdir(folder)
                         if n.lower().endswith((".dll", ".drv", ".sys", ".acm", ".cpl",
                                                ".ocx", ".ax", ".tlb", ".ds")))
    return sorted(names)


def wait_until(condition, seconds):
    """Polls condition() until it holds or `seconds` (scaled) have passed;
    returns its last value."""
    deadline = time.monotonic() + scaled(seconds)
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.1)


def in_guest():
    return bool(os.environ.get("STUB_GUEST"))


# --- locations ---------------------------------------------------------------

def win32_build_dir():
    path = os.environ.get("WIN32_BUILD_DIR")
    if not path:
        raise RuntimeError("WIN32_BUILD_DIR is not set: point it at the Win32 build tree")
    return os.path.abspath(path)


def find_stub_exe(build_dir=None):
    """STUB32.EXE of the Win32 build tree (its name compared case-insensitively)."""
    build_dir = build_dir or win32_build_dir()
    hits = []
    for root, dirs, files in os.walk(build_dir):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        hits += [os.path.join(root, f) for f in files if f.lower() == "stub32.exe"]
    if len(hits) != 1:
        raise RuntimeError("expected one STUB32.EXE in %s, found %r" % (build_dir, hits))
    return hits[0]


def helper_exe(name):
    """A Win32 helper program of the tests, e.g. helper_exe('runner.exe')."""
    path = os.path.join(win32_build_dir(), "tests", "wine", name)
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the Win32 tree first" % path)
    return path


def configured_prefix():
    return os.environ.get("WINE_TEST_PREFIX") or os.path.join(
        tempfile.gettempdir(), "wineharness-%d" % os.getuid(), "prefix")


def default_prefix():
    """The prefix the tests use: the configured one, or in the emulated
    machine its twin in the machine's memory (/tmp there is a tmpfs)."""
    path = os.path.abspath(configured_prefix())
    return "/tmp/wine-guest" + path if in_guest() else path


def wine_path(path):
    """The Wine path of a Linux path, on the Z: drive (Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_path(winpath, prefix=None):
    """The Linux path of a Z: or C: Wine path."""
    drive, rest = winpath[:2].upper(), winpath[2:].replace("\\", "/")
    if drive == "Z:":
        return rest or "/"
    if drive == "C:":
        return os.path.join(prefix or default_prefix(), "drive_c") + rest
    raise ValueError("no Linux path known for %r" % winpath)


def command_line(exe, tail=b"", quote=True):
    """Bytes of a command line as a shell would write it: the program's Wine
    path (quoted unless told not to), one space and the tail when there is one."""
    name = wine_path(exe).encode("latin-1") if isinstance(exe, str) else exe
    if quote:
        name = b'"' + name + b'"'
    return name + (b" " + tail if tail else b"")


def image_range(exe):
    """[ImageBase, ImageBase + SizeOfImage) from the PE header of exe."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    return PeImage(head).image_range


# --- the display -------------------------------------------------------------

class Screenshot:
    """The screen's pixels: pixel(x, y) -> (r, g, b)."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_ppm(cls, data):
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        maxval = int(fields[3])
        if fields[0] != b"P6" or maxval not in (255, 65535):
            raise ValueError("expected a binary PPM of 8 or 16 bits per channel")
        width, height = int(fields[1]), int(fields[2])
        body = data[pos + 1:]
        if maxval == 65535:
            # Big-endian samples; the high byte is the 8-bit value.
            body = body[0:6 * width * height:2]
        return cls(width, height, body[:3 * width * height])

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def save_png(self, path):
        rows = b"".join(b"\0" + self.rgb[3 * self.width * y:3 * self.width * (y + 1)]
                        for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows))
                    + chunk(b"IEND", b""))


class Display:
    """An Xvfb server; the display number is the first free one, which Xvfb
    reports itself once it accepts connections."""

    def __init__(self, width=800, height=600, depth=24):
        self.width, self.height, self.depth = width, height, depth
        self.name = None
        self._proc = None

    def start(self, timeout=20):
        read_fd, write_fd = os.pipe()
        self._proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
             "-screen", "0", "%dx%dx%d" % (self.width, self.height, self.depth)],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + scaled(timeout)
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(read_fd, 16) if ready else b""
            if not chunk:
                os.close(read_fd)
                self.stop()
                raise RuntimeError("Xvfb did not report a display number")
            number += chunk
        os.close(read_fd)
        self.name = ":" + number.decode().strip()
        return self

    def stop(self):
        if self._proc:
            self._proc.terminate()
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc = None

    def screenshot(self):
        # -depth 8: Debian's ImageMagick would write 16-bit samples.
        data = subprocess.run(["import", "-display", self.name, "-window", "root",
                               "-depth", "8", "ppm:-"],
                              check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout
        return Screenshot.from_ppm(data)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# --- the prefix --------------------------------------------------------------

def _base_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES=_DLL_OVERRIDES,
               WINEARCH="win32")
    return env


def _wine_version():
    return subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def _make_prefix_anew(prefix, log):
    env = _base_env(prefix)
    env.pop("DISPLAY", None)
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    out = log or subprocess.DEVNULL
    subprocess.run(["wine", "wineboot", "--init"], env=env, check=True,
                   stdout=out, stderr=out, timeout=scaled(300))
    # A program that crashes must end with its exception code, not wait
    # for someone to close Wine's crash dialog.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v",
                    "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"],
                   env=env, check=True, stdout=out, stderr=out, timeout=scaled(120))
    subprocess.run(["wineserver", "-w"], env=env, timeout=scaled(120))
    with open(os.path.join(prefix, _READY_MARK), "w") as f:
        f.write("made by wineharness %s %s\n" % (_PREFIX_RECIPE, _wine_version()))


def _kept_copy():
    return os.path.abspath(configured_prefix()) + ".tar"


def _restore_kept_copy(prefix):
    """Unpacks the kept copy into prefix if it was made by this recipe and
    this Wine; True when it did."""
    kept = _kept_copy()
    if not os.path.exists(kept):
        return False
    stamp = "made by wineharness %s %s\n" % (_PREFIX_RECIPE, _wine_version())
    with tarfile.open(kept) as tar:
        member = tar.extractfile("prefix/" + _READY_MARK)
        if member is None or member.read().decode() != stamp:
            return False
        shutil.rmtree(prefix, ignore_errors=True)
        parent = os.path.dirname(prefix)
        os.makedirs(parent, exist_ok=True)
        scratch = tempfile.mkdtemp(dir=parent)
        tar.extractall(scratch)
    os.rename(os.path.join(scratch, "prefix"), prefix)
    os.rmdir(scratch)
    return True


def _keep_copy(prefix):
    kept = _kept_copy()
    os.makedirs(os.path.dirname(kept), exist_ok=True)
    with tarfile.open(kept + ".partial", "w") as tar:
        tar.add(prefix, arcname="prefix")
    os.rename(kept + ".partial", kept)


def make_prefix(prefix=None, fresh=False, log=None):
    """Creates the Wine prefix unless a finished one is there (fresh: always
    anew). In the emulated machine a fresh prefix is the kept copy when there
    is a valid one, and a prefix made anew is kept. Returns its path."""
    prefix = os.path.abspath(prefix or default_prefix())
    if fresh or not os.path.exists(os.path.join(prefix, _READY_MARK)):
        if in_guest() and _restore_kept_copy(prefix):
            return prefix
        _make_prefix_anew(prefix, log)
        if in_guest():
            _keep_copy(prefix)
    return prefix


# --- runs --------------------------------------------------------------------

class Box:
    """A message box: its caption and the text of its static control."""

    def __init__(self, caption, text):
        self.caption, self.text = caption, text

    def __repr__(self):
        return "Box(%r, %r)" % (self.caption, self.text)

    def __eq__(self, other):
        return (self.caption, self.text) == (other.caption, other.text)


class Window:
    """A top-level window the program created: its class name and title."""

    def __init__(self, class_name, title):
        self.class_name, self.title = class_name, title

    def __repr__(self):
        return "Window(%r, %r)" % (self.class_name, self.title)


class RunResult:
    def __init__(self):
        self.exit_code = None     # the program's exit code, unsigned 32-bit
        self.timed_out = False    # the runner killed it
        self.boxes = []           # Box records, in the order they were dismissed
        self.windows = []         # Window records, in the order they were seen
        self.trace = None         # Trace when run with trace=True
        self.wine_log = []        # last lines of Wine's own stderr, for failure messages
        self.pid = None

    def __repr__(self):
        return ("RunResult(exit_code=%r, timed_out=%r, boxes=%r, windows=%r)"
                % (self.exit_code, self.timed_out, self.boxes, self.windows))


def _unhex(field):
    return b"" if field == "-" else bytes.fromhex(field)


def _text(field):
    # Latin-1 keeps every byte as one character, so nothing is lost.
    return _unhex(field).decode("latin-1")


def parse_report(text, result):
    for line in text.splitlines():
        words = line.split(" ")
        kind = words[0]
        if kind == "started":
            result.pid = int(words[1])
        elif kind == "window":
            result.windows.append(Window(_text(words[2]), _text(words[3])))
        elif kind == "title":
            result.windows[int(words[1])].title = _text(words[2])
        elif kind == "box":
            result.boxes.append(Box(_text(words[1]), _text(words[2])))
        elif kind == "timeout":
            result.timed_out = True
        elif kind == "exit":
            result.exit_code = int(words[1])
        elif kind == "error":
            raise RuntimeError("runner failed: %s" % line)


class RunningProgram:
    """A program started by WineSession.start_program(); wait() gives its
    RunResult. The runner watches it; the process whose stderr carries the
    program's log is `logged` (the runner itself, or the program when Wine's
    loader started it)."""

    def __init__(self, session, workdir, runner_argv, trace_range, timeout, program_argv=None,
                 program_env=None, runner_env=None):
        self.workdir = workdir
        self.report_path = os.path.join(workdir, "report.txt")
        self._timeout = timeout
        self._filter = RelayFilter(trace_range) if trace_range else None
        self._wine_log = deque(maxlen=40)
        self._runner = subprocess.Popen(
            runner_argv, env=runner_env or session.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL if program_argv else subprocess.PIPE,
            cwd=workdir, start_new_session=True)
        self._program = None
        if program_argv:
            self._program = subprocess.Popen(
                program_argv, env=program_env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=workdir,
                start_new_session=True)
        self._logged = self._program or self._runner
        # The log must be read while the program runs: a full pipe would stop it.
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def _read_stderr(self):
        fd = self._logged.stderr.fileno()
        pending = b""
        while True:
            # A process that Wine starts on the program's behalf (a service)
            # may inherit the pipe and keep it open after the program ended,
            # so the end of the process, not of the pipe, ends the reading.
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                if self._logged.poll() is not None:
                    break
                continue
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                break
            pending += chunk
            lines = pending.split(b"\n")
            pending = lines.pop()
            for raw in lines:
                self._take_line(raw.decode("latin-1"))
        if pending:
            self._take_line(pending.decode("latin-1"))

    def _take_line(self, line):
        if self._filter is not None:
            self._filter.feed(line)
        if ":Call " not in line[:14] and ":Ret  " not in line[:14]:
            self._wine_log.append(line)

    def running(self):
        """True while the runner (and so the program it watches) runs."""
        return self._runner.poll() is None

    def report_lines(self):
        try:
            with open(self.report_path, "rb") as f:
                return f.read().decode("latin-1").splitlines()
        except FileNotFoundError:
            return []

    def wait_for_report(self, kind, timeout=30):
        """Waits until the runner has written a line of this kind ('boxshown',
        'box', 'window', ...) and returns its words."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            for line in self.report_lines():
                if line.split(" ")[0] == kind:
                    return line.split(" ")
            if self._runner.poll() is not None:
                break
            time.sleep(0.05)
        raise TimeoutError("no %r line in the runner's report" % kind)

    def _end(self, proc, seconds):
        try:
            proc.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            return False

    def wait(self):
        deadline = self._timeout + scaled(60)
        if self._program is not None:
            if not self._end(self._program, deadline):
                self._end(self._runner, 0)
                raise RuntimeError("the program did not end; Wine said:\n"
                                   + "\n".join(self._wine_log))
            # A program that ended before the runner found it leaves the
            # runner waiting in vain.
            self._end(self._runner, scaled(5))
        elif not self._end(self._runner, deadline):
            raise RuntimeError("runner did not end; Wine said:\n" + "\n".join(self._wine_log))
        self._reader.join()
        self._logged.stderr.close()
        result = RunResult()
        result.wine_log = list(self._wine_log)
        lines = self.report_lines()
        if self._program is not None:
            # Wine passes the exit code on, cut to 8 bits by Linux; the
            # runner's is whole when it saw the program.
            lines = [l for l in lines if not l.startswith("error watch-process")]
            if not any(l.startswith("exit ") for l in lines):
                lines.append("exit %d" % self._program.returncode)
        elif self._runner.returncode != 0:
            raise RuntimeError("runner ended with %d; report %r; Wine said:\n%s"
                               % (self._runner.returncode, lines, "\n".join(self._wine_log)))
        parse_report("\n".join(lines), result)
        if self._filter is not None:
            result.trace = Trace(self._filter.calls, self._filter.lines_seen)
        if not os.environ.get("WINE_TEST_KEEP"):
            shutil.rmtree(self.workdir, ignore_errors=True)
        return result


class WineSession:
    """A wineserver on the tests' prefix, with the display's virtual desktop."""

    def __init__(self, display, prefix=None):
        self.display = display
        self.prefix = os.path.abspath(prefix or default_prefix())
        self.env = None
        self._workroot = None
        self._keeper = None
        self._error_texts = {}
        self._runs = 0

    def _wine(self, *args, check=True):
        with open(os.path.join(self._workroot, "session.log"), "ab") as log:
            subprocess.run(["wine"] + list(args), env=self.env, check=check,
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=scaled(120))

    def _server(self, *args):
        subprocess.run(["wineserver"] + list(args), env=self.env, timeout=scaled(120),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self):
        make_prefix(self.prefix)
        self.env = _base_env(self.prefix)
        self.env["DISPLAY"] = self.display.name
        self._workroot = tempfile.mkdtemp(prefix="wineharness-")
        self._server("-k")
        self._server("-w")
        # The desktop takes its size when it starts; the values go straight
        # into the stopped prefix's registry file, which saves a Wine process
        # for each (seconds each in the emulated machine).
        size = "%dx%d" % (self.display.width, self.display.height)
        registry_file.set_string_values(self.prefix, r"Software\Wine\Explorer",
                                        {"Desktop": "Default"})
        registry_file.set_string_values(self.prefix, r"Software\Wine\Explorer\Desktops",
                                        {"Default": size})
        registry_file.set_string_values(self.prefix, r"Software\Wine\Debug",
                                        {"RelayFromExclude": ";".join(_wine_modules())})
        subprocess.Popen(["wineserver", "-p"], env=self.env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).wait(scaled(60))
        self._start_keeper()
        return self

    def _start_keeper(self):
        """keeper.exe starts the desktop and keeps it for the session: started
        from here, with its output in the session log, the desktop never holds
        a run's stderr pipe, and no run pays for starting it anew."""
        ready = os.path.join(self._workroot, "desktop-ready")
        with open(os.path.join(self._workroot, "session.log"), "ab") as log:
            self._keeper = subprocess.Popen(
                ["wine", helper_exe("keeper.exe"), wine_path(ready)], env=self.env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        deadline = time.monotonic() + scaled(60)
        while not os.path.exists(ready):
            if self._keeper.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("keeper.exe did not start the desktop (exit %r)"
                                   % self._keeper.poll())
            time.sleep(0.05)

    def stop(self):
        if self.env is not None:
            self._server("-k")
            self._server("-w")
            self.env = None
        if self._keeper is not None:
            self._keeper.wait(scaled(30))
            self._keeper = None
        if self._workroot and not os.environ.get("WINE_TEST_KEEP"):
            shutil.rmtree(self._workroot, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _new_workdir(self):
        self._runs += 1
        workdir = os.path.join(self._workroot, "run%03d" % self._runs)
        os.makedirs(workdir)
        return workdir

    def _runner_argv(self, workdir, timeout, box_delay):
        return ["wine", helper_exe("runner.exe"),
                "/report:" + wine_path(os.path.join(workdir, "report.txt")),
                "/timeout:%d" % int(timeout * 1000),
                "/boxdelay:%d" % int(box_delay * 1000)]

    @staticmethod
    def _trace_range(trace, trace_image, app):
        if not trace:
            return None
        target = trace_image or app
        if target is None:
            raise ValueError("trace needs app or trace_image")
        return target if isinstance(target, tuple) else image_range(target)

    def start_program(self, cmdline, app=None, cwd=None, timeout=30, trace=False,
                      trace_image=None, box_delay=0, debug=None, swap=None, env=None):
        """Starts a program under the runner and returns a RunningProgram.

        cmdline    the command line, bytes, exactly as the program will see it
        app        Linux path of the program, handed to CreateProcessA as
                   lpApplicationName; None lets Windows take the program from
                   the command line's first word
        cwd        Linux path of the current directory (default: the runner's)
        timeout    seconds before the runner kills the program (scaled())
        trace      collect the relay trace of calls made from inside the image
                   of app (or of trace_image, a Linux path or a (start, end) range)
        box_delay  seconds each message box stays up before it is dismissed
        debug      WINEDEBUG for the program instead of the trace's +relay
        swap       Linux path of a file that takes app's name between the
                   program's creation and its first instruction (app itself
                   becomes app + ".started")
        env        variables added to the program's environment (the runner's,
                   which the program inherits)
        """
        if isinstance(cmdline, str):
            cmdline = cmdline.encode("latin-1")
        timeout = scaled(timeout)
        workdir = self._new_workdir()

        def put(name, data):
            path = os.path.join(workdir, name)
            with open(path, "wb") as f:
                f.write(data)
            return wine_path(path)

        argv = self._runner_argv(workdir, timeout, box_delay)
        argv.append("/cmdline:" + put("cmdline.bin", cmdline))
        if app is not None:
            argv.append("/app:" + put("app.bin", wine_path(app).encode("latin-1")))
        if cwd is not None:
            argv.append("/cwd:" + put("cwd.bin", wine_path(cwd).encode("latin-1")))
        if swap is not None:
            argv.append("/swap:" + put("swap.bin", wine_path(swap).encode("latin-1")))
        trace_range = self._trace_range(trace, trace_image, app)
        if trace or debug:
            argv.append("/debug:" + (debug or "+relay"))
        runner_env = dict(self.env, **env) if env else None
        return RunningProgram(self, workdir, argv, trace_range, timeout, runner_env=runner_env)

    def start_with_loader(self, app, args=(), timeout=30, trace=False, box_delay=0,
                          debug=None):
        """Starts app the way `wine app args...` does from Linux, and has the
        runner watch it by its file name. For programs that CreateProcess
        cannot start (a full path longer than MAX_PATH); the command line is
        then Wine's making, not byte for byte."""
        timeout = scaled(timeout)
        workdir = self._new_workdir()
        argv = self._runner_argv(workdir, timeout, box_delay)
        argv.append("/watch:" + os.path.basename(app))
        env = dict(self.env)
        if trace or debug:
            env["WINEDEBUG"] = debug or "+relay"
        return RunningProgram(self, workdir, argv, self._trace_range(trace, None, app), timeout,
                              program_argv=["wine", app] + list(args), program_env=env)

    def run(self, cmdline, **kwargs):
        """start_program(...).wait(): runs the program to its end."""
        return self.start_program(cmdline, **kwargs).wait()

    def run_stub(self, exe, tail=b"", **kwargs):
        """Runs exe with the command line "<its Wine path>" tail."""
        return self.run(command_line(exe, tail), app=exe, **kwargs)

    def screenshot(self):
        return self.display.screenshot()

    def error_text(self, code):
        """The system's message text for an error code as FormatMessageA gives
        it to a program of this Wine (errtext.exe); '' when there is none.
        Asked once per code and session: the text does not change."""
        if code not in self._error_texts:
            out = os.path.join(self._workroot, "errtext.bin")
            self._wine(helper_exe("errtext.exe"), str(code), wine_path(out))
            with open(out, "rb") as f:
                self._error_texts[code] = f.read().decode("latin-1")
        return self._error_texts[code]


# --- by hand -----------------------------------------------------------------

def _main(argv):
    """python3 wineharness.py [--trace] [--size WxH] EXE [TAIL]: runs EXE with
    the tail (Python escapes allowed, e.g. '\\x7f0 Z:\\\\x.bin') and prints what
    it showed."""
    import argparse
    ap = argparse.ArgumentParser(description=_main.__doc__)
    ap.add_argument("--trace", action="store_true")
    ap.add_argument("--size", default="800x600")
    ap.add_argument("--make-prefix", action="store_true", help="only (re)make the prefix")
    ap.add_argument("exe", nargs="?")
    ap.add_argument("tail", nargs="?", default="")
    args = ap.parse_args(argv)
    reason = i386_machine.why_wine_cannot_run()
    if reason:
        print("%s: run this through tests/support/run32" % reason, file=sys.stderr)
        return 3
    if args.make_prefix:
        started = time.monotonic()
        print(make_prefix(fresh=True))
        print("prefix ready after %.0f s" % (time.monotonic() - started))
        return 0
    if not args.exe:
        ap.error("EXE is required")
    tail = args.tail.encode("latin-1").decode("unicode_escape").encode("latin-1")
    width, height = (int(v) for v in args.size.split("x"))
    with Display(width, height) as display, WineSession(display) as wine:
        result = wine.run_stub(os.path.abspath(args.exe), tail, trace=args.trace)
    print(result)
    if result.trace is not None:
        print(result.trace)
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
