"""Two axes as a machine builder's test would drive them: home, position, read
the monitors, an alarm that stops the next command, and its clear. On the
virtual clock, where kvbus.wait_until moves the simulator on instead of
sleeping: the test takes as long as the simulator computes, not as the axes
move."""
import pytest

import kvbus
from kvbus.codes import Alarm, Monitor, Parameter, Status

SET_FEEDBACK_POSITION = 3  # PosiPut coordinate code


@pytest.mark.kvbus(stations={1: "servo", 2: "servo"}, virtual_clock="1ms")
def test_home_position_alarm_and_clear(kvbus_board: kvbus.Library,
                                       kvbus_sim: kvbus.Simulator) -> None:
    lib = kvbus_board
    axes = (1, 2)
    width = lib.PrmGet(1, Parameter.POSITIONED_WIDTH)[1]

    def wait_done(*which: int) -> None:
        kvbus.wait_until(lambda: all(kvbus.motion_done(lib, a) for a in which),
                         what=f"axes {which} done")

    def position(axis: int) -> int:
        return lib.MonGet(axis, Monitor.FEEDBACK_POSITION)

    # Home both axes from somewhere else.
    for axis in axes:
        lib.McodePut(axis, Monitor.FEEDBACK_POSITION, Monitor.FEEDBACK_SPEED)
        lib.SvOn(axis)
        lib.PosiPut(axis, SET_FEEDBACK_POSITION, 5000 * axis)
        assert lib.StdtGet(axis, Status.ORIGIN.bit) == 0
        lib.AxHome(axis, 20000, 0)
    wait_done(*axes)
    for axis in axes:
        assert lib.StdtGet(axis, Status.ORIGIN.bit) == 1
        assert abs(position(axis)) <= width

    # Position them and read their monitors.
    targets = {1: 40000, 2: -25000}
    for axis, target in targets.items():
        lib.AxNc(axis, target, 50000)
    wait_done(*axes)
    for axis, target in targets.items():
        assert abs(position(axis) - target) <= width
        assert abs(kvbus_sim.station(axis)["position"] - target) <= width

    # An alarm on axis 2 switches its servo off: the next command cannot confirm.
    kvbus_sim.ctl("alarm", 2, 0x51)
    with pytest.raises(kvbus.StatusError) as raised:
        lib.SvOn(2)
    assert (raised.value.function, raised.value.status) == ("SvOn", -10)
    assert raised.value.text == "servo did not turn on"
    assert lib.AlmGet(2) == 0x51
    assert lib.StdtGet(2, Status.ALARM.bit) == 1
    assert lib.StdtGet(2, Status.SERVO_ON.bit) == 0
    assert lib.StdtGet(1, Status.SERVO_ON.bit) == 1, "axis 1 is not affected"

    # Clear it, and axis 2 works again.
    lib.AlmClr(2)
    assert lib.AlmGet(2) == Alarm.NONE
    lib.SvOn(2)
    lib.AxNc(2, 0, 50000)
    wait_done(2)
    assert abs(position(2)) <= width
    assert abs(position(1) - 40000) <= width
