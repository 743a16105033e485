"""The setup data's restart request reaches the launcher through the action
code: after a successful installation it restarts Windows, or logs off,
and it asks for nothing after a failed one. Seen in the launcher's call
trace; under Wine the request ends the tests' own session only."""

import pytest

import wineharness
from engine_support import EXIT_DAMAGED, EXIT_INSTALLED, EngineSetup, folder_tail, tree_of
from setup_package import FLAG_LOGOFF, FLAG_RESTART, Entry, pack

EWX_LOGOFF, EWX_REBOOT = 0, 2


def wrong_trailer(i, raw):
    return raw[:-4] + bytes(4)


@pytest.mark.parametrize("flags,damage,code,exit_flags", [
    (0, None, EXIT_INSTALLED, None),
    (FLAG_RESTART, None, EXIT_INSTALLED, EWX_REBOOT),
    (FLAG_RESTART | FLAG_LOGOFF, None, EXIT_INSTALLED, EWX_LOGOFF),
    (FLAG_RESTART, wrong_trailer, EXIT_DAMAGED, None),
], ids=["none", "restart", "logoff", "restart-after-failure"])
def test_restart_request(wine, tmp_path, flags, damage, code, exit_flags):
    target = tmp_path / "Product"
    run = EngineSetup(wine, tmp_path / "run", pack("Engine Test", r"C:\unused",
                                                   [Entry("a.txt", b"abc" * 100)], flags=flags,
                                                   damage=damage))
    result = wine.run(wineharness.command_line(run.exe_path, folder_tail(target)),
                      app=run.exe_path, trace=True, timeout=60)
    assert result.exit_code == code, result
    tid = result.trace.system_calls[0].tid
    requests = [c.ints() for c in result.trace.system_calls
                if c.tid == tid and c.name == "ExitWindowsEx"]
    assert requests == ([] if exit_flags is None else [[exit_flags, 0]])
    assert tree_of(target) == ({"a.txt": b"abc" * 100} if code == EXIT_INSTALLED else {})

