"""kvbus.codes is the C header of codes: generated from it, and equal to what
a C compiler makes of it."""
import pathlib
import shutil
import subprocess
import sys
from enum import IntFlag

import pytest

import kvbus
from kvbus import codes

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import gen_codes  # noqa: E402

INCLUDE = pathlib.Path(__file__).resolve().parents[2] / "library" / "include"


def python_members(enums):
    """{C name: (Python member, the value C gives it)} for every code of the header."""
    out = {}
    for enum in enums:
        cls = getattr(codes, gen_codes.CLASSES[enum.c_name][0])
        for m in enum.members:
            value = 1 << m.value if issubclass(cls, IntFlag) else m.value
            out[m.name] = (cls[gen_codes.python_name(enum, m)], value)
    return out


def test_generated_module_is_up_to_date(header):
    enums, _ = gen_codes.parse(header("mvctrl00_codes.h"))
    assert pathlib.Path(codes.__file__).read_text() == gen_codes.render(enums)
    assert kvbus.codes is codes


def test_every_code_is_what_the_c_compiler_says(header, tmp_path):
    """A C program prints each constant and parameter row; the parse, and with
    it Python's members and the manual page, must agree with it."""
    enums, rows = gen_codes.parse(header("mvctrl00_codes.h"))
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    names = [m.name for e in enums for m in e.members]
    prints = "\n".join(f'  printf("{n} %ld\\n", (long){n});' for n in names)
    source = tmp_path / "codes.c"
    source.write_text(f"""#include <stdio.h>
#include "mvctrl00_codes.h"
int main(void) {{
  const MvParameterInfo* p;
{prints}
  for (p = kMvParameterTable; p->number != 0; ++p)
    printf("row %ld %ld %ld %ld %ld\\n", (long)p->number, (long)p->size, (long)p->initial,
           (long)p->low, (long)p->high);
  return 0;
}}
""")
    subprocess.run([compiler, "-std=c89", "-pedantic-errors", "-Wall", "-Werror", "-I", str(INCLUDE),
                    "-o", str(tmp_path / "codes"), str(source)], check=True)
    lines = [line.split() for line in subprocess.run(
        [str(tmp_path / "codes")], check=True, capture_output=True, text=True).stdout.splitlines()]
    from_c = {name: int(value) for name, value in (line for line in lines if line[0].startswith("MV_"))}
    assert from_c == {m.name: m.value for e in enums for m in e.members}
    members = python_members(enums)
    assert {name: int(member) for name, (member, _) in members.items()} == \
        {name: value for name, (_, value) in members.items()}
    table = [tuple(int(v) for v in line[1:]) for line in lines if line[0] == "row"]
    parameters = [m.name for e in enums if e.c_name == "MvParameter" for m in e.members]
    assert list(rows) == parameters, "a row per parameter, in their order"
    assert table == [(from_c[name],) + row for name, row in rows.items()]


@pytest.mark.parametrize("flag, bit", [
    (codes.Status.ALARM, 0), (codes.Status.READY, 2), (codes.Status.POSITIONED, 7),
    (codes.Status.MINUS_LIMIT, 13), (codes.IoMonitor.LATCH3, 8), (codes.IoMonitor.BRAKE, 9),
])
def test_a_flag_knows_its_bit_number(flag, bit):
    assert flag.bit == bit and flag == 1 << bit


def test_a_word_reads_as_flags_and_a_combination_has_no_bit_number():
    word = codes.Status(0x0998)  # servo on, main power, positioned, distributed, near
    assert codes.Status.POSITIONED in word and codes.Status.READY not in word
    with pytest.raises(ValueError, match="not a single bit"):
        (codes.Status.READY | codes.Status.POSITIONED).bit


def test_the_members_are_the_library_s_arguments():
    assert kvbus.codes.Monitor.FEEDBACK_POSITION == 3 and isinstance(codes.Monitor(8), codes.Monitor)
    assert codes.Alarm(0x95) is codes.Alarm.WARN_COMMAND
    assert codes.Parameter.ACCEL1 == 0x80A


def test_any_alarm_code_of_an_amplifier_is_an_alarm():
    """AlmGet reads codes the header does not name (kvbus-sim's ctl alarm takes
    1..255): each is a member, by its value; none beyond a byte."""
    raised = codes.Alarm(0x51)
    assert isinstance(raised, codes.Alarm) and raised == 0x51 and raised.name == "CODE_0x51"
    assert codes.Alarm(0x51) == raised and str(raised) == "81", "a number where one is wanted"
    assert codes.Alarm(0x94) is codes.Alarm.WARN_DATA
    for value in (256, -1, True):
        with pytest.raises(ValueError):
            codes.Alarm(value)


@pytest.mark.parametrize("word, text", [
    (0x011C, "Status.READY|SERVO_ON|MAIN_POWER|DISTRIBUTED"),
    (0x0004, "Status.READY"),
    (0x0000, "Status(0)"),
    (0xC004, "Status.READY|0xc000"),  # bits 14 and 15 have no name
])
def test_a_status_word_prints_its_bits_by_name(word, text):
    assert str(codes.Status(word)) == text
    assert f"{codes.Status(word)!s}" == text
    assert str(codes.IoMonitor.BRAKE | codes.IoMonitor.HOMING) == "IoMonitor.HOMING|BRAKE"

