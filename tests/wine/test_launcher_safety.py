"""What the launcher does against the attacks every installer meets: a library
planted beside the setup or in the current folder, the engine library swapped
in the temporary folder between its writing and its loading, another file
renamed into the setup's place after its start."""

import ntpath
import os
import re
import shutil
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import EngineRun, engine_dll  # noqa: E402
from setup_archive import Setup, dib  # noqa: E402
from peimage import PeImage  # noqa: E402
from wineharness import wine_path  # noqa: E402

ERROR_MOD_NOT_FOUND = 126
PAGE_READONLY = 2
PLANTED = "qzrplanted.dll"
# Protected; full access for the system and the administrators; for an
# elevated setup only reading for the folder's owner, who may be the user
# that made it (by a policy of the system) and holds the name unelevated too.
ELEVATED_FOLDER_SDDL = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;OW)"
SDDL_REVISION_1 = 1


def planted_dll():
    return os.path.join(os.environ["WIN32_BUILD_DIR"], "tests", "wine", PLANTED)


def test_a_library_named_bare_is_not_taken_from_beside_the_setup(wine, tmp_path):
    run = EngineRun(wine, tmp_path / "downloads")
    current = tmp_path / "current"
    current.mkdir()
    for folder in (run.workdir, current):
        shutil.copy(planted_dll(), os.path.join(folder, PLANTED))
    full_path = wine_path(os.path.join(run.workdir, PLANTED))
    script = run.script("loadlib " + PLANTED, "loadlib " + full_path)
    run.write_exe(Setup(splash=dib(32, 16, 24), setup_data=script, engine=engine_dll()))
    result = run.start(cwd=str(current))
    assert (result.exit_code, result.boxes) == (0, []), result
    bare, by_path = run.report.all("loadlib")
    assert (bare.int("handle"), bare.int("error")) == (0, ERROR_MOD_NOT_FOUND), bare
    # The library itself loads when named by its path: only the search refused it.
    assert by_path.int("handle") != 0, by_path


def windows_temp(wine):
    """The Windows folder's Temp: its Linux path and its Windows path."""
    return os.path.join(wine.prefix, "drive_c", "windows", "temp"), "C:\\windows\\Temp"


def test_engine_library_runs_from_a_private_folder(wine, tmp_path):
    # Every process runs elevated under Wine: the folder is made in the
    # Windows folder's Temp, whose parents no unelevated process may rename
    # or re-point, never in the user's temporary folder.
    temp, temp_windows = windows_temp(wine)
    before = set(os.listdir(temp))
    run = EngineRun(wine, tmp_path / "run")
    run.write_exe(Setup(splash=dib(32, 16, 24), setup_data=run.script("self", "folder-security"),
                        engine=engine_dll()))
    result = run.start(trace=True)
    assert (result.exit_code, result.boxes) == (0, []), result

    path = run.report.first("self").text("path")
    folder, name = ntpath.split(path)
    parent, folder_name = ntpath.split(folder)
    assert re.fullmatch(r"QZR[0-9A-F]{1,4}\.TMP", name, re.I), path
    assert re.fullmatch(r"QZR[0-9A-F]{1,4}\.TMP", folder_name, re.I), path
    assert parent.lower() == temp_windows.lower(), path
    assert folder_name not in before, "the folder must be new"
    trace = result.trace
    assert "GetTempPathA" in trace.names()
    assert trace.first("GetTokenInformation").retval != 0

    # The folder was made with the protected descriptor.
    converted = trace.first("ConvertStringSecurityDescriptorToSecurityDescriptorA")
    assert converted is not None and converted.retval != 0
    assert (converted.arg(0).string, converted.ints()[1]) == (ELEVATED_FOLDER_SDDL, SDDL_REVISION_1)
    made = trace.first("CreateDirectoryA")
    assert made.arg(0).string == folder and made.ints()[1] != 0 and made.retval != 0

    # The library's file is held open, others allowed only to read it, from
    # before LoadLibraryA until it has loaded: nobody can replace it between.
    calls = trace.system_calls
    names = [c.name for c in calls]
    loaded = names.index("LoadLibraryA")
    held = [i for i, c in enumerate(calls) if c.name == "_lopen" and c.arg(0).string == path]
    assert len(held) == 1 and held[0] < loaded, names
    assert calls[held[0]].ints()[1] == 0x20 and calls[held[0]].retval not in (0, 0xFFFFFFFF)
    closed = [i for i, c in enumerate(calls)
              if i > held[0] and c.name == "_lclose" and c.ints()[0] == calls[held[0]].retval]
    assert closed and loaded < closed[0] < names.index("DeleteFileA", loaded)

    # Wine keeps no descriptor of its own for a file: it reads one back from
    # the Unix permissions it derived, where the owner's entry names the
    # owner's own identifier. Nobody but the system, the administrators and
    # the owner is let in either way.
    security = run.report.first("folder-security")
    assert security.text("folder") == folder and security.int("error") == 0
    sddl = security.text("sddl")
    owner = re.match(r"O:(.+?)(?=[GDS]:|$)", sddl)
    assert owner, sddl
    trustees = {ace.split(";")[5] for ace in re.findall(r"\(([^)]*)\)", sddl)}
    assert "SY" in trustees and trustees <= {"SY", "BA", "OW", owner.group(1)}, sddl

    # Neither the library nor its folder is left behind.
    assert set(os.listdir(temp)) == before


# (case, whether another setup takes the started one's name before its first
# instruction, exit code, whether a box is shown)
OWN_FILE_CASES = [
    ("the file started", False, 0, False),
    ("another setup renamed into its place", True, 1, True),
]


@pytest.mark.parametrize("swapped,code,box", [c[1:] for c in OWN_FILE_CASES],
                         ids=[c[0] for c in OWN_FILE_CASES])
def test_the_archive_is_read_from_the_file_that_was_started(wine, tmp_path, swapped, code, box):
    # The path names another file by the time the launcher opens it: a setup
    # of the same launcher whose engine would run (and report) if its archive
    # were taken. The system compares the open file with the mapped image.
    run = EngineRun(wine, tmp_path / "run")
    run.write_exe(Setup(splash=dib(32, 16, 24), setup_data=run.script("return 0"),
                        engine=engine_dll()))
    other = EngineRun(wine, tmp_path / "other")
    other.write_exe(Setup(splash=dib(32, 16, 24), setup_data=other.script("self"),
                          engine=engine_dll()))
    image_base = PeImage.from_file(run.exe_path).image_base
    result = run.start(trace=True, swap=other.exe_path if swapped else None)
    assert result.exit_code == code, result
    assert other.read_report() is None, "the other file's archive was read"
    trace = result.trace
    opened = trace.first("_lopen")
    mapped = trace.first("CreateFileMappingA")
    assert mapped.ints()[0] == opened.retval and mapped.ints()[2] == PAGE_READONLY
    view = trace.first("MapViewOfFile")
    compared = trace.first("NtAreMappedFilesTheSame")
    assert compared.ints() == [image_base, view.retval]
    assert (compared.retval == 0) == (not swapped)
    if box:
        assert len(result.boxes) == 1, result
        text = result.boxes[0].text
        assert text.startswith("Could not initialize installation. " + wine_path(run.exe_path)), text
        names = trace.names()
        assert "LoadLibraryA" not in names and names[-1] == "ExitProcess"
    else:
        assert result.boxes == [], result
