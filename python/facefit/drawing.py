"""The overlay of `facefit photo --overlay` drawn over a picture from Python, by the same C++
renderer (libfacefit_vision.so)."""

from __future__ import annotations

import math
from typing import Sequence, Union

import numpy as np

from . import _library, _vision
from ._library import PathLike
from .errors import OK, error_for_status
from .fitter import FitResult
from .pictures import Image, Picture


def draw(image: Union[Image, PathLike],
         results: Union[FitResult, Sequence[FitResult]]) -> np.ndarray:
    """The picture with the fits drawn over it, as `facefit photo --overlay` draws them: the
    shaded mesh, the fitted landmarks (red rings), for results of Fitter.fit_image the face box
    and the detected points (green), an enlarged inset of the first face when it is small, and a
    caption line per face ("no face found" for none). results: one result, or all of the
    picture's (surest first), made by Fitters of one model. Returns a new (H, W, 3) uint8 RGB
    array; the image is not changed."""
    drawn = [results] if isinstance(results, FitResult) else list(results)
    pixels = Picture.of(image).pixels.copy()
    sources = [result._source for result in drawn]
    if any(source is None or result._record is None for source, result in zip(sources, drawn)):
        raise ValueError("only results made by a Fitter can be drawn")
    source = sources[0] if sources else None
    if any(other is not source and (other.path, other.data) != (source.path, source.data)
           for other in sources if other is not None and source is not None):
        raise ValueError("the results come from fitters of different models")
    detected = [result.box is not None for result in drawn]
    if any(detected) and not all(detected):
        raise ValueError("draw either results of Fitter.fit_image or results of Fitter.fit, "
                         "not both")
    frames = (_library.FitFrame * len(drawn))(*(result._frame() for result in drawn))
    faces = (_vision.FitvFace * len(drawn))(*(_vision_face(result) for result in drawn)) \
        if drawn and all(detected) else None
    vision = _vision.load_vision()
    if source is None:  # no face: the caption alone
        status = vision.FITV_DrawFits(None, pixels.ctypes.data_as(_vision._uint8s),
                                      pixels.shape[1], pixels.shape[0], frames, None, 0)
    else:
        with source.lock:
            status = vision.FITV_DrawFits(source.drawing_model(),
                                          pixels.ctypes.data_as(_vision._uint8s), pixels.shape[1],
                                          pixels.shape[0], frames, faces, len(drawn))
    if status != OK:
        raise error_for_status(status, "drawing failed")
    return pixels


def _vision_face(result: FitResult) -> _vision.FitvFace:
    assert result.box is not None and result.detected_points is not None
    face = _vision.FitvFace()
    face.box[:] = [float(value) for value in result.box]
    face.score = float(result.score or 0.0)
    face.upsampling = int(result.upsampling or 0)
    face.box_following = math.nan if result.box_following is None else float(result.box_following)
    np.ctypeslib.as_array(face.points)[:] = np.asarray(result.detected_points,
                                                       dtype=np.float32).reshape(-1)
    return face
