"""Finding and loading libfacefit_vision.so: face detection, pictures, the camera rules and the
overlay of `facefit photo`, built with the photo tools (dlib, OpenCV, libexif).

The package loads it only when a picture function is first called, from the same directory as
libfacefit.so (or from FACEFIT_VISION_LIBRARY), so everything else works without it.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path

from . import _library
from .errors import LibraryNotFoundError

VISION_ENV = "FACEFIT_VISION_LIBRARY"
VISION_NAME = "libfacefit_vision.so"

# What to do when it is missing: it is only built with the photo tools.
INSTALL_HINT = (
    f"{VISION_NAME} holds facefit's picture functions (detect_faces, Fitter.fit_image, draw, "
    "Camera.from_image) and is built with the photo tools: configure facefit with "
    "-DFACEFIT_BUILD_PHOTO=ON, which needs Debian's libdlib-dev, libdlib-data, libopencv-dev and "
    "libexif-dev, then reinstall the package (pip builds it when those are installed)."
)

_uint8s = ctypes.POINTER(ctypes.c_uint8)
_floats = ctypes.POINTER(ctypes.c_float)
_doubles = ctypes.POINTER(ctypes.c_double)
_ints = ctypes.POINTER(ctypes.c_int)
Handle = ctypes.c_void_p


class FitvFace(ctypes.Structure):
    """One detected face as facefit_vision.h lays it out."""

    _fields_ = [
        ("box", ctypes.c_double * 4),
        ("score", ctypes.c_double),
        ("upsampling", ctypes.c_int),
        ("points", ctypes.c_float * 136),
    ]


def candidate_paths() -> list[Path]:
    """FACEFIT_VISION_LIBRARY when set (the only place then), else next to libfacefit.so."""
    explicit = os.environ.get(VISION_ENV)
    if explicit:
        return [Path(explicit)]
    try:
        return [_library.library_path().parent / VISION_NAME]
    except LibraryNotFoundError:
        return [Path(p).parent / VISION_NAME for p in _library.candidate_paths()]


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    signatures: dict[str, list[object]] = {
        "FITV_DetectorOpen": [ctypes.POINTER(Handle), ctypes.c_char_p],
        "FITV_DetectorClose": [ctypes.POINTER(Handle)],
        "FITV_DetectFaces": [Handle, _uint8s, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                             ctypes.POINTER(FitvFace), ctypes.c_int, _ints],
        "FITV_PictureOpen": [ctypes.POINTER(Handle), ctypes.c_char_p],
        "FITV_PictureInfo": [Handle, _ints, _ints, _floats],
        "FITV_PicturePixels": [Handle, _uint8s],
        "FITV_PictureClose": [ctypes.POINTER(Handle)],
        "FITV_ChooseCamera": [ctypes.c_int, ctypes.c_int, _doubles, ctypes.c_double, _floats,
                              ctypes.c_char_p, ctypes.c_int],
        "FITV_ModelOpen": [ctypes.POINTER(Handle), ctypes.c_char_p],
        "FITV_ModelClose": [ctypes.POINTER(Handle)],
        "FITV_DrawFits": [Handle, _uint8s, ctypes.c_int, ctypes.c_int,
                          ctypes.POINTER(_library.FitFrame), ctypes.POINTER(FitvFace),
                          ctypes.c_int],
    }
    for name, arguments in signatures.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = ctypes.c_int
    return library


_lock = threading.Lock()
_loaded: ctypes.CDLL | None = None


def load_vision() -> ctypes.CDLL:
    """The loaded libfacefit_vision.so with its functions declared; loaded once per process.

    Raises LibraryNotFoundError naming the places tried and what to install when it is absent.
    """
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
                    [str(p) for p in tried], f"{path} is not a usable {VISION_NAME}: {error}",
                    VISION_NAME, VISION_ENV) from error
            return _loaded
        raise LibraryNotFoundError([str(p) for p in tried], INSTALL_HINT, VISION_NAME, VISION_ENV)
