"""kvbus: the board access library and its simulator, for tests written in Python.

    import kvbus

    with kvbus.Simulator(stations={1: "servo", 5: "io"}) as sim:
        lib = kvbus.Library()
        lib.InitDll(1)
        codes = lib.BdOpen(0, 20, 0, [0x41, 0, 0, 0, 0x61] + [0] * 10)
        lib.SvOn(1)
        print(lib.MonGet(1, 1))
        lib.BdClose(0)

Library: one method per exported function (see help(kvbus.Library)), the
67 and ours after them (MvCycleRead, MvCycleWrite, MvWaitMotionDone,
MvWaitFeedDone); StationRead is what MvCycleRead tells of a station.
Simulator: a private kvbus-sim process. kvbus.pytest_plugin: the fixtures
kvbus_sim and kvbus_board.

Constants: STATUS_TEXTS maps every status the library or the simulated driver
returns to its meaning; SERVO and IO are station codes for BdOpen; kvbus.codes
names the monitor codes, status bits, alarm codes and servo parameters.
"""

import importlib

from . import codes
from ._exports import StationRead
from ._status import STATUS_TEXTS
from ._wait import motion_done, wait_until
from .library import (Library, LibraryNotFoundError, StatusError, find_library,
                      status_text)
from .simulator import (ScenarioError, Simulator, SimulatorError, current_simulator,
                        describe_station, find_simulator)

# Station codes for BdOpen: a code with bits 5 and 6 set is an I/O station,
# any other non-zero code a servo axis.
SERVO = 0x41
IO = 0x61


def _version() -> str:
    try:
        # Written by the build; looked up by name, as a source tree has none.
        version: str = importlib.import_module("._version", __name__).__version__
        return version
    except ImportError:
        # Straight from the source tree: the version the project states, in CMake.
        import pathlib
        import re
        top = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
        found = re.search(r"project\(kvbus VERSION ([0-9.]+)", top.read_text()) if top.is_file() else None
        return found.group(1) if found else "unknown"


__version__ = _version()

# Errors and classes show under the name users import them by.
for _public in (Library, LibraryNotFoundError, StatusError, Simulator, SimulatorError,
                ScenarioError, StationRead):
    _public.__module__ = __name__
del _public

__all__ = [
    "IO", "SERVO", "STATUS_TEXTS", "Library", "codes", "LibraryNotFoundError",
    "ScenarioError", "Simulator", "SimulatorError", "StationRead", "StatusError", "current_simulator",
    "describe_station", "find_library", "find_simulator", "motion_done", "status_text", "wait_until",
]
