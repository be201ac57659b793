"""Argument checks before any call, and the conversion of every kind of out-value,
over stand-in functions that record their calls and write chosen out-values."""
import ctypes

import pytest

import kvbus
from kvbus._exports import EXPORTS


class StandIn:
    """Stand-ins for the exports: record each call's arguments as plain values,
    write self.writes[name](*args) into the out-parameters, return
    self.results[name], or self.status for a function not named there."""

    def __init__(self):
        self.calls = []
        self.writes = {}
        self.results = {}
        self.status = 0

    def functions(self):
        return {e.name: self._function(e.name) for e in EXPORTS}

    def _function(self, name):
        def function(*args):
            self.calls.append((name, [plain(a) for a in args]))
            if name in self.writes:
                self.writes[name](*args)
            return self.results.get(name, self.status)
        return function


def plain(value):
    if isinstance(value, ctypes.Array):
        return list(value)
    return value.value if isinstance(value, ctypes._SimpleCData) else value


@pytest.fixture
def stand_in():
    fake = StandIn()
    return fake, kvbus.Library._bind(fake.functions())


class Index:
    """An integer-like value that is not an int (numpy scalars are such)."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


CODES = [0x41] * 15
BITS = [0] * 16

BAD_CALLS = [
    # name, args, kwargs, error, words of its message
    ("SvOn", (1.0,), {}, TypeError, "station must be an int, not float"),
    ("SvOn", ("1",), {}, TypeError, "station must be an int, not str"),
    ("SvOn", (True,), {}, TypeError, "station must be an int, not bool"),
    ("SvOn", (None,), {}, TypeError, "not NoneType"),
    ("SvOn", (2**31,), {}, ValueError, "station = 2147483648 is outside"),
    ("AxNc", (1, -2**31 - 1, 5), {}, ValueError, "targetPosition = -2147483649 is outside"),
    ("AxNc", (1, 100), {}, TypeError, "AxNc(): missing a required argument: 'speed'"),
    ("AxNc", (1, 100, 5, 6), {}, TypeError, "AxNc(): too many positional arguments"),
    ("AxNc", (1, 100, 5), {"sped": 5}, TypeError, "unexpected keyword argument 'sped'"),
    ("MonGet", (1, 3, 0), {}, TypeError, "too many positional arguments"),
    ("BdOpen", (0, 20, 0, [0] * 16), {}, ValueError, "stationCodes must have 15 elements, not 16"),
    ("BdOpen", (0, 20, 0, [0] * 14), {}, ValueError, "must have 15 elements, not 14"),
    ("BdOpen", (0, 20, 0, 0x41), {}, TypeError, "stationCodes must be a sequence of 15 ints"),
    ("BdOpen", (0, 20, 0, "A" * 15), {}, TypeError, "not str"),
    ("BdOpen", (0, 20, 0, [0.5] + [0] * 14), {}, TypeError, "stationCodes[0] must be an int"),
    ("BdOpen", (0, 20, 0, [0] * 14 + [2**31]), {}, ValueError, "stationCodes[14] = 2147483648"),
    ("Dout", (5, 1, BITS[:15]), {}, ValueError, "bits must have 16 elements, not 15"),
    ("Dout", (5, 1, [128] + BITS[1:]), {}, ValueError, "bits[0] = 128 is outside -128..127"),
    ("IpdtSet", ([1] * 15, [0] * 16), {}, ValueError, "positions must have 15 elements"),
    ("IpdtSet", ({1: 1}, [0] * 15), {}, TypeError, "axisBits must be a sequence"),
    ("MvCycleWrite", (1, [0] * 14, 0, 0, None), {}, ValueError, "positions must have 15 elements"),
    ("MvCycleWrite", (1, None, 0, 0, 0), {}, TypeError, "outputs must be a sequence"),
    ("MvWaitFeedDone", (3, 0.5), {}, TypeError, "timeoutMs must be an int, not float"),
]


@pytest.mark.parametrize("name, args, kwargs, error, message", BAD_CALLS)
def test_bad_arguments_are_refused_before_any_call(stand_in, name, args, kwargs, error, message):
    fake, library = stand_in
    with pytest.raises(error) as raised:
        getattr(library, name)(*args, **kwargs)
    assert message in str(raised.value)
    assert fake.calls == []


GOOD_CALLS = [
    # call, what the function receives
    (lambda lib: lib.AxNc(station=1, targetPosition=-2**31, speed=2**31 - 1),
     ("AxNc", [1, -2**31, 2**31 - 1])),
    (lambda lib: lib.AxNc(Index(3), 7, speed=9), ("AxNc", [3, 7, 9])),
    (lambda lib: lib.Dout(5, 2, (True, False) * 8), ("Dout", [5, 2, [1, 0] * 8])),
    (lambda lib: lib.Dout_0(5, 1, bytes(16)), ("Dout_0", [5, 1, [0] * 16])),
    (lambda lib: lib.IpdtSet(range(15), [-1] * 15), ("IpdtSet", [list(range(15)), [-1] * 15])),
    (lambda lib: lib.VerGet(), ("VerGet", [])),
    # A null pointer where the mask says there is nothing to pass.
    (lambda lib: lib.MvCycleWrite(0, None, 0, 0x10, range(15)),
     ("MvCycleWrite", [0, None, 0, 0x10, list(range(15))])),
    (lambda lib: lib.MvWaitMotionDone(2, 500), ("MvWaitMotionDone", [2, 500])),
]


@pytest.mark.parametrize("call, received", GOOD_CALLS)
def test_good_arguments_reach_the_function_as_given(stand_in, call, received):
    fake, library = stand_in
    call(library)
    assert fake.calls == [received]


def write(index, *values):
    """Writes values into out-parameter args[index], element by element."""
    def writer(*args):
        target = args[index]
        if isinstance(target, ctypes.Array):
            for i, v in enumerate(values):
                target[i] = v
        else:
            target.value = values[0]
    return writer


OUT_VALUES = [
    # name, args, writes, returned
    ("MonGet", (1, 3), [write(2, -123456)], -123456),
    ("StdtStGet", (1,), [write(1, -0x8000)], -0x8000),
    ("D16in", (5, 1, 0, 0), [write(4, -2)], -2),
    ("AlmGet", (1,), [write(1, 0xA5)], 0xA5),
    ("D8in", (5, 1, 0, 0), [write(4, 0xFF)], 0xFF),
    ("IdGet", (1, 2), [write(2, *b"ABCDEFGHIJKLMNOP\0")], "ABCDEFGHIJKLMNOP"),
    ("IdGet", (1, 2), [write(2, *b"KV24\0XYZ")], "KV24"),
    ("Din", (5, 1), [write(2, *([1, 0, 0, 1] * 4))], [1, 0, 0, 1] * 4),
    ("PrmGet", (1, 0x100), [write(2, 7), write(3, -8)], (7, -8)),
    ("PprmGet", (1, 0x100), [write(2, 0), write(3, 2**31 - 1)], (0, 2**31 - 1)),
    ("IpNumGet", (), [write(0, 99)], 99),
    ("BdOpen", (0, 20, 0, CODES), [write(3, 0x41, -8)], [0x41, -8] + CODES[2:]),
    ("SvOn", (1,), [], None),
]


@pytest.mark.parametrize("name, args, writes, returned", OUT_VALUES)
def test_out_values_are_returned(stand_in, name, args, writes, returned):
    fake, library = stand_in
    fake.writes[name] = lambda *a: [w(*a) for w in writes]
    assert getattr(library, name)(*args) == returned


def test_mvcycleread_returns_the_masked_stations_and_the_count(stand_in):
    fake, library = stand_in

    def writes(mask, reads, queued):
        reads[0].status, reads[0].echo, reads[0].monitor, reads[0].queued = 0x019C, 0x34, -5, 3
        reads[4].inputs, reads[4].result = 0x0000ABCD, -32803
        reads[7].status = 0x7777  # outside the mask: not the caller's
        queued.value = 12
    fake.writes["MvCycleRead"] = writes
    reads, queued = library.MvCycleRead(0x11)
    assert queued == 12
    assert reads == {1: kvbus.StationRead(0, 0x34, 0, 0x019C, -5, 3, 0),
                     5: kvbus.StationRead(-32803, 0, 0, 0, 0, 0, 0xABCD)}


def test_a_status_raises_and_returns_nothing(stand_in):
    fake, library = stand_in
    fake.status = -7
    fake.writes["PrmGet"] = write(2, 5)
    with pytest.raises(kvbus.StatusError) as raised:
        library.PrmGet(3, 0x102)
    error = raised.value
    assert (error.function, error.status, error.arguments) == ("PrmGet", -7, {"station": 3, "number": 0x102})
    assert error.text == "station did not report command ready"
    fake.status = 0x20A
    assert library.VerGet() == 0x20A, "VerGet's value is its result, not a status"
