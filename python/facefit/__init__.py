"""facefit: fit a 3D morphable face model to the 122 landmarks of one camera frame.

    import facefit
    with facefit.Fitter() as fitter:      # the default model; Fitter("face_model.bin") for another
        result = fitter.fit(points, fx=500.0, fy=500.0, cx=320.0, cy=240.0)
    if result.accepted:
        vertices = facefit.mesh(facefit.read_model(fitter.model_path), result.identity,
                                result.expression)

The fitting runs in libfacefit.so, loaded through ctypes from the package directory (the wheel and
the Debian package put it there) or from the path in FACEFIT_LIBRARY. The 68-point adapter
(from_ibug68) and the fit report (FitResult.yaw/pitch/roll, landmarks, reprojection_rms_px) come
from libfacefit_companion.so, loaded from beside libfacefit.so. `python3 -m facefit` fits frame
files and inspects model files from the shell. `__version__` is the library's version.
"""

from .errors import (BadArgumentError, CannotOpenError, FacefitError, InternalError,
                     InvalidModelError, LibraryNotFoundError, ModelContractError,
                     OutOfMemoryError, error_for_status)
from .fitter import (PINHOLE, SCALED_ORTHOGRAPHIC, FitResult, Fitter, camera_kind,
                     default_model_path, from_ibug68)
from .model import (SURFACE_POINT, FaceModel, check_contract, contract_problems, encode_model,
                    mesh, read_model, surface_points, write_model)
from ._library import library_path
from ._version import __version__

__all__ = [
    "BadArgumentError", "CannotOpenError", "FacefitError", "InternalError", "InvalidModelError",
    "LibraryNotFoundError", "ModelContractError", "OutOfMemoryError", "error_for_status",
    "PINHOLE", "SCALED_ORTHOGRAPHIC", "FitResult", "Fitter", "camera_kind", "from_ibug68",
    "SURFACE_POINT", "FaceModel", "check_contract", "contract_problems", "encode_model", "mesh",
    "read_model", "surface_points", "write_model", "library_path", "default_model_path",
    "__version__",
]
