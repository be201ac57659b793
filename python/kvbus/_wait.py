"""Waiting for a condition with a bound instead of a fixed sleep, on the
simulator's clock where it has one of its own."""

import time
from typing import Callable, Optional, TypeVar

from ._status import STATUS_TEXTS
from .library import Library, StatusError
from .simulator import Simulator, current_simulator

T = TypeVar("T")

# MvWaitMotionDone's "not done yet" of a single read (mvctrl00_wait.h).
TIMEOUT = -14
assert TIMEOUT in STATUS_TEXTS


def wait_until(condition: Callable[[], T], timeout: float = 10.0, interval: float = 0.01,
               what: Optional[str] = None, sim: Optional[Simulator] = None) -> T:
    """Calls condition() until it returns something true, and returns that.

    Between calls it lets ``interval`` seconds pass, and it raises TimeoutError
    once ``timeout`` seconds have passed, naming ``what`` (default: the
    condition's name) and the last value it returned. Bounds are meant to be
    generous: the loop ends as soon as the condition holds.

    Time is the simulator's when it runs a virtual clock: ``sim``, or by
    default the Simulator that this process's library is pointed at. Then the
    wait moves the simulator on by ``interval`` (``ctl advance``) instead of
    sleeping, and ``timeout`` counts simulated seconds, so a test runs as fast
    as the simulator computes. Otherwise it sleeps, and counts the wall clock.
    """
    clock = sim if sim is not None else current_simulator()
    now: Callable[[], float] = time.monotonic
    pause: Callable[[float], None] = time.sleep
    kind = ""
    if clock is not None and clock.virtual_clock is not None:
        if not interval > 0:
            raise ValueError(f"interval must be above 0 on a virtual clock, not {interval!r}: "
                             "it is the simulated time between two looks")
        now, pause, kind = clock.time, clock.advance, " of simulated time"
    deadline = now() + timeout
    while True:
        value = condition()
        if value:
            return value
        if now() > deadline:
            name = what or getattr(condition, "__name__", "condition")
            raise TimeoutError(f"{name} did not hold within {timeout} s{kind} (last: {value!r})")
        pause(interval)


def motion_done(library: Library, station: int) -> bool:
    """True once servo axis ``station`` has taken the last motion command and
    reports positioning done, for ``wait_until(lambda: motion_done(lib, 1))``.

    It is MvWaitMotionDone of the library (mvctrl00_wait.h) with a time-out of
    0, one read: the same end of a motion in C and in Python. Looking at
    positioning done alone is wrong: until the station has taken the command
    the bit is still set from the motion before, and command ready is clear.
    An answer the station has not given yet (a driver status such as -32769)
    is "not yet", as for MvWaitMotionDone. Raises StatusError with -15 when
    the axis reports an alarm, -16 when it refused the command (AlmGet reads
    the code), and with whatever else ends MvWaitMotionDone (-1, -2, -5, a
    driver status below -32769).

    For the end of a whole motion in one call, ``lib.MvWaitMotionDone(station,
    timeoutMs)``; for an interpolation feed, ``lib.MvWaitFeedDone(axisMask,
    timeoutMs)``. On a virtual clock both let the simulated time pass.
    """
    try:
        library.MvWaitMotionDone(station, 0)
    except StatusError as error:
        if error.status == TIMEOUT:
            return False
        raise StatusError("motion_done", error.status, {"station": station}) from None
    return True
