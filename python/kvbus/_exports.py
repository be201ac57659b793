"""The one table of the library's exports.

Each row gives an export's name, its parameters in the header's order with the
header's names and their kinds, and one line on what it does. The ctypes
prototypes, the Python methods, their argument checks and their docstrings
are all made from these rows; a test holds them against the C header.
"""

import ctypes
from typing import Any, NamedTuple, Optional, Tuple


class Kind(NamedTuple):
    """How one C parameter crosses the boundary."""

    c_type: str  # as the header spells it, for the comparison with it
    ctype: Any  # the ctypes argtype
    direction: str  # "in", "out" or "inout"
    length: Optional[int] = None  # element count of an array parameter
    element: Any = None  # ctypes type of an array's elements
    shape: str = "int"  # what Python sees: int, str or list
    describe: str = ""  # for the docstring
    returned: str = ""  # for the docstring, when it differs from describe
    optional: bool = False  # an array that may be None (a null pointer)


I32 = Kind("int32_t", ctypes.c_int32, "in", describe="int (int32)")
OUT_I32 = Kind("int32_t*", ctypes.POINTER(ctypes.c_int32), "out", describe="int (int32)")
OUT_I16 = Kind("int16_t*", ctypes.POINTER(ctypes.c_int16), "out",
               describe="int (int16, signed: 0x8000 reads as -32768)")
OUT_U8 = Kind("uint8_t*", ctypes.POINTER(ctypes.c_uint8), "out", describe="int (0..255)")
# 16 identification bytes and the terminating zero the library writes.
OUT_TEXT = Kind("uint8_t*", ctypes.POINTER(ctypes.c_uint8), "out", 17, ctypes.c_uint8, "str",
                "str (up to 16 characters)")
OUT_BITS = Kind("uint8_t*", ctypes.POINTER(ctypes.c_uint8), "out", 16, ctypes.c_uint8, "list",
                "list of 16 ints 0/1, element 0 = bit 15")
IN_BITS = Kind("const int8_t*", ctypes.POINTER(ctypes.c_int8), "in", 16, ctypes.c_int8, "list",
               "sequence of 16 ints 0 or 1 (bools accepted), element 0 = bit 15")
IN_STATIONS = Kind("const int32_t*", ctypes.POINTER(ctypes.c_int32), "in", 15, ctypes.c_int32,
                   "list", "sequence of 15 ints, element s-1 for station s")
IN_STATIONS_OR_NONE = Kind("const int32_t*", ctypes.POINTER(ctypes.c_int32), "in", 15, ctypes.c_int32,
                           "list", "sequence of 15 ints, element s-1 for station s, or None "
                           "(a null pointer) when its mask is 0", optional=True)


class StationRead(NamedTuple):
    """What MvCycleRead tells of one station (MvStationRead of mvctrl00_cycle.h)."""

    result: int  # the driver's status of the station's entry: 0, or a driver status
    echo: int  # servo axis: the command code the answer belongs to
    alarm: int  # servo axis: alarm or warning code
    status: int  # servo axis: status word, 0..0xFFFF
    monitor: int  # servo axis: monitor value 1 (McodePut)
    queued: int  # servo axis: points waiting in its own interpolation queue
    inputs: int  # I/O station: input bytes 1 to 4, as D32in(station, 1, 0, 0)


class _StationRead(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in StationRead._fields]


OUT_READS = Kind("MvStationRead*", ctypes.POINTER(_StationRead), "out", 15, _StationRead, "reads",
                 "dict {station: StationRead} of the stations of the mask")
INOUT_CODES = Kind("int32_t*", ctypes.POINTER(ctypes.c_int32), "inout", 15, ctypes.c_int32,
                   "list", "sequence of 15 station codes, element s-1 for station s (0 = none)",
                   "list of 15 ints: the codes as the library left them")


class Export(NamedTuple):
    """One exported function."""

    name: str
    params: Tuple[Tuple[str, Kind], ...]
    summary: str
    returns_status: bool = True  # False: the return value is the result itself


def _e(name: str, summary: str, *params: Tuple[str, Kind], returns_status: bool = True) -> Export:
    return Export(name, tuple(params), summary, returns_status)


def _st(name: str) -> Tuple[str, Kind]:
    return (name, I32)


_station = _st("station")
_servo_group = "station 1..15, or -1 for every servo axis"

EXPORTS: Tuple[Export, ...] = (
    # Life cycle
    _e("InitDll", "Selects the board family, 1 or 2.", _st("boardType")),
    _e("BdOpen",
       "Opens the board, sets up its registers and brings every configured station up. "
       "boardNo 0 or 1; commCycle 5, 10 or 20 (0.5, 1, 2 ms); interruptConst 0..15. "
       "Returns the station codes as the library left them: a station that failed to "
       "come up holds its (negative) error code.",
       _st("boardNo"), _st("commCycle"), _st("interruptConst"), ("stationCodes", INOUT_CODES)),
    _e("BdClose", "Disconnects the servo axes and closes the device. boardNo 0 or 1.",
       _st("boardNo")),
    # Status, monitoring and identification
    _e("MonGet", "Reads the monitor value of a servo axis for code, one of the two codes set "
       "by McodePut.", _station, _st("code"), ("value", OUT_I32)),
    _e("IodtGet", "Reads the I/O monitor word of a servo axis, zero-extended.",
       _station, ("value", OUT_I32)),
    _e("StdtStGet", "Reads the station's 16-bit status word.", _station, ("word", OUT_I16)),
    _e("StdtGet", "Returns 1 if status bit 0..15 is set, else 0.",
       _station, _st("bit"), ("value", OUT_I32)),
    _e("IdGet", "Reads the 16 identification bytes selected by idCode, as text.",
       _station, _st("idCode"), ("text", OUT_TEXT)),
    _e("RdyWait", "Waits until the station reports command ready.", _station),
    _e("RspWait", "Waits until the station answers the command code.", _station, _st("code")),
    _e("VerGet", "The library's version number, (third << 16) | fourth version field; "
       "0 on failure (no exception).", returns_status=False),
    # Servo state and alarms
    _e("SvOn", f"Servo on; {_servo_group}.", _station),
    _e("SvOff", f"Servo off; {_servo_group}.", _station),
    _e("AlmClr", f"Alarm clear; {_servo_group}.", _station),
    _e("AlmGet", "Reads the alarm code of one servo axis (0 = none).",
       _station, ("alarmCode", OUT_U8)),
    _e("EncdrOn", f"Encoder (sensor) on; {_servo_group}.", _station),
    _e("EncdrOff", f"Encoder (sensor) off; {_servo_group}.", _station),
    _e("MlockOn", f"Machine lock on, unconfirmed; {_servo_group}.", _station),
    _e("MlockOff", f"Machine lock off, unconfirmed; {_servo_group}.", _station),
    _e("AxEmg", f"Brake on, unconfirmed; {_servo_group}.", _station),
    _e("AxEmgOff", f"Brake off, unconfirmed; {_servo_group}.", _station),
    _e("Config", f"Device set-up; {_servo_group}.", _station),
    _e("AbsIni", f"Absolute-encoder initialisation in three confirmed steps; {_servo_group}.",
       _station),
    # Motion
    _e("AxFeed", "Constant-speed feed of one servo axis; returns once the frame is written.",
       _station, _st("speed")),
    _e("AxFeedOp", "AxFeed with accDecMode 0..2 and speedControlMode 0..1 for this call only.",
       _station, _st("speed"), _st("accDecMode"), _st("speedControlMode")),
    _e("AxNc", "Positions one servo axis at targetPosition; returns once the frame is written.",
       _station, _st("targetPosition"), _st("speed")),
    _e("AxNcOp", "AxNc with accDecMode 0..2 and speedControlMode 0..1 for this call only.",
       _station, _st("targetPosition"), _st("speed"), _st("accDecMode"),
       _st("speedControlMode")),
    _e("AxNcEx", "Positioning that retargets when latchSignal 0..3 fires on the way.",
       _station, _st("targetPosition"), _st("speed"), _st("latchSignal")),
    _e("AxNcExOp", "AxNcEx with accDecMode and speedControlMode for this call only.",
       _station, _st("targetPosition"), _st("speed"), _st("accDecMode"),
       _st("speedControlMode"), _st("latchSignal")),
    _e("AxHome", "Homing (return to the origin) with latchSignal 0..3.",
       _station, _st("speed"), _st("latchSignal")),
    _e("AxHomeOp", "AxHome with accDecMode and speedControlMode for this call only.",
       _station, _st("speed"), _st("accDecMode"), _st("speedControlMode"), _st("latchSignal")),
    _e("AxDown", f"Hold: decelerate to a stop; {_servo_group}.", _station),
    _e("AxDownOp", "AxDown with accDecMode and speedControlMode for this call only.",
       _station, _st("accDecMode"), _st("speedControlMode")),
    _e("PosiPut", f"Coordinate setting, coordSelect 0..15; {_servo_group}.",
       _station, _st("coordSelect"), _st("coordValue")),
    _e("McodePut", "Sets the two monitor codes (0..15) that later frames of the station carry. "
       "Sends nothing.", _station, _st("monitorCode1"), _st("monitorCode2")),
    _e("OcodePut", "Sets option 0 (accDecMode) or 1 (speedControlMode) to 0..2. Sends nothing.",
       _station, _st("optionIndex"), _st("value")),
    # Servo parameters
    _e("PrmGet", "Reads servo parameter number 0..2073 (working memory) as "
       "(valueHigh, valueLow).", _station, _st("number"), ("valueHigh", OUT_I32),
       ("valueLow", OUT_I32)),
    _e("PrmPut", "Writes servo parameter number 0..2073 (working memory).",
       _station, _st("number"), _st("valueHigh"), _st("valueLow")),
    _e("PprmGet", "Reads servo parameter number 0..2073 (non-volatile memory) as "
       "(valueHigh, valueLow).", _station, _st("number"), ("valueHigh", OUT_I32),
       ("valueLow", OUT_I32)),
    _e("PprmPut", "Writes servo parameter number 0..2073 (non-volatile memory).",
       _station, _st("number"), _st("valueHigh"), _st("valueLow")),
)

_dio = "I/O station 0..15 (0 = the board); position counts units from 1"
_in_common = (_station, _st("position"), _st("bitReverse"), _st("invert"))
_out_common = (_station, _st("position"), _st("value"), _st("bitReverse"), _st("invert"))

EXPORTS += (
    _e("D8in", f"Reads an 8-bit input unit; {_dio}.", *_in_common, ("value", OUT_U8)),
    _e("D16in", f"Reads a 16-bit input unit; {_dio}.", *_in_common, ("value", OUT_I16)),
    _e("D32in", f"Reads a 32-bit input unit; {_dio}.", *_in_common, ("value", OUT_I32)),
    _e("Din", f"Reads input word position as 16 bits, element 0 = bit 15; {_dio}.",
       _station, _st("position"), ("bits", OUT_BITS)),
    _e("D8in_0", f"Reads an 8-bit input unit, big-endian; {_dio}.", *_in_common,
       ("value", OUT_U8)),
    _e("D16in_0", f"Reads a 16-bit input unit, big-endian; {_dio}.", *_in_common,
       ("value", OUT_I16)),
    _e("D32in_0", f"Reads a 32-bit input unit, big-endian; {_dio}.", *_in_common,
       ("value", OUT_I32)),
    _e("Din_0", f"Din, big-endian; {_dio}.", _station, _st("position"), ("bits", OUT_BITS)),
    _e("D8out", f"Writes an 8-bit output unit; {_dio}.", *_out_common),
    _e("D16out", f"Writes a 16-bit output unit; {_dio}.", *_out_common),
    _e("D32out", f"Writes a 32-bit output unit; {_dio}.", *_out_common),
    _e("Dout", f"Writes output word position from 16 bits, element 0 = bit 15; {_dio}.",
       _station, _st("position"), ("bits", IN_BITS)),
    _e("D8out_0", f"Writes an 8-bit output unit mirrored from the end; {_dio}.", *_out_common),
    _e("D16out_0", f"Writes a 16-bit output unit mirrored from the end; {_dio}.",
       *_out_common),
    _e("D32out_0", f"Writes a 32-bit output unit mirrored from the end; {_dio}.",
       *_out_common),
    _e("Dout_0", f"Dout, mirrored from the end; {_dio}.", _station, _st("position"),
       ("bits", IN_BITS)),
    # Interpolation feed
    _e("IpNumMax", "Sets the maximum number of stored points per axis.", _st("maxPoints")),
    _e("IpdtClr", "Clears the stored points; axisMask bit s-1 for station s.",
       _st("driverArg"), _st("axisMask")),
    _e("IpdtSet", "Stores one point: positions[s-1] for each servo axis s with "
       "axisBits[s-1] != 0.", ("axisBits", IN_STATIONS), ("positions", IN_STATIONS)),
    _e("IpNumGet", "The number of stored points, as the driver reports it.",
       ("count", OUT_I32)),
    _e("IpStrt", "Starts the interpolation feed of the masked axes.",
       _st("driverArg"), _st("axisMask")),
    _e("IpStrtRp", "Starts a repeated interpolation feed of the masked axes.",
       _st("driverArg"), _st("axisMask")),
    _e("IpStop", "Stops the interpolation feed of the masked axes.",
       _st("driverArg"), _st("axisMask")),
    # Synchronized positioning
    _e("AxdtSt", "Deposits one positioning for a servo axis, released by LkStart.",
       _station, _st("targetPosition"), _st("speed")),
    _e("AxdtStOp", "AxdtSt with accDecMode and speedControlMode.",
       _station, _st("targetPosition"), _st("speed"), _st("accDecMode"),
       _st("speedControlMode")),
    _e("LkStart", "Releases the deposits of the masked axes together.",
       _st("driverArg"), _st("axisMask")),
    _e("AxdtClr", "Drops the deposits of the masked axes.", _st("driverArg"), _st("axisMask")),
)

# Our own exports, after the 67 in the library's export table: the cycle calls
# (mvctrl00_cycle.h) and the waits (mvctrl00_wait.h). A library older than
# them lacks them; the others work without them.
OWN_EXPORTS: Tuple[Export, ...] = (
    _e("MvCycleRead", "Reads every station of stationMask (bit s-1 for station s), each servo "
       "axis's own queue and the interpolation store's count in one exchange (two beyond ten "
       "servo axes); waits for no station.",
       _st("stationMask"), ("reads", OUT_READS), ("queued", OUT_I32)),
    _e("MvCycleWrite", "Stores the next point of every servo axis of feedMask, starts the feed "
       "of every servo axis of startMask and writes output bytes 1 to 4 of every I/O station of "
       "outputMask, in one exchange.",
       _st("feedMask"), ("positions", IN_STATIONS_OR_NONE), _st("startMask"), _st("outputMask"),
       ("outputs", IN_STATIONS_OR_NONE)),
    _e("MvWaitMotionDone", "Waits until the servo axis has taken its last motion command and "
       "reports positioning done; status bits read up to timeoutMs + 1 times, 1 ms apart. "
       "-14 on time-out, -15 on an alarm, -16 on a refused command.",
       _station, _st("timeoutMs")),
    _e("MvWaitFeedDone", "Waits until the interpolation feed of the axes of axisMask has ended: "
       "the store empty and every axis standing on its last point. -14 on time-out, -15 on an "
       "alarm, -16 on a refused point.", _st("axisMask"), _st("timeoutMs")),
)
EXPORTS += OWN_EXPORTS
