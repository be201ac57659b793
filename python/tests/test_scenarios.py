"""Simulator.run and the virtual clock and recording options, over kvbus-sim's
scenarios (ctl run), --virtual-clock and --record."""
import csv
import subprocess

import pytest

import kvbus


def simulator_help():
    try:
        program = kvbus.find_simulator()
        return subprocess.run([program, "--help"], capture_output=True, text=True,
                              timeout=30).stdout
    except (kvbus.SimulatorError, OSError, subprocess.SubprocessError):
        return ""


# A kvbus-sim that predates scenarios has neither option: these tests then say so.
HELP = simulator_help()
pytestmark = pytest.mark.skipif(
    "--virtual-clock" not in HELP or "--record" not in HELP,
    reason="this kvbus-sim has no scenarios, --virtual-clock or --record")


@pytest.mark.kvbus(stations={1: "servo", 5: "io"})
def test_scenario_waits_for_the_library_motion(kvbus_board, kvbus_sim):
    kvbus_board.SvOn(1)
    kvbus_board.AxNc(1, 10000, 50000)
    kvbus_sim.run("""
        # the axis arrives and stands
        wait 1 position == 10000 10s
        wait 1 speed == 0 5s
        expect 1 alarm == 0
    """)
    assert kvbus_sim.station(1)["position"] == 10000


@pytest.mark.kvbus(stations={1: "servo"})
def test_scenario_alarm_clear_and_reset(kvbus_board, kvbus_sim):
    kvbus_board.SvOn(1)
    kvbus_board.PosiPut(1, 3, 700)
    kvbus_sim.run("alarm 1 0x51\nexpect 1 alarm == 0x51\nclear-alarm 1\nexpect 1 alarm == 0\n")
    assert kvbus_sim.station(1)["alarm"] == 0
    kvbus_sim.run("reset\nexpect 1 position == 0\n")
    assert kvbus_sim.station(1)["servo_on"] is False


@pytest.mark.kvbus(stations={1: "servo"})
@pytest.mark.parametrize("scenario, line, expected, seen", [
    ("expect 1 position == 0\nexpect 1 position == 12345\n", 2, "position == 12345", "0"),
    ("sleep 10ms\nwait 1 position == 5 200ms\n", 2, "position == 5 within 0.200 s", "0"),
    ("alarm 1 5\nadvance 1ms\n", 2, None, None),  # refused on the wall clock: no condition
])
def test_a_failing_scenario_raises_with_its_line(kvbus_sim, scenario, line, expected, seen):
    with pytest.raises(kvbus.ScenarioError) as raised:
        kvbus_sim.run(scenario)
    error = raised.value
    assert (error.line, error.expected, error.seen) == (line, expected, seen)
    assert str(error).startswith(f"FAIL line {line}: ")


@pytest.mark.kvbus(stations={1: "servo"})
def test_every_bad_line_is_reported_before_anything_runs(kvbus_sim):
    with pytest.raises(kvbus.ScenarioError) as raised:
        kvbus_sim.run("alarm 1 5\nbogus 3\nexpect 1 inputs[1] == 0\nwait 1 positon > 0\n")
    assert raised.value.line == 2
    assert [text.split(":")[0] for text in str(raised.value).splitlines()] == [
        "line 2", "line 3", "line 4"]
    assert kvbus_sim.station(1)["alarm"] == 0


def drive_one_axis(record):
    with kvbus.Simulator(stations={1: "servo"}, virtual_clock="1ms", record=record):
        lib = kvbus.Library()
        lib.InitDll(1)
        lib.BdOpen(0, 20, 0, [kvbus.SERVO] + [0] * 14)
        try:
            lib.McodePut(1, 3, 8)
            lib.SvOn(1)
            lib.AxNc(1, 20000, 50000)
            kvbus.wait_until(lambda: kvbus.motion_done(lib, 1))
        finally:
            lib.BdClose(0)


def test_virtual_clock_and_recording_repeat_byte_for_byte(tmp_path):
    first, second = tmp_path / "first.csv", tmp_path / "second.csv"
    drive_one_axis(first)
    drive_one_axis(second)
    assert first.read_bytes() == second.read_bytes()
    rows = list(csv.DictReader(first.open()))
    assert {"cycle", "time_us", "station", "command", "position", "speed", "servo_on"} <= set(rows[0])
    # Positioning done leaves the motor within the positioning-done width (7) of the target.
    assert 20000 - 7 <= int(rows[-1]["position"]) <= 20000
