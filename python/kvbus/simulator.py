"""kvbus.Simulator: a private kvbus-sim process for a test."""

import atexit
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import weakref
from typing import (IO, Any, Callable, Collection, Dict, List, Mapping, Optional, Set, Tuple,
                    TypeVar, Union)

from .library import _tree_roots

KINDS = ("servo", "io")
STOP_TIMEOUT = 5.0
CTL_TIMEOUT = 10.0
CTL_REPLY_BYTES = 1 << 22

_running: "weakref.WeakSet[Simulator]" = weakref.WeakSet()
T = TypeVar("T")
Document = Dict[str, Any]  # the status document, or a station's entry in it


class SimulatorError(RuntimeError):
    """kvbus-sim could not be found or started, or refused a control command."""


class ScenarioError(SimulatorError):
    """A scenario run by Simulator.run failed; the message is the simulator's report.

    ``line``: the failing line's number (the first one, when the script had
    errors and nothing ran), or None. ``expected`` and ``seen``: for a failing
    ``expect`` or ``wait``, the condition and the value read (as text), else None.
    """

    def __init__(self, message: str, line: Optional[int] = None,
                 expected: Optional[str] = None, seen: Optional[str] = None) -> None:
        super().__init__(message)
        self.line = line
        self.expected = expected
        self.seen = seen

    @classmethod
    def from_report(cls, report: str) -> "ScenarioError":
        """From what ``kvbus-sim ctl run`` printed on failure."""
        for text in report.splitlines():
            found = _FAILED_CHECK.match(text)
            if found:
                return cls(report, int(found["line"]), found["expected"], found["seen"])
            found = _FAILED_LINE.match(text)
            if found:
                return cls(report, int(found["line"]))
        return cls(report)


_FAILED_CHECK = re.compile(r"FAIL line (?P<line>\d+): expected (?P<expected>.*), saw (?P<seen>.*)$")
_FAILED_LINE = re.compile(r"(?:FAIL )?line (?P<line>\d+): ")


def find_simulator() -> str:
    """The kvbus-sim program: ``$KVBUS_SIM`` if set, else ``kvbus-sim`` on PATH, else the
    source tree's ``build/default/bin/kvbus-sim``. Raises SimulatorError if none is found."""
    given = os.environ.get("KVBUS_SIM")
    if given:
        return given
    installed = shutil.which("kvbus-sim")
    if installed:
        return installed
    tried = ["kvbus-sim on PATH"]
    for root in _tree_roots():
        path = root / "build" / "default" / "bin" / "kvbus-sim"
        if path.is_file():
            return str(path)
        tried.append(str(path))
    raise SimulatorError("kvbus-sim not found; tried " + ", ".join(tried) +
                         ". Set KVBUS_SIM to its path.")


def _station_args(stations: Optional[Mapping[int, str]]) -> List[str]:
    if stations is None:
        return []
    if not hasattr(stations, "items"):
        raise TypeError("stations must be a mapping such as {1: 'servo', 5: 'io'}, "
                        f"not {type(stations).__name__}")
    args = []
    for number, kind in sorted(stations.items()):
        if isinstance(number, bool) or not isinstance(number, int) or not 1 <= number <= 15:
            raise ValueError(f"stations: {number!r} is not a station number 1..15")
        if kind not in KINDS:
            raise ValueError(f"stations: station {number} kind {kind!r} is not 'servo' or 'io'")
        args += ["--station", f"{number}={kind}"]
    if not args:
        raise ValueError("stations: give at least one station, or None for the simulator's default")
    return args


def describe_station(doc: Document) -> str:
    """One line on a station of the status document, for failure messages."""
    parts = [f"station {doc.get('station')} {doc.get('kind', '?')}"]
    for key in ("connected", "muted", "servo_on", "brake", "machine_lock", "origin_set"):
        if key in doc:
            parts.append(key if doc[key] else f"not {key}" if key == "connected" else "")
    for key in ("alarm", "warning"):
        if key in doc:
            parts.append(f"{key} 0x{doc[key]:02x}")
    if "status" in doc:
        parts.append(f"status 0x{doc['status']:04x}")
    for key in ("motion", "position", "reference_position", "target_position", "speed", "feed",
                "queued", "inputs", "outputs"):
        if key in doc:
            parts.append(f"{key} {doc[key]}")
    return "  ".join(p for p in parts if p)


class Simulator:
    """A kvbus-sim process in a private temporary device directory.

    ``with Simulator(stations={1: "servo", 2: "servo", 5: "io"}) as sim:``
    starts the simulator, waits until it answers and points the board library
    of this process at it (``KVBUS_DEVICE_DIR``, read by each ``BdOpen``). On
    leaving the block, also through an exception, the process is stopped, the
    directory removed and ``KVBUS_DEVICE_DIR`` restored.

    ``stations``: {number: "servo" | "io"}; None for the simulator's default
    (servo axes 1 to 4, an I/O station at 5). ``board_type``: 1 or 2.
    ``virtual_clock``: a step such as "1ms" for ``--virtual-clock``: time then
    moves only by the library's exchanges and by ``advance``, and
    ``kvbus.wait_until`` advances it instead of sleeping.
    ``record``: a path for ``--record`` (a CSV recording). ``program``: the
    kvbus-sim to run (default: find_simulator()).
    """

    def __init__(self, stations: Optional[Mapping[int, str]] = None, board_type: int = 1,
                 virtual_clock: Optional[str] = None,
                 record: "Union[str, os.PathLike[str], None]" = None,
                 program: Optional[str] = None, start_timeout: float = 10.0) -> None:
        if board_type not in (1, 2) or isinstance(board_type, bool):
            raise ValueError(f"board_type must be 1 or 2, not {board_type!r}")
        if virtual_clock is not None and not isinstance(virtual_clock, str):
            raise TypeError(f"virtual_clock must be a step such as '1ms', not {virtual_clock!r}")
        self.board_type = board_type
        self.virtual_clock = virtual_clock
        self._options = _station_args(stations)
        if virtual_clock is not None:
            self._options += ["--virtual-clock", virtual_clock]
        if record is not None:
            self._options += ["--record", str(pathlib.Path(record).resolve())]
        self.program = program or find_simulator()
        self.start_timeout = start_timeout
        self.device_dir: Optional[str] = None
        self._process: "Optional[subprocess.Popen[bytes]]" = None
        self._log: Optional[IO[bytes]] = None
        self._saved_env: Optional[str] = None
        # One control connection, kept: a wait on the virtual clock sends two
        # commands per look, and a connection per command costs more than both.
        self._control: Optional[Tuple[int, socket.socket]] = None
        self._control_lock = threading.Lock()
        self._reply = bytearray(CTL_REPLY_BYTES)  # reused: a fresh one per reply costs more than the reply
        self.looked_at: Set[int] = set()  # stations asked for by station(n): what a failure is about

    # -- life cycle ----------------------------------------------------------

    def __repr__(self) -> str:
        state = f"pid {self.pid}" if self.running else "not running"
        return f"<kvbus.Simulator {self.device_dir or '(not started)'}, {state}>"

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def start(self) -> None:
        """Creates the directory, starts the process and waits until it answers."""
        if self.device_dir is not None:
            raise SimulatorError("simulator already started")
        self.device_dir = tempfile.mkdtemp(prefix="kvbus-sim-")
        self._saved_env = os.environ.get("KVBUS_DEVICE_DIR")
        os.environ["KVBUS_DEVICE_DIR"] = self.device_dir
        _running.add(self)
        try:
            self._launch()
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        """Stops the process, removes the directory and restores KVBUS_DEVICE_DIR. Idempotent."""
        if self.device_dir is None:
            return
        try:
            self._end(signal.SIGTERM)
        finally:
            if self._log is not None:
                self._log.close()
                self._log = None
            if os.environ.get("KVBUS_DEVICE_DIR") == self.device_dir:
                if self._saved_env is None:
                    os.environ.pop("KVBUS_DEVICE_DIR", None)
                else:
                    os.environ["KVBUS_DEVICE_DIR"] = self._saved_env
            shutil.rmtree(self.device_dir, ignore_errors=True)
            self.device_dir = None
            _running.discard(self)

    def restart(self) -> None:
        """Stops the simulator in order and starts it again on the same directories.

        Non-volatile servo parameters survive; everything else starts afresh.
        The library reconnects on its next call; the stations need a new BdOpen.
        """
        self._require_started()
        self._end(signal.SIGTERM)
        self._launch()

    def kill(self) -> None:
        """Kills the process at once (SIGKILL), as a crash would: its sockets stay behind.

        restart() brings it back; leaving the block still cleans up.
        """
        self._require_started()
        self._end(signal.SIGKILL)

    @property
    def running(self) -> bool:
        """True while the process runs."""
        return self._process is not None and self._process.poll() is None

    @property
    def pid(self) -> Optional[int]:
        """The process id, or None."""
        return self._process.pid if self._process is not None and self.running else None

    @property
    def state_dir(self) -> str:
        """Where the simulated axes keep their non-volatile parameters."""
        return os.path.join(self._require_started(), "state")

    def output(self) -> str:
        """What the simulator printed so far (standard output and error)."""
        return pathlib.Path(self._require_started(), "kvbus-sim.log").read_text(errors="replace")

    # -- control -------------------------------------------------------------

    def ctl(self, *words: object) -> str:
        """Sends one control command, e.g. ``sim.ctl("alarm", 1, 0x51)``; returns its output.

        Raises SimulatorError with the simulator's message when it refuses.
        """
        if not words:
            raise TypeError("ctl() needs a command")
        texts = [str(w) for w in words]
        if any(not t or any(c.isspace() for c in t) for t in texts):
            raise ValueError(f"ctl{tuple(words)!r}: words must be non-empty and without spaces")
        line = " ".join(texts)
        try:
            reply = self._exchange(line)
        except OSError as e:
            raise SimulatorError(f"ctl {line}: the simulator does not answer ({e})") from None
        head, _, body = reply.partition("\n")
        if head != "ok":
            raise SimulatorError(f"ctl {line}: {body.strip() or reply.strip()}")
        return body

    def status(self) -> Document:
        """The status document as a dict."""
        doc: Document = json.loads(self.ctl("status"))
        return doc

    def station(self, number: int) -> Document:
        """The status document's entry for one station; KeyError if it has none."""
        self.looked_at.add(number)
        for doc in self.status()["stations"]:
            if doc.get("station") == number:
                return dict(doc)
        raise KeyError(f"the simulator has no station {number!r}")

    def describe(self, highlight: Collection[object] = ()) -> str:
        """Every station, one line each; the stations in highlight marked with '>'."""
        lines = []
        for doc in self.status()["stations"]:
            mark = ">" if doc.get("station") in highlight else " "
            lines.append(f"{mark} {describe_station(doc)}")
        return "\n".join(lines)

    def advance(self, seconds: float) -> None:
        """Moves the virtual clock on by ``seconds`` of simulated time (``ctl advance``).
        SimulatorError on the wall clock."""
        if seconds < 0:
            raise ValueError(f"advance({seconds!r}): time does not go back")
        self.ctl("advance", f"{round(seconds * 1e6)}us")

    def time(self) -> float:
        """Simulated time in seconds at the start of the current cycle (the
        status document's ``time_us``)."""
        return float(self.status()["time_us"]) / 1e6

    def wait_until(self, condition: Callable[[], T], timeout: float = 10.0, interval: float = 0.01,
                   what: Optional[str] = None) -> T:
        """kvbus.wait_until on this simulator's clock."""
        from ._wait import wait_until
        return wait_until(condition, timeout, interval, what, sim=self)

    def run(self, scenario: str, timeout: float = 600.0) -> str:
        """Runs a scenario: one control command per line, plus wait, expect, sleep,
        reset and clear-alarm, through ``kvbus-sim ctl run -``. Returns its output;
        raises ScenarioError with the failing line's report, its number and, for a
        check, what was expected and what was seen."""
        device_dir = self._require_started()
        try:
            done = subprocess.run(
                [self.program, "ctl", "--device-dir", device_dir,
                 "--board-type", str(self.board_type), "run", "-"],
                input=scenario, capture_output=True, text=True, timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            raise ScenarioError(f"scenario still running after {timeout} s") from None
        if done.returncode != 0:
            raise ScenarioError.from_report(done.stderr.strip() or done.stdout.strip() or
                                            f"scenario failed with exit status {done.returncode}")
        return done.stdout

    # -- inside --------------------------------------------------------------

    def _require_started(self) -> str:
        """The device directory; SimulatorError before start."""
        if self.device_dir is None:
            raise SimulatorError("simulator not started (use it in a with block or call start())")
        return self.device_dir

    def _launch(self) -> None:
        device_dir = self._require_started()
        command = [self.program, "--board-type", str(self.board_type),
                   "--device-dir", device_dir, "--state-dir",
                   os.path.join(device_dir, "state"), *self._options]
        if self._log is None:
            self._log = open(os.path.join(device_dir, "kvbus-sim.log"), "ab")
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._log,
                                       stderr=subprocess.STDOUT)
        except OSError as e:
            raise SimulatorError(f"cannot start {self.program}: {e}") from None
        self._process = process
        deadline = time.monotonic() + self.start_timeout
        while True:
            if process.poll() is not None:
                code = process.returncode
                self._process = None
                raise SimulatorError(f"{' '.join(command)} exited with status {code}:\n"
                                     f"{self.output().strip()}")
            try:
                self._exchange("status")
                return
            except OSError:
                pass
            if time.monotonic() > deadline:
                self._end(signal.SIGKILL)
                raise SimulatorError(f"kvbus-sim did not answer within {self.start_timeout} s:\n"
                                     f"{self.output().strip()}")
            time.sleep(0.01)

    def _end(self, sig: int) -> None:
        self._drop_control()
        process, self._process = self._process, None
        if process is None or process.poll() is not None:
            return
        process.send_signal(sig)
        try:
            process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def _exchange(self, line: str) -> str:
        """One line over the control connection; the raw reply. OSError when nobody answers."""
        device_dir = self._require_started()
        with self._control_lock:
            for _ in range(2):
                kept = self._control is not None and self._control[0] == os.getpid()
                if not kept or self._control is None:
                    self._control = (os.getpid(), self._connect_control(device_dir))
                s = self._control[1]
                try:
                    s.sendall(line.encode())
                except OSError:
                    self._drop_control_locked()
                    if kept:
                        continue  # the simulator closed a kept connection: once more, anew
                    raise
                try:
                    n = s.recv_into(self._reply)
                except OSError:
                    self._drop_control_locked()
                    raise
                if n == 0:
                    self._drop_control_locked()
                    raise ConnectionResetError("the simulator closed the control connection")
                return self._reply[:n].decode(errors="replace")
        raise ConnectionResetError("the simulator closed the control connection")

    def _connect_control(self, device_dir: str) -> socket.socket:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.settimeout(CTL_TIMEOUT)
        try:
            s.connect(os.path.join(device_dir, f"kvbus{self.board_type}dv.ctl"))
        except OSError:
            s.close()
            raise
        return s

    def _drop_control(self) -> None:
        with self._control_lock:
            self._drop_control_locked()

    def _drop_control_locked(self) -> None:
        if self._control is not None:
            if self._control[0] == os.getpid():
                self._control[1].close()
            self._control = None


def current_simulator() -> Optional[Simulator]:
    """The running Simulator that the library of this process is pointed at
    (``KVBUS_DEVICE_DIR``), or None."""
    here = os.environ.get("KVBUS_DEVICE_DIR")
    for simulator in list(_running):
        if simulator.device_dir == here and simulator.running:
            return simulator
    return None


@atexit.register
def _stop_leftovers() -> None:
    for simulator in list(_running):
        simulator.close()
