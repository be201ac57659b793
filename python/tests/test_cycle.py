"""MvCycleRead and MvCycleWrite from Python against the simulator: a period's
read of every station and write of the next points and outputs, each one
exchange, and a feed run from them."""
import pytest

import kvbus
from kvbus.codes import Monitor, Status

STATIONS = {1: "servo", 2: "servo", 5: "io"}


@pytest.mark.kvbus(stations=STATIONS, virtual_clock="1ms")
def test_a_period_reads_every_station_and_writes_their_points_and_outputs(kvbus_board, kvbus_sim):
    lib = kvbus_board
    lib.McodePut(-1, Monitor.FEEDBACK_POSITION, Monitor.FEEDBACK_SPEED)
    lib.SvOn(1)
    kvbus_sim.ctl("input", 5, 1, 0x5A)
    kvbus_sim.ctl("input", 5, 4, 0x01)
    reads, queued = lib.MvCycleRead(0x13)
    assert sorted(reads) == [1, 2, 5] and queued == 0
    assert Status.SERVO_ON in Status(reads[1].status) and reads[1].echo == 0x31
    assert Status.SERVO_ON not in Status(reads[2].status)
    assert reads[5].inputs == 0x0100005A and reads[5].result == 0

    # Twenty periods of points for axis 1, the outputs of station 5 with them;
    # the last one starts the feed.
    for i in range(1, 21):
        lib.MvCycleWrite(0x1, [100 * i] + [0] * 14, 0x1 if i == 20 else 0, 0x10, [0] * 4 + [i] + [0] * 10)
        if i == 19:
            reads, queued = lib.MvCycleRead(0x1)
            assert reads[1].queued == queued == 19 == lib.IpNumGet()
    assert kvbus_sim.station(5)["outputs"].startswith("14000000")
    lib.MvWaitFeedDone(0x1, 5000)
    reads, queued = lib.MvCycleRead(0x1)
    assert queued == 0 and reads[1].echo == 0x34, "the answer to a fed point"
    # Each read moves the virtual clock while the motor settles on the last
    # point: all within the positioning-done width of it.
    for position in (reads[1].monitor, lib.MonGet(1, Monitor.FEEDBACK_POSITION), kvbus_sim.station(1)["position"]):
        assert abs(position - 2000) <= 7

    # A mask of a station without a device, and a point for an I/O station, are refused.
    for call in (lambda: lib.MvCycleRead(0x8), lambda: lib.MvCycleWrite(0x10, [0] * 15, 0, 0, None)):
        with pytest.raises(kvbus.StatusError) as raised:
            call()
        assert raised.value.status == -2
