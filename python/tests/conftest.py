import os
import pathlib

import pytest

import kvbus

pytest_plugins = ["pytester", "kvbus.pytest_plugin"]

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def header():
    """The text of a C header of the library, by file name."""
    def read(name):
        path = ROOT / "library" / "include" / name
        if not path.is_file():
            pytest.skip(f"{path} not here: these tests run in the source tree")
        return path.read_text()
    return read


@pytest.fixture
def inner_pytest(pytester, monkeypatch):
    """pytester whose subprocesses import this same kvbus."""
    package_parent = str(pathlib.Path(kvbus.__file__).resolve().parents[1])
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        p for p in (package_parent, os.environ.get("PYTHONPATH")) if p))
    return pytester
