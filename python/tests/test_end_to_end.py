"""Two axes as a machine builder's test would drive them: home, position, read
the monitors, an alarm that stops the next command, and its clear."""
import pytest

import kvbus

FEEDBACK_POSITION, FEEDBACK_SPEED = 3, 8  # monitor codes
ALARM, SERVO_ON, ORIGIN, POSITIONED = 0, 3, 6, 7  # status bits
SET_FEEDBACK_POSITION = 3  # PosiPut coordinate code


@pytest.mark.kvbus(stations={1: "servo", 2: "servo"})
def test_home_position_alarm_and_clear(kvbus_board, kvbus_sim):
    lib = kvbus_board
    axes = (1, 2)

    def at_rest(axis, position):
        return (lib.StdtGet(axis, POSITIONED) == 1 and lib.MonGet(axis, FEEDBACK_SPEED) == 0
                and lib.MonGet(axis, FEEDBACK_POSITION) == position)

    # Home both axes from somewhere else.
    for axis in axes:
        lib.McodePut(axis, FEEDBACK_POSITION, FEEDBACK_SPEED)
        lib.SvOn(axis)
        lib.PosiPut(axis, SET_FEEDBACK_POSITION, 5000 * axis)
        assert lib.StdtGet(axis, ORIGIN) == 0
        lib.AxHome(axis, 20000, 0)
    kvbus.wait_until(lambda: all(lib.StdtGet(a, ORIGIN) and at_rest(a, 0) for a in axes),
                     what="both axes homed")

    # Position them and read their monitors.
    targets = {1: 40000, 2: -25000}
    for axis, target in targets.items():
        lib.AxNc(axis, target, 50000)
    kvbus.wait_until(lambda: all(at_rest(a, t) for a, t in targets.items()),
                     what="both axes at their targets")
    assert {a: lib.MonGet(a, FEEDBACK_POSITION) for a in axes} == targets
    assert [kvbus_sim.station(a)["position"] for a in axes] == [40000, -25000]

    # An alarm on axis 2 switches its servo off: the next command cannot confirm.
    kvbus_sim.ctl("alarm", 2, 0x51)
    with pytest.raises(kvbus.StatusError) as raised:
        lib.SvOn(2)
    assert (raised.value.function, raised.value.status) == ("SvOn", -10)
    assert raised.value.text == "servo did not turn on"
    assert lib.AlmGet(2) == 0x51
    assert lib.StdtGet(2, ALARM) == 1
    assert lib.StdtGet(2, SERVO_ON) == 0
    assert lib.StdtGet(1, SERVO_ON) == 1, "axis 1 is not affected"

    # Clear it, and axis 2 works again.
    lib.AlmClr(2)
    assert lib.AlmGet(2) == 0
    lib.SvOn(2)
    lib.AxNc(2, 0, 50000)
    kvbus.wait_until(lambda: at_rest(2, 0), what="axis 2 back at 0")
    assert lib.MonGet(1, FEEDBACK_POSITION) == 40000
