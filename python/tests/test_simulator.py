"""kvbus.Simulator: its process, its directory, its control commands."""
import os

import pytest

import kvbus


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def test_cleans_up_when_the_block_fails(monkeypatch):
    monkeypatch.setenv("KVBUS_DEVICE_DIR", "/somewhere/else")
    with pytest.raises(ZeroDivisionError):
        with kvbus.Simulator(stations={1: "servo"}) as sim:
            directory, pid = sim.device_dir, sim.pid
            assert os.environ["KVBUS_DEVICE_DIR"] == directory
            assert os.path.exists(os.path.join(directory, "kvbus1dv"))
            assert sim.running and alive(pid)
            1 / 0
    assert not alive(pid)
    assert not os.path.exists(directory)
    assert os.environ["KVBUS_DEVICE_DIR"] == "/somewhere/else"
    assert not sim.running


@pytest.mark.parametrize("stations, board_type, kinds", [
    (None, 1, [(1, "servo"), (2, "servo"), (3, "servo"), (4, "servo"), (5, "io")]),
    ({15: "io", 2: "servo"}, 2, [(2, "servo"), (15, "io")]),
])
def test_stations_and_board_type_reach_the_simulator(stations, board_type, kinds):
    with kvbus.Simulator(stations=stations, board_type=board_type) as sim:
        doc = sim.status()
        assert doc["board_type"] == board_type
        assert [(s["station"], s["kind"]) for s in doc["stations"]] == kinds
        assert os.path.exists(os.path.join(sim.device_dir, f"kvbus{board_type}dv"))


@pytest.mark.parametrize("kwargs, error, message", [
    ({"stations": {0: "servo"}}, ValueError, "0 is not a station number 1..15"),
    ({"stations": {16: "io"}}, ValueError, "16 is not a station number"),
    ({"stations": {1: "motor"}}, ValueError, "'motor' is not 'servo' or 'io'"),
    ({"stations": {}}, ValueError, "at least one station"),
    ({"stations": [1, 2]}, TypeError, "stations must be a mapping"),
    ({"board_type": 3}, ValueError, "board_type must be 1 or 2"),
    ({"virtual_clock": 1}, TypeError, "virtual_clock must be a step such as '1ms'"),
])
def test_bad_options_are_refused_before_starting(kwargs, error, message):
    with pytest.raises(error) as raised:
        kvbus.Simulator(**kwargs)
    assert message in str(raised.value)


def test_a_simulator_that_cannot_start_says_why_and_leaves_nothing(monkeypatch, tmp_path):
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    monkeypatch.setenv("KVBUS_DEVICE_DIR", "/before")
    sim = kvbus.Simulator(stations={1: "servo"})
    # An option the program itself refuses: a real start failure.
    sim._options += ["--station", "1=bogus"]
    with pytest.raises(kvbus.SimulatorError) as raised:
        sim.start()
    assert "exited with status" in str(raised.value)
    assert "expected N=servo or N=io" in str(raised.value)
    assert list(tmp_path.iterdir()) == []
    assert os.environ["KVBUS_DEVICE_DIR"] == "/before"


@pytest.mark.kvbus(stations={1: "servo"})
@pytest.mark.parametrize("words, error, message", [
    (("alarm", 1, 300), kvbus.SimulatorError, "CODE must be 1..255"),
    (("bogus",), kvbus.SimulatorError, 'unknown command "bogus"'),
    (("alarm 1 5",), ValueError, "without spaces"),
    ((), TypeError, "needs a command"),
])
def test_ctl_errors(kvbus_sim, words, error, message):
    with pytest.raises(error) as raised:
        kvbus_sim.ctl(*words)
    assert message in str(raised.value)
    assert kvbus_sim.station(1)["alarm"] == 0, "nothing was done"


@pytest.mark.kvbus(stations={1: "servo"})
def test_station_lookup(kvbus_sim):
    kvbus_sim.ctl("alarm", 1, 0x51)
    assert kvbus_sim.station(1)["alarm"] == 0x51
    with pytest.raises(KeyError, match="no station 2"):
        kvbus_sim.station(2)


@pytest.mark.kvbus(stations={1: "servo"})
def test_restart_keeps_the_stored_parameters(kvbus_board, kvbus_sim):
    kvbus_board.PprmPut(1, 0x80A, 0, 20)
    pid = kvbus_sim.pid
    kvbus_sim.restart()
    assert kvbus_sim.pid != pid and not alive(pid)
    assert kvbus_sim.station(1)["connected"] is False, "a fresh board"
    assert kvbus_board.BdOpen(0, 20, 0, [kvbus.SERVO] + [0] * 14)[0] == kvbus.SERVO
    assert kvbus_board.PprmGet(1, 0x80A) == (0, 20)


@pytest.mark.kvbus(stations={1: "servo"})
def test_kill_then_restart(kvbus_board, kvbus_sim):
    kvbus_sim.kill()
    assert not kvbus_sim.running and kvbus_sim.pid is None
    with pytest.raises(kvbus.StatusError) as raised:
        kvbus_board.AlmGet(1)
    assert raised.value.status == -1
    with pytest.raises(kvbus.SimulatorError, match="does not answer"):
        kvbus_sim.status()
    kvbus_sim.restart()
    kvbus_board.BdOpen(0, 20, 0, [kvbus.SERVO] + [0] * 14)
    assert kvbus_board.AlmGet(1) == 0


def test_wait_until_returns_the_value_or_says_what_it_last_saw():
    values = iter([0, 0, 5])
    assert kvbus.wait_until(lambda: next(values), interval=0) == 5

    def axis_position():
        return 0
    with pytest.raises(TimeoutError, match=r"axis_position did not hold within 0.05 s \(last: 0\)"):
        kvbus.wait_until(axis_position, timeout=0.05)


def test_stop_signal_is_a_clean_stop():
    with kvbus.Simulator(stations={1: "servo"}) as sim:
        directory = sim.device_dir
        process = sim._process
    assert process.returncode == 0, "stopped by SIGTERM, in order"
    assert not os.path.exists(directory)
