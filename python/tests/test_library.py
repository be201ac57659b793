"""The binding over the real library and kvbus-sim: out-values of every shape,
statuses as StatusError, and where the library is looked for."""
import os
import subprocess
import sys
from contextlib import nullcontext

import pytest

import kvbus
from kvbus import library as library_module

INPUTS = {1: 0x34, 2: 0x92, 3: 0x00, 4: 0x80}  # I/O station 5, input bytes 1..4
_, _, PATCH, BUILD = (int(part) for part in kvbus.__version__.split("."))

OUT_VALUES = [
    # call, returned: one of every out-value shape
    (lambda lib: lib.D16in(5, 1, 0, 0), -28108),  # int16: 0x9234, signed
    (lambda lib: lib.D16in_0(5, 1, 0, 0), 0x3492),
    (lambda lib: lib.D8in(5, 2, 0, 0), 0x92),  # uint8 stays positive
    (lambda lib: lib.D32in(5, 1, 0, 0), 0x80009234 - 2**32),
    (lambda lib: lib.Din(5, 1), [1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0]),
    (lambda lib: lib.IdGet(1, 2), "KV2401-01001"),
    (lambda lib: lib.AlmGet(1), 0),
    (lambda lib: lib.IpNumGet(), 0),
    (lambda lib: (lib.PrmPut(1, 0x100, 0, 250), lib.PrmGet(1, 0x100)), (None, (0, 250))),
    (lambda lib: (lib.McodePut(2, 3, 8), lib.PosiPut(2, 3, -5000), lib.MonGet(2, 3)),
     (None, None, -5000)),
    (lambda lib: (lib.SvOn(1), lib.StdtGet(1, 3)), (None, 1)),  # bit 3: servo on
    (lambda lib: lib.StdtStGet(1) & 0x0C, 0x04),  # ready, servo off
    (lambda lib: lib.VerGet(), PATCH << 16 | BUILD),  # the package's version is the library's
]


@pytest.mark.parametrize("call, returned", OUT_VALUES)
def test_out_values_from_the_simulated_board(kvbus_board, kvbus_sim, call, returned):
    for byte, value in INPUTS.items():
        kvbus_sim.ctl("input", 5, byte, value)
    assert call(kvbus_board) == returned


@pytest.mark.kvbus(stations={1: "servo", 3: "servo", 9: "io"})
def test_bdopen_returns_the_codes_it_was_given_when_all_came_up(kvbus_sim):
    lib = kvbus.Library()
    lib.InitDll(1)
    codes = [0] * 15
    codes[0] = codes[2] = kvbus.SERVO
    codes[8] = kvbus.IO
    try:
        assert lib.BdOpen(1, 10, 3, codes) == codes
        assert [s["connected"] for s in kvbus_sim.status()["stations"]] == [True] * 3
    finally:
        lib.BdClose(1)


@pytest.mark.kvbus(stations={1: "servo"})
@pytest.mark.parametrize("leave", ["normally", "through an exception", "after its own BdClose"])
def test_leaving_a_library_closes_the_board_it_opened(kvbus_sim, leave):
    connected = lambda: kvbus_sim.station(1)["connected"]  # noqa: E731
    with pytest.raises(RuntimeError) if leave == "through an exception" else nullcontext():
        with kvbus.Library() as lib:
            lib.InitDll(1)
            lib.BdOpen(1, 20, 0, [kvbus.SERVO] + [0] * 14)
            assert connected()
            if leave == "after its own BdClose":
                lib.BdClose(1)
                lib.InitDll(1)
                kvbus.Library().BdOpen(1, 20, 0, [kvbus.SERVO] + [0] * 14)  # another's board
            if leave == "through an exception":
                raise RuntimeError("the test's own failure")
    assert connected() == (leave == "after its own BdClose")
    if connected():
        kvbus.Library().BdClose(1)


@pytest.mark.kvbus(stations={1: "servo"})
def test_leaving_raises_a_failed_close_unless_the_block_failed(kvbus_sim):
    with pytest.raises(kvbus.StatusError, match="BdClose"):
        with kvbus.Library() as lib:
            lib.InitDll(1)
            lib.BdOpen(0, 20, 0, [kvbus.SERVO] + [0] * 14)
            kvbus_sim.kill()
    kvbus_sim.restart()
    with pytest.raises(ZeroDivisionError):
        with kvbus.Library() as lib:
            lib.BdOpen(0, 20, 0, [kvbus.SERVO] + [0] * 14)
            kvbus_sim.kill()
            1 / 0


@pytest.mark.kvbus(stations={1: "servo", 2: "servo"})
def test_bdopen_returns_the_error_of_a_station_that_did_not_come_up(kvbus_sim):
    lib = kvbus.Library()
    lib.InitDll(1)
    kvbus_sim.ctl("mute", 2, "on")
    try:
        left = lib.BdOpen(0, 20, 0, [kvbus.SERVO] * 2 + [0] * 13)
        assert left[0] == kvbus.SERVO
        assert left[1] < 0 and kvbus.status_text(left[1]) != "unknown status"
    finally:
        lib.BdClose(0)


ERRORS = [
    (lambda lib: lib.MonGet(1, 3), "MonGet", -2),  # 3 is not among the monitor codes
    (lambda lib: lib.SvOn(5), "SvOn", -2),  # an I/O station
    (lambda lib: lib.D16in(1, 1, 0, 0), "D16in", -2),  # a servo axis has no inputs
    (lambda lib: lib.InitDll(3), "InitDll", -2),
    (lambda lib: lib.LkStart(0, 1), "LkStart", -32807),
    (lambda lib: lib.IpStrt(0, 1), "IpStrt", -32806),
    (lambda lib: lib.IpNumMax(0), "IpNumMax", -32804),
]


@pytest.mark.parametrize("call, function, status", ERRORS)
def test_statuses_raise_status_error(kvbus_board, call, function, status):
    with pytest.raises(kvbus.StatusError) as raised:
        call(kvbus_board)
    error = raised.value
    assert (error.function, error.status) == (function, status)
    assert error.text == kvbus.STATUS_TEXTS[status]
    assert str(error).endswith(f"returned {status}: {error.text}")


def test_commands_before_bdopen_raise_not_open(kvbus_sim):
    lib = kvbus.Library()
    with pytest.raises(kvbus.StatusError) as raised:
        lib.AlmGet(1)
    assert raised.value.status == -5


def test_library_from_kvbus_library_and_a_clear_error_for_a_wrong_path(monkeypatch, tmp_path):
    monkeypatch.setenv("KVBUS_LIBRARY", str(tmp_path / "missing.so"))
    assert kvbus.find_library() == str(tmp_path / "missing.so")
    with pytest.raises(kvbus.LibraryNotFoundError) as raised:
        kvbus.Library()
    assert "missing.so" in str(raised.value)


def test_library_from_the_build_tree_either_name(monkeypatch, tmp_path):
    monkeypatch.delenv("KVBUS_LIBRARY", raising=False)
    monkeypatch.setattr(library_module, "SONAME", "libkvbus-none.so.0")
    monkeypatch.setattr(library_module, "_tree_roots", lambda: [tmp_path])
    with pytest.raises(kvbus.LibraryNotFoundError) as raised:
        kvbus.find_library()
    for tried in ("libkvbus-none.so.0", "build/default/bin/libmvctrl00.so.6",
                  "build/default/bin/libmvctrl00.so", "KVBUS_LIBRARY"):
        assert tried in str(raised.value)
    bin_dir = tmp_path / "build" / "default" / "bin"
    bin_dir.mkdir(parents=True)
    (bin_dir / "libmvctrl00.so").write_bytes(b"")
    assert kvbus.find_library() == str(bin_dir / "libmvctrl00.so")
    (bin_dir / "libmvctrl00.so.6").write_bytes(b"")
    assert kvbus.find_library() == str(bin_dir / "libmvctrl00.so.6")


def test_the_installed_library_comes_before_the_build_tree(tmp_path):
    built = kvbus.Library().path
    installed = tmp_path / "lib"
    installed.mkdir()
    (installed / "libmvctrl00.so.6").symlink_to(os.path.abspath(built))
    env = dict(os.environ, LD_LIBRARY_PATH=str(installed))
    env.pop("KVBUS_LIBRARY", None)
    probe = "import kvbus; lib = kvbus.Library(); print(lib.path, lib.VerGet())"
    out = subprocess.run([sys.executable, "-c", probe], env=env, check=True, capture_output=True,
                         text=True).stdout
    assert out.split() == ["libmvctrl00.so.6", "210"]


def _read_own_station(library, station, expected, calls, results):
    """A forked child's loop: how many reads gave another station's value."""
    wrong = sum((library.D16in(station, 1, 0, 0) & 0xFF) != expected for _ in range(calls))
    results.put(wrong)


@pytest.mark.kvbus(stations={5: "io", 6: "io"})
def test_multiprocessing_fork_children_get_their_own_replies(kvbus_board, kvbus_sim):
    """A child forked after BdOpen and its parent read at once, each its own station."""
    import multiprocessing
    kvbus_sim.ctl("input", 5, 1, 17)
    kvbus_sim.ctl("input", 6, 1, 34)
    context = multiprocessing.get_context("fork")
    results = context.Queue()
    child = context.Process(target=_read_own_station, args=(kvbus_board, 6, 34, 1500, results))
    child.start()
    parent_wrong = sum((kvbus_board.D16in(5, 1, 0, 0) & 0xFF) != 17 for _ in range(1500))
    child_wrong = results.get(timeout=60)
    child.join(timeout=60)
    assert child.exitcode == 0
    assert (parent_wrong, child_wrong) == (0, 0)


def test_an_older_library_without_our_own_exports_still_serves_the_67():
    """A library from before the exports of our own (MvCycleRead, the waits):
    the 67 are declared and called as ever, and one of ours says what is missing
    when called, instead of the Library failing to load."""
    from kvbus._exports import EXPORTS, OWN_EXPORTS

    class Function:
        argtypes = None
        restype = None

        def __call__(self, *args):
            return 0

    class OldLibrary:
        pass
    old = OldLibrary()
    for export in EXPORTS[:len(EXPORTS) - len(OWN_EXPORTS)]:
        setattr(old, export.name, Function())
    lib = kvbus.Library._bind(library_module._declare(old, "libmvctrl00.so.6.2.0"))
    assert lib.SvOn(1) is None
    assert lib.IpNumGet() == 0
    for call in (lambda: lib.MvWaitMotionDone(1, 0), lambda: lib.MvCycleRead(1)):
        with pytest.raises(kvbus.LibraryNotFoundError, match="libmvctrl00.so.6.2.0 has no Mv"):
            call()
    del old.SvOn
    with pytest.raises(kvbus.LibraryNotFoundError, match="has no SvOn"):
        library_module._declare(old, "libother.so")
