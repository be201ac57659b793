"""The Python methods against the C header: names, parameters, directions, docstrings."""
import inspect
import pathlib
import re
import sys

import kvbus
from kvbus import _methods
from kvbus._exports import EXPORTS, OWN_EXPORTS

PROTOTYPE = re.compile(r"MV_API\s+int32_t\s+MV_CALL\s+(\w+)\s*\(([^)]*)\)")


def header_exports(text):
    """[(name, [(parameter, C type)])] in the header's order."""
    exports = []
    for name, params in PROTOTYPE.findall(text):
        parsed = []
        for param in " ".join(params.split()).split(","):
            param = param.strip()
            if param in ("", "void"):
                continue
            c_type, _, pname = param.rpartition(" ")
            parsed.append((pname, c_type.replace(" *", "*")))
        exports.append((name, parsed))
    return exports


# The headers that declare exports, in the order of the export table: the 67,
# then our own.
HEADERS = ("mvctrl00.h", "mvctrl00_cycle.h", "mvctrl00_wait.h")


def all_exports(header):
    return [e for name in HEADERS for e in header_exports(header(name))]


def test_the_table_is_the_headers(header):
    assert len(header_exports(header("mvctrl00.h"))) == 67
    table = [(e.name, [(n, k.c_type) for n, k in e.params]) for e in EXPORTS]
    assert table == all_exports(header)
    assert [e.name for e in OWN_EXPORTS] == [n for n, _ in all_exports(header)[67:]]


def test_methods_take_the_inputs_and_return_what_the_function_writes(header):
    for name, params in all_exports(header):
        export = next(e for e in EXPORTS if e.name == name)
        kinds = dict(export.params)
        for pname, c_type in params:
            direction = kinds[pname].direction
            # A const or plain value is only read; a pointer to non-const is written.
            written = c_type.endswith("*") and not c_type.startswith("const")
            assert (direction != "in") == written, f"{name}.{pname}: {c_type} is {direction}"
        method = getattr(kvbus.Library, name)
        inputs = [p for p, c in params if kinds[p].direction != "out"]
        assert list(inspect.signature(method).parameters)[1:] == inputs, name
        assert method.__name__ == name


def test_the_typed_declarations_are_generated_from_the_table():
    tools = pathlib.Path(__file__).resolve().parents[1] / "tools"
    sys.path.insert(0, str(tools))
    try:
        import gen_methods
    finally:
        sys.path.remove(str(tools))
    assert pathlib.Path(_methods.__file__).read_text() == gen_methods.render(list(EXPORTS))


def test_docstrings_come_from_the_table():
    for export in EXPORTS:
        doc = getattr(kvbus.Library, export.name).__doc__
        inputs = ", ".join(n for n, k in export.params if k.direction != "out")
        assert doc.startswith(f"{export.name}({inputs}) -> "), export.name
        assert export.summary in doc


def test_every_public_name_has_a_docstring():
    import kvbus.pytest_plugin as plugin
    missing = []
    for module in (kvbus, plugin):
        if not (module.__doc__ or "").strip():
            missing.append(module.__name__)
    names = [n for n in kvbus.__all__ if callable(getattr(kvbus, n))]
    names += ["pytest_plugin." + n for n in ("kvbus_sim", "kvbus_board", "marker_options")]
    for name in names:
        obj = getattr(plugin, name.split(".")[1]) if name.startswith("pytest_plugin.") \
            else getattr(kvbus, name)
        if not (inspect.getdoc(obj) or "").strip():
            missing.append(name)
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if not attr.startswith("_") and (callable(member) or isinstance(member, property)):
                    if not (inspect.getdoc(getattr(obj, attr)) or "").strip():
                        missing.append(f"{name}.{attr}")
    assert missing == []
