"""Tracker: one face followed from frame to frame by libfacefit_companion.so's tracking fitter."""

from __future__ import annotations

import ctypes
import os
import threading
from dataclasses import dataclass
from typing import Optional

import numpy as np
from numpy.typing import ArrayLike

from . import _companion, _library
from ._library import PathLike
from ._model_source import ModelSource
from ._native_handle import NativeHandleOwner
from .errors import OK, error_for_status
from .fitter import (EXPRESSION_COUNT, Fit, _intrinsic, _points_array, _result_from_frame,
                     camera_kind, default_model_path)


@dataclass(frozen=True)
class TrackedFit:
    """One frame of a track.

    fit: the frame's AcceptedFit or NotFitted, as Fitter.fit gives them.
    track_started: the frame started a track (the first after the Tracker was made or reset).
    pose_from_previous: the fit started from the previous frame's pose (False: from EPnP).
    identity_samples: fits averaged into the track's identity so far.
    identity_held: the first estimate of the identity is made (from the track's 15th fit on);
    it is updated slowly from here on.
    """

    fit: Fit
    track_started: bool
    pose_from_previous: bool
    identity_samples: int
    identity_held: bool


class Tracker(NativeHandleOwner):
    """One face followed through the frames of a video or a live camera.

        with facefit.Tracker() as tracker:
            for points in frames:                # (122, 2) detected points per frame
                tracked = tracker.fit(points, fx=600, fy=600, cx=320, cy=240)
                if tracked.fit.accepted:
                    render(tracked.fit.pose, tracked.fit.expression)

    Within a track the face keeps its identity: the mean of the identities of the track's first
    15 fits, each fitted as Fitter.fit would, then held and updated only slowly (one more such
    fit every 5th frame joins the mean); every frame's pose and expression are
    fitted with it from the previous frame's pose. Steadier than fitting each frame on its own,
    closer to the truth, and a fraction of the work once the identity is held. Call reset() at a
    cut or when another face takes over: the next frame starts a new track. Without a path, the
    default model (default_model_path()). Calls on one Tracker are serialised by a lock; a track
    is one sequence of frames, so give each video its own Tracker.
    """

    def __init__(self, model_path: Optional[PathLike] = None) -> None:
        if model_path is None:
            model_path = default_model_path()
        self._companion = _companion.load_companion()
        self._lock = threading.Lock()
        self._handle = _companion.FitcTrackerHandle()
        self._source = ModelSource(path=model_path)
        self.model_path: str = os.fsdecode(model_path)
        with self._source.lock:
            model = self._source.report_model()
            status = self._companion.FITC_TrackerCreate(ctypes.byref(self._handle), model)
            if status != OK:
                self._handle = _companion.FitcTrackerHandle()
                raise error_for_status(status,
                                       f"cannot create a tracker from {self.model_path!r}")
            # What the model file calls its expression columns ("jawOpen", ...).
            self.expression_names = _companion.expression_names(self._companion, model,
                                                                EXPRESSION_COUNT)

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        """Releases the tracker and its copy of the model. Closing again does nothing."""
        super().close()

    def _release(self) -> None:
        if self._handle:
            self._companion.FITC_TrackerDestroy(ctypes.byref(self._handle))
            self._handle = _companion.FitcTrackerHandle()
        self._source.release()

    def fit(self, points: ArrayLike, fx: float, fy: float, cx: float, cy: float) -> TrackedFit:
        """Fits the next frame of the track.

        points: (122, 2) array-like of detected (x, y) positions in pixels; fx, fy, cx, cy: the
        intrinsics in pixels, as for Fitter.fit. Raises ValueError for malformed input or a
        closed tracker, and a FacefitError subclass for a non-zero status (the track then ends).
        """
        point_values = _points_array(points)
        intrinsics = [_intrinsic(name, value) for name, value in
                      (("fx", fx), ("fy", fy), ("cx", cx), ("cy", cy))]
        frame = _library.FitFrame()
        frame.fx, frame.fy, frame.cx, frame.cy = intrinsics
        np.ctypeslib.as_array(frame.points)[:] = point_values.reshape(-1)
        step = _companion.FitcTrackStep()
        with self._lock:
            if not self._handle:
                raise ValueError("the tracker is closed")
            status = self._companion.FITC_TrackerFit(self._handle, ctypes.byref(frame),
                                                     ctypes.byref(step))
            if status != OK:
                raise error_for_status(status, "tracked fit failed")
        result = _result_from_frame(frame, camera_kind(*intrinsics), self._source,
                                    self._companion, self.expression_names)
        return TrackedFit(result, bool(step.track_started), bool(step.pose_from_previous),
                          int(step.identity_samples), bool(step.identity_held))

    def reset(self) -> None:
        """Ends the track: the next frame starts a new one, its identity estimated anew."""
        with self._lock:
            if not self._handle:
                raise ValueError("the tracker is closed")
            status = self._companion.FITC_TrackerReset(self._handle)
        if status != OK:
            raise error_for_status(status, "reset failed")

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"Tracker({self.model_path!r}, {state})"
