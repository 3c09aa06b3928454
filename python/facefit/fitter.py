"""Fitter: one libfacefit.so handle, fitting one frame of 122 landmarks per call, a batch of
frames in one call, or every face found in a picture."""

from __future__ import annotations

import ctypes
import dataclasses
import numbers
import os
import threading
from dataclasses import dataclass, field
from typing import Any, Literal, Optional, Union

import numpy as np
from numpy.typing import ArrayLike

from . import _companion, _library
from ._library import PathLike
from ._model_source import ModelSource
from ._native_handle import NativeHandleOwner
from .errors import BAD_ARGUMENT, CANNOT_OPEN, OK, error_for_status
from .meshes import Mesh
from .pictures import Camera, DetectedFace, FaceDetector, Image, Picture, detect_faces

POINT_COUNT = 122
IDENTITY_COUNT = 100
EXPRESSION_COUNT = 48
LANDMARK_COUNT = 117
IBUG_POINT_COUNT = 68

PINHOLE = "pinhole"
SCALED_ORTHOGRAPHIC = "scaled-orthographic"

# The frame record as 414 float32 values: where each field starts (see facefit.h).
_RECORD_FLOATS = ctypes.sizeof(_library.FitFrame) // 4
_INTRINSICS = slice(2, 6)
_POINTS = slice(6, 6 + 2 * POINT_COUNT)
_POSE = slice(250, 266)
_IDENTITY = slice(266, 266 + IDENTITY_COUNT)
_EXPRESSION = slice(366, 366 + EXPRESSION_COUNT)

# Frames per call into the companion's batch loop: long enough that the call costs nothing next
# to the fits, short enough for a progress bar to move and for Ctrl-C to be noticed.
_BATCH_CHUNK = 256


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
    """The outputs of one fit: an AcceptedFit or a NotFitted, told apart by `accepted`.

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
    reprojection_rms_px: sqrt(mean over the landmarks the fit used (a point taken as missing does
    not count) of |fitted - observed|^2), pixels.
    The last five are None for a frame that was not fitted. They come from
    libfacefit_companion.so, computed by the same C++ code as the command's figures.
    box ([x, y, width, height], pixels), score (the detector's margin), upsampling and
    detected_points ((68, 2), ibug order): the detection a result of Fitter.fit_image was fitted
    to; None for a fit of points given directly.
    expression_names: the model's name of each expression coefficient ("jawOpen", ...; or
    "expression_<j>" for a column the model file does not name), read by the companion library.
    expressions: the same coefficients by name, in column order, as `facefit fit` prints them.
    """

    pose: np.ndarray
    identity: np.ndarray
    expression: np.ndarray
    accepted: bool
    camera: str
    yaw: Optional[float] = None
    pitch: Optional[float] = None
    roll: Optional[float] = None
    landmarks: Optional[np.ndarray] = None
    reprojection_rms_px: Optional[float] = None
    box: Optional[np.ndarray] = None
    score: Optional[float] = None
    upsampling: Optional[int] = None
    detected_points: Optional[np.ndarray] = None
    expression_names: tuple[str, ...] = ()
    # The frame record after the fit (414 float32: intrinsics, points, pose, coefficients) and
    # where the model came from, for meshes and drawings.
    _record: Optional[np.ndarray] = field(default=None, repr=False, compare=False)
    _source: Optional[ModelSource] = field(default=None, repr=False, compare=False)

    @property
    def expressions(self) -> dict[str, float]:
        return {name: float(value) for name, value in zip(self.expression_names, self.expression)}

    @property
    def rotation(self) -> np.ndarray:
        return self.pose[:3, :3]

    @property
    def translation(self) -> np.ndarray:
        return self.pose[:3, 3]

    @property
    def intrinsics(self) -> tuple[float, float, float, float]:
        """fx, fy, cx, cy as the library received them (float32 values)."""
        record = self._frame_values()
        fx, fy, cx, cy = (float(value) for value in record[_INTRINSICS])
        return fx, fy, cx, cy

    @property
    def frame_points(self) -> np.ndarray:
        """The (122, 2) float32 points the fit was given."""
        return self._frame_values()[_POINTS].reshape(POINT_COUNT, 2).copy()

    def _frame_values(self) -> np.ndarray:
        if self._record is None:
            raise ValueError("this result was not made by a Fitter and has no frame record")
        return self._record

    def _frame(self) -> _library.FitFrame:
        return _library.FitFrame.from_buffer_copy(self._frame_values().tobytes())


@dataclass(frozen=True)
class AcceptedFit(FitResult):
    """A fit the library accepted: its head pose, landmarks and RMS are always there."""

    accepted: Literal[True]
    yaw: float
    pitch: float
    roll: float
    landmarks: np.ndarray
    reprojection_rms_px: float

    def mesh(self) -> Mesh:
        """The fitted mesh posed in camera space, with the model's triangles and its projection
        through the fit's camera (see facefit.Mesh). Reads the model again when the Fitter that
        made this result has been closed."""
        if self._source is None:
            raise ValueError("this result was not made by a Fitter and has no model")
        companion = _companion.load_companion()
        frame = self._frame()
        with self._source.lock:
            model = self._source.report_model()
            vertex_count, triangle_count = ctypes.c_int(), ctypes.c_int()
            _check(companion.FITC_ModelSize(model, ctypes.byref(vertex_count),
                                            ctypes.byref(triangle_count)), "mesh")
            triangles = np.zeros((triangle_count.value, 3), dtype=np.int32)
            _check(companion.FITC_ModelTriangles(
                model, triangles.ctypes.data_as(_companion._ints)),
                f"cannot draw {self._source.describe()}: a triangle has a vertex outside the mesh")
            vertices = np.zeros((vertex_count.value, 3), dtype=np.float32)
            image_points = np.zeros((vertex_count.value, 2), dtype=np.float32)
            _check(companion.FITC_PosedMesh(model, ctypes.byref(frame),
                                            vertices.ctypes.data_as(_companion._floats),
                                            image_points.ctypes.data_as(_companion._floats)),
                   "mesh")
        return Mesh(vertices, triangles, image_points)


@dataclass(frozen=True)
class NotFitted(FitResult):
    """The library's answer to a frame it did not fit: identity pose, zero coefficients."""

    accepted: Literal[False]
    yaw: None = None
    pitch: None = None
    roll: None = None
    landmarks: None = None
    reprojection_rms_px: None = None


# What Fitter.fit returns: `if result.accepted:` narrows it to AcceptedFit for type checkers.
Fit = Union[AcceptedFit, NotFitted]


@dataclass(frozen=True)
class BatchFit:
    """The outputs of Fitter.fit_many for N frames, stacked.

    pose (N, 4, 4), identity (N, 100), expression (N, 48): as FitResult's, float32.
    accepted (N,) bool. yaw, pitch, roll, reprojection_rms_px (N,) float32: as FitResult's, NaN
    for the frames not fitted. expression_names: the model's name of each expression column.
    """

    pose: np.ndarray
    identity: np.ndarray
    expression: np.ndarray
    accepted: np.ndarray
    yaw: np.ndarray
    pitch: np.ndarray
    roll: np.ndarray
    reprojection_rms_px: np.ndarray
    expression_names: tuple[str, ...] = ()

    def __len__(self) -> int:
        return int(self.accepted.shape[0])


def _check(status: int, context: str) -> None:
    if status != OK:
        raise error_for_status(status, context)


def _points_array(points: ArrayLike, batch: bool = False) -> np.ndarray:
    """The points as float32, of shape (122, 2), or (N, 122, 2) for a batch."""
    wanted = "(N, 122, 2)" if batch else "(122, 2)"
    if isinstance(points, np.ma.MaskedArray):
        raise ValueError("points is a masked array: the library has no place for the mask "
                         "(fill the points it hides, e.g. with .filled(), first)")
    try:
        array = np.asarray(points)
    except Exception as error:  # ragged nested lists and the like
        raise ValueError(f"points must be a {wanted} array: {error}") from error
    if array.shape[int(batch):] != (POINT_COUNT, 2) or array.ndim != 2 + int(batch):
        raise ValueError(f"points must have shape {wanted}, got {array.shape}")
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
        return float(value)  # type: ignore[arg-type]
    except OverflowError as error:  # an int beyond any float, such as 10**400
        raise ValueError(f"{name} is too large for a float: {error}") from error


def _intrinsics_array(intrinsics: ArrayLike, count: int) -> np.ndarray:
    """(count, 4) float32 from an (N, 4) array or one (4,) camera for every frame."""
    if isinstance(intrinsics, np.ma.MaskedArray):
        raise ValueError("intrinsics is a masked array: fill it first")
    try:
        array = np.asarray(intrinsics)
    except Exception as error:
        raise ValueError(f"intrinsics must be a ({count}, 4) array: {error}") from error
    if array.dtype.kind not in "iuf":
        raise ValueError(f"intrinsics must be real numbers, got dtype {array.dtype}")
    if array.shape == (4,):
        array = np.broadcast_to(array, (count, 4))
    if array.shape != (count, 4):
        raise ValueError(f"intrinsics must have shape ({count}, 4) or (4,), got {array.shape}")
    with np.errstate(over="ignore"):
        return array.astype(np.float32)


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


def default_model_path() -> str:
    """The default model: the public Surrey Face Model as facefit's build converts it.

    Found by the rule the facefit command follows, from libfacefit_companion.so's own file: beside
    it (the wheel carries the model there), in <prefix>/share/facefit/ of the tree it is installed
    in (the Debian package: /usr/share/facefit/), or in a build tree's share/facefit/.
    Raises CannotOpenError when there is none.
    """
    companion = _companion.load_companion()
    length = ctypes.c_size_t()
    status = companion.FITC_DefaultModelPath(None, 0, ctypes.byref(length))
    if status == CANNOT_OPEN:
        raise error_for_status(status, "no default model beside the facefit libraries, in "
                               "<prefix>/share/facefit or in their build tree; pass a model path")
    if status != BAD_ARGUMENT:  # the size query answers BAD_ARGUMENT with the length set
        raise error_for_status(status, "default_model_path failed")
    path = ctypes.create_string_buffer(length.value + 1)
    status = companion.FITC_DefaultModelPath(path, len(path), ctypes.byref(length))
    if status != OK:
        raise error_for_status(status, "default_model_path failed")
    return os.fsdecode(path.value)


def _record_values(frame: _library.FitFrame) -> np.ndarray:
    return np.frombuffer(bytes(frame), dtype=np.float32).copy()


def _pose_of(record: np.ndarray) -> np.ndarray:
    # The record is column-major: row r, column c at 4c + r.
    return np.array(record[_POSE].reshape((4, 4), order="F"), dtype=np.float32, order="C")


def _was_fitted(frame: _library.FitFrame) -> bool:
    """False for the library's answer to a frame it did not fit: the identity pose and all-zero
    coefficients (FIT_FrameWasFitted of facefit.h)."""
    record = _record_values(frame)
    return not (np.array_equal(_pose_of(record), np.eye(4, dtype=np.float32))
                and not record[_IDENTITY].any() and not record[_EXPRESSION].any())


def _result_from_frame(frame: _library.FitFrame, camera: str, source: ModelSource,
                       companion: ctypes.CDLL, expression_names: tuple[str, ...]) -> Fit:
    """The result of a fitted frame record, with the companion's report when it was fitted."""
    record = _record_values(frame)
    pose = _pose_of(record)
    identity = record[_IDENTITY].copy()
    expression = record[_EXPRESSION].copy()
    if not _was_fitted(frame):
        return NotFitted(pose, identity, expression, False, camera,
                         expression_names=expression_names, _record=record, _source=source)
    angles = np.zeros(3, dtype=np.float32)
    landmarks = np.zeros((LANDMARK_COUNT, 2), dtype=np.float32)
    rms = ctypes.c_float()
    with source.lock:
        status = companion.FITC_FitReport(source.report_model(), ctypes.byref(frame),
                                          angles.ctypes.data_as(_companion._floats),
                                          landmarks.ctypes.data_as(_companion._floats),
                                          ctypes.byref(rms))
    _check(status, "fit report failed")
    return AcceptedFit(pose, identity, expression, True, camera, float(angles[0]),
                       float(angles[1]), float(angles[2]), landmarks, float(rms.value),
                       expression_names=expression_names, _record=record, _source=source)


class Fitter(NativeHandleOwner):
    """A face model loaded into libfacefit.so, ready to fit frames.

        with Fitter("face_model.bin") as fitter:
            result = fitter.fit(points, fx=500, fy=500, cx=320, cy=240)

    Without a path, the default model (default_model_path()). The model file is read here: once by
    libfacefit.so and once by libfacefit_companion.so for the fit reports. A Fitter may be shared between threads: calls on one Fitter are serialised
    by a lock (the library allows one thread per handle at a time), while distinct Fitters run in
    parallel; the fits release the interpreter lock, so one Fitter per thread scales with the
    cores. A Fitter pickles: the copy reopens the model from the (absolute) path it was made from,
    or from the model's bytes for a Fitter made with from_bytes.
    """

    def __init__(self, model_path: Optional[PathLike] = None) -> None:
        if model_path is None:
            model_path = default_model_path()
        self._open(ModelSource(path=model_path))
        # As given; pickled copies use the absolute path.
        self.model_path: Optional[str] = os.fsdecode(model_path)

    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview]) -> "Fitter":
        """A Fitter of the model file held in `data` (its whole content), read without leaving
        a file behind. The Fitter keeps a copy of the bytes, to pickle them."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data must be bytes, got {type(data).__name__}")
        fitter = cls.__new__(cls)
        fitter._open(ModelSource(data=bytes(data)))
        fitter.model_path = None
        return fitter

    def _open(self, source: ModelSource) -> None:
        self._library = _library.load_library()
        self._companion = _companion.load_companion()
        self._lock = threading.Lock()
        self._handle = _library.FitHandle()
        self._source = source
        with source.readable_path() as path:
            status = self._library.FIT_EXP_Create(ctypes.byref(self._handle), path)
            if status != OK:
                self._handle = _library.FitHandle()
                raise error_for_status(status,
                                       f"cannot create a fitter from {source.describe()}")
            try:
                # The same file, read once more for the fit reports (the library keeps its copy
                # private).
                source.open_report_model(path)
            except BaseException:
                self._library.FIT_EXP_Destroy(ctypes.byref(self._handle))
                self._handle = _library.FitHandle()
                raise
        with source.lock:
            # What the model file calls its expression columns ("jawOpen", ...).
            self.expression_names = _companion.expression_names(
                self._companion, source.report_model(), EXPRESSION_COUNT)

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        """Releases the handle and the companion's copy of the model. Closing again does
        nothing; results made before keep working (their meshes then read the model again)."""
        super().close()

    def _release(self) -> None:
        if self._handle:
            self._library.FIT_EXP_Destroy(ctypes.byref(self._handle))
            self._handle = _library.FitHandle()
        self._source.release()

    def __reduce__(self) -> tuple[Any, tuple[ModelSource]]:
        if self.closed:
            raise ValueError("a closed fitter cannot be pickled")
        return (_reopened_fitter, (self._source,))

    def fit(self, points: ArrayLike, fx: float, fy: float, cx: float, cy: float) -> Fit:
        """Fits the model to one frame.

        points: (122, 2) array-like of detected (x, y) positions in pixels, converted to float32.
        fx, fy, cx, cy: focal lengths and principal point in pixels (float32 in the library).
        Returns an AcceptedFit, or a NotFitted for a frame the library did not fit.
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
            return _result_from_frame(frame, camera_kind(*intrinsics), self._source,
                                      self._companion, self.expression_names)

    def fit_many(self, points: ArrayLike, intrinsics: ArrayLike,
                 progress: bool = False) -> BatchFit:
        """Fits N frames in one call into the companion library: the same fits as N calls of
        fit(), bit for bit, without a round trip through Python per frame.

        points: (N, 122, 2) pixels; intrinsics: (N, 4) rows of fx, fy, cx, cy, or one (4,) camera
        for all frames. progress: show a tqdm progress bar on stderr (Debian's python3-tqdm).
        Returns a BatchFit of stacked arrays. Raises as fit() does.
        """
        point_values = _points_array(points, batch=True)
        count = point_values.shape[0]
        records = np.zeros((count, _RECORD_FLOATS), dtype=np.float32)
        records[:, _INTRINSICS] = _intrinsics_array(intrinsics, count)
        records[:, _POINTS] = point_values.reshape(count, 2 * POINT_COUNT)
        accepted = np.zeros(count, dtype=np.intc)
        angles = np.zeros((count, 3), dtype=np.float32)
        rms = np.zeros(count, dtype=np.float32)
        bar = _progress_bar(count) if progress else None
        try:
            with self._lock:
                if not self._handle:
                    raise ValueError("the fitter is closed")
                for start in range(0, count, _BATCH_CHUNK):
                    stop = min(start + _BATCH_CHUNK, count)
                    self._fit_chunk(records[start:stop], accepted[start:stop],
                                    angles[start:stop], rms[start:stop])
                    if bar is not None:
                        bar.update(stop - start)
        finally:
            if bar is not None:
                bar.close()
        pose = records[:, _POSE].reshape(count, 4, 4).transpose(0, 2, 1)
        return BatchFit(np.ascontiguousarray(pose), records[:, _IDENTITY].copy(),
                        records[:, _EXPRESSION].copy(), accepted.astype(bool),
                        angles[:, 0].copy(), angles[:, 1].copy(), angles[:, 2].copy(), rms,
                        self.expression_names)

    def _fit_chunk(self, records: np.ndarray, accepted: np.ndarray, angles: np.ndarray,
                   rms: np.ndarray) -> None:
        with self._source.lock:
            status = self._companion.FITC_FitFrames(
                self._source.report_model(),
                records.ctypes.data_as(_companion._frames), records.shape[0],
                accepted.ctypes.data_as(_companion._ints),
                angles.ctypes.data_as(_companion._floats), rms.ctypes.data_as(_companion._floats))
        _check(status, "fit failed")

    def fit_image(self, image: Union[Image, PathLike], camera: Optional[Camera] = None,
                  detector: Optional[FaceDetector] = None,
                  max_upsampling: int = 2) -> list[Fit]:
        """Finds the faces in a picture and fits each, as `facefit photo` does.

        image: an (H, W, 3) uint8 RGB array or a picture file's path. camera: the intrinsics;
        by default Camera.from_image(image) (for a path, with its EXIF focal length). detector:
        by default the shared one of detect_faces. Returns one result per face, surest first,
        each with its box, score, upsampling and detected_points. Needs libfacefit_vision.so.
        """
        picture = Picture.of(image)
        if camera is None:
            camera = Camera.from_picture(picture)
        faces = detect_faces(picture.pixels, max_upsampling=max_upsampling, detector=detector)
        return [self._fit_detection(face, camera) for face in faces]

    def _fit_detection(self, face: DetectedFace, camera: Camera) -> Fit:
        result = self.fit(from_ibug68(face.points), *camera.intrinsics)
        return dataclasses.replace(result, box=face.box.copy(), score=face.score,
                                   upsampling=face.upsampling,
                                   detected_points=face.points.copy())

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"Fitter({self._source.describe()}, {state})"


def _reopened_fitter(source: ModelSource) -> Fitter:
    """A Fitter made again from a pickled source."""
    fitter = Fitter.__new__(Fitter)
    fitter._open(source)
    fitter.model_path = source.path
    return fitter


def _progress_bar(total: int) -> Any:
    try:
        from tqdm import tqdm
    except ImportError as error:
        raise ModuleNotFoundError("fit_many(progress=True) draws its progress bar with tqdm: "
                                  "install Debian's python3-tqdm (or tqdm)") from error
    return tqdm(total=total, unit="frame")

