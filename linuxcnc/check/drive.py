#!/usr/bin/python3
"""LinuxCNC's display for the headless check of the kvbus mill.

LinuxCNC starts it as `drive.py -ini FILE`, as it would start AXIS. It runs
the machine as an operator would, through the linuxcnc module, and plays the
stations' side through `kvbus-sim ctl`: E-stop reset, machine on, home, the
check program (its M64/M65 output seen by the I/O station, its M66 wait
answered by an input), an alarm that must take the machine off, the reset
that must bring it back, and one of LinuxCNC's own sample programs. What it
saw goes to $KVBUS_CHECK_REPORT as JSON; it exits 0 when every step held.

Environment: KVBUS_SIM (the kvbus-sim program), KVBUS_DEVICE_DIR, the
program files KVBUS_CHECK_PROGRAM and KVBUS_CHECK_SAMPLE, KVBUS_CHECK_SOAK
(seconds of holding and moving for the queue's figures, default 0).
"""
import json
import os
import subprocess
import sys
import time

import hal
import linuxcnc

SERVOS = (1, 2, 3)
IO = 5
M64_BIT = 3   # out-03: motion.digital-out-00
M66_BIT = 1   # in-01: motion.digital-in-00

report = {"steps": [], "errors": []}
# hal.get_value asks HAL through a component of the caller's.
component = hal.component("kvbus-check")
component.ready()
stat = linuxcnc.stat()
command = linuxcnc.command()
errors = linuxcnc.error_channel()


def say(text):
    print("drive: " + text, flush=True)
    report["steps"].append(text)


def fail(text):
    say("FAIL: " + text)
    finish(1)


def finish(code):
    report["ok"] = code == 0
    with open(os.environ["KVBUS_CHECK_REPORT"], "w", encoding="utf-8") as out:
        json.dump(report, out, indent=1)
    try:
        command.state(linuxcnc.STATE_OFF)
        command.state(linuxcnc.STATE_ESTOP)
    except linuxcnc.error:
        pass
    sys.exit(code)


def ctl(*words):
    done = subprocess.run([os.environ["KVBUS_SIM"], "ctl", *words], capture_output=True, text=True,
                          timeout=20, check=False)
    if done.returncode != 0:
        fail(f"kvbus-sim ctl {' '.join(words)}: {done.stderr.strip()}")
    return done.stdout


def sim_status():
    return json.loads(ctl("status"))


def station(doc, number):
    return next(s for s in doc["stations"] if s["station"] == number)


def pin(name):
    return hal.get_value(name)


def drain_errors():
    while True:
        message = errors.poll()
        if not message:
            return
        report["errors"].append(message[1])
        say("LinuxCNC says: " + message[1])


def wait(condition, what, timeout=30.0, every=None):
    """Polls condition() (with stat fresh) until true; every() runs each round."""
    deadline = time.monotonic() + timeout
    while True:
        stat.poll()
        drain_errors()
        if every:
            every()
        if condition():
            return
        if time.monotonic() > deadline:
            fail(f"{what}: not within {timeout} s")
        time.sleep(0.02)


class Watch:
    """Samples the component's queues and its functions' times while a step
    runs."""

    def __init__(self):
        self.depth = {s: [1 << 30, -(1 << 30)] for s in SERVOS}
        self.times = {"read": [], "write": []}

    def __call__(self):
        for s in SERVOS:
            d = pin(f"kvbus.0.{s}.queue-depth")
            if pin(f"kvbus.0.{s}.enabled"):
                self.depth[s][0] = min(self.depth[s][0], d)
                self.depth[s][1] = max(self.depth[s][1], d)
        for f, samples in self.times.items():
            samples.append(pin(f"kvbus.{f}.time"))


def tsc_mhz():
    """The rate of the clock HAL's .time and .tmax count in (uspace: the
    time-stamp counter, which runs at the processor's nominal rate)."""
    with open("/proc/cpuinfo", encoding="ascii") as f:
        for line in f:
            if line.startswith("cpu MHz"):
                return float(line.split(":")[1])
    return 0.0


def function_times():
    mhz = tsc_mhz()
    out = {"tsc_mhz": mhz}
    for f, samples in watch.times.items():
        samples = sorted(samples)
        out[f] = {"median_us": round(samples[len(samples) // 2] / mhz, 1) if samples else None,
                  "tmax_us": round(pin(f"kvbus.{f}.tmax") / mhz, 1), "samples": len(samples)}
    return out


watch = Watch()


def machine_on():
    command.state(linuxcnc.STATE_ESTOP_RESET)
    wait(lambda: stat.task_state == linuxcnc.STATE_ESTOP_RESET, "E-stop reset")
    command.state(linuxcnc.STATE_ON)
    wait(lambda: stat.task_state == linuxcnc.STATE_ON, "machine on")
    wait(lambda: all(pin(f"kvbus.0.{s}.enabled") for s in SERVOS), "every axis enabled and fed")


def home():
    command.mode(linuxcnc.MODE_MANUAL)
    command.teleop_enable(0)
    command.home(-1)
    wait(lambda: all(stat.homed[j] for j in range(len(SERVOS))), "homed")
    command.teleop_enable(1)


def mdi(line):
    command.mode(linuxcnc.MODE_MDI)
    command.wait_complete()
    command.mdi(line)
    command.wait_complete(60)
    wait(lambda: stat.interp_state == linuxcnc.INTERP_IDLE and stat.inpos, "MDI " + line, every=watch)


def run_program(path, during=None, timeout=300.0):
    """Runs a program to its end: an error on the way (a soft limit, say)
    stops a program, so any is a failure."""
    errors_before = len(report["errors"])
    command.mode(linuxcnc.MODE_AUTO)
    command.wait_complete()
    command.program_open(path)
    command.wait_complete()
    command.auto(linuxcnc.AUTO_RUN, 0)
    wait(lambda: stat.interp_state != linuxcnc.INTERP_IDLE, "program started " + path, timeout=10)

    def round_():
        watch()
        if during:
            during()

    wait(lambda: stat.interp_state == linuxcnc.INTERP_IDLE, "program ended " + path, timeout=timeout,
         every=round_)
    if stat.task_state != linuxcnc.STATE_ON:
        fail(f"{path}: the machine went off")
    if len(report["errors"]) > errors_before:
        fail(f"{path}: {report['errors'][errors_before:]}")


def offsets():
    """Motor position less machine position per joint: how the recording's
    units map to the program's millimetres."""
    stat.poll()
    return [pin(f"joint.{j}.motor-pos-fb") - stat.joint_actual_position[j] for j in range(len(SERVOS))]


def main():
    wait(lambda: stat.task_state in (linuxcnc.STATE_ESTOP, linuxcnc.STATE_ESTOP_RESET,
                                      linuxcnc.STATE_OFF), "LinuxCNC's task", timeout=60)
    machine_on()
    say("machine on, every axis fed")
    home()
    say("homed where it stands")

    outputs = {"on": False, "off": False, "input_set": False}

    def io_side():
        doc = sim_status()
        byte = int(station(doc, IO)["outputs"][0:2], 16)
        if byte & (1 << M64_BIT):
            outputs["on"] = True
        elif outputs["on"] and not outputs["off"]:
            outputs["off"] = True
        if outputs["off"] and not outputs["input_set"]:
            # M65 came right before the M66 wait: answer it.
            ctl("input", str(IO), "1", str(1 << M66_BIT))
            outputs["input_set"] = True

    stat.poll()
    report["start_cycle"] = sim_status()["cycle"]
    report["offsets_mm"] = offsets()
    report["start_mm"] = list(stat.actual_position[:3])
    run_program(os.environ["KVBUS_CHECK_PROGRAM"], during=io_side)
    report["end_cycle"] = sim_status()["cycle"]
    if not (outputs["on"] and outputs["off"]):
        fail(f"M64/M65: the I/O station saw on {outputs['on']}, off {outputs['off']}")
    say("check program ran; M64/M65 seen on station 5, M66 answered")
    ctl("input", str(IO), "1", "0")

    report["underruns"] = {s: pin(f"kvbus.0.{s}.underruns") for s in SERVOS}
    report["queue_depth"] = watch.depth
    report["lead"] = {s: pin(f"kvbus.0.{s}.lead") for s in SERVOS}
    report["functions"] = function_times()

    soak = float(os.environ.get("KVBUS_CHECK_SOAK", "0") or 0)
    if soak > 0:
        watch.__init__()
        deadline = time.monotonic() + soak
        while time.monotonic() < deadline:
            mdi("G1 X30 Y-30 Z-10 F1200")
            mdi("G0 X-30 Y30 Z10")
        report["soak_s"] = soak
        report["soak_queue_depth"] = watch.depth
        report["soak_functions"] = function_times()
        report["soak_underruns"] = {s: pin(f"kvbus.0.{s}.underruns") for s in SERVOS}
        say(f"{soak:.0f} s of moving: queues {watch.depth}")

    # An alarm of the Y drive takes the machine off.
    ctl("alarm", "2", "0x51")
    wait(lambda: stat.task_state != linuxcnc.STATE_ON, "the alarm takes the machine off", timeout=10)
    if not pin("kvbus.0.2.fault") or pin("kvbus.0.2.alarm-code") != 0x51:
        fail("the alarm is not on kvbus.0.2.fault and alarm-code")
    wait(lambda: any("mplifier fault" in e for e in report["errors"]), "LinuxCNC reports an amplifier fault",
         timeout=5)
    say("alarm 0x51 on station 2: fault, amplifier fault, machine off")

    # E-stop and its reset pulse fault-reset; then on and moving again.
    command.state(linuxcnc.STATE_ESTOP)
    wait(lambda: stat.task_state == linuxcnc.STATE_ESTOP, "E-stop")
    command.state(linuxcnc.STATE_ESTOP_RESET)
    wait(lambda: not pin("kvbus.0.2.fault"), "fault-reset clears the fault", timeout=10)
    machine_on()
    stat.poll()
    if not all(stat.homed[j] for j in range(len(SERVOS))):
        home()
    mdi("G0 X5 Y5 Z1")
    # The feedback arrives a lead later than LinuxCNC's command.
    target = round((5 + report["offsets_mm"][1]) * 1000)
    wait(lambda: abs(station(sim_status(), 2)["position"] - target) <= 7, f"Y at {target} after the reset",
         timeout=5)
    say("fault-reset, machine on again, Y moved to 5 mm")

    sample = os.environ["KVBUS_CHECK_SAMPLE"]
    started = time.monotonic()
    run_program(sample)
    report["sample"] = {"program": sample, "seconds": round(time.monotonic() - started, 1)}
    say(f"LinuxCNC's sample {os.path.basename(sample)} ran to its end in "
        f"{report['sample']['seconds']} s")
    report["underruns_end"] = {s: pin(f"kvbus.0.{s}.underruns") for s in SERVOS}
    finish(0)


if __name__ == "__main__":
    try:
        main()
    except SystemExit:
        raise
    except Exception as e:  # everything the check did not expect is its failure
        fail(f"{type(e).__name__}: {e}")
