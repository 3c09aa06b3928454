"""Finding and loading libfacefit_companion.so: the 68-point adapter and the fit report.

The companion library is a thin C interface over facefit's tools library, built beside
libfacefit.so; the package loads it from the same directory as libfacefit.so (or from
FACEFIT_COMPANION_LIBRARY), so the rules it applies are the C++ code's, never a Python copy.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

from . import _library
from .errors import LibraryNotFoundError, error_for_status

COMPANION_ENV = "FACEFIT_COMPANION_LIBRARY"
COMPANION_NAME = "libfacefit_companion.so"

FitcModelHandle = ctypes.c_void_p
_floats = ctypes.POINTER(ctypes.c_float)


def candidate_paths() -> list[Path]:
    """FACEFIT_COMPANION_LIBRARY when set (the only place then), else next to libfacefit.so."""
    explicit = os.environ.get(COMPANION_ENV)
    if explicit:
        return [Path(explicit)]
    try:
        return [_library.library_path().parent / COMPANION_NAME]
    except LibraryNotFoundError:
        return [Path(p).parent / COMPANION_NAME for p in _library.candidate_paths()]


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    library.FITC_FramePointsFromIbug68.argtypes = [_floats, _floats]
    library.FITC_FramePointsFromIbug68.restype = ctypes.c_int
    library.FITC_ModelOpen.argtypes = [ctypes.POINTER(FitcModelHandle), ctypes.c_char_p]
    library.FITC_ModelOpen.restype = ctypes.c_int
    library.FITC_ModelClose.argtypes = [ctypes.POINTER(FitcModelHandle)]
    library.FITC_ModelClose.restype = ctypes.c_int
    library.FITC_FitReport.argtypes = [FitcModelHandle, ctypes.POINTER(_library.FitFrame),
                                       _floats, _floats, _floats]
    library.FITC_FitReport.restype = ctypes.c_int
    library.FITC_ExpressionName.argtypes = [FitcModelHandle, ctypes.c_int, ctypes.c_char_p,
                                            ctypes.c_int]
    library.FITC_ExpressionName.restype = ctypes.c_int
    return library


# Expression names are at most 63 ASCII characters.
_NAME_CAPACITY = 64


def expression_names(library: ctypes.CDLL, model: FitcModelHandle, count: int) -> tuple[str, ...]:
    """The model's names of its expression columns, in column order (expression_<j> when the
    file names none), as libfacefit_companion.so reads them from the model file."""
    names = []
    buffer = ctypes.create_string_buffer(_NAME_CAPACITY)
    for index in range(count):
        status = library.FITC_ExpressionName(model, index, buffer, _NAME_CAPACITY)
        if status != 0:
            raise error_for_status(status, f"cannot read the name of expression {index}")
        names.append(buffer.value.decode("ascii"))
    return tuple(names)


_lock = threading.Lock()
_loaded: ctypes.CDLL | None = None


def load_companion() -> ctypes.CDLL:
    """The loaded libfacefit_companion.so with its functions declared; loaded once per process."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded
        tried = candidate_paths()
        for path in tried:
            if not path.is_file():
                continue
            try:
                _loaded = _declare(ctypes.CDLL(str(path)))
            except (OSError, AttributeError) as error:
                raise LibraryNotFoundError(
                    [str(p) for p in tried], f"{path} is not a usable {COMPANION_NAME}: {error}",
                    COMPANION_NAME, COMPANION_ENV) from error
            return _loaded
        raise LibraryNotFoundError([str(p) for p in tried], "", COMPANION_NAME, COMPANION_ENV)
