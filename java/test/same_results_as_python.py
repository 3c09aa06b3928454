"""The Java and the Python binding give the same numbers on the same frames.

    python3 same_results_as_python.py INPUTS [DEFAULT_MODEL] -- JAVA_COMMAND...

Fits the frames make_test_inputs wrote with the Python package, and follows its tracked frames
with a Tracker, as facefit.ResultDump does with the Java classes (JAVA_COMMAND runs it, without
its arguments), and compares the two dumps line by line: pose, coefficients, head pose,
landmarks and RMS as the bits of their floats, the tracked frames' steps, and the expression
names. The package and its libraries come from the environment (PYTHONPATH,
FACEFIT_LIBRARY, FACEFIT_COMPANION_LIBRARY), as in the Python binding's tests.
"""

import subprocess
import sys
from pathlib import Path

import numpy as np

import facefit


def bits(values) -> str:
    return " ".join(f"{word:08x}" for word in np.asarray(values, dtype=np.float32).view(np.uint32))


def python_dump(inputs: Path, default_model) -> list:
    lines = []
    for frame_file in sorted(inputs.glob("*.frame")):
        name = frame_file.stem
        ibug68 = inputs / f"{name}.ibug68"
        if ibug68.exists() and default_model is None:
            continue
        record = np.frombuffer(frame_file.read_bytes(), dtype="<f4")
        fx, fy, cx, cy = (float(value) for value in record[2:6])
        if ibug68.exists():
            points = facefit.from_ibug68(np.fromfile(ibug68, dtype="<f4").reshape(68, 2))
            model = default_model
        else:
            points = record[6:250].reshape(122, 2)
            model = inputs / "face_model.bin"
        with facefit.Fitter(model) as fitter:
            lines += result_lines(name, fitter.fit(points, fx, fy, cx, cy))
    return lines + track_lines(inputs)


def track_lines(inputs: Path) -> list:
    """The frames of track.frames followed by one Tracker, reset where the companion's run
    started a track anew."""
    records = np.fromfile(inputs / "track.frames", dtype="<f4").reshape(-1, 414)
    steps = np.fromfile(inputs / "track.steps", dtype="<i4").reshape(-1, 5)
    lines = []
    with facefit.Tracker(inputs / "face_model.bin") as tracker:
        for index, record in enumerate(records):
            if index > 0 and steps[index, 1]:
                tracker.reset()
            tracked = tracker.fit(record[6:250].reshape(122, 2), *(float(v) for v in record[2:6]))
            name = f"track_{index:02d}"
            lines += result_lines(name, tracked.fit)
            lines.append(f"{name} step {int(tracked.track_started)} "
                         f"{int(tracked.pose_from_previous)} {tracked.identity_samples} "
                         f"{int(tracked.identity_held)}")
    return lines


def result_lines(name: str, result) -> list:
    lines = [f"{name} accepted {int(result.accepted)} camera {result.camera}"]
    # Column-major, as Java hands out the pose.
    lines.append(f"{name} pose {bits(result.pose.T.ravel())}")
    lines.append(f"{name} identity {bits(result.identity)}")
    lines.append(f"{name} expression {bits(result.expression)}")
    if result.accepted:
        lines.append(f"{name} head_pose {bits([result.yaw, result.pitch, result.roll])}")
        lines.append(f"{name} landmarks {bits(result.landmarks.ravel())}")
        lines.append(f"{name} rms {bits([result.reprojection_rms_px])}")
    lines.append(f"{name} names {','.join(result.expression_names)}")
    return lines


def main() -> int:
    separator = sys.argv.index("--")
    arguments, java_command = sys.argv[1:separator], sys.argv[separator + 1:]
    inputs = Path(arguments[0])
    default_model = arguments[1] if len(arguments) > 1 else None
    expected = python_dump(inputs, default_model)
    java = subprocess.run(java_command + arguments, capture_output=True, text=True, check=True)
    actual = java.stdout.splitlines()
    differences = [(line, java_line) for line, java_line in zip(expected, actual)
                   if line != java_line]
    if len(expected) != len(actual):
        differences.append((f"{len(expected)} lines from Python", f"{len(actual)} from Java"))
    for python_line, java_line in differences:
        print(f"Python: {python_line[:200]}\nJava:   {java_line[:200]}")
    frames = len({line.split(" ", 1)[0] for line in expected})
    print(f"{frames} frames, {len(expected)} lines of numbers compared")
    print(f"{len(expected) - len(differences)} passed, {len(differences)} failed")
    return 0 if not differences and expected else 1


if __name__ == "__main__":
    sys.exit(main())
