"""Pictures: the faces and their 68 points in a picture, the camera it was taken with, and the
overlay of a fit, all computed by the photo tools of `facefit photo` in libfacefit_vision.so.

Pixels are numpy arrays of shape (H, W, 3), dtype uint8, RGB (as skimage, imageio and PIL give
them); a picture file's path is read by the same code as the command's (upright by its EXIF
orientation, with its EXIF focal length). Image positions count pixels from 0 at the centre of
the first pixel.
"""

from __future__ import annotations

import ctypes
import math
import os
import threading
from dataclasses import dataclass
from typing import Optional, Union, overload

import numpy as np

from . import _vision
from ._library import PathLike
from ._native_handle import NativeHandleOwner
from .errors import OK, error_for_status

# An RGB picture: (H, W, 3) uint8.
Image = np.ndarray

# The most faces one detection call makes room for at first; a picture with more is detected
# again with room for all.
_FIRST_CAPACITY = 64
_MAX_UPSAMPLING = 4


def _rgb_array(image: Image) -> np.ndarray:
    array = np.asarray(image)
    if array.ndim != 3 or array.shape[2] != 3 or array.dtype != np.uint8:
        raise ValueError("a picture must be an (H, W, 3) uint8 RGB array or a file path, got "
                         f"shape {array.shape} and dtype {array.dtype}")
    if array.shape[0] < 1 or array.shape[1] < 1:
        raise ValueError(f"the picture is empty: shape {array.shape}")
    return np.ascontiguousarray(array)


@dataclass(frozen=True)
class Picture:
    """Pixels with what their file said about the camera (None for an array)."""

    pixels: np.ndarray
    exif_focal_35mm: Optional[float] = None

    @classmethod
    def of(cls, image: Union[Image, PathLike]) -> "Picture":
        if isinstance(image, np.ndarray):
            return cls(_rgb_array(image))
        return read_picture(image)

    @property
    def width(self) -> int:
        return int(self.pixels.shape[1])

    @property
    def height(self) -> int:
        return int(self.pixels.shape[0])


def read_picture(path: PathLike) -> Picture:
    """Reads a picture file as `facefit photo` does (OpenCV, upright by its EXIF orientation):
    its RGB pixels and its EXIF 35-mm focal length. Raises CannotOpenError when it is not a
    picture OpenCV can read."""
    vision = _vision.load_vision()
    path_bytes = os.fsencode(path)
    if b"\0" in path_bytes:
        raise ValueError("the path contains a NUL character")
    handle = _vision.Handle()
    status = vision.FITV_PictureOpen(ctypes.byref(handle), path_bytes)
    if status != OK:
        raise error_for_status(status, f"{os.fsdecode(path_bytes)}: not a picture OpenCV can read")
    try:
        width, height, focal = ctypes.c_int(), ctypes.c_int(), ctypes.c_float()
        vision.FITV_PictureInfo(handle, ctypes.byref(width), ctypes.byref(height),
                                ctypes.byref(focal))
        pixels = np.zeros((height.value, width.value, 3), dtype=np.uint8)
        status = vision.FITV_PicturePixels(handle, pixels.ctypes.data_as(_vision._uint8s))
        if status != OK:
            raise error_for_status(status, f"{os.fsdecode(path_bytes)}: reading its pixels")
    finally:
        vision.FITV_PictureClose(ctypes.byref(handle))
    return Picture(pixels, float(focal.value) if focal.value > 0 else None)


def _wanted(value: Optional[float]) -> float:
    return math.nan if value is None else float(value)


@dataclass(frozen=True)
class Camera:
    """Pinhole intrinsics in pixels, and where the focal length came from: "given", "fov" (a
    horizontal field of view), "exif" (the picture's 35-mm equivalent focal length) or "default"
    (fx = fy = the picture's width, about a 53-degree field of view)."""

    fx: float
    fy: float
    cx: float
    cy: float
    focal_source: str = "given"
    exif_focal_35mm: Optional[float] = None

    @property
    def intrinsics(self) -> tuple[float, float, float, float]:
        return self.fx, self.fy, self.cx, self.cy

    @overload
    @classmethod
    def from_image(cls, image: int, height: int, *, fov: Optional[float] = None,
                   fx: Optional[float] = None, fy: Optional[float] = None,
                   cx: Optional[float] = None, cy: Optional[float] = None) -> "Camera": ...

    @overload
    @classmethod
    def from_image(cls, image: Union[Image, PathLike], height: None = None, *,
                   fov: Optional[float] = None, fx: Optional[float] = None,
                   fy: Optional[float] = None, cx: Optional[float] = None,
                   cy: Optional[float] = None) -> "Camera": ...

    @classmethod
    def from_image(cls, image: Union[int, Image, PathLike], height: Optional[int] = None, *,
                   fov: Optional[float] = None, fx: Optional[float] = None,
                   fy: Optional[float] = None, cx: Optional[float] = None,
                   cy: Optional[float] = None) -> "Camera":
        """The camera `facefit photo` uses for a picture: Camera.from_image(width, height), or
        from the picture itself (an RGB array, or a path, whose EXIF focal length then counts).

        Given values win, one by one (fx alone also sets fy and the other way round); a focal
        length not given comes from fov (the horizontal field of view in degrees), else from the
        EXIF 35-mm focal length, else is the width; the principal point defaults to the centre.
        Raises ValueError for a focal length that is not positive or a field of view outside
        (0, 180) degrees.
        """
        if isinstance(image, bool):
            raise ValueError("Camera.from_image takes a width and a height, a picture or a path")
        if isinstance(image, (int, np.integer)):
            if height is None:
                raise ValueError("Camera.from_image(width, height): the height is missing")
            return cls._chosen(int(image), int(height), None, fov, fx, fy, cx, cy)
        if height is not None:
            raise ValueError("a height is given only with a width")
        return cls.from_picture(Picture.of(image), fov=fov, fx=fx, fy=fy, cx=cx, cy=cy)

    @classmethod
    def from_picture(cls, picture: Picture, *, fov: Optional[float] = None,
                     fx: Optional[float] = None, fy: Optional[float] = None,
                     cx: Optional[float] = None, cy: Optional[float] = None) -> "Camera":
        """Camera.from_image for a picture already read."""
        return cls._chosen(picture.width, picture.height, picture.exif_focal_35mm, fov, fx, fy,
                           cx, cy)

    @classmethod
    def _chosen(cls, width: int, height: int, exif_focal_35mm: Optional[float],
                fov: Optional[float], fx: Optional[float], fy: Optional[float],
                cx: Optional[float], cy: Optional[float]) -> "Camera":
        if width < 1 or height < 1:
            raise ValueError(f"a picture of {width} x {height} pixels has no camera")
        request = (ctypes.c_double * 5)(*(_wanted(value) for value in (fx, fy, cx, cy, fov)))
        intrinsics = (ctypes.c_float * 4)()
        source = ctypes.create_string_buffer(32)
        status = _vision.load_vision().FITV_ChooseCamera(
            width, height, request, exif_focal_35mm or 0.0, intrinsics, source, len(source))
        if status != OK:
            raise ValueError("a focal length must be a positive number of pixels and the field "
                             "of view lie between 0 and 180 degrees")
        fx_px, fy_px, cx_px, cy_px = (float(value) for value in intrinsics)
        return cls(fx_px, fy_px, cx_px, cy_px, focal_source=source.value.decode(),
                   exif_focal_35mm=exif_focal_35mm)


@dataclass(frozen=True)
class DetectedFace:
    """A face found in a picture: box [x, y, width, height] (float64, pixels), the detector's
    score (its margin: above 0 is a face), how many times the picture was doubled to find it,
    and the 68 points (68, 2) float32 in ibug order (row k is ibug point k + 1)."""

    box: np.ndarray
    score: float
    upsampling: int
    points: np.ndarray


class FaceDetector(NativeHandleOwner):
    """dlib's frontal face detector and 68-point shape predictor, as `facefit photo` runs them.

    predictor_path: the shape predictor file; by default Debian's
    /usr/share/dlib/shape_predictor_68_face_landmarks.dat (libdlib-data). Loading it takes about
    a second. Calls on one detector are serialised; use one per thread to detect in parallel.
    """

    def __init__(self, predictor_path: Optional[PathLike] = None) -> None:
        self._vision = _vision.load_vision()
        self._lock = threading.Lock()
        self._handle = _vision.Handle()
        path = None if predictor_path is None else os.fsencode(predictor_path)
        if path is not None and b"\0" in path:
            raise ValueError("predictor_path contains a NUL character")
        status = self._vision.FITV_DetectorOpen(ctypes.byref(self._handle), path)
        if status != OK:
            self._handle = _vision.Handle()
            name = "the default shape predictor" if path is None else repr(os.fsdecode(path))
            raise error_for_status(status, f"cannot load {name}")

    def detect(self, image: Union[Image, PathLike], max_upsampling: int = 2) -> list[DetectedFace]:
        """The faces in the picture, surest first. When none is found at the picture's size it is
        searched again doubled, up to max_upsampling times (0..4): the detector finds no face
        much smaller than 80 px."""
        if isinstance(max_upsampling, bool) or not isinstance(max_upsampling, int) or \
                not 0 <= max_upsampling <= _MAX_UPSAMPLING:
            raise ValueError(f"max_upsampling must be an integer from 0 to {_MAX_UPSAMPLING}")
        pixels = Picture.of(image).pixels
        capacity = _FIRST_CAPACITY
        while True:
            faces = (_vision.FitvFace * capacity)()
            count = ctypes.c_int()
            with self._lock:
                if not self._handle:
                    raise ValueError("the detector is closed")
                status = self._vision.FITV_DetectFaces(
                    self._handle, pixels.ctypes.data_as(_vision._uint8s), pixels.shape[1],
                    pixels.shape[0], max_upsampling, faces, capacity, ctypes.byref(count))
            if status != OK:
                raise error_for_status(status, "face detection failed")
            if count.value <= capacity:
                return [_detected_face(face) for face in faces[:count.value]]
            capacity = count.value

    def close(self) -> None:
        """Releases the detector's models. Closing again does nothing."""
        super().close()

    def _release(self) -> None:
        if self._handle:
            self._vision.FITV_DetectorClose(ctypes.byref(self._handle))


def _detected_face(face: _vision.FitvFace) -> DetectedFace:
    return DetectedFace(np.array(face.box, dtype=np.float64), float(face.score),
                        int(face.upsampling),
                        np.array(face.points, dtype=np.float32).reshape(68, 2))


_default_lock = threading.Lock()
_default_detector: Optional[FaceDetector] = None


def default_detector() -> FaceDetector:
    """The detector detect_faces and Fitter.fit_image use unless given one: made on first use
    with the default shape predictor, then shared by the process."""
    global _default_detector
    with _default_lock:
        if _default_detector is None:
            _default_detector = FaceDetector()
        return _default_detector


def detect_faces(image: Union[Image, PathLike], max_upsampling: int = 2,
                 detector: Optional[FaceDetector] = None) -> list[DetectedFace]:
    """The faces in an (H, W, 3) uint8 RGB picture or a picture file, surest first, each with
    its box, score and 68 points, as `facefit photo` finds them (see FaceDetector.detect)."""
    return (detector or default_detector()).detect(image, max_upsampling)
