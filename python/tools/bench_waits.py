#!/usr/bin/env python3
"""The three-move test timed on kvbus-sim's wall clock and on its virtual
clock, in one run, alternately:

    PYTHONPATH=python python3 python/tools/bench_waits.py [--rounds N]

The test is what a test engineer writes with the pytest fixtures: set-up
(the simulator started, the board opened, the servo on), the test itself
(three positionings of one axis, each followed by kvbus.wait_until on
positioning done at the target) and tear-down (the board closed, which pauses
0.1 s by itself, and the simulator stopped). Each phase is timed per clock;
the ratios are of the test itself and of all three phases.
"""
import argparse
import statistics
import sys
import time

import kvbus

MOVES = (50000, -20000, 10000)  # units, at 50000 units/s
SPEED = 50000
PHASES = ("set-up", "test", "tear-down")


def timed(virtual_clock):
    """{phase: seconds} of one run."""
    t0 = time.perf_counter()
    sim = kvbus.Simulator(stations={1: "servo"}, virtual_clock=virtual_clock).__enter__()
    try:
        lib = kvbus.Library()
        lib.InitDll(1)
        lib.BdOpen(0, 20, 0, [kvbus.SERVO] + [0] * 14)
        lib.McodePut(1, 3, 8)  # feedback position, feedback speed
        lib.SvOn(1)
        t1 = time.perf_counter()
        for target in MOVES:
            lib.AxNc(1, target, SPEED)
            kvbus.wait_until(lambda: lib.StdtGet(1, 7) and lib.MonGet(1, 3) == target,
                             timeout=30.0, what=f"axis 1 at {target}")
        t2 = time.perf_counter()
        lib.BdClose(0)
    finally:
        sim.close()
    t3 = time.perf_counter()
    return dict(zip(PHASES, (t1 - t0, t2 - t1, t3 - t2)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=3, help="runs per clock, alternating (default 3)")
    args = ap.parse_args()
    runs = {"wall": [], "virtual": []}
    for _ in range(args.rounds):
        for name, clock in (("wall", None), ("virtual", "1ms")):
            run = timed(clock)
            runs[name].append(run)
            print(f"{name:8} " + "   ".join(f"{p} {run[p]:6.3f} s" for p in PHASES), flush=True)
    median = {name: {p: statistics.median(r[p] for r in rs) for p in PHASES} for name, rs in runs.items()}
    wall, virtual = median["wall"], median["virtual"]
    print(f"median of {args.rounds}: the test {wall['test']:.3f} s on the wall clock, "
          f"{virtual['test']:.3f} s on the virtual clock: {wall['test'] / virtual['test']:.1f}x; "
          f"all phases {sum(wall.values()):.3f} s and {sum(virtual.values()):.3f} s: "
          f"{sum(wall.values()) / sum(virtual.values()):.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
