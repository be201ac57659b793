#!/usr/bin/python3
"""Holds a kvbus-sim recording of the check program to the program's path.

    analyze.py RECORDING.csv REPORT.json PROGRAM.ngc

The recording has a row per station per cycle (--record-every 1); the report
(drive.py's) gives the cycles the program ran between and how the drives'
units map to the program's millimetres. Passes when, over the program:
  - every feedback sample of the three axes lies within PATH_TOLERANCE of the
    programmed path (its lines and arcs, rapids being lines here);
  - no reference point is dropped or doubled: the reference's second
    difference stays within the acceleration limit (and the rounding of a
    point to a whole unit);
  - the feed never ran dry (underruns 0 on every axis);
  - at every programmed end point (each move ends in a dwell) the feedback
    comes to rest within the positioning-done width.
Prints the figures it measured.
"""
import csv
import json
import math
import re
import sys

UNITS_PER_MM = 1000.0
CYCLE_S = 0.001
MAX_ACCELERATION = 500.0      # mm/s^2, the mill's limit per axis
PATH_TOLERANCE = 0.020        # mm
POSITIONED_WIDTH = 7          # units: the drives' positioning-done width
ROUNDING = 2                  # units: a second difference of three rounded points
REST_CYCLES = 100             # a dwell of 0.2 s holds the reference this long at least
SERVOS = (1, 2, 3)


def program_path(path, start):
    """The moves of a program of G0/G1/G2/G3 in G17, G21, G90: a list of
    ('line', a, b) and ('arc', a, b, centre, clockwise), points as (x, y, z)."""
    moves = []
    pos = list(start)
    motion = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = re.sub(r"\(.*?\)|;.*", "", raw).upper()
            words = dict((k, float(v)) for k, v in re.findall(r"([A-Z])\s*([-+]?[0-9.]+)", line))
            gs = [float(g) for g in re.findall(r"G\s*([0-9.]+)", line)]
            for g in gs:
                if g in (0, 1, 2, 3):
                    motion = int(g)
            if not any(k in words for k in "XYZ") or motion is None or 4 in gs:
                continue
            end = [words.get(k, pos[i]) for i, k in enumerate("XYZ")]
            if motion in (0, 1):
                moves.append(("line", tuple(pos), tuple(end)))
            else:
                if "R" in words:
                    centre = arc_centre(pos, end, words["R"], motion == 2)
                else:
                    centre = (pos[0] + words.get("I", 0.0), pos[1] + words.get("J", 0.0))
                moves.append(("arc", tuple(pos), tuple(end), centre, motion == 2))
            pos = end
    return moves


def arc_centre(a, b, r, clockwise):
    mx, my = (a[0] + b[0]) / 2, (a[1] + b[1]) / 2
    dx, dy = b[0] - a[0], b[1] - a[1]
    d = math.hypot(dx, dy)
    h = math.sqrt(max(r * r - d * d / 4, 0.0))
    # The centre on the right of a to b for a clockwise arc under 180 degrees.
    side = 1 if clockwise == (r > 0) else -1
    return (mx + side * h * dy / d, my - side * h * dx / d)


def turn(a, b):
    """The angle from a to b counterclockwise, 0 to 2 pi."""
    return (b - a) % (2 * math.pi)


def distance_to_move(p, move):
    if move[0] == "line":
        a, b = move[1], move[2]
        ab = [b[i] - a[i] for i in range(3)]
        n = sum(c * c for c in ab)
        t = 0.0 if n == 0 else max(0.0, min(1.0, sum((p[i] - a[i]) * ab[i] for i in range(3)) / n))
        return math.dist(p, [a[i] + t * ab[i] for i in range(3)])
    _, a, b, c, clockwise = move
    r = math.hypot(a[0] - c[0], a[1] - c[1])
    start = math.atan2(a[1] - c[1], a[0] - c[0])
    end = math.atan2(b[1] - c[1], b[0] - c[0])
    angle = math.atan2(p[1] - c[1], p[0] - c[0])
    sweep = turn(end, start) if clockwise else turn(start, end)
    if sweep < 1e-9:
        sweep = 2 * math.pi  # a full circle
    along = turn(angle, start) if clockwise else turn(start, angle)
    if along > sweep:
        return min(math.dist(p, a), math.dist(p, b))
    z = a[2] + (b[2] - a[2]) * along / sweep
    return math.hypot(math.hypot(p[0] - c[0], p[1] - c[1]) - r, p[2] - z)


def main():
    recording, report_file, program = sys.argv[1:4]
    with open(report_file, encoding="utf-8") as f:
        report = json.load(f)
    first, last = report["start_cycle"], report["end_cycle"]
    offsets = report["offsets_mm"]
    rows = {}
    with open(recording, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row["kind"] != "servo":
                continue
            cycle = int(row["cycle"])
            if first <= cycle <= last:
                rows.setdefault(cycle, {})[int(row["station"])] = (int(row["position"]), int(row["reference"]))
    cycles = sorted(c for c in rows if all(s in rows[c] for s in SERVOS))
    if len(cycles) < 1000:
        sys.exit(f"analyze: only {len(cycles)} cycles recorded over the program")
    gaps = sum(1 for a, b in zip(cycles, cycles[1:]) if b != a + 1)
    if gaps:
        sys.exit(f"analyze: the recording misses cycles ({gaps} gaps): record every cycle")

    def mm(cycle, which):
        return tuple(rows[cycle][s][which] / UNITS_PER_MM - offsets[i] for i, s in enumerate(SERVOS))

    moves = program_path(program, report["start_mm"])
    failures = []

    worst, worst_at = 0.0, None
    for c in cycles:
        p = mm(c, 0)
        d = min(distance_to_move(p, m) for m in moves)
        if d > worst:
            worst, worst_at = d, (c, p)
    print(f"path: {len(cycles)} cycles, {len(moves)} moves; feedback at most {worst * 1000:.1f} um "
          f"from the programmed path (tolerance {PATH_TOLERANCE * 1000:.0f} um)")
    if worst > PATH_TOLERANCE:
        failures.append(f"feedback {worst:.4f} mm off the path at cycle {worst_at[0]}, {worst_at[1]}")

    limit = MAX_ACCELERATION * CYCLE_S ** 2 * UNITS_PER_MM + ROUNDING
    for i, s in enumerate(SERVOS):
        ref = [rows[c][s][1] for c in cycles]
        d2 = max((abs(ref[k + 1] - 2 * ref[k] + ref[k - 1]) for k in range(1, len(ref) - 1)), default=0)
        print(f"reference of station {s}: second difference at most {d2} units a cycle^2 (limit {limit:.1f})")
        if d2 > limit:
            failures.append(f"station {s}: a reference point dropped or doubled (second difference {d2})")

    for key in ("underruns", "underruns_end"):
        if any(v != 0 for v in report.get(key, {}).values()):
            failures.append(f"{key}: {report[key]}")
    print(f"underruns: {report.get('underruns_end', report.get('underruns'))}; queue depth while fed "
          f"(min, max): {report.get('queue_depth')}")

    # Rests: the reference still on all three axes for REST_CYCLES or more.
    rests, run = [], 1
    for k in range(1, len(cycles)):
        still = all(rows[cycles[k]][s][1] == rows[cycles[k - 1]][s][1] for s in SERVOS)
        run = run + 1 if still else 1
        if run == REST_CYCLES:
            rests.append(k)
    ends = [m[2] for m in moves]
    unvisited = []
    worst_rest = 0
    for e in ends:
        target = [round((e[i] + offsets[i]) * UNITS_PER_MM) for i in range(3)]
        hits = [k for k in rests if all(abs(rows[cycles[k]][s][1] - target[i]) <= 1 for i, s in enumerate(SERVOS))]
        if not hits:
            unvisited.append(e)
            continue
        for k in hits:
            # The end of that rest: the last cycle before the reference moves on.
            j = k
            while j + 1 < len(cycles) and all(rows[cycles[j + 1]][s][1] == rows[cycles[k]][s][1] for s in SERVOS):
                j += 1
            off = max(abs(rows[cycles[j]][s][0] - target[i]) for i, s in enumerate(SERVOS))
            worst_rest = max(worst_rest, off)
    print(f"end points: {len(ends) - len(unvisited)} of {len(ends)} reached and rested at; feedback within "
          f"{worst_rest} units of them (width {POSITIONED_WIDTH})")
    if unvisited:
        failures.append(f"end points never rested at: {unvisited}")
    if worst_rest > POSITIONED_WIDTH:
        failures.append(f"the feedback rested {worst_rest} units from an end point")

    for f in failures:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
