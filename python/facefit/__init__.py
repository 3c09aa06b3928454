"""facefit: fit a 3D morphable face model to the 2D face landmarks of one camera frame.

    import facefit
    with facefit.Fitter() as fitter:      # the default model; Fitter("face_model.bin") for another
        for index, face in enumerate(fitter.fit_image("photo.jpg"), start=1):
            if face.accepted:
                facefit.write_obj(f"face{index}.obj", face.mesh())

The fitting runs in libfacefit.so, loaded through ctypes from the package directory (the wheel and
the Debian package put it there) or from the path in FACEFIT_LIBRARY. The 68-point adapter
(from_ibug68), the fit report (AcceptedFit.yaw/pitch/roll, landmarks, reprojection_rms_px), batch
fits (Fitter.fit_many), posed meshes, the model check, the default model's place and the Tracker
(one face followed from frame to frame, its identity held) come from libfacefit_companion.so,
loaded from beside libfacefit.so. Pictures (detect_faces,
Fitter.fit_image, Camera.from_image, draw) go through libfacefit_vision.so, built with the photo
tools and loaded on first use. `python3 -m facefit` fits frame files and inspects model files from
the shell. `__version__` is the library's version.
"""

from .errors import (BadArgumentError, CannotOpenError, FacefitError, InternalError,
                     InvalidModelError, LibraryNotFoundError, ModelContractError,
                     OutOfMemoryError, error_for_status)
from .fitter import (PINHOLE, SCALED_ORTHOGRAPHIC, AcceptedFit, BatchFit, Fit, FitResult, Fitter,
                     NotFitted, camera_kind, default_model_path, from_ibug68)
from .meshes import Mesh, write_obj, write_ply
from .tracker import TrackedFit, Tracker
from .model import (SURFACE_POINT, FaceModel, ModelVerdict, check_contract, contract_problems,
                    encode_model, inspect_model_file, mesh, read_model, surface_points,
                    write_model)
from .pictures import (Camera, DetectedFace, FaceDetector, Picture, default_detector,
                       detect_faces, read_picture)
from .drawing import draw
from ._library import library_path
from ._version import __version__

__all__ = [
    "BadArgumentError", "CannotOpenError", "FacefitError", "InternalError", "InvalidModelError",
    "LibraryNotFoundError", "ModelContractError", "OutOfMemoryError", "error_for_status",
    "PINHOLE", "SCALED_ORTHOGRAPHIC", "AcceptedFit", "BatchFit", "Fit", "FitResult", "Fitter",
    "NotFitted", "camera_kind", "from_ibug68", "TrackedFit", "Tracker",
    "Mesh", "write_obj", "write_ply",
    "SURFACE_POINT", "FaceModel", "ModelVerdict", "check_contract", "contract_problems",
    "encode_model", "inspect_model_file", "mesh", "read_model", "surface_points", "write_model",
    "Camera", "DetectedFace", "FaceDetector", "Picture", "default_detector", "detect_faces",
    "draw", "read_picture",
    "library_path", "default_model_path", "__version__",
]
