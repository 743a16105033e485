"""What the launcher does against the attacks every installer meets: a library
planted beside the setup or in the current folder, the engine library swapped
in the temporary folder between its writing and its loading."""

import ntpath
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))

from engine_harness import EngineRun, engine_dll  # noqa: E402
from setup_archive import Setup, dib  # noqa: E402
from wineharness import wine_path  # noqa: E402

ERROR_MOD_NOT_FOUND = 126
PLANTED = "qzrplanted.dll"
# Protected; full access for the system and for the folder's owner alone.
PRIVATE_FOLDER_SDDL = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)"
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


def temp_folder(wine):
    """The user's temporary folder: its Linux path and its Windows path."""
    users = os.path.join(wine.prefix, "drive_c", "users")
    user = next(u for u in sorted(os.listdir(users))
                if u != "Public" and os.path.isdir(os.path.join(users, u, "Temp")))
    return os.path.join(users, user, "Temp"), "C:\\users\\%s\\Temp" % user


def test_engine_library_runs_from_a_private_folder(wine, tmp_path):
    temp, temp_windows = temp_folder(wine)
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

    # The folder was made with the protected descriptor.
    converted = result.trace.first("ConvertStringSecurityDescriptorToSecurityDescriptorA")
    assert converted is not None and converted.retval != 0
    assert (converted.arg(0).string, converted.ints()[1]) == (PRIVATE_FOLDER_SDDL, SDDL_REVISION_1)
    made = result.trace.first("CreateDirectoryA")
    assert made.arg(0).string == folder and made.ints()[1] != 0 and made.retval != 0

    # Wine keeps no descriptor of its own for a file: it reads one back from
    # the Unix permissions it derived, which keep the system's entry and
    # drop the owner-rights one. Nobody else is let in either way.
    security = run.report.first("folder-security")
    assert security.text("folder") == folder and security.int("error") == 0
    trustees = {ace.split(";")[5] for ace in re.findall(r"\(([^)]*)\)", security.text("sddl"))}
    assert "SY" in trustees and trustees <= {"SY", "OW"}, security.text("sddl")

    # Neither the library nor its folder is left behind.
    assert set(os.listdir(temp)) == before
