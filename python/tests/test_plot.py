"""kvbus-plot (scripts/plot): every command marked, the names apart from each
other, units on both axes."""
import csv
import importlib.machinery
import importlib.util
import itertools
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "plot"
HEADER = ("cycle,time_us,station,kind,command,position,reference,speed,status,alarm,servo_on,"
          "inputs,outputs").split(",")
READY, TAKING = "0x099c", "0x0998"  # status words with and without command ready


@pytest.fixture(scope="module")
def plot():
    if not SCRIPT.is_file():
        pytest.skip(f"{SCRIPT} not here: these tests run in the source tree")
    pytest.importorskip("matplotlib")
    loader = importlib.machinery.SourceFileLoader("kvbus_plot", str(SCRIPT))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def recording(path, commands, cycles=2000):
    """A servo axis at station 1 taking `commands` ({cycle: name}) on a 2 ms cycle."""
    with path.open("w", newline="") as f:
        out = csv.writer(f)
        out.writerow(HEADER)
        command = "NOP"
        for cycle in range(cycles):
            taken = cycle in commands
            command = commands.get(cycle, command)
            out.writerow([cycle, cycle * 2000, 1, "servo", command, cycle, cycle, 500,
                          TAKING if taken else READY, 0, 1, "", ""])
    return path


# A burst of commands as a board open sends them, a positioning and a second
# one, and commands at the very end.
COMMANDS = {10: "NOP", 29: "CONNECT", 32: "ALM_CLR", 37: "SYNC_SET", 41: "SV_ON", 46: "POSING",
            800: "POSING", 1200: "FEED", 1205: "HOLD", 1990: "SV_OFF", 1995: "DISCONNECT"}


def test_every_command_is_marked_and_named_once_where_no_name_overlaps(plot, tmp_path):
    path = recording(tmp_path / "run.csv", COMMANDS)
    stations = plot.read(str(path))
    rows = stations[1]
    marks = plot.command_marks([int(r["time_us"]) / 1e6 for r in rows], rows)
    assert marks == [(cycle * 2000 / 1e6, name) for cycle, name in sorted(COMMANDS.items())]

    fig = plot.draw(stations, [1], "run")
    ax = fig.axes[0]
    texts = [t for t in ax.texts if t.get_text() != "" and "alarm" not in t.get_text()]
    # Every name, in order; names too close for a lane of their own share one text.
    assert [n for t in texts for n in t.get_text().split("/")] == [n for _, n in marks]
    assert len(texts) > 4, "the burst takes several lanes before names are joined"
    # A line per command.
    assert sorted(line.get_xdata()[0] for line in ax.get_lines() if line.get_linestyle() == ":") \
        == [t for t, _ in marks]
    renderer = fig.canvas.get_renderer()
    boxes = [t.get_window_extent(renderer) for t in texts]
    for a, b in itertools.combinations(boxes, 2):
        assert not a.overlaps(b), (a, b)
    frame = ax.get_window_extent(renderer)
    assert all(frame.x0 <= b.x0 and b.x1 <= frame.x1 + 1 for b in boxes), "inside the panel"


def test_both_axes_say_their_units(plot, tmp_path):
    stations = plot.read(str(recording(tmp_path / "run.csv", {46: "POSING"}, cycles=100)))
    fig = plot.draw(stations, [1], "run")
    position, speed = fig.axes
    assert position.get_ylabel().endswith("position (units)")
    assert speed.get_ylabel() == "speed (units/s)"
    assert position.get_xlabel() == "simulated time (s)"


def test_the_program_writes_a_picture(plot, tmp_path):
    path = recording(tmp_path / "run.csv", COMMANDS)
    picture = tmp_path / "run.png"
    done = subprocess.run([sys.executable, str(SCRIPT), str(path), "-o", str(picture)],
                          capture_output=True, text=True, check=True)
    assert "1 panels" in done.stdout
    assert picture.read_bytes()[:4] == b"\x89PNG"
