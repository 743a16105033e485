"""The end actions after the engine has returned, from the call trace: nothing
for action code 1; the shutdown privilege, then ExitWindowsEx with EWX_LOGOFF
for 66 on an NT platform and EWX_REBOOT otherwise; the follow-up command
started after it, by its program's full path and never searched for.

Under Wine, ExitWindowsEx ends the session of the program's own wineserver
(its prefix). These tests run in their own session (one per test file) and
check that a process of another prefix and a host process live on."""

import os
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import EngineRun, engine_dll  # noqa: E402
from setup_archive import Setup, dib  # noqa: E402
import wineharness  # noqa: E402

VER_PLATFORM_WIN32_WINDOWS = 1
VER_PLATFORM_WIN32_NT = 2
EWX_LOGOFF, EWX_REBOOT = 0, 2
TOKEN_ADJUST_PRIVILEGES_QUERY = 0x28
CURRENT_PROCESS = 0xFFFFFFFF
CMD = r"C:\windows\system32\cmd.exe"
# An executable of this name runs as on Windows 98 (a platform other than NT),
# by Wine's per-program version setting.
OLD_PLATFORM_EXE = "setup98.exe"
APP_DEFAULTS = r"HKCU\Software\Wine\AppDefaults" + "\\" + OLD_PLATFORM_EXE

ENGINE = engine_dll()


def reg(wine, *args):
    subprocess.run(["wine", "reg"] + list(args), env=wine.env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)


@pytest.fixture(scope="module")
def old_platform(wine):
    reg(wine, "add", APP_DEFAULTS, "/v", "Version", "/d", "win98", "/f")
    yield
    reg(wine, "delete", APP_DEFAULTS, "/f")


class Bystanders:
    """A program in another Wine prefix (its own wineserver) on the same
    display, and a host process: neither may be touched by a log-off or
    restart of the tests' session."""

    def __init__(self, wine):
        self.prefix = wineharness.default_prefix() + "-bystander"
        wineharness.make_prefix(self.prefix)
        self.env = dict(wine.env, WINEPREFIX=self.prefix)
        self.wine_program = subprocess.Popen(["wine", "notepad.exe"], env=self.env,
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
        self.host_program = subprocess.Popen(["sleep", "3600"])

    def alive(self):
        return self.wine_program.poll() is None and self.host_program.poll() is None

    def stop(self):
        for proc in (self.wine_program, self.host_program):
            proc.kill()
            proc.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def bystanders(wine):
    b = Bystanders(wine)
    # Time for the Wine program to come up: a start-up failure shows here.
    time.sleep(wineharness.scaled(3))
    assert b.alive(), "the bystanders did not start"
    yield b
    b.stop()


def launcher_calls(trace):
    """The launcher's own calls: those of the thread that made the first one.
    Programs it starts (the follow-up command, Wine's session end) inherit the
    trace setting and load at the same address, so the image range alone
    does not tell them apart."""
    tid = trace.system_calls[0].tid
    return [c for c in trace.system_calls if c.tid == tid]


SESSION_CALLS = ["GetVersionExA", "OpenProcessToken", "LookupPrivilegeValueA",
                 "AdjustTokenPrivileges", "ExitWindowsEx"]

# (case, action code, executable name, platform, ExitWindowsEx flags or None)
END_ACTIONS = [
    ("1 does nothing", 1, "setup.exe", VER_PLATFORM_WIN32_NT, None),
    ("66 on NT logs off", 66, "setup.exe", VER_PLATFORM_WIN32_NT, EWX_LOGOFF),
    ("66 elsewhere restarts", 66, OLD_PLATFORM_EXE, VER_PLATFORM_WIN32_WINDOWS, EWX_REBOOT),
    ("0 restarts", 0, "setup.exe", VER_PLATFORM_WIN32_NT, EWX_REBOOT),
    ("2 restarts", 2, "setup.exe", VER_PLATFORM_WIN32_NT, EWX_REBOOT),
]


@pytest.mark.parametrize("case,action,exe_name,platform,flags", END_ACTIONS,
                         ids=[e[0] for e in END_ACTIONS])
def test_end_action(wine, tmp_path, old_platform, bystanders, case, action, exe_name, platform,
                    flags):
    run = EngineRun(wine, tmp_path, exe_name=exe_name)
    made, made_wine = run.path("followup-ran.txt")
    command = CMD + " /c echo ran> " + made_wine
    setup = Setup(splash=dib(16, 16, 24), engine=ENGINE,
                  setup_data=run.script("self", "action %d" % action, "followup " + command,
                                        "return 7"))
    result = run.start(setup, trace=True)
    assert (result.exit_code, result.boxes) == (7, []), result
    assert run.report.first("self").int("platform") == platform
    assert run.report.first("end").int("action") == action

    calls = launcher_calls(result.trace)
    names = [c.name for c in calls]
    # What follows the removal of the engine library and its folder.
    tail = calls[names.index("RemoveDirectoryA") + 1:]
    tail_names = [c.name for c in tail if c.name != "DeleteObject"]
    if flags is None:
        # OpenProcessToken also asks, before the engine, whether the setup
        # runs elevated; no other session call is made at all.
        assert not (set(SESSION_CALLS) - {"OpenProcessToken"}) & set(names), names
        assert tail_names == ["CreateProcessA", "ExitProcess"]
    else:
        assert tail_names == SESSION_CALLS + ["CreateProcessA", "ExitProcess"]
        by_name = {c.name: c for c in tail}
        token = by_name["OpenProcessToken"]
        assert token.ints()[:2] == [CURRENT_PROCESS, TOKEN_ADJUST_PRIVILEGES_QUERY]
        lookup = by_name["LookupPrivilegeValueA"]
        assert lookup.ints()[0] == 0 and lookup.arg(1).string == "SeShutdownPrivilege"
        adjust = by_name["AdjustTokenPrivileges"]
        handle, disable_all, privileges, size, previous, needed = adjust.ints()
        assert handle != 0 and disable_all == 0 and (size, previous, needed) == (0, 0, 0)
        # The privilege looked up is the one enabled: its LUID lies right
        # after the count in the TOKEN_PRIVILEGES handed over.
        assert lookup.ints()[2] == privileges + 4
        assert by_name["ExitWindowsEx"].ints() == [flags, 0]
    started = calls[names.index("CreateProcessA")]
    assert (started.arg(0).string, started.arg(1).string) == (CMD, command)
    assert calls[-1].name == "ExitProcess" and calls[-1].ints() == [7]

    assert wineharness.wait_until(lambda: os.path.exists(made), 20), \
        "the follow-up command did not run"
    assert bystanders.alive(), "a log-off or restart reached beyond the tests' own session"


def test_bystanders_outlive_every_end_action(bystanders):
    # The session ends asynchronously: give it time to reach whatever it reaches.
    time.sleep(wineharness.scaled(3))
    assert bystanders.alive()


# (case, follow-up command, the program started or None). {made} is the file
# the command makes; {planted} names a program left beside the setup, which
# the system's search would find first.
FOLLOW_UPS = [
    ("full path", CMD + " /c echo ran> {made}", CMD),
    ("quoted path with its arguments", '"' + CMD + '" /c echo ran> {made}', CMD),
    ("bare name, a program of that name beside the setup", "{planted} /c echo ran> {made}", None),
    ("path relative to the current directory", "sub\\{planted} /c echo ran> {made}", None),
]


@pytest.mark.parametrize("command,program", [f[1:] for f in FOLLOW_UPS],
                         ids=[f[0] for f in FOLLOW_UPS])
def test_follow_up_starts_only_the_program_its_path_names(wine, tmp_path, command, program):
    """The setup's folder (often the downloads folder) may hold anything: a
    follow-up command that names its program without a full path is not
    run, rather than run whatever a search finds first."""
    run = EngineRun(wine, tmp_path)
    made, made_wine = run.path("followup-ran.txt")
    planted = "cmd.exe"
    with open(wineharness.helper_exe("marker.exe"), "rb") as f:
        marker = f.read()
    os.makedirs(os.path.join(run.workdir, "sub"), exist_ok=True)
    for where in (planted, os.path.join("sub", planted)):
        with open(os.path.join(run.workdir, where), "wb") as f:
            f.write(marker)
    command = command.format(made=made_wine, planted=planted)
    setup = Setup(splash=dib(16, 16, 24), engine=ENGINE,
                  setup_data=run.script("followup " + command, "return 7"))
    result = run.start(setup, trace=True, cwd=run.workdir)
    assert (result.exit_code, result.boxes) == (7, []), result
    calls = launcher_calls(result.trace)
    names = [c.name for c in calls]
    assert names[-1] == "ExitProcess"
    if program is None:
        assert "CreateProcessA" not in names, names
    else:
        started = calls[names.index("CreateProcessA")]
        assert (started.arg(0).string, started.arg(1).string) == (program, command)
        assert wineharness.wait_until(lambda: os.path.exists(made), 20), \
            "the follow-up command did not run"
    time.sleep(wineharness.scaled(1))
    for where in (planted, os.path.join("sub", planted)):
        assert not os.path.exists(os.path.join(run.workdir, where + ".ran")), where
