"""Status texts: the package's table is the C header's, and StatusError carries it."""
import pathlib
import pickle
import shutil
import subprocess
import sys

import pytest

import kvbus
from kvbus import _status

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import gen_status  # noqa: E402

# Prints "status<TAB>text" for every status whose text is not the fallback.
C_PROGRAM = r"""
#include <stdio.h>
#include <string.h>
#include "mvctrl00_status.h"
int main(void) {
  const char* unknown = MvStatusText(12345);
  printf("unknown\t%s\n", unknown);
  for (long s = -40000; s <= 100; ++s)
    if (strcmp(MvStatusText((int32_t)s), unknown) != 0) printf("%ld\t%s\n", s, MvStatusText((int32_t)s));
  return 0;
}
"""


def test_generated_module_is_up_to_date(header):
    rows = gen_status.parse(header("mvctrl00_status.h"))
    assert pathlib.Path(_status.__file__).read_text() == gen_status.render(rows)
    assert list(kvbus.STATUS_TEXTS.items()) == rows


def test_python_texts_are_what_the_c_function_says(header, tmp_path):
    header("mvctrl00_status.h")  # skips outside the source tree
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    source = tmp_path / "texts.c"
    source.write_text(C_PROGRAM)
    include = pathlib.Path(__file__).resolve().parents[2] / "library" / "include"
    subprocess.run([compiler, "-I", str(include), "-o", str(tmp_path / "texts"), str(source)],
                   check=True)
    out = subprocess.run([str(tmp_path / "texts")], check=True, capture_output=True,
                         text=True).stdout
    lines = [line.split("\t", 1) for line in out.splitlines()]
    assert lines[0] == ["unknown", kvbus.status_text(12345)]
    from_c = {int(status): text for status, text in lines[1:]}
    assert from_c == kvbus.STATUS_TEXTS


@pytest.mark.parametrize("status, text", [
    (-10, "servo did not turn on"),
    (-32807, "driver: nothing deposited for the masked axes"),
    (7, "unknown status"),
    (-32808, "unknown status"),
])
def test_status_error_carries_function_status_and_text(status, text):
    error = kvbus.StatusError("AxNc", status, {"station": 2, "targetPosition": 10, "speed": 5})
    assert (error.function, error.status, error.text) == ("AxNc", status, text)
    assert kvbus.status_text(status) == text
    assert str(error) == f"AxNc(station=2, targetPosition=10, speed=5) returned {status}: {text}"
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.function, copy.status, copy.text, copy.arguments) == \
        (error.function, error.status, error.text, error.arguments)
