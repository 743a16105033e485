"""The command line as the engine sees it: the switches' effect on fSilent
and fNoSplash, the argument tail it receives, and the archive redirection
(the tail cut at the 0x7F byte, the path and the shifted archive offset)."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import OFFSET, EngineRun, engine_dll  # noqa: E402
from setup_archive import DEFAULT_OFFSET, FLAG_NO_SPLASH, Setup, dib  # noqa: E402

ENGINE = engine_dll()
SCRIPT = ["args", "context start", "deref archive_path %d 256" % OFFSET["pszArchivePath"]]

# (case, tail, header flags, fSilent, fNoSplash)
SWITCHES = [
    ("/S", b"/S", 0, 1, 0),
    ("/s followed by words", b"/s and more", 0, 1, 0),
    ("/m4", b"/m4", 0, 0, 1),
    ("/S /M4 sets only the first", b"/S /M4", 0, 1, 0),
    ("-S is no switch", b"-S", 0, 0, 0),
    ("header flag bit 30", b"", FLAG_NO_SPLASH, 0, 1),
]


@pytest.mark.parametrize("case,tail,flags,silent,no_splash", SWITCHES, ids=[s[0] for s in SWITCHES])
def test_switches(wine, tmp_path, case, tail, flags, silent, no_splash):
    run = EngineRun(wine, tmp_path)
    setup = Setup(flags=flags, splash=dib(32, 32, 8), setup_data=run.script(*SCRIPT),
                  engine=ENGINE)
    result = run.start(setup, tail)
    assert (result.exit_code, result.boxes) == (0, []), result
    ctx = run.report.first("context", label="start").context
    assert (ctx["fSilent"], ctx["fNoSplash"]) == (silent, no_splash)
    # The switches stay in the tail the engine receives.
    assert run.report.first("args").bytes("tail") == tail
    # Silent or splash-less: no splash window.
    assert (ctx["hwndSplash"] == 0) == bool(silent or no_splash)


# (case, text before the 0x7F byte, the number, archive offset in the file,
#  folder of the archive file)
REDIRECTIONS = [
    ("offset 4096 after /S", b"/S", b"4096", DEFAULT_OFFSET + 4096, "disk 1"),
    ("number 0", b"", b"0", DEFAULT_OFFSET, "disk1"),
    ("words before the mark", b"one two ", b"12", DEFAULT_OFFSET + 12, "a b c"),
]


@pytest.mark.parametrize("case,before,number,offset,folder", REDIRECTIONS,
                         ids=[r[0] for r in REDIRECTIONS])
def test_redirection(wine, tmp_path, case, before, number, offset, folder):
    run = EngineRun(wine, tmp_path)
    setup = Setup(splash=dib(32, 32, 8), setup_data=run.script(*SCRIPT), engine=ENGINE)
    _, archive = run.write_archive_file(setup, os.path.join(folder, "data file.bin"), offset)
    run.write_stub()
    result = run.start(tail=before + b"\x7f" + number + b" " + archive.encode("latin-1"))
    assert (result.exit_code, result.boxes) == (0, []), result
    # The tail ends where the 0x7F byte was.
    assert run.report.first("args").bytes("tail") == before
    ctx = run.report.first("context", label="start").context
    assert ctx["dwArchiveStart"] == offset
    path = run.report.first("deref", label="archive_path").bytes("bytes").split(b"\0")[0]
    assert path == archive.encode("latin-1")
    assert ctx["fSilent"] == (1 if before.startswith(b"/S") else 0)
    assert ctx["bError"] == 0 and ctx["dwSizes"][13] == os.path.getsize(
        os.path.join(run.workdir, folder, "data file.bin"))
