#!/usr/bin/python3
"""Samples the kvbus component while its axes follow a sine, for the figures.

    figures.py AXES SECONDS REPORT.json     (run by halrun: loadusr -w)

Waits until every axis of 1..AXES is fed, swings them (siggen through
limit3), then samples for SECONDS: the functions' .time (median) and .tmax
(worst), each axis's queue depth and underruns. Writes REPORT.json and
prints one line; exits 1 when an axis was not fed throughout.
"""
import json
import statistics
import sys
import time

import hal

axes, seconds, out = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
component = hal.component("kvbus-figures")
component.ready()


def pin(name):
    return hal.get_value(name)


def tsc_mhz():
    with open("/proc/cpuinfo", encoding="ascii") as f:
        for line in f:
            if line.startswith("cpu MHz"):
                return float(line.split(":")[1])
    return 0.0


deadline = time.monotonic() + 10
while not all(pin(f"kvbus.0.{s}.enabled") for s in range(1, axes + 1)):
    if time.monotonic() > deadline:
        sys.exit("figures: the axes were not fed within 10 s")
    time.sleep(0.01)
hal.set_p("siggen.0.amplitude", "10")
time.sleep(1)  # limit3 takes the swing up
depth = {s: [1 << 30, -(1 << 30)] for s in range(1, axes + 1)}
times = {"read": [], "write": []}
fed = True
end = time.monotonic() + seconds
while time.monotonic() < end:
    for s in depth:
        d = pin(f"kvbus.0.{s}.queue-depth")
        depth[s] = [min(depth[s][0], d), max(depth[s][1], d)]
        fed = fed and pin(f"kvbus.0.{s}.enabled")
    for f in times:
        times[f].append(pin(f"kvbus.{f}.time"))
    time.sleep(0.005)
mhz = tsc_mhz()
report = {"axes": axes, "seconds": seconds, "tsc_mhz": mhz, "queue_depth": depth,
          "underruns": {s: pin(f"kvbus.0.{s}.underruns") for s in depth}, "fed_throughout": fed,
          "lead": pin("kvbus.0.1.lead")}
for f, samples in times.items():
    report[f] = {"median_us": round(statistics.median(samples) / mhz, 1),
                 "tmax_us": round(pin(f"kvbus.{f}.tmax") / mhz, 1), "samples": len(samples)}
with open(out, "w", encoding="utf-8") as f:
    json.dump(report, f, indent=1)
print(f"figures: {axes} axes, {seconds:.0f} s: read median {report['read']['median_us']} us, worst "
      f"{report['read']['tmax_us']} us; write median {report['write']['median_us']} us, worst "
      f"{report['write']['tmax_us']} us; queue depth {depth} (lead {report['lead']}), "
      f"underruns {report['underruns']}", flush=True)
sys.exit(0 if fed and not any(report["underruns"].values()) else 1)
