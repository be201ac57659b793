#!/usr/bin/env python3
"""Writes the seed corpora: a few inputs in each target's format that walk the
usual paths (open, bring stations up, move, read back, stores, I/O), so that
fuzzing starts from deep states instead of from refusals. Run it again after
changing an input format."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

# --- sim_request_fuzz ---------------------------------------------------------

SETUP, REQUEST = 0x222000, 0x222004


def entry(op, address, data=b"", length=None, aux=0):
    data = bytes(data)
    length = len(data) if length is None else length
    return struct.pack("<iii36siii", 1, op, length, data.ljust(36, b"\0"), address, aux, 0)


def frame(code, fields=None):
    f = bytearray(16)
    f[0], f[1] = 0x03, code
    for at, value in (fields or {}).items():
        f[at] = value
    return bytes(f)


def le32(v):
    return struct.pack("<i", v)


def exchange(entries, setup=False, advance=4, flags=0):
    body = struct.pack("<i", len(entries)) + b"".join(entries)
    return bytes([1 if setup else 0, flags, advance]) + struct.pack("<H", len(body)) + b"\0" + body


def step_clock(us, shift=0):
    return bytes([3]) + struct.pack("<H", us) + bytes([shift])


def motion(code, position, speed):
    f = bytearray(frame(code))
    f[5:9] = le32(position)
    f[9:13] = le32(speed)
    f[13] = 0x83
    return bytes(f)


def sim_open(stations):
    steps = exchange([entry(2, 0xC00, b"\x0c")], setup=True)
    table = bytes([0xFF] + [0x41 if s in stations else 0 for s in range(1, 16)])
    steps += exchange([entry(2, 1024, table), entry(2, 1056, table)], setup=True)
    steps += exchange([entry(2, 0xB00, b"\x09")], setup=True)
    connect = frame(0x0E, {5: 0x10, 6: 0x02, 7: 0x02})
    steps += exchange([entry(2, 64 * s, connect) for s in stations])
    steps += step_clock(4000)
    steps += exchange([entry(1, 1024 + 64 * s, length=17) for s in stations], flags=2)
    return steps


def sim_seeds():
    servo = [1, 2, 3, 4]
    move = bytes([0]) + sim_open(servo)
    move += exchange([entry(2, 64 * s, frame(0x31)) for s in servo])
    move += step_clock(2000)
    move += exchange([entry(2, 64, motion(0x35, 1000, 50000)), entry(2, 128, motion(0x36, 0, -2000))])
    move += step_clock(20000, 2)
    move += exchange([entry(1, 1024 + 64, length=17), entry(1, 1024 + 128, length=17)], flags=2)
    move += exchange([entry(2, 64, frame(0x25)), entry(2, 128, frame(0x3A, {9: 0x10}))])
    move += bytes([7, 2]) + bytes([8])  # latch on station 2, status document
    move += exchange([entry(2, 192, frame(0x02, {5: 0x0A, 6: 0x08, 7: 2, 8: 20}))])
    move += exchange([entry(2, 192, frame(0x1C, {5: 0x0A, 6: 0x08, 7: 2, 8: 20}))])
    move += step_clock(30000) + bytes([8])

    stores = bytes([2]) + sim_open(list(range(1, 16)))
    stores += exchange([entry(2, 64 * s, frame(0x31)) for s in (1, 2, 3)])
    stores += exchange([entry(12, 50, b"\0" * 16)])
    points = []
    for k in range(6):
        points += [entry(6, 64 * s, motion(0x34, 100 * k * s, 0), aux=1) for s in (1, 2, 3)]
    stores += exchange(points)
    mask = struct.pack("<8xI", 0x7)
    stores += exchange([entry(11, 64, mask), entry(7, 64, mask)])
    stores += step_clock(3000)
    stores += exchange([entry(8, 64, mask)])
    stores += step_clock(5000) + bytes([8])
    stores += exchange([entry(10, 64, mask), entry(9, 64, mask)])
    deposits = [entry(3, 64 * s, motion(0x35, 500 * s, 9000), aux=1 << (s - 1)) for s in (1, 2)]
    stores += exchange(deposits + [entry(4, 64, struct.pack("<8xI", 0x3)), entry(5, 64, mask)])
    stores += step_clock(9000) + bytes([11]) + struct.pack("<I", 123456789) + bytes([10])

    io = bytes([0]) + sim_open(servo)
    io += exchange([entry(18, 64 * 5, b"\0" * 16)])
    io += bytes([4, 5, 3]) + struct.pack("<H", 0xA5) + bytes([4, 0, 1]) + struct.pack("<H", 7)
    io += exchange([entry(15, 64 * 5, b"\0" * 16), entry(15, 0, b"\0" * 16), entry(2, 64 * 5 + 1, b"\x12\x34")])
    control = b"mute 1 on"
    io += bytes([10, len(control)]) + control
    io += bytes([6, 2, 1, 5, 3, 0x10, 0, 9, 2])
    io += exchange([entry(1, 1024 + 64, length=17)]) * 3
    io += bytes([8])

    refusals = bytes([3] + [1, 2, 0, 2, 1] * 3)
    refusals += bytes([2]) + struct.pack("<I", 0x222008) + exchange([entry(1, 0, length=4)])[1:]
    refusals += exchange([entry(1, 8190, length=4), entry(2, -1, b"x"), entry(1, 0, length=37),
                          entry(99, 0), entry(6, 64, b"\0" * 8), entry(15, 64 * 16, b"\0" * 16)])
    bad_count = struct.pack("<i", 22) + entry(1, 0, length=1)
    refusals += bytes([0, 0, 1]) + struct.pack("<H", len(bad_count)) + b"\xff" + bad_count
    return {"move": move, "stores": stores, "io_and_control": io, "refusals": refusals}


# --- library_calls_fuzz -------------------------------------------------------


def arg(v):
    if -2 <= v <= 29:
        return bytes([v + 2])
    if -32768 <= v <= 32767:
        return bytes([0xA0]) + struct.pack("<h", v)
    return bytes([0xE0]) + struct.pack("<i", v)


def call(index, *args, extra=b""):
    args = list(args) + [0] * (6 - len(args))
    return bytes([index]) + b"".join(arg(a) for a in args) + extra


VALID, NULL = b"\x01", b"\x00"


def codes(kinds=None):
    """The board's own stations, or per station 2 = servo axis, 5 = I/O, 0 = none."""
    if kinds is None:
        return VALID + b"\x01"
    return VALID + b"\x00" + bytes(kinds + [0] * (15 - len(kinds)))


def table(values):
    return VALID + b"".join(arg(v) for v in values + [0] * (15 - len(values)))


def advance(ms):
    return bytes([67, 0]) + struct.pack("<H", ms)


def lib_open():
    return call(0, 1) + call(1, 1, 20, 0, extra=codes())


def library_seeds():
    default = [2, 2, 2, 2, 5]
    basic = bytes([0]) + lib_open()
    basic += call(11, 1) + call(25, 1, 1000, 5000) + advance(300)
    basic += call(3, 1, 1, extra=VALID) + call(6, 1, 7, extra=VALID) + call(14, 1, extra=VALID)
    basic += call(36, 1, 0x80A, extra=VALID + VALID) + call(37, 1, 0x80A, 0, 20)
    basic += call(7, 1, 0, extra=VALID) + call(8, 2) + call(9, 2, 0x31) + call(10)
    basic += call(49, 5, 1, 0x1234, 0, 0) + call(41, 5, 1, 0, 0, extra=VALID)
    basic += call(43, 5, 2, extra=VALID) + call(51, 5, 3, extra=VALID + b"\x0f\xf0\x01")
    basic += call(12, -1) + call(2, 1)

    motion = bytes([1]) + lib_open()
    motion += call(11, -1) + call(56, 100)
    for k in range(3):
        motion += call(58, extra=table([1, 1, 0, 1]) + table([10 * k, -20 * k, 0, 5 * k]))
    motion += call(59, extra=VALID) + call(60, 0, 0xB) + advance(5) + call(62, 0, 0xB) + call(57, 0, 0)
    motion += call(63, 1, 500, 9000) + call(64, 2, -500, 9000, 1, 0) + call(65, 0, 3) + call(66, 0, 3)
    motion += call(34, 1, 3, 8) + call(35, 1, 0, 1) + call(24, 2, 800, 1, 1) + advance(50)
    motion += call(29, 3, 400, 1) + bytes([70, 3]) + call(27, 4, 2000, 3000, 2)
    motion += call(31, -1) + call(33, 1, 0, 0) + call(32, -1, 2, 0) + call(4, 1, extra=VALID)
    motion += call(5, 1, extra=VALID) + call(12, 2) + call(22, 2) + call(21, 3) + call(13, -1)
    motion += call(39, 1, 0x80B, 0, 7) + call(38, 1, 0x80B, extra=VALID + VALID)
    motion += call(15, 3) + call(16, 3) + call(17, 1) + call(18, 1) + call(19, 4) + call(20, 4)
    motion += call(2, 0)

    faults = bytes([0]) + call(1, 1, 20, 0, extra=codes()) + call(3, 1, 1, extra=VALID)
    faults += call(0, 3) + call(0, 2) + bytes([73, 0, 1]) + call(1, 0, 10, 0, extra=codes(default))
    faults += bytes([73, 0, 0]) + call(1, 0, 5, 15, extra=codes([2, 5, 2]))
    faults += bytes([68, 1, 1]) + call(11, 1) + bytes([69, 2, 0x40]) + call(13, 2)
    faults += bytes([72, 0, 3]) + call(23, 3, 100) + call(1, 0, 5, 0, extra=NULL)
    faults += call(47, 2, 1, extra=VALID) + call(44, 0, 1, 0, 0, extra=VALID)
    faults += call(55, 5, 9, extra=VALID + b"\x00\x00\x00") + bytes([71, 5, 2, 0x55])
    faults += call(46, 5, 1, 1, 1, extra=VALID) + call(40, 0, 1, 0, 0, extra=NULL)
    faults += call(54, 5, 1, -1, 1, 0) + call(50, 5, 4, 0x7FFFFFFF, 0, 1) + call(2, 7)
    return {"basic": basic, "motion_and_stores": motion, "faults": faults}


def write(target, seeds):
    out = HERE / "corpus" / target
    out.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    write("sim_request_fuzz", sim_seeds())
    write("library_calls_fuzz", library_seeds())
