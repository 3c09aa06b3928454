"""Finding and loading libfacefit_companion.so: the 68-point adapter, the fit report, the model
check, batch fits, posed meshes and the tracker.

The companion library is a thin C interface over facefit's tools library, built beside
libfacefit.so; the package loads it from the same directory as libfacefit.so (or from
FACEFIT_COMPANION_LIBRARY), so the rules it applies are the C++ code's, never a Python copy.
"""

from __future__ import annotations

import ctypes

from . import _library
from .errors import error_for_status

COMPANION_ENV = "FACEFIT_COMPANION_LIBRARY"
COMPANION_NAME = "libfacefit_companion.so"

FitcModelHandle = ctypes.c_void_p
FitcModelCopyHandle = ctypes.c_void_p
FitcTrackerHandle = ctypes.c_void_p


class FitcTrackStep(ctypes.Structure):
    """What a tracked frame did to its track (facefit_companion.h)."""

    _fields_ = [("fitted", ctypes.c_int), ("track_started", ctypes.c_int),
                ("pose_from_previous", ctypes.c_int), ("identity_samples", ctypes.c_int),
                ("identity_held", ctypes.c_int)]


_floats = ctypes.POINTER(ctypes.c_float)
_ints = ctypes.POINTER(ctypes.c_int)
_frames = ctypes.POINTER(_library.FitFrame)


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
    library.FITC_ModelInspect.argtypes = [ctypes.c_char_p, _ints, ctypes.c_char_p, ctypes.c_int]
    library.FITC_ModelInspect.restype = ctypes.c_int
    library.FITC_FitFrames.argtypes = [FitcModelHandle, _frames, ctypes.c_int, _ints, _floats,
                                       _floats]
    library.FITC_FitFrames.restype = ctypes.c_int
    library.FITC_ModelSize.argtypes = [FitcModelHandle, _ints, _ints]
    library.FITC_ModelSize.restype = ctypes.c_int
    library.FITC_ModelTriangles.argtypes = [FitcModelHandle, _ints]
    library.FITC_ModelTriangles.restype = ctypes.c_int
    library.FITC_PosedMesh.argtypes = [FitcModelHandle, ctypes.POINTER(_library.FitFrame),
                                       _floats, _floats]
    library.FITC_PosedMesh.restype = ctypes.c_int
    library.FITC_DefaultModelPath.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                              ctypes.POINTER(ctypes.c_size_t)]
    library.FITC_DefaultModelPath.restype = ctypes.c_int
    library.FITC_ExpressionName.argtypes = [FitcModelHandle, ctypes.c_int, ctypes.c_char_p,
                                            ctypes.c_int]
    library.FITC_ExpressionName.restype = ctypes.c_int
    library.FITC_ModelCopyCreate.argtypes = [ctypes.POINTER(FitcModelCopyHandle),
                                             ctypes.c_char_p]
    library.FITC_ModelCopyCreate.restype = ctypes.c_int
    library.FITC_ModelCopyAppend.argtypes = [FitcModelCopyHandle, ctypes.c_char_p,
                                             ctypes.c_size_t]
    library.FITC_ModelCopyAppend.restype = ctypes.c_int
    library.FITC_ModelCopyPath.argtypes = [FitcModelCopyHandle, ctypes.c_char_p,
                                           ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    library.FITC_ModelCopyPath.restype = ctypes.c_int
    library.FITC_ModelCopyClose.argtypes = [ctypes.POINTER(FitcModelCopyHandle)]
    library.FITC_ModelCopyClose.restype = ctypes.c_int
    library.FITC_TrackerCreate.argtypes = [ctypes.POINTER(FitcTrackerHandle), FitcModelHandle]
    library.FITC_TrackerCreate.restype = ctypes.c_int
    library.FITC_TrackerDestroy.argtypes = [ctypes.POINTER(FitcTrackerHandle)]
    library.FITC_TrackerDestroy.restype = ctypes.c_int
    library.FITC_TrackerFit.argtypes = [FitcTrackerHandle, ctypes.POINTER(_library.FitFrame),
                                        ctypes.POINTER(FitcTrackStep)]
    library.FITC_TrackerFit.restype = ctypes.c_int
    library.FITC_TrackerReset.argtypes = [FitcTrackerHandle]
    library.FITC_TrackerReset.restype = ctypes.c_int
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


_loader = _library.LibraryBeside(COMPANION_NAME, COMPANION_ENV, _declare)


def load_companion() -> ctypes.CDLL:
    """The loaded library with its functions declared; loaded once per process. Raises
    LibraryNotFoundError naming the places tried when it is absent."""
    return _loader.load()
