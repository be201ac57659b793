"""The pytest plugin, as a user's test session sees it."""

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
