"""Fitter: one libfacefit.so handle, fitting one frame of 122 landmarks per call."""

from __future__ import annotations

import ctypes
import dataclasses
import numbers
import os
import threading
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from . import _companion, _library
from ._library import PathLike
from .errors import OK, error_for_status

POINT_COUNT = 122
IDENTITY_COUNT = 100
EXPRESSION_COUNT = 48
LANDMARK_COUNT = 117
IBUG_POINT_COUNT = 68

PINHOLE = "pinhole"
SCALED_ORTHOGRAPHIC = "scaled-orthographic"


def camera_kind(fx: float, fy: float, cx: float, cy: float) -> str:
    """The camera the library uses for these intrinsics, compared as the float32 it receives.

    cx == 0, cy == 0 and fx == fy (exactly; a NaN makes it pinhole) select the scaled-orthographic
    camera, anything else the pinhole camera.
    """
    fx32, fy32, cx32, cy32 = (np.float32(value) for value in (fx, fy, cx, cy))
    if cx32 == 0 and cy32 == 0 and fx32 == fy32:
        return SCALED_ORTHOGRAPHIC
    return PINHOLE


@dataclass(frozen=True)
class FitResult:
    """The outputs of one fit.

    pose: 4x4 float32 [R t; 0 0 0 1] mapping model space to camera space, indexed pose[row, col].
    rotation, translation: its 3x3 and 3-vector parts (views into pose).
    identity (100,), expression (48,): the fitted model coefficients, float32.
    accepted: False when the library reported the frame as not fitted (identity pose and all-zero
    coefficients: face too small or too large, non-finite input, a fit that did not stay finite).
    camera: "pinhole" or "scaled-orthographic", the projection the intrinsics selected.
    yaw, pitch, roll: the head pose in degrees relative to a frontal face (yaw > 0 turns the face
    toward the subject's left, pitch > 0 tilts it down, roll > 0 tilts the top of the head toward
    the subject's right), as `facefit fit` prints them.
    landmarks: (117, 2) float32, the fitted model's landmarks projected into the image, in the
    fitter's landmark order (outline first); the outline re-chosen on the fitted mesh as the fit
    does.
    reprojection_rms_px: sqrt(mean over the 117 landmarks of |fitted - observed|^2), pixels.
    The five above are None for a frame that was not fitted. They come from
    libfacefit_companion.so, computed by the same C++ code as the command's figures.
    expression_names: the model's name of each expression coefficient ("jawOpen", ...; or
    "expression_<j>" for a column the model file does not name), read by the companion library.
    expressions: the same coefficients by name, as `facefit fit` prints them.
    """

    pose: np.ndarray
    identity: np.ndarray
    expression: np.ndarray
    accepted: bool
    camera: str
    yaw: float | None = None
    pitch: float | None = None
    roll: float | None = None
    landmarks: np.ndarray | None = None
    reprojection_rms_px: float | None = None
    expression_names: tuple[str, ...] = ()

    @property
    def expressions(self) -> dict[str, float]:
        return {name: float(value) for name, value in zip(self.expression_names, self.expression)}

    @property
    def rotation(self) -> np.ndarray:
        return self.pose[:3, :3]

    @property
    def translation(self) -> np.ndarray:
        return self.pose[:3, 3]


def _points_array(points: ArrayLike) -> np.ndarray:
    if isinstance(points, np.ma.MaskedArray):
        raise ValueError("points is a masked array: the library has no place for the mask "
                         "(fill the points it hides, e.g. with .filled(), first)")
    try:
        array = np.asarray(points)
    except Exception as error:  # ragged nested lists and the like
        raise ValueError(f"points must be a ({POINT_COUNT}, 2) array: {error}") from error
    if array.shape != (POINT_COUNT, 2):
        raise ValueError(f"points must have shape ({POINT_COUNT}, 2), got {array.shape}")
    if array.dtype.kind not in "iuf":
        raise ValueError(f"points must be real numbers, got dtype {array.dtype}")
    return array.astype(np.float32)


def _intrinsic(name: str, value: object) -> float:
    if isinstance(value, (bool, np.bool_, np.ma.MaskedArray)):
        raise ValueError(f"{name} must be a real number, got {value!r}")
    real = isinstance(value, numbers.Real) or (
        isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in "iuf")
    if not real:
        raise ValueError(f"{name} must be a real number, got {value!r}")
    try:
        return float(value)
    except OverflowError as error:  # an int beyond any float, such as 10**400
        raise ValueError(f"{name} is too large for a float: {error}") from error


def from_ibug68(points: ArrayLike) -> np.ndarray:
    """The 122 frame points, (122, 2) float32, built from 68 detected points in ibug order.

    points: (68, 2) array-like, ibug point k + 1 in row k, pixels. The constructions are the C++
    table the model importer applies on the mesh (through libfacefit_companion.so). Rows the fit
    does not read (113, 114, 119..121) are 0.
    """
    try:
        array = np.asarray(points)
    except Exception as error:
        raise ValueError(f"points must be a ({IBUG_POINT_COUNT}, 2) array: {error}") from error
    if array.shape != (IBUG_POINT_COUNT, 2):
        raise ValueError(f"points must have shape ({IBUG_POINT_COUNT}, 2), got {array.shape}")
    if array.dtype.kind not in "biuf":
        raise ValueError(f"points must be real numbers, got dtype {array.dtype}")
    source = np.ascontiguousarray(array, dtype=np.float32)
    frame_points = np.zeros((POINT_COUNT, 2), dtype=np.float32)
    status = _companion.load_companion().FITC_FramePointsFromIbug68(
        source.ctypes.data_as(_companion._floats), frame_points.ctypes.data_as(_companion._floats))
    if status != OK:
        raise error_for_status(status, "from_ibug68 failed")
    return frame_points


def _result_from_frame(frame: _library.FitFrame, camera: str,
                       expression_names: tuple[str, ...] = ()) -> FitResult:
    pose_record = np.ctypeslib.as_array(frame.pose)
    # The record is column-major: row r, column c at 4c + r.
    pose = np.array(pose_record.reshape((4, 4), order="F"), dtype=np.float32, order="C")
    identity = np.array(np.ctypeslib.as_array(frame.identity_coeffs), dtype=np.float32)
    expression = np.array(np.ctypeslib.as_array(frame.expression_coeffs), dtype=np.float32)
    not_fitted = (
        np.array_equal(pose, np.eye(4, dtype=np.float32))
        and not identity.any()
        and not expression.any()
    )
    return FitResult(pose, identity, expression, not not_fitted, camera,
                     expression_names=expression_names)


def _with_report(result: FitResult, companion: ctypes.CDLL, model: _companion.FitcModelHandle,
                 frame: _library.FitFrame) -> FitResult:
    if not result.accepted:
        return result
    angles = np.zeros(3, dtype=np.float32)
    landmarks = np.zeros((LANDMARK_COUNT, 2), dtype=np.float32)
    rms = ctypes.c_float()
    status = companion.FITC_FitReport(model, ctypes.byref(frame),
                                      angles.ctypes.data_as(_companion._floats),
                                      landmarks.ctypes.data_as(_companion._floats),
                                      ctypes.byref(rms))
    if status != OK:
        raise error_for_status(status, "fit report failed")
    return dataclasses.replace(result, yaw=float(angles[0]), pitch=float(angles[1]),
                               roll=float(angles[2]), landmarks=landmarks,
                               reprojection_rms_px=float(rms.value))


class Fitter:
    """A face model loaded into libfacefit.so, ready to fit frames.

        with Fitter("face_model.bin") as fitter:
            result = fitter.fit(points, fx=500, fy=500, cx=320, cy=240)

    The model file is read once, here. A Fitter may be shared between threads: calls on one
    Fitter are serialised by a lock (the library allows one thread per handle at a time), while
    distinct Fitters run in parallel.
    """

    def __init__(self, model_path: PathLike) -> None:
        path_bytes = os.fsencode(model_path)
        if b"\0" in path_bytes:
            raise ValueError("model_path contains a NUL character")
        self._library = _library.load_library()
        self._companion = _companion.load_companion()
        self._lock = threading.Lock()
        self._handle = _library.FitHandle()
        self._report_model = _companion.FitcModelHandle()
        self.model_path = os.fsdecode(path_bytes)
        status = self._library.FIT_EXP_Create(ctypes.byref(self._handle), path_bytes)
        if status != OK:
            self._handle = _library.FitHandle()
            raise error_for_status(status, f"cannot create a fitter from {self.model_path!r}")
        # The same file, read once more for the fit report (the library keeps its copy private).
        status = self._companion.FITC_ModelOpen(ctypes.byref(self._report_model), path_bytes)
        if status != OK:
            self._library.FIT_EXP_Destroy(ctypes.byref(self._handle))
            self._handle = _library.FitHandle()
            raise error_for_status(status, f"cannot read {self.model_path!r} for fit reports")
        self.expression_names = _companion.expression_names(self._companion, self._report_model,
                                                            EXPRESSION_COUNT)

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        """Releases the handle and its model. Closing again does nothing."""
        lock = getattr(self, "_lock", None)
        if lock is None:  # __init__ failed before the handle existed
            return
        with lock:
            if self._handle:
                self._library.FIT_EXP_Destroy(ctypes.byref(self._handle))
                self._handle = _library.FitHandle()
            if self._report_model:
                self._companion.FITC_ModelClose(ctypes.byref(self._report_model))

    def __enter__(self) -> "Fitter":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def fit(self, points: ArrayLike, fx: float, fy: float, cx: float, cy: float) -> FitResult:
        """Fits the model to one frame.

        points: (122, 2) array-like of detected (x, y) positions in pixels, converted to float32.
        fx, fy, cx, cy: focal lengths and principal point in pixels (float32 in the library).
        Returns a FitResult; a frame the library did not fit comes back with accepted False.
        Raises ValueError for malformed input (before calling the library), ValueError if the
        fitter is closed, and a FacefitError subclass for a non-zero status.
        """
        point_values = _points_array(points)
        intrinsics = [_intrinsic(name, value) for name, value in
                      (("fx", fx), ("fy", fy), ("cx", cx), ("cy", cy))]
        frame = _library.FitFrame()
        frame.fx, frame.fy, frame.cx, frame.cy = intrinsics
        np.ctypeslib.as_array(frame.points)[:] = point_values.reshape(-1)
        with self._lock:
            if not self._handle:
                raise ValueError("the fitter is closed")
            status = self._library.FIT_SingleRGB(self._handle, ctypes.byref(frame))
            if status != OK:
                raise error_for_status(status, "fit failed")
            result = _result_from_frame(frame, camera_kind(*intrinsics), self.expression_names)
            return _with_report(result, self._companion, self._report_model, frame)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"Fitter({self.model_path!r}, {state})"
