"""python3 -m facefit: fit frame files and inspect model files with the Python package.

The subcommands follow the `facefit` command of the same names, with the same frame files, the
same result fields and the same exit statuses; the fit's timing, ground-truth errors and
synthetic models and frames are the `facefit` command's alone (pictures, meshes and overlays are
the package's functions: Fitter.fit_image, AcceptedFit.mesh, write_obj, draw).
"""

from __future__ import annotations

import argparse
import ctypes
import json
import sys
from pathlib import Path
from typing import Any, Optional, Sequence

import numpy as np

from . import _library
from .errors import CANNOT_OPEN, FacefitError, InvalidModelError
from .fitter import FitResult, Fitter
from .model import FaceModel, inspect_model_file, read_model

PROGRAM = "python3 -m facefit"

# inspect's exit statuses, as the facefit command's.
MODEL_USABLE = 0
NOT_A_MODEL = 1
BREAKS_CONTRACT = 2


class CommandError(Exception):
    """One line for stderr: what went wrong with which file."""


def read_frame(path: str) -> tuple[np.ndarray, tuple[float, float, float, float]]:
    """The points and intrinsics of a frame file: frame JSON or the raw 1656-byte record."""
    try:
        data = sys.stdin.buffer.read() if path == "-" else Path(path).read_bytes()
    except OSError as error:
        raise CommandError(f"{path}: cannot read: {error.strerror}") from error
    if data.lstrip().startswith(b"{"):
        return _frame_from_json(path, data)
    if len(data) == ctypes.sizeof(_library.FitFrame):
        frame = _library.FitFrame.from_buffer_copy(data)
        points = np.ctypeslib.as_array(frame.points).reshape(-1, 2).copy()
        return points, (frame.fx, frame.fy, frame.cx, frame.cy)
    raise CommandError(f"{path}: neither frame JSON nor a {ctypes.sizeof(_library.FitFrame)}-byte "
                       f"frame record ({len(data)} bytes)")


def _frame_from_json(path: str, data: bytes) -> tuple[np.ndarray,
                                                      tuple[float, float, float, float]]:
    try:
        record = json.loads(data)
    except (ValueError, UnicodeDecodeError) as error:
        raise CommandError(f"{path}: malformed JSON: {error}") from error
    if not isinstance(record, dict):
        raise CommandError(f"{path}: not a frame: expected a JSON object")
    intrinsics = []
    for name in ("fx", "fy", "cx", "cy"):
        value = record.get(name)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise CommandError(f"{path}: not a frame: \"{name}\" must be a number")
        intrinsics.append(float(value))
    try:
        points = np.array(record.get("points"), dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise CommandError(f"{path}: not a frame: \"points\" must be [x, y] pairs") from error
    if points.ndim != 2 or points.shape[1:] != (2,):
        raise CommandError(f"{path}: not a frame: \"points\" must be [x, y] pairs")
    if points.shape[0] != 122:
        raise CommandError(f"{path}: not a frame: \"points\" has {points.shape[0]} points, not 122")
    fx, fy, cx, cy = intrinsics
    return points, (fx, fy, cx, cy)


def _floats(values: np.ndarray) -> list[float]:
    # float32 -> Python float is exact, so the printed numbers read back as the library's floats.
    return [float(value) for value in np.asarray(values, dtype=np.float32).ravel()]


def result_record(frame: str, result: FitResult) -> dict[str, Any]:
    """The fit as the facefit command prints it, without the timing and the truth errors."""
    head_pose = None
    if result.accepted:
        head_pose = {
            "yaw_degrees": result.yaw,
            "pitch_degrees": result.pitch,
            "roll_degrees": result.roll,
            "translation": _floats(result.translation),
        }
    return {
        "frame": frame,
        "accepted": result.accepted,
        "camera": result.camera,
        "pose": {
            "rows": [_floats(row) for row in result.pose],
            "column_major": _floats(result.pose.T),
        },
        "head_pose": head_pose,
        "identity_coeffs": _floats(result.identity),
        "expression_coeffs": _floats(result.expression),
        "expressions": dict(zip(result.expression_names, _floats(result.expression))),
        "reprojection_rms_px": result.reprojection_rms_px,
    }


def fit_command(arguments: argparse.Namespace) -> int:
    frames = [(path, read_frame(path)) for path in arguments.frames]
    try:
        with Fitter(arguments.model) as fitter:
            records = [result_record(path, fitter.fit(points, *intrinsics))
                       for path, (points, intrinsics) in frames]
    except FacefitError as error:
        raise CommandError(f"{arguments.model}: the library cannot use this model: {error}") \
            from error
    output = records[0] if len(records) == 1 else records
    json.dump(output, sys.stdout, indent=2)
    sys.stdout.write("\n")
    return 0


def model_summary(model: FaceModel) -> dict[str, Any]:
    candidates = [len(candidates) for candidates in model.contour_candidates]
    return {
        "vertex_count": model.vertex_count,
        "triangle_count": int(np.asarray(model.triangles).shape[0]),
        "identity_count": model.identity_count,
        "expression_count": model.expression_count,
        "fixed_binding_count": int(np.asarray(model.fixed_bindings).shape[0]),
        "contour_list_count": len(candidates),
        "contour_candidates_min": min(candidates, default=0),
        "contour_candidates_max": max(candidates, default=0),
    }


def inspect_command(arguments: argparse.Namespace) -> int:
    # The verdict is the library's (through the companion library); the counts are read here.
    verdict = inspect_model_file(arguments.model)
    if verdict.status == CANNOT_OPEN:
        print(f"facefit: {arguments.model}: cannot open", file=sys.stderr)
        return NOT_A_MODEL
    if verdict.status != 0:
        print(f"facefit: {arguments.model}: not a model file: {verdict.problem}", file=sys.stderr)
        return NOT_A_MODEL
    try:
        model = read_model(arguments.model)
    except (OSError, InvalidModelError) as error:
        reason = error.reason if isinstance(error, InvalidModelError) else str(error)
        print(f"facefit: {arguments.model}: not a model file: {reason or error}", file=sys.stderr)
        return NOT_A_MODEL
    summary = model_summary(model)
    problems = [] if verdict.usable else [verdict.problem]
    if arguments.json:
        json.dump({"model": arguments.model, **summary, "usable": not problems,
                   "problems": problems}, sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        print(arguments.model)
        for name, value in summary.items():
            print(f"  {name.replace('_', ' ')}: {value}")
        if problems:
            print("  the fitter cannot use this model:")
            for problem in problems:
                print(f"    {problem}")
        else:
            print("  a model the fitter can use")
    return BREAKS_CONTRACT if problems else MODEL_USABLE


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Fit a 3D morphable face model to the 122 landmarks of camera frames, or "
                    "inspect a model file, through the facefit Python package.",
        epilog="The facefit command (built with the library, installed by the Debian package) "
               "also draws fits (--svg), writes fitted meshes (--obj), compares fits with ground "
               "truth and makes synthetic models and frames: see `facefit --help`.")
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")

    fit = commands.add_parser(
        "fit", help="fit frames, print JSON",
        description="Fit each frame file (frame JSON {\"fx\", \"fy\", \"cx\", \"cy\", \"points\": "
                    "122 [x, y] pairs} or the raw 1656-byte frame record; - reads standard "
                    "input) and print the result as JSON: one object, or an array for several "
                    "frames.")
    fit.add_argument("--model", required=True, help="the face model file")
    fit.add_argument("frames", nargs="+", metavar="FRAME", help="frame files")
    fit.set_defaults(run=fit_command)

    inspect = commands.add_parser(
        "inspect", help="summarise a model file and check it against the fitter's needs",
        description="Print a model file's counts and whether a fitter can use it. Exit status: "
                    "0 usable, 1 not a model file, 2 a model the fitter cannot use.")
    inspect.add_argument("--json", action="store_true", help="print JSON")
    inspect.add_argument("model", metavar="MODEL", help="the face model file")
    inspect.set_defaults(run=inspect_command)
    return top


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = parser().parse_args(argv)
    try:
        return int(arguments.run(arguments))
    except CommandError as error:
        print(f"facefit: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
