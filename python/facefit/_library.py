"""Finding and loading libfacefit.so, and the ctypes view of its three functions and FitFrame.

The library lives inside the package directory: the wheel holds a copy, the Debian package a link
to the system's libfacefit.so.0. FACEFIT_LIBRARY names another one explicitly (the tests use it
to load the library of a build tree).
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import Callable, Union

from .errors import LibraryNotFoundError

LIBRARY_ENV = "FACEFIT_LIBRARY"
LIBRARY_NAME = "libfacefit.so"

_PACKAGE_DIR = Path(__file__).resolve().parent


class FitFrame(ctypes.Structure):
    """The 1656-byte frame record of facefit.h: 414 native floats, no padding."""

    _fields_ = [
        ("reserved0", ctypes.c_float),
        ("reserved1", ctypes.c_float),
        ("fx", ctypes.c_float),
        ("fy", ctypes.c_float),
        ("cx", ctypes.c_float),
        ("cy", ctypes.c_float),
        ("points", ctypes.c_float * 244),
        ("pose", ctypes.c_float * 16),
        ("identity_coeffs", ctypes.c_float * 100),
        ("expression_coeffs", ctypes.c_float * 48),
    ]


assert ctypes.sizeof(FitFrame) == 1656
assert FitFrame.points.offset == 24 and FitFrame.pose.offset == 1000
assert FitFrame.identity_coeffs.offset == 1064 and FitFrame.expression_coeffs.offset == 1464

FitHandle = ctypes.c_void_p

# What the package accepts as a file name: what open() and os.fsencode() accept.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def candidate_paths() -> list[Path]:
    """The places searched for libfacefit.so, in order.

    FACEFIT_LIBRARY, when set, is the only place: an explicit choice never falls back silently.
    Otherwise the package directory, where the installed package keeps it.
    """
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        return [Path(explicit)]
    return [_PACKAGE_DIR / LIBRARY_NAME]


def _describe(path: Path) -> str:
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit and path == Path(explicit):
        return f"{path} (from {LIBRARY_ENV})"
    return str(path)


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    library.FIT_EXP_Create.argtypes = [ctypes.POINTER(FitHandle), ctypes.c_char_p]
    library.FIT_EXP_Create.restype = ctypes.c_int
    library.FIT_EXP_Destroy.argtypes = [ctypes.POINTER(FitHandle)]
    library.FIT_EXP_Destroy.restype = ctypes.c_int
    library.FIT_SingleRGB.argtypes = [FitHandle, ctypes.POINTER(FitFrame)]
    library.FIT_SingleRGB.restype = ctypes.c_int
    return library


_lock = threading.Lock()
_loaded: ctypes.CDLL | None = None


def load_library() -> ctypes.CDLL:
    """The loaded libfacefit.so with its functions declared; loaded once per process."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        tried = candidate_paths()
        for path in tried:
            if not path.is_file():
                continue
            try:
                library = ctypes.CDLL(str(path))
            except OSError as error:
                raise LibraryNotFoundError(
                    [_describe(p) for p in tried], f"{path} exists but could not be loaded: {error}"
                ) from error
            try:
                _loaded = _declare(library)
            except AttributeError as error:
                raise LibraryNotFoundError(
                    [_describe(p) for p in tried],
                    f"{path} is not libfacefit.so (a FIT_ function is missing): {error}",
                ) from error
            return _loaded
        raise LibraryNotFoundError([_describe(p) for p in tried])


def library_path() -> Path:
    """The path libfacefit.so is (or would be) loaded from."""
    for path in candidate_paths():
        if path.is_file():
            return path
    raise LibraryNotFoundError([_describe(p) for p in candidate_paths()])


class LibraryBeside:
    """A facefit library that sits beside libfacefit.so (or where its environment variable
    says), loaded once per process with its functions declared by `declare`.

    `missing_hint` is added to the error when it is found nowhere (what to install).
    """

    def __init__(self, name: str, variable: str,
                 declare: Callable[[ctypes.CDLL], ctypes.CDLL], missing_hint: str = "") -> None:
        self.name = name
        self.variable = variable
        self.declare = declare
        self.missing_hint = missing_hint
        self._lock = threading.Lock()
        self._loaded: ctypes.CDLL | None = None

    def candidate_paths(self) -> list[Path]:
        """The variable's path when set (the only place then), else next to libfacefit.so."""
        explicit = os.environ.get(self.variable)
        if explicit:
            return [Path(explicit)]
        try:
            return [library_path().parent / self.name]
        except LibraryNotFoundError:
            return [path.parent / self.name for path in candidate_paths()]

    def load(self) -> ctypes.CDLL:
        with self._lock:
            if self._loaded is not None:
                return self._loaded
            tried = self.candidate_paths()
            for path in tried:
                if not path.is_file():
                    continue
                try:
                    self._loaded = self.declare(ctypes.CDLL(str(path)))
                except (OSError, AttributeError) as error:
                    raise LibraryNotFoundError(
                        [str(p) for p in tried], f"{path} is not a usable {self.name}: {error}",
                        self.name, self.variable) from error
                return self._loaded
            raise LibraryNotFoundError([str(p) for p in tried], self.missing_hint, self.name,
                                       self.variable)
