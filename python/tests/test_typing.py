"""The package's type hints: it and the example test check clean under mypy
--strict, and a user's code gets the methods' argument and result types (from
kvbus/_methods.py, generated from the table of exports)."""
import os
import pathlib
import subprocess
import sys

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[1] / "kvbus"

USER_CODE = '''
import kvbus
from kvbus.codes import Monitor, Status

with kvbus.Library() as lib:
    reveal_type(lib.PrmGet(1, 0x80A))
    reveal_type(lib.BdOpen(0, 20, 0, [kvbus.SERVO] + [0] * 14))
    reveal_type(lib.IdGet(1, 0))
    reveal_type(lib.MonGet(1, Monitor.FEEDBACK_POSITION))
    reveal_type(lib.SvOn(1))
    reveal_type(kvbus.wait_until(lambda: lib.StdtGet(1, Status.POSITIONED.bit)))
    lib.AxNc(1, "100", 5000)
    lib.Nothing(1)
'''


@pytest.fixture(scope="module")
def mypy():
    pytest.importorskip("mypy", reason="mypy (Debian: python3-mypy) is not installed")

    def run(*args, cwd=None):
        return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--python-version", "3.9",
                               "--no-incremental", "--cache-dir", "/dev/null", *args],
                              capture_output=True, text=True, cwd=cwd,
                              env=dict(os.environ, MYPYPATH=str(PACKAGE.parent)))
    return run


def test_the_package_and_the_example_test_check_clean_under_strict(mypy):
    if not (PACKAGE / "py.typed").is_file():
        pytest.skip("the package's source is not here")
    done = mypy(str(PACKAGE), str(pathlib.Path(__file__).with_name("test_end_to_end.py")))
    assert done.returncode == 0, done.stdout


def test_a_user_s_code_gets_the_methods_types(mypy, tmp_path):
    if not (PACKAGE / "py.typed").is_file():
        pytest.skip("the package's source is not here")
    (tmp_path / "user.py").write_text(USER_CODE)
    out = mypy("user.py", cwd=tmp_path).stdout
    revealed = [line.split('Revealed type is "')[1].rstrip('"') for line in out.splitlines()
                if "Revealed type" in line]
    assert revealed == ["Tuple[builtins.int, builtins.int]", "builtins.list[builtins.int]",
                        "builtins.str", "builtins.int", "None", "builtins.int"]
    assert 'Argument 2 to "AxNc" of "ExportMethods" has incompatible type "str"' in out
    assert '"Library" has no attribute "Nothing"' in out
