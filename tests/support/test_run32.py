"""run32 hands back what the command did as if it had run here: its output
on the right stream, its exit status (or the signal that ended it), the
files it wrote in the work tree, the environment and the current folder.
Where the host cannot execute 32-bit programs (or STUB_EMULATE is set), this
is the emulated machine's round trip; elsewhere the direct run."""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN32 = os.path.join(HERE, "run32")

# (case, shell script, exit status, stdout, stderr)
CASES = [
    ("output on each stream", "echo out; echo err >&2", 0, b"out\n", b"err\n"),
    ("an exit status", "exit 3", 3, b"", b""),
    ("an exit status above 127", "exit 200", 200, b"", b""),
    ("killed by a signal", "kill -KILL $$", -9, b"", b""),
    ("the environment", 'printf "%s" "$RUN32_PROBE"', 0, b"handed over", b""),
    ("bytes that are not text", r"printf '\001\377\n'", 0, b"\x01\xff\n", b""),
]


def run32(args, cwd):
    env = dict(os.environ, RUN32_PROBE="handed over")
    return subprocess.run([sys.executable, RUN32] + args, cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


@pytest.mark.parametrize("case,script,status,out,err", CASES, ids=[c[0] for c in CASES])
def test_the_command_as_if_run_here(case, script, status, out, err):
    result = run32(["sh", "-c", script], HERE)
    assert (result.returncode, result.stdout) == (status, out), result
    # run32 itself may say that it booted the machine; nothing else.
    assert result.stderr.endswith(err), result.stderr


def test_files_and_folder_are_the_hosts(tmp_path_factory):
    # A folder of the build tree, which is shared; the system's temporary
    # folder need not be.
    build = os.environ.get("HOST_BUILD_DIR") or os.path.join(os.path.dirname(os.path.dirname(HERE)), "build")
    folder = os.path.join(build, "run32-probe")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "written.txt")
    if os.path.exists(target):
        os.remove(target)
    result = run32(["sh", "-c", "pwd; echo made > written.txt"], folder)
    assert result.returncode == 0, result
    assert os.path.realpath(result.stdout.decode().strip()) == os.path.realpath(folder)
    with open(target, "rb") as f:
        assert f.read() == b"made\n"


def test_a_program_that_cannot_start():
    result = run32(["/nonexistent/program"], HERE)
    assert result.returncode == 127, result
