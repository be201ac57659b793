"""The pytest plugin, as a user's test session sees it."""
import json

import pytest

USER_TESTS = '''
import pytest

@pytest.mark.kvbus(stations={2: "servo", 7: "io"})
def test_marker_stations(kvbus_board, kvbus_sim):
    assert [(s["station"], s["kind"], s["connected"]) for s in kvbus_sim.status()["stations"]] \\
        == [(2, "servo", True), (7, "io", True)]
    kvbus_board.SvOn(2)

def test_default_stations(kvbus_board, kvbus_sim):
    assert [s["station"] for s in kvbus_sim.status()["stations"] if s["connected"]] == [1, 2, 3, 4, 5]

def test_assertion_about_a_station(kvbus_board, kvbus_sim):
    kvbus_board.SvOn(3)
    assert not kvbus_sim.station(3)["servo_on"]

@pytest.mark.kvbus({1: "servo", 4: "io"})
def test_status_error(kvbus_board):
    kvbus_board.SvOn(4)
'''


def test_fixtures_marker_and_failure_report(inner_pytest):
    inner_pytest.makepyfile(test_user=USER_TESTS)
    result = inner_pytest.runpytest_subprocess("-p", "kvbus.pytest_plugin", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=2, failed=2)
    out = result.stdout.str()
    # Each failure shows the simulator's stations, the one it is about marked.
    assert out.count("kvbus-sim stations") == 2
    result.stdout.fnmatch_lines([
        "*test_assertion_about_a_station*",
        "*kvbus-sim stations*",
        "  station 2 servo  connected  alarm 0x00*",
        "> station 3 servo  connected  servo_on  alarm 0x00  warning 0x00  status 0x*",
        "*test_status_error*",
        "E * kvbus.StatusError: SvOn(station=4) returned -2: argument out of range*",
        "*kvbus-sim stations*",
        "  station 1 servo  connected*",
        "> station 4 io  connected*",
    ])


def test_unknown_marker_option_is_a_usage_error(inner_pytest):
    inner_pytest.makepyfile(test_user='''
import pytest

@pytest.mark.kvbus(station={1: "servo"})
def test_typo(kvbus_sim):
    pass
''')
    result = inner_pytest.runpytest_subprocess("-p", "kvbus.pytest_plugin")
    assert result.ret != 0
    result.stdout.fnmatch_lines(["*unknown option(s) station; known: stations, board_type*"])
    result.assert_outcomes(errors=1)


XDIST_TESTS = '''
import json
import os
import pathlib

import pytest

import kvbus

OUT = pathlib.Path(os.environ["KVBUS_XDIST_OUT"])


@pytest.mark.kvbus(stations={1: "servo"}, virtual_clock="1ms")
@pytest.mark.parametrize("target", [1000 * n for n in range(1, 9)])
def test_move(kvbus_board, kvbus_sim, target):
    kvbus_board.SvOn(1)
    kvbus_board.AxNc(1, target, 20000)
    kvbus.wait_until(lambda: kvbus.motion_done(kvbus_board, 1))
    (OUT / f"{target}.json").write_text(json.dumps({
        "worker": os.environ.get("PYTEST_XDIST_WORKER"), "device_dir": kvbus_sim.device_dir,
        "library_dir": os.environ["KVBUS_DEVICE_DIR"], "position": kvbus_sim.station(1)["position"],
        "servo_on": [s["servo_on"] for s in kvbus_sim.status()["stations"]]}))


def test_failure_report(kvbus_board, kvbus_sim):
    kvbus_board.SvOn(2)
    assert not kvbus_sim.station(2)["servo_on"]
'''


def test_under_xdist_every_test_has_a_simulator_and_directory_of_its_own(inner_pytest, monkeypatch):
    pytest.importorskip("xdist", reason="pytest-xdist (Debian: python3-pytest-xdist) is not installed")
    out = inner_pytest.mkdir("out")
    monkeypatch.setenv("KVBUS_XDIST_OUT", str(out))
    inner_pytest.makepyfile(test_user=XDIST_TESTS)
    result = inner_pytest.runpytest_subprocess("-p", "kvbus.pytest_plugin", "-p", "no:cacheprovider",
                                               "-n", "2")
    result.assert_outcomes(passed=8, failed=1)
    runs = [json.loads(path.read_text()) for path in sorted(out.iterdir())]
    assert len(runs) == 8
    assert {run["worker"] for run in runs} == {"gw0", "gw1"}
    assert len({run["device_dir"] for run in runs}) == 8, "a directory per test"
    for run, target in zip(sorted(runs, key=lambda r: r["position"]), range(1000, 9000, 1000)):
        assert run["library_dir"] == run["device_dir"], "the library of the worker talks to its own"
        assert abs(run["position"] - target) <= 7 and run["servo_on"] == [True], "nobody else's axis"
    # The failure report comes back from the worker.
    result.stdout.fnmatch_lines(["*kvbus-sim stations*", "> station 2 servo  connected*"])
