"""The emulated machine, seen from the host: boot, hand over jobs, stop.

A machine whose kernel cannot execute 32-bit programs cannot run Wine's
32-bit loader. There the project runs such programs inside qemu-system-x86_64
under software emulation (TCG), booting Debian's own kernel (guest_image.py).
The guest's root is the host's root, read-only, under a tmpfs that takes its
writes, so every package installed on the host is there too; the folders in
`shares` (the work tree and the build tree) are shared for writing at the same
paths, so a job's files are the host's files.

One machine serves a state folder (default <work tree>/build/guest): it is
booted once and serves jobs until stopped, or until it has been idle for
`idle_seconds`. Jobs run one beside the other, each in a session of its own.
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, HERE)
import guest_image  # noqa: E402

QEMU = "qemu-system-x86_64"
BOOT_TIMEOUT = 600
HEARTBEAT_SECONDS = 2
# Variables of the host's session that mean nothing inside the machine.
_HOST_ONLY_ENV = ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                  "SSH_AUTH_SOCK", "XDG_RUNTIME_DIR", "WINESERVER")


def default_state():
    return os.environ.get("STUB_GUEST_STATE") or os.path.join(
        os.environ.get("BUILD_DIR") or os.path.join(ROOT, "build"), "guest")


def default_shares():
    """The work tree, the build tree if it lies elsewhere, and any folders
    listed in STUB_GUEST_SHARE (separated by ':')."""
    shares = [ROOT]
    extra = [os.environ.get("BUILD_DIR", "")] + os.environ.get("STUB_GUEST_SHARE", "").split(":")
    for path in extra:
        path = os.path.realpath(path) if path else ""
        if path and not any(path == s or path.startswith(s + os.sep) for s in shares):
            shares.append(path)
    return shares


class GuestError(RuntimeError):
    pass


class Guest:
    def __init__(self, state=None, shares=None, memory_mb=6144, cpus=2, idle_seconds=900):
        self.state = os.path.realpath(state or default_state())
        self.shares = [os.path.realpath(p) for p in (shares or default_shares())]
        self.memory_mb, self.cpus, self.idle_seconds = memory_mb, cpus, idle_seconds
        for path in self.shares + [self.state]:
            if any(c.isspace() for c in path):
                raise GuestError("a shared path may not contain white space: %r" % path)
        if not any(self._under(self.state, s) for s in self.shares):
            raise GuestError("the state folder %s is in no shared folder" % self.state)

    @staticmethod
    def _under(path, folder):
        return path == folder or path.startswith(folder + os.sep)

    def shared(self, path):
        path = os.path.realpath(path)
        return any(self._under(path, s) for s in self.shares)

    # --- state ---------------------------------------------------------------

    def _path(self, name):
        return os.path.join(self.state, name)

    def _qemu_pid(self):
        try:
            with open(self._path("qemu.pid")) as f:
                pid = int(f.read())
            os.kill(pid, 0)
            return pid
        except (OSError, ValueError):
            return None

    def running(self):
        return self._qemu_pid() is not None and os.path.exists(self._path("ready"))

    def _lock(self):
        os.makedirs(self.state, exist_ok=True)
        lock = open(self._path("lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        return lock

    # --- boot and stop -------------------------------------------------------

    def _qemu_argv(self, kernel, initrd):
        append = ["console=ttyS0", "quiet", "panic=-1",
                  "STUB_AGENT=" + os.path.join(HERE, "agent.py"), "STUB_STATE=" + self.state]
        argv = [QEMU, "-accel", "tcg,thread=multi", "-smp", str(self.cpus),
                # qemu 7.2's emulation of SMAP breaks the 32-bit iret; without
                # smap=off the guest kernel oopses at the first 32-bit program.
                "-cpu", "max,smap=off", "-m", str(self.memory_mb),
                "-nic", "none", "-display", "none", "-no-reboot", "-monitor", "none",
                "-serial", "file:" + self._path("console.log"),
                "-kernel", kernel, "-initrd", initrd,
                "-fsdev", "local,id=hostroot,path=/,security_model=none,readonly=on,"
                          "multidevs=remap",
                "-device", "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot"]
        for i, path in enumerate(self.shares):
            append.append("STUB_RW%d=%s" % (i, path))
            argv += ["-fsdev", "local,id=rw%d,path=%s,security_model=none,multidevs=remap"
                     % (i, path),
                     "-device", "virtio-9p-pci,fsdev=rw%d,mount_tag=rw%d" % (i, i)]
        return argv + ["-append", " ".join(append)]

    def start(self, log=sys.stderr):
        """Boots the machine unless it runs; True when this call booted it."""
        if len(self.shares) > 4:
            raise GuestError("at most four shared folders")
        with self._lock():
            if self.running():
                return False
            if shutil.which(QEMU) is None:
                raise GuestError("%s is missing: install qemu-system-x86" % QEMU)
            kernel, initrd = guest_image.make(os.path.join(self.state, "image"))
            for name in ("ready", "stop", "qemu.pid", "console.log"):
                if os.path.exists(self._path(name)):
                    os.remove(self._path(name))
            shutil.rmtree(self._path("jobs"), ignore_errors=True)
            os.makedirs(self._path("jobs"))
            with open(self._path("config.json"), "w") as f:
                json.dump({"idle_seconds": self.idle_seconds}, f)
            started = time.monotonic()
            print("run32: booting the emulated 32-bit-capable machine (qemu, software "
                  "emulation)", file=log, flush=True)
            with open(self._path("qemu.log"), "wb") as qlog:
                proc = subprocess.Popen(self._qemu_argv(kernel, initrd), stdin=subprocess.DEVNULL,
                                        stdout=qlog, stderr=qlog, start_new_session=True)
            with open(self._path("qemu.pid"), "w") as f:
                f.write(str(proc.pid))
            while not os.path.exists(self._path("ready")):
                if proc.poll() is not None or time.monotonic() - started > BOOT_TIMEOUT:
                    if proc.poll() is None:
                        proc.kill()
                    raise GuestError("the emulated machine did not come up; see %s and %s"
                                     % (self._path("qemu.log"), self._path("console.log")))
                time.sleep(0.1)
            print("run32: the machine is up after %.0f s" % (time.monotonic() - started),
                  file=log, flush=True)
            return True

    def stop(self, timeout=60):
        with self._lock():
            pid = self._qemu_pid()
            if pid is None:
                return
            with open(self._path("stop"), "w"):
                pass
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                try:
                    os.kill(pid, 0)
                except OSError:
                    break
                time.sleep(0.1)
            else:
                os.kill(pid, signal.SIGKILL)
            os.remove(self._path("qemu.pid"))

    # --- jobs ------------------------------------------------------------------

    def run(self, argv, cwd=None, env=None, stdout=None, stderr=None):
        """Runs argv in the machine; its output is copied to stdout and stderr
        (binary files) as it comes. Returns its exit status, negative when a
        signal ended it (as subprocess gives it)."""
        cwd = os.path.realpath(cwd or os.getcwd())
        if not self.shared(cwd):
            raise GuestError("the current folder %s is not shared with the emulated machine "
                             "(shared: %s)" % (cwd, ", ".join(self.shares)))
        env = dict(os.environ if env is None else env)
        for name in _HOST_ONLY_ENV:
            env.pop(name, None)
        stdout = stdout or sys.stdout.buffer
        stderr = stderr or sys.stderr.buffer
        jobs = self._path("jobs")
        name = uuid.uuid4().hex
        folder = os.path.join(jobs, name)
        os.makedirs(folder + ".new")
        with open(os.path.join(folder + ".new", "job.json"), "w") as f:
            json.dump({"argv": list(argv), "cwd": cwd, "env": env}, f)
        self._beat(folder + ".new")
        os.rename(folder + ".new", folder)
        return self._follow(folder, stdout, stderr)

    @staticmethod
    def _beat(folder):
        with open(os.path.join(folder, "alive"), "w") as f:
            f.write("%f\n" % time.time())

    def _follow(self, folder, stdout, stderr):
        streams = [[os.path.join(folder, "stdout"), stdout, 0],
                   [os.path.join(folder, "stderr"), stderr, 0]]
        rc_path = os.path.join(folder, "rc")
        last_beat = time.monotonic()

        def copy_new():
            for stream in streams:
                try:
                    with open(stream[0], "rb") as f:
                        f.seek(stream[2])
                        data = f.read()
                except FileNotFoundError:
                    continue
                if data:
                    stream[1].write(data)
                    stream[1].flush()
                    stream[2] += len(data)
        try:
            while not os.path.exists(rc_path):
                copy_new()
                if self._qemu_pid() is None:
                    raise GuestError("the emulated machine ended while the job ran; see %s"
                                     % self._path("console.log"))
                if time.monotonic() - last_beat > HEARTBEAT_SECONDS:
                    self._beat(folder)
                    last_beat = time.monotonic()
                time.sleep(0.05)
            copy_new()
            with open(rc_path) as f:
                status = int(f.read())
        except BaseException:
            with open(os.path.join(folder, "cancel"), "w"):
                pass
            raise
        shutil.rmtree(folder, ignore_errors=True)
        return status
