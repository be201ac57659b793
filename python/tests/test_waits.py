"""Waits that know the clock: on a virtual-clock simulator wait_until moves the
simulator on instead of sleeping and counts simulated time; motion_done is
the end of a motion as MvWaitMotionDone sees it, because it is
MvWaitMotionDone; the library's own waits move the simulated time too."""
import time

import pytest

import kvbus
from kvbus.codes import Monitor, Parameter, Status

from test_arguments import StandIn

VIRTUAL = {"stations": {1: "servo"}, "virtual_clock": "1ms"}


def never():
    return 0


@pytest.fixture
def no_sleeping(monkeypatch):
    def sleep(seconds):
        raise AssertionError(f"time.sleep({seconds}) on a virtual clock")
    monkeypatch.setattr(time, "sleep", sleep)


@pytest.mark.kvbus(**VIRTUAL)
def test_on_a_virtual_clock_it_advances_the_simulator_and_counts_its_time(kvbus_sim, no_sleeping):
    assert kvbus.current_simulator() is kvbus_sim
    start = kvbus_sim.time()
    looks = []

    def axis_arrived():
        looks.append(kvbus_sim.time())
        return 0
    with pytest.raises(TimeoutError, match=r"^axis_arrived did not hold within 0.5 s of simulated "
                                           r"time \(last: 0\)$"):
        kvbus.wait_until(axis_arrived, timeout=0.5, interval=0.1)
    # A look at 0, 0.1, ... 0.5 s, and one past the deadline; nothing else moves this clock.
    assert [round(t - start, 6) for t in looks] == [0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6]


@pytest.mark.kvbus(**VIRTUAL)
def test_the_simulator_s_own_wait_and_a_bad_interval(kvbus_sim, no_sleeping):
    start = kvbus_sim.time()
    ticks = iter(range(10))
    assert kvbus_sim.wait_until(lambda: next(ticks) == 3, interval=0.25) is True
    assert kvbus_sim.time() - start == pytest.approx(0.75)
    with pytest.raises(ValueError, match="interval must be above 0 on a virtual clock"):
        kvbus.wait_until(never, interval=0)


def test_on_the_wall_clock_it_sleeps_and_leaves_the_simulator_alone():
    with kvbus.Simulator(stations={1: "servo"}) as sim:
        cycle = sim.status()["cycle"]
        started = time.monotonic()
        with pytest.raises(TimeoutError, match=r"never did not hold within 0.2 s \(last: 0\)"):
            kvbus.wait_until(never, timeout=0.2, interval=0.05)
        assert time.monotonic() - started >= 0.2
        assert sim.status()["cycle"] > cycle, "its clock ran by itself"
        with pytest.raises(kvbus.SimulatorError, match="wall clock"):
            sim.advance(0.1)
    assert kvbus.current_simulator() is None


@pytest.mark.kvbus(**VIRTUAL)
def test_motion_done_waits_for_the_command_taken_then_for_the_target(kvbus_board, kvbus_sim,
                                                                    no_sleeping):
    lib = kvbus_board
    width = lib.PrmGet(1, Parameter.POSITIONED_WIDTH)[1]
    lib.McodePut(1, Monitor.FEEDBACK_POSITION, Monitor.FEEDBACK_SPEED)
    lib.SvOn(1)
    for target in (50000, -20000, -20000, 10000):
        lib.AxNc(1, target, 50000)
        # What a wait on positioning done alone would see: the motion before, done.
        assert lib.StdtGet(1, Status.POSITIONED.bit) == 1
        assert not kvbus.motion_done(lib, 1)
        kvbus.wait_until(lambda: kvbus.motion_done(lib, 1), what=f"axis 1 at {target}")
        assert abs(lib.MonGet(1, Monitor.FEEDBACK_POSITION) - target) <= width


@pytest.mark.kvbus(**VIRTUAL)
@pytest.mark.parametrize("before, speed, status, alarm", [
    (lambda lib, sim: lib.SvOff(1), 50000, -16, 0x95),
    (lambda lib, sim: None, 0, -16, 0x94),
    (lambda lib, sim: sim.ctl("alarm", 1, 0x51), 50000, -15, 0x51),
], ids=["servo off", "speed 0", "alarm"])
def test_motion_done_raises_when_the_axis_does_not_move(kvbus_board, kvbus_sim, before, speed,
                                                       status, alarm):
    kvbus_board.SvOn(1)
    before(kvbus_board, kvbus_sim)
    kvbus_board.AxNc(1, 30000, speed)
    with pytest.raises(kvbus.StatusError) as raised:
        kvbus.wait_until(lambda: kvbus.motion_done(kvbus_board, 1))
    assert (raised.value.function, raised.value.status, raised.value.arguments) == \
        ("motion_done", status, {"station": 1})
    assert raised.value.text == kvbus.status_text(status) != "unknown status"
    assert kvbus_board.AlmGet(1) == alarm


@pytest.mark.parametrize("wait_result, done", [(0, True), (-14, False)])
def test_motion_done_is_one_read_of_mvwaitmotiondone(wait_result, done):
    """Whatever the word of the read was: motion_done asks the library's wait
    with no time to wait, and a time-out there is "not yet" here. A station
    that has not answered yet (StdtStGet's -32769, which MvWaitMotionDone waits
    through) is "not yet" too, never an error."""
    stand_in = StandIn()
    stand_in.results = {"StdtStGet": -32769, "MvWaitMotionDone": wait_result}
    lib = kvbus.Library._bind(stand_in.functions())
    assert kvbus.motion_done(lib, 3) is done
    assert stand_in.calls == [("MvWaitMotionDone", [3, 0])]


@pytest.mark.parametrize("status", [-15, -16, -1, -5, -32770])
def test_motion_done_raises_what_ends_mvwaitmotiondone(status):
    stand_in = StandIn()
    stand_in.results = {"MvWaitMotionDone": status}
    lib = kvbus.Library._bind(stand_in.functions())
    with pytest.raises(kvbus.StatusError) as raised:
        kvbus.motion_done(lib, 2)
    assert (raised.value.function, raised.value.status, raised.value.arguments) == \
        ("motion_done", status, {"station": 2})


@pytest.mark.kvbus(stations={1: "servo", 2: "servo"}, virtual_clock="1ms")
def test_the_library_s_waits_let_the_simulated_time_pass(kvbus_board, kvbus_sim, no_sleeping):
    """MvWaitMotionDone and MvWaitFeedDone from Python, on the virtual clock:
    each wait spans the simulated time the motion takes (the pauses of the
    wait move the clock, no time.sleep), and a feed's wait ends once both axes
    stand on their last points."""
    lib = kvbus_board
    width = lib.PrmGet(1, Parameter.POSITIONED_WIDTH)[1]
    lib.McodePut(-1, Monitor.FEEDBACK_POSITION, Monitor.FEEDBACK_SPEED)
    lib.SvOn(-1)
    start = kvbus_sim.time()
    lib.AxNc(1, 50000, 25000)  # two seconds and more
    lib.MvWaitMotionDone(1, 10000)
    assert kvbus_sim.time() - start > 2.0
    assert abs(lib.MonGet(1, Monitor.FEEDBACK_POSITION) - 50000) <= width
    for i in range(1, 301):
        lib.IpdtSet([1, 2] + [0] * 13, [50000 - 100 * i, 100 * i] + [0] * 13)
    lib.IpStrt(0, 0x3)
    lib.MvWaitFeedDone(0x3, 10000)
    assert lib.IpNumGet() == 0
    assert abs(lib.MonGet(1, Monitor.FEEDBACK_POSITION) - 20000) <= width
    assert abs(lib.MonGet(2, Monitor.FEEDBACK_POSITION) - 30000) <= width
    with pytest.raises(kvbus.StatusError) as raised:
        lib.IpStrtRp(0, 0x3)
    assert raised.value.status == -32806, "the feed used its points up"
    lib.AxFeed(1, 1000)
    with pytest.raises(kvbus.StatusError) as raised:
        lib.MvWaitMotionDone(1, 50)
    assert (raised.value.function, raised.value.status) == ("MvWaitMotionDone", -14)

