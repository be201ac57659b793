"""pytest fixtures for tests against kvbus-sim.

Loaded with ``pytest -p kvbus.pytest_plugin``, by ``pytest_plugins =
["kvbus.pytest_plugin"]`` in a conftest.py, or by itself once kvbus is
installed. Fixtures:

- ``kvbus_sim``: a fresh Simulator for the test, stopped and removed after it.
- ``kvbus_board``: a Library with the board opened on kvbus_sim (every
  station of the simulator given to BdOpen), closed after the test.

Both take their set-up from the marker, all arguments optional::

    @pytest.mark.kvbus(stations={1: "servo", 2: "servo", 5: "io"}, board_type=1,
                       comm_cycle=20, board_no=0, interrupt_const=0,
                       virtual_clock=None, record=None)

(``stations`` may also be the marker's one positional argument.) When a test
that uses the simulator fails, the report gets a section "kvbus-sim
stations" with one line per station as the simulator sees it then; the
stations the failure is about (the station argument of a StatusError, and
those looked at with kvbus_sim.station(n)) are marked with '>'.

Under pytest-xdist (``pytest -n 2``) every test still gets a simulator and
a device directory of its own, and every worker process points its own
library at them: nothing is shared between workers.
"""

from typing import Any, Dict, Generator, Set

import pytest

from . import IO, SERVO
from .library import Library, StatusError, status_text
from .simulator import Simulator

MARKER = "kvbus"
DEFAULTS = {"stations": None, "board_type": 1, "comm_cycle": 20, "board_no": 0,
            "interrupt_const": 0, "virtual_clock": None, "record": None}


def pytest_configure(config: pytest.Config) -> None:
    """Registers the kvbus marker."""
    config.addinivalue_line(
        "markers",
        f"{MARKER}(stations=None, board_type=1, comm_cycle=20, board_no=0, interrupt_const=0, "
        "virtual_clock=None, record=None): set-up of kvbus_sim and kvbus_board; "
        "stations as {number: 'servo' | 'io'}")


def marker_options(node: pytest.Item) -> Dict[str, Any]:
    """The kvbus marker's options for a test, defaults filled in."""
    options: Dict[str, Any] = dict(DEFAULTS)
    marker = node.get_closest_marker(MARKER)
    if marker is None:
        return options
    if len(marker.args) > 1:
        raise pytest.UsageError(f"@pytest.mark.{MARKER} takes at most one positional argument "
                                "(stations)")
    unknown = sorted(set(marker.kwargs) - set(DEFAULTS))
    if unknown:
        raise pytest.UsageError(f"@pytest.mark.{MARKER}: unknown option(s) {', '.join(unknown)}; "
                                f"known: {', '.join(DEFAULTS)}")
    if marker.args:
        options["stations"] = marker.args[0]
    options.update(marker.kwargs)
    return options


@pytest.fixture
def kvbus_sim(request: pytest.FixtureRequest) -> Generator[Simulator, None, None]:
    """A fresh kvbus-sim for this test, set up from the kvbus marker."""
    options = marker_options(request.node)
    with Simulator(stations=options["stations"], board_type=options["board_type"],
                   virtual_clock=options["virtual_clock"], record=options["record"]) as sim:
        yield sim


@pytest.fixture
def kvbus_board(kvbus_sim: Simulator, request: pytest.FixtureRequest
                ) -> Generator[Library, None, None]:
    """The board library opened on kvbus_sim with all of its stations; closed afterwards.

    Fails the test's set-up, with the reasons, when a station does not come up.
    """
    options = marker_options(request.node)
    library = Library()
    codes = [0] * 15
    for doc in kvbus_sim.status()["stations"]:
        codes[doc["station"] - 1] = IO if doc["kind"] == "io" else SERVO
    library.InitDll(options["board_type"])
    left = library.BdOpen(options["board_no"], options["comm_cycle"],
                          options["interrupt_const"], codes)
    failed = [(s, code) for s, code in enumerate(left, 1) if code < 0]
    if failed:
        _close(library, options["board_no"], kvbus_sim)
        pytest.fail("BdOpen: stations did not come up: " +
                    ", ".join(f"{s}: {code} ({status_text(code)})" for s, code in failed),
                    pytrace=False)
    yield library
    _close(library, options["board_no"], kvbus_sim)


def _close(library: Library, board_no: int, sim: Simulator) -> None:
    try:
        library.BdClose(board_no)
    except StatusError:
        # A test that stopped the simulator cannot expect a clean close.
        if sim.running:
            raise


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]  # pytest's decorator is untyped
def pytest_runtest_makereport(item: pytest.Item, call: "pytest.CallInfo[None]"
                              ) -> Generator[None, Any, None]:
    """Adds the simulator's view of the stations to the report of a failed test."""
    outcome = yield
    report = outcome.get_result()
    sim = getattr(item, "funcargs", {}).get("kvbus_sim")
    if not report.failed or call.when == "teardown" or not isinstance(sim, Simulator):
        return
    highlight: Set[object] = set(sim.looked_at)
    if call.excinfo is not None and isinstance(call.excinfo.value, StatusError):
        highlight.add(call.excinfo.value.arguments.get("station"))
    try:
        text = sim.describe(highlight) if sim.running else "kvbus-sim is not running"
    except Exception as e:  # the report must never hide the failure itself
        text = f"kvbus-sim status not available: {e}"
    report.sections.append(("kvbus-sim stations", text))
