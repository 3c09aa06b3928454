"""Finding and loading libfacefit_vision.so: face detection, pictures, the camera rules and the
overlay of `facefit photo`, built with the photo tools (dlib, OpenCV, libexif).

The package loads it only when a picture function is first called, from the same directory as
libfacefit.so (or from FACEFIT_VISION_LIBRARY), so everything else works without it.
"""

from __future__ import annotations

import ctypes

from . import _library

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
        ("box_following", ctypes.c_double),
    ]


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


_loader = _library.LibraryBeside(VISION_NAME, VISION_ENV, _declare, INSTALL_HINT)


def load_vision() -> ctypes.CDLL:
    """The loaded library with its functions declared; loaded once per process. Raises
    LibraryNotFoundError naming the places tried when it is absent."""
    return _loader.load()
