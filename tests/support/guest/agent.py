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

import itertools
import json
import os
import signal
import subprocess
import sys
import time

# Every look at a shared file is a round trip to the host through the
# emulated virtio device, which costs the jobs CPU time: the agent lists the
# jobs folder a few times a second, looks at a running job's cancel and
# heartbeat files every few seconds, and otherwise only asks its own kernel
# whether a job has ended.
POLL_SECONDS = 0.1
LIST_EVERY = 3
CONTROL_FILES_EVERY_SECONDS = 2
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
        self.control_checked = time.monotonic()
        with open(os.path.join(folder, "job.json")) as f:
            order = json.load(f)
        env = dict(order["env"], STUB_GUEST="1")
        with open(os.path.join(folder, "stdout"), "wb") as out, \
                open(os.path.join(folder, "stderr"), "wb") as err:
            try:
                self.proc = subprocess.Popen(order["argv"], cwd=order["cwd"], env=env,
                                             stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                             start_new_session=True)
                self.failed = None
            except OSError as e:
                self.proc = None
                self.failed = e
                err.write(("run32: %s: %s\n" % (order["argv"][0], e.strerror)).encode())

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
        now = time.monotonic()
        if self.cancelled_at is not None:
            if now - self.cancelled_at > KILL_GRACE_SECONDS:
                self._signal(signal.SIGKILL)
        elif now - self.control_checked > CONTROL_FILES_EVERY_SECONDS:
            self.control_checked = now
            if os.path.exists(os.path.join(self.folder, "cancel")) or self._heartbeat_lost():
                self.cancelled_at = now
                self._signal(signal.SIGTERM)
        return True


def serve(state):
    jobs_dir = os.path.join(state, "jobs")
    os.makedirs(jobs_dir, exist_ok=True)
    with open(os.path.join(state, "config.json")) as f:
        idle_seconds = json.load(f).get("idle_seconds", 900)
    running, seen = {}, set()
    _write_whole(os.path.join(state, "ready"), "%d\n" % os.getpid())
    last_busy = time.monotonic()
    for turn in itertools.count():
        if turn % LIST_EVERY == 0:
            if os.path.exists(os.path.join(state, "stop")):
                break
            # A job folder appears whole (renamed into place), so a name not
            # seen before is a job to run.
            for name in os.listdir(jobs_dir):
                if name not in seen and not name.endswith(".new"):
                    seen.add(name)
                    try:
                        running[name] = Job(os.path.join(jobs_dir, name))
                    except (OSError, ValueError, KeyError) as e:
                        print("agent: job %s not run: %s" % (name, e), flush=True)
        for name in [n for n, job in running.items() if not job.step()]:
            del running[name]
        if running:
            last_busy = time.monotonic()
        elif time.monotonic() - last_busy > idle_seconds:
            print("agent: idle for %d s, stopping" % idle_seconds, flush=True)
            break
        time.sleep(POLL_SECONDS)
    for job in running.values():
        job._signal(signal.SIGKILL)
    return 0


if __name__ == "__main__":
    sys.exit(serve(sys.argv[1]))
