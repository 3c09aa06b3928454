"""facefit: fit a 3D morphable face model to the 122 landmarks of one camera frame.

    import facefit
    with facefit.Fitter("face_model.bin") as fitter:
        result = fitter.fit(points, fx=500.0, fy=500.0, cx=320.0, cy=240.0)
    if result.accepted:
        vertices = facefit.mesh(facefit.read_model("face_model.bin"), result.identity,
                                result.expression)

The fitting runs in libfacefit.so, loaded through ctypes from FACEFIT_LIBRARY, from next to this
package, or from the repository's build/release directory. The 68-point adapter (from_ibug68) and
the fit report (FitResult.yaw/pitch/roll, landmarks, reprojection_rms_px) come from
libfacefit_companion.so, loaded from beside libfacefit.so.
"""

from .errors import (BadArgumentError, CannotOpenError, FacefitError, InternalError,
                     InvalidModelError, LibraryNotFoundError, ModelContractError,
                     OutOfMemoryError, error_for_status)
from .fitter import PINHOLE, SCALED_ORTHOGRAPHIC, FitResult, Fitter, camera_kind, from_ibug68
from .model import (SURFACE_POINT, FaceModel, check_contract, contract_problems, encode_model,
                    mesh, read_model, surface_points, write_model)
from ._library import library_path

__all__ = [
    "BadArgumentError", "CannotOpenError", "FacefitError", "InternalError", "InvalidModelError",
    "LibraryNotFoundError", "ModelContractError", "OutOfMemoryError", "error_for_status",
    "PINHOLE", "SCALED_ORTHOGRAPHIC", "FitResult", "Fitter", "camera_kind", "from_ibug68",
    "SURFACE_POINT", "FaceModel", "check_contract", "contract_problems", "encode_model", "mesh",
    "read_model", "surface_points", "write_model", "library_path",
]
