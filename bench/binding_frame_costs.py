"""The cost per frame of a fit and of the tracker through each binding: Python's Fitter.fit and
Tracker.fit, Java's FaceFitter.fit and FaceTracker.fit on the desktop JVM, and for reference the
C calls alone (FIT_SingleRGB without and with the companion's report, FITC_TrackerFit), called
through ctypes.

    PYTHONPATH=python FACEFIT_LIBRARY=build/release/libfacefit.so \\
        python3 bench/binding_frame_costs.py --build build/release [--frames 600] [--repeats 5]

The frames are one head moving smoothly, as a camera sees it (yaw within 25 degrees, pitch within
10, a slow change of expression, half a pixel of noise, 1280 x 720, fx = 1000), of the model given
(by default the build's default model), so the tracker follows it as it would a real face. The
Java program (bench/java/facefit/FrameCosts.java) is compiled against the build's facefit.jar into
a temporary directory. Each figure is the processor time of the thread that calls, per frame
(the fits run on that thread; the JVM's compiler and collector threads are not counted). The
routes are timed in turn, --repeats rounds of each over all frames (after a round that warms up),
so a change of the machine's load falls on all alike; each figure is the best round.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests"))

import facefit  # noqa: E402
import synthetic  # noqa: E402
from facefit import _companion, _library  # noqa: E402

CAMERA = (1000.0, 1000.0, 640.0, 360.0)
FRONTAL = np.diag([1.0, -1.0, -1.0])


def moving_head(model: facefit.FaceModel, count: int, depth: float) -> np.ndarray:
    """(count, 248) float32: fx, fy, cx, cy and the 122 points of each frame."""
    rng = np.random.default_rng(3)
    identity = np.zeros(100)
    identity[:63] = rng.normal(size=63) * 0.7
    frames = np.empty((count, 248), dtype=np.float32)
    for index in range(count):
        phase = 2 * np.pi * index / 150
        angles = np.radians([25 * np.sin(phase), 10 * np.sin(0.7 * phase), 5 * np.sin(0.3 * phase)])
        expression = np.zeros(48)
        expression[index // 30 % 48] = 0.4 * (1 - np.cos(2 * np.pi * (index % 30) / 30)) / 2
        rotation = FRONTAL @ synthetic.rotation(*angles)
        translation = np.array([0.02 * depth * np.sin(phase), 0.0, depth])
        points = synthetic.frame_points(model, rotation, translation, CAMERA, identity, expression)
        frames[index, :4] = CAMERA
        frames[index, 4:] = (points + rng.normal(scale=0.5, size=points.shape)).ravel()
    return frames


def milliseconds_per_frame(count: int, run) -> float:
    """The calling thread's processor time per frame: on a shared machine the wall clock also
    counts the time other processes held the core."""
    start = time.thread_time()
    run()
    return 1e3 * (time.thread_time() - start) / count


class CCalls:
    """The C calls alone, through ctypes: FIT_SingleRGB on each frame record, and FITC_TrackerFit
    over the frames in order."""

    def __init__(self, model_path: str, frames: np.ndarray) -> None:
        self.library = _library.load_library()
        self.companion = _companion.load_companion()
        self.fitter = _library.FitHandle()
        assert self.library.FIT_EXP_Create(ctypes.byref(self.fitter),
                                           os.fsencode(model_path)) == 0
        self.model = _companion.FitcModelHandle()
        assert self.companion.FITC_ModelOpen(ctypes.byref(self.model),
                                             os.fsencode(model_path)) == 0
        self.tracker = _companion.FitcTrackerHandle()
        assert self.companion.FITC_TrackerCreate(ctypes.byref(self.tracker), self.model) == 0
        # Where FITC_FitReport writes: yaw, pitch, roll; the 117 landmarks; the RMS.
        self.head_pose = (ctypes.c_float * 3)()
        self.landmarks = (ctypes.c_float * 234)()
        self.rms = (ctypes.c_float * 1)()
        self.records = []
        for frame in frames:
            record = _library.FitFrame()
            record.fx, record.fy, record.cx, record.cy = (float(v) for v in frame[:4])
            np.ctypeslib.as_array(record.points)[:] = frame[4:]
            self.records.append(record)
        self.step = _companion.FitcTrackStep()

    def fit(self) -> float:
        return milliseconds_per_frame(len(self.records), lambda: [
            self.library.FIT_SingleRGB(self.fitter, ctypes.byref(record))
            for record in self.records])

    def fit_and_report(self) -> float:
        def run() -> None:
            for record in self.records:
                self.library.FIT_SingleRGB(self.fitter, ctypes.byref(record))
                self.companion.FITC_FitReport(self.model, ctypes.byref(record), self.head_pose,
                                              self.landmarks, self.rms)
        return milliseconds_per_frame(len(self.records), run)

    def track(self) -> float:
        def run() -> None:
            self.companion.FITC_TrackerReset(self.tracker)
            for record in self.records:
                self.companion.FITC_TrackerFit(self.tracker, ctypes.byref(record),
                                               ctypes.byref(self.step))
        return milliseconds_per_frame(len(self.records), run)

    def close(self) -> None:
        self.library.FIT_EXP_Destroy(ctypes.byref(self.fitter))
        self.companion.FITC_TrackerDestroy(ctypes.byref(self.tracker))
        self.companion.FITC_ModelClose(ctypes.byref(self.model))


def java_round(java: list, model_path: str, frames_path: Path) -> tuple[float, float]:
    """One timed round of FrameCosts (after its warm-up round): fit and tracker, ms per frame."""
    run = subprocess.run(java + [model_path, str(frames_path), "1"], check=True,
                         capture_output=True, text=True)
    figures = [float(line.split()[2]) for line in run.stdout.splitlines()]
    return figures[0], figures[1]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=HERE.parent / "build" / "release")
    parser.add_argument("--model", help="by default the build's share/facefit/ model")
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--depth", type=float, default=600.0, help="model units to the face")
    parser.add_argument("--repeats", type=int, default=5)
    arguments = parser.parse_args()
    model_path = arguments.model or str(arguments.build / "share" / "facefit" /
                                        "surrey-face-model.bin")
    print(f"load average before: {os.getloadavg()}, {os.cpu_count()} processors")
    frames = moving_head(facefit.read_model(model_path), arguments.frames, arguments.depth)
    count = len(frames)

    points = frames[:, 4:].reshape(count, 122, 2)
    cameras = [tuple(float(v) for v in frame[:4]) for frame in frames]
    jar = arguments.build / "java" / "facefit.jar"
    figures: dict[str, list[float]] = {}
    with facefit.Fitter(model_path) as fitter, facefit.Tracker(model_path) as tracker, \
            tempfile.TemporaryDirectory() as scratch:
        frames_path = Path(scratch) / "moving-head.frames"
        frames_path.write_bytes(frames.astype("<f4").tobytes())
        subprocess.run(["javac", "-cp", str(jar), "-d", scratch,
                        str(HERE / "java" / "facefit" / "FrameCosts.java")], check=True)
        java = ["java", f"-Djava.library.path={arguments.build}", "-cp", f"{jar}:{scratch}",
                "facefit.FrameCosts"]
        c_calls = CCalls(model_path, frames)

        def python_track() -> None:
            tracker.reset()
            for i in range(count):
                tracker.fit(points[i], *cameras[i])
        routes = {
            "C fit (FIT_SingleRGB, no report)": c_calls.fit,
            "C fit and report (+ FITC_FitReport)": c_calls.fit_and_report,
            "C tracker (FITC_TrackerFit, no report)": c_calls.track,
            "Python Fitter.fit": lambda: milliseconds_per_frame(count, lambda: [
                fitter.fit(points[i], *cameras[i]) for i in range(count)]),
            "Python Tracker.fit": lambda: milliseconds_per_frame(count, python_track),
        }
        for round_number in range(arguments.repeats + 1):  # round 0 warms up
            for name, route in routes.items():
                figure = route()
                if round_number:
                    figures.setdefault(name, []).append(figure)
            java_fit, java_track = java_round(java, model_path, frames_path)
            if round_number:
                figures.setdefault("Java FaceFitter.fit", []).append(java_fit)
                figures.setdefault("Java FaceTracker.fit", []).append(java_track)
        c_calls.close()
        fitted = sum(fitter.fit(points[i], *cameras[i]).accepted for i in range(count))
    print(f"{count} frames, {fitted} fitted; processor ms per frame, best of {arguments.repeats} "
          "rounds (all rounds):")
    for name, values in figures.items():
        print(f"  {name:40s} {min(values):.3f}  ({' '.join(f'{v:.3f}' for v in values)})")
    print(f"load average after: {os.getloadavg()}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
