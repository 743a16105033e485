"""The job server inside the emulated machine.

    python3 agent.py STATE

STATE is a folder the host shares for writing. The host hands over a job as
a folder STATE/jobs/<id>/ that appears whole (made under another name, then
renamed) holding job.json: {"argv": [...], "cwd": ..., "env": {...}}. The
agent runs it in a session of its own with stdout and stderr written to the
job's folder as they come, and when it ends writes the exit status to `rc`
(a negative number is the signal that ended it), again made whole by a
rename. A file `cancel` in the job's folder ends the job's session: SIGTERM,
then SIGKILL five seconds later. So does a heartbeat that stops: the host
rewrites `alive` every few seconds while it waits, and a host that was killed
cannot cancel.

The agent writes STATE/ready once it serves, stops when STATE/stop appears
or after `idle_seconds` (STATE/config.json) without a job, and then the
machine powers off.
"""

import json
import os
import signal
import subprocess
import sys
import time

# An emulated machine pays for every wake-up: the agent looks for new jobs
# a few times a second, and for the end of running ones more often.
IDLE_POLL_SECONDS = 0.25
BUSY_POLL_SECONDS = 0.1
KILL_GRACE_SECONDS = 5
HEARTBEAT_LOST_SECONDS = 60


def _write_whole(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


class Job:
    def __init__(self, folder):
        self.folder = folder
        self.cancelled_at = None
        self.beat, self.beat_seen = None, time.monotonic()
        with open(os.path.join(folder, "job.json")) as f:
            spec = json.load(f)
        env = dict(spec["env"], STUB_GUEST="1")
        with open(os.path.join(folder, "stdout"), "wb") as out, \
                open(os.path.join(folder, "stderr"), "wb") as err:
            try:
                self.proc = subprocess.Popen(spec["argv"], cwd=spec["cwd"], env=env,
                                             stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                             start_new_session=True)
                self.failed = None
            except OSError as e:
                self.proc = None
                self.failed = e
                err.write(("run32: %s: %s\n" % (spec["argv"][0], e.strerror)).encode())

    def _signal(self, sig):
        try:
            os.killpg(self.proc.pid, sig)
        except ProcessLookupError:
            pass

    def _heartbeat_lost(self):
        try:
            beat = os.stat(os.path.join(self.folder, "alive")).st_mtime
        except FileNotFoundError:
            beat = None
        if beat != self.beat:
            self.beat, self.beat_seen = beat, time.monotonic()
        return time.monotonic() - self.beat_seen > HEARTBEAT_LOST_SECONDS

    def step(self):
        """False once the job has ended and its status is written."""
        if self.proc is None:
            _write_whole(os.path.join(self.folder, "rc"), "127")
            return False
        status = self.proc.poll()
        if status is not None:
            # Whatever the job left running in its session goes with it.
            self._signal(signal.SIGKILL)
            _write_whole(os.path.join(self.folder, "rc"), str(status))
            return False
        if self.cancelled_at is None and (os.path.exists(os.path.join(self.folder, "cancel"))
                                          or self._heartbeat_lost()):
            self.cancelled_at = time.monotonic()
            self._signal(signal.SIGTERM)
        elif self.cancelled_at and time.monotonic() - self.cancelled_at > KILL_GRACE_SECONDS:
            self._signal(signal.SIGKILL)
        return True


def serve(state):
    jobs_dir = os.path.join(state, "jobs")
    os.makedirs(jobs_dir, exist_ok=True)
    with open(os.path.join(state, "config.json")) as f:
        idle_seconds = json.load(f).get("idle_seconds", 900)
    running = {}
    _write_whole(os.path.join(state, "ready"), "%d\n" % os.getpid())
    last_busy = time.monotonic()
    while not os.path.exists(os.path.join(state, "stop")):
        for name in sorted(os.listdir(jobs_dir)):
            folder = os.path.join(jobs_dir, name)
            if name in running or name.endswith(".new"):
                continue
            if os.path.exists(os.path.join(folder, "rc")) or \
                    not os.path.exists(os.path.join(folder, "job.json")):
                continue
            running[name] = Job(folder)
        for name in [n for n, job in running.items() if not job.step()]:
            del running[name]
        if running:
            last_busy = time.monotonic()
        elif time.monotonic() - last_busy > idle_seconds:
            print("agent: idle for %d s, stopping" % idle_seconds, flush=True)
            break
        time.sleep(BUSY_POLL_SECONDS if running else IDLE_POLL_SECONDS)
    for job in running.values():
        job._signal(signal.SIGKILL)
    return 0


if __name__ == "__main__":
    sys.exit(serve(sys.argv[1]))
