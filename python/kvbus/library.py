"""kvbus.Library: the board access library's functions as Python methods."""

import ctypes
import inspect
import operator
import os
import pathlib
import threading
from collections.abc import Mapping, Set
from types import TracebackType
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, Union

from ._exports import EXPORTS, OWN_EXPORTS, Export, Kind, StationRead
from ._methods import ExportMethods
from ._status import STATUS_TEXTS

Functions = Dict[str, Callable[..., int]]

SONAME = "libmvctrl00.so.6"
# The build tree has the versioned name once the library carries its soname.
BUILD_NAMES = ("libmvctrl00.so.6", "libmvctrl00.so")
BUILD_DIR = ("build", "default", "bin")
INT32 = (-2**31, 2**31 - 1)
INT8 = (-2**7, 2**7 - 1)

# Loading and declaring a library happens once per file, whichever thread
# comes first. The calls themselves need no lock here: the library makes each
# exchange atomic, and ctypes lets go of the GIL during a call, so a monitor
# thread runs beside a motion thread.
_load_lock = threading.Lock()
_handles: Dict[str, Functions] = {}


def status_text(status: int) -> str:
    """The short English meaning of a library or driver status ("unknown status" otherwise)."""
    return STATUS_TEXTS.get(status, "unknown status")


class StatusError(Exception):
    """A library function returned a non-zero status.

    Attributes: ``function`` (the export's name), ``status`` (the int it
    returned), ``text`` (the status's meaning) and ``arguments`` (the
    arguments of the call, by the header's names).
    """

    def __init__(self, function: str, status: int,
                 arguments: Optional[Mapping[str, object]] = None) -> None:
        self.function = function
        self.status = status
        self.text = status_text(status)
        self.arguments = dict(arguments or {})
        super().__init__(function, status, self.arguments)

    def __str__(self) -> str:
        args = ", ".join(f"{name}={value!r}" for name, value in self.arguments.items())
        return f"{self.function}({args}) returned {self.status}: {self.text}"


class LibraryNotFoundError(OSError):
    """The board library could not be found or loaded."""


def _tree_roots() -> List[pathlib.Path]:
    """Source trees to look in for a build: this package's own, then the working directory's."""
    roots = []
    for root in (pathlib.Path(__file__).resolve().parents[2], pathlib.Path.cwd()):
        if (root / "library" / "include" / "mvctrl00.h").is_file() and root not in roots:
            roots.append(root)
    return roots


def find_library() -> str:
    """Where the board library is: a path, or the installed soname for the dynamic loader.

    ``$KVBUS_LIBRARY`` if set; else the installed ``libmvctrl00.so.6`` if the
    dynamic loader finds it; else ``build/default/bin`` of the source tree this
    package sits in, or of the working directory. Raises LibraryNotFoundError
    with every place tried.
    """
    given = os.environ.get("KVBUS_LIBRARY")
    if given:
        return given
    tried = [f"{SONAME} (installed, through the dynamic loader)"]
    try:
        ctypes.CDLL(SONAME)
        return SONAME
    except OSError:
        pass
    for root in _tree_roots():
        for name in BUILD_NAMES:
            path = root.joinpath(*BUILD_DIR, name)
            if path.is_file():
                return str(path)
            tried.append(str(path))
    raise LibraryNotFoundError(
        "board library not found; tried " + ", ".join(tried) + ". Set KVBUS_LIBRARY to its path.")


def _missing(path: str, name: str) -> Callable[..., int]:
    def function(*args: Any) -> int:
        raise LibraryNotFoundError(f"{path} has no {name}: the library is older than this package")
    return function


def _declare(handle: ctypes.CDLL, path: str) -> Functions:
    """The prototypes of every export, set once per loaded library."""
    functions: Functions = {}
    own = {e.name for e in OWN_EXPORTS}
    for export in EXPORTS:
        function = getattr(handle, export.name, None)
        if function is None and export.name in own:
            functions[export.name] = _missing(path, export.name)
            continue
        if function is None:
            raise LibraryNotFoundError(f"{path} is not the board library: it has no {export.name}")
        function.argtypes = [kind.ctype for _, kind in export.params]
        function.restype = ctypes.c_int32
        functions[export.name] = function
    return functions


def _open(path: str) -> Functions:
    with _load_lock:
        if path not in _handles:
            try:
                handle = ctypes.CDLL(path)
            except OSError as e:
                raise LibraryNotFoundError(f"cannot load the board library {path}: {e}") from None
            _handles[path] = _declare(handle, path)
        return _handles[path]


def _integer(function: str, what: str, value: object, bounds: Tuple[int, int],
             allow_bool: bool = False) -> int:
    if isinstance(value, bool) and not allow_bool:
        raise TypeError(f"{function}(): {what} must be an int, not bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]  # TypeError is the check
    except TypeError:
        raise TypeError(f"{function}(): {what} must be an int, not {type(value).__name__}") from None
    if not bounds[0] <= number <= bounds[1]:
        raise ValueError(f"{function}(): {what} = {number} is outside {bounds[0]}..{bounds[1]}")
    return number


def _array(function: str, name: str, kind: Kind, value: object) -> List[int]:
    if isinstance(value, (str, Mapping, Set)) or not hasattr(value, "__iter__"):
        raise TypeError(f"{function}(): {name} must be a sequence of {kind.length} ints, "
                        f"not {type(value).__name__}")
    items = list(value)
    if len(items) != kind.length:
        raise ValueError(f"{function}(): {name} must have {kind.length} elements, not {len(items)}")
    bits = kind.element is ctypes.c_int8
    return [_integer(function, f"{name}[{i}]", item, INT8 if bits else INT32, allow_bool=bits)
            for i, item in enumerate(items)]


def _check(function: str, name: str, kind: Kind, value: object) -> Union[None, int, List[int]]:
    """The value as it will be passed; TypeError or ValueError if it cannot be passed as is."""
    if kind.optional and value is None:
        return None
    if kind.length:
        return _array(function, name, kind, value)
    return _integer(function, name, value, INT32)


def _read(kind: Kind, buffer: Any, values: Dict[str, Any]) -> Union[int, str, List[int], Dict[int, StationRead]]:
    if kind.shape == "str":
        return bytes(buffer[:16]).split(b"\0", 1)[0].decode("latin-1")
    if kind.shape == "list":
        return list(buffer)
    if kind.shape == "reads":  # the stations of the mask; the others are not written
        mask = values["stationMask"]
        return {s: StationRead(*(getattr(buffer[s - 1], f) for f in StationRead._fields))
                for s in range(1, 16) if mask >> (s - 1) & 1}
    return int(buffer.value)


def _docstring(export: Export) -> str:
    ins = [(n, k) for n, k in export.params if k.direction != "out"]
    outs = [(n, k) for n, k in export.params if k.direction != "in"]
    if not export.returns_status:
        returned = "int"
    elif not outs:
        returned = "None"
    elif len(outs) == 1:
        returned = outs[0][1].shape
    else:
        returned = "tuple"
    lines = [f"{export.name}({', '.join(n for n, _ in ins)}) -> {returned}", "", export.summary, ""]
    lines += ["Arguments:"] + [f"    {n}: {k.describe}" for n, k in ins] if ins else ["No arguments."]
    if outs:
        lines += ["Returns:"] + [f"    {n}: {k.returned or k.describe}" for n, k in outs]
    if export.returns_status:
        lines += ["", "Raises StatusError when the library returns a non-zero status, and",
                  "TypeError or ValueError, before calling it, for an argument that does not",
                  "fit its C type."]
    return "\n".join(lines)


def _method(export: Export) -> Callable[..., Any]:
    ins = [(n, k) for n, k in export.params if k.direction != "out"]
    kind_of = dict(ins)
    positional = inspect.Parameter.POSITIONAL_OR_KEYWORD
    signature = inspect.Signature([inspect.Parameter("self", positional)] +
                                  [inspect.Parameter(n, positional) for n, _ in ins])

    def method(self: "Library", *args: Any, **kwargs: Any) -> Any:
        __tracebackhide__ = True  # a failure points at the caller's line, not in here
        try:
            bound = signature.bind(self, *args, **kwargs)
        except TypeError as e:
            raise TypeError(f"{export.name}(): {e}") from None
        values = {n: _check(export.name, n, kind_of[n], v)
                  for n, v in bound.arguments.items() if n != "self"}
        return self._call(export, values)

    method.__name__ = export.name
    method.__qualname__ = f"Library.{export.name}"
    method.__signature__ = signature  # type: ignore[attr-defined]
    method.__doc__ = _docstring(export)
    return method


class Library(ExportMethods):
    """The board access library, one method per exported function.

    Methods have the C functions' names and their parameters' names and order;
    pointer parameters that the function writes are not passed but returned
    (one value as such, two as a tuple; ``BdOpen`` returns the station codes as
    the library left them). A non-zero status raises StatusError. Arguments
    are checked against their C types before any call.

    ``path``: the library to load; default: find_library(). Every Library of
    one process shares the library's one board.

    As a context manager, ``with kvbus.Library() as lib:`` closes on leaving,
    also through an exception, the board that this object opened and has not
    closed (BdClose with the boardNo of its last successful BdOpen); a board
    opened through another Library object is left alone.
    """

    def __init__(self, path: "Union[str, os.PathLike[str], None]" = None) -> None:
        self.path = str(path) if path is not None else find_library()
        self._functions = _open(self.path)
        self._opened: Optional[int] = None  # boardNo of this object's open board

    @classmethod
    def _bind(cls, functions: Functions, path: str = "<functions>") -> "Library":
        """A Library over functions given by name instead of a loaded library."""
        library = cls.__new__(cls)
        library.path = path
        library._functions = functions
        library._opened = None
        return library

    def __repr__(self) -> str:
        return f"<kvbus.Library {self.path!r}>"

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        if self._opened is None:
            return
        try:
            self.BdClose(self._opened)
        except StatusError:
            if error is None:
                raise  # else the block's own exception tells more

    def _call(self, export: Export, values: Dict[str, Any]) -> Any:
        __tracebackhide__ = True
        args: List[Any] = []
        outs: List[Tuple[Kind, Any]] = []
        for name, kind in export.params:
            if kind.direction == "out":
                buffer = (kind.element * kind.length)() if kind.length else kind.ctype._type_()
            elif kind.length and values[name] is None:
                args.append(None)
                continue
            elif kind.length:
                buffer = (kind.element * kind.length)(*values[name])
            else:
                args.append(values[name])
                continue
            args.append(buffer)
            if kind.direction != "in":
                outs.append((kind, buffer))
        result = self._functions[export.name](*args)
        if export.name == "BdClose":
            self._opened = None  # also when it failed: the board is no longer this object's to close
        if not export.returns_status:
            return result
        if result != 0:
            raise StatusError(export.name, result, values)
        if export.name == "BdOpen":
            self._opened = values["boardNo"]
        read = [_read(kind, buffer, values) for kind, buffer in outs]
        return None if not read else read[0] if len(read) == 1 else tuple(read)

    status_text = staticmethod(status_text)


for _export in EXPORTS:
    setattr(Library, _export.name, _method(_export))
del _export
