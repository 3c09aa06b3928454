"""python3 -m facefit: fit and inspect from the shell, with the command's files and exits."""

import ctypes
import dataclasses
import io
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import facefit
import synthetic
from facefit import _library
from facefit.__main__ import main

CAMERA = (600.0, 600.0, 320.0, 240.0)


@pytest.fixture(scope="module")
def frame_points(face_model):
    rng = np.random.default_rng(11)
    points = synthetic.frame_points(face_model, synthetic.rotation(0.2, -0.1, 0.05),
                                    np.array([0.1, -0.2, 8.0]), CAMERA,
                                    rng.normal(size=100) * 0.5, rng.normal(size=48) * 0.5)
    return points.astype(np.float32)


def frame_json(points, camera=CAMERA) -> str:
    fx, fy, cx, cy = camera
    return json.dumps({"fx": fx, "fy": fy, "cx": cx, "cy": cy,
                       "points": [[float(x), float(y)] for x, y in points]})


def frame_record(points, camera=CAMERA) -> bytes:
    frame = _library.FitFrame()
    frame.fx, frame.fy, frame.cx, frame.cy = camera
    np.ctypeslib.as_array(frame.points)[:] = points.reshape(-1)
    return ctypes.string_at(ctypes.addressof(frame), ctypes.sizeof(frame))


def run(capsys, *arguments):
    status = main([str(argument) for argument in arguments])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def test_fit_prints_the_fitters_result_for_json_and_record_frames(capsys, monkeypatch, tmp_path,
                                                                  face_model_path, frame_points):
    (tmp_path / "frame.json").write_text(frame_json(frame_points))
    (tmp_path / "frame.bin").write_bytes(frame_record(frame_points))
    tiny = frame_points * 0.001 + 100  # a face under 10 pixels tall: not fitted
    (tmp_path / "tiny.json").write_text(frame_json(tiny))
    with facefit.Fitter(face_model_path) as fitter:
        expected = fitter.fit(frame_points, *CAMERA)
        expected_tiny = fitter.fit(tiny, *CAMERA)
    assert expected.accepted and not expected_tiny.accepted

    status, out, err = run(capsys, "fit", "--model", face_model_path, tmp_path / "frame.json",
                           tmp_path / "frame.bin", tmp_path / "tiny.json")
    assert (status, err) == (0, "")
    records = json.loads(out)
    assert [record["frame"] for record in records] == [
        str(tmp_path / name) for name in ("frame.json", "frame.bin", "tiny.json")]
    for record, result in zip(records, (expected, expected, expected_tiny)):
        assert record["accepted"] == result.accepted
        assert record["camera"] == "pinhole"
        # Printed floats read back as the library's float32 values exactly.
        np.testing.assert_array_equal(np.float32(record["pose"]["rows"]), result.pose)
        np.testing.assert_array_equal(np.float32(record["pose"]["column_major"]),
                                      result.pose.ravel(order="F"))
        np.testing.assert_array_equal(np.float32(record["identity_coeffs"]), result.identity)
        np.testing.assert_array_equal(np.float32(record["expression_coeffs"]), result.expression)
        if result.accepted:
            head_pose = record["head_pose"]
            assert (head_pose["yaw_degrees"], head_pose["pitch_degrees"],
                    head_pose["roll_degrees"]) == (result.yaw, result.pitch, result.roll)
            np.testing.assert_array_equal(np.float32(head_pose["translation"]),
                                          result.translation)
            assert record["reprojection_rms_px"] == result.reprojection_rms_px
        else:
            assert record["head_pose"] is None and record["reprojection_rms_px"] is None

    # One frame prints one object; "-" reads the frame from standard input.
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(frame_record(frame_points))))
    status, out, _ = run(capsys, "fit", "--model", face_model_path, "-")
    record = json.loads(out)
    assert status == 0 and record["frame"] == "-"
    np.testing.assert_array_equal(np.float32(record["pose"]["rows"]), expected.pose)


@pytest.mark.parametrize("name, content, reason", [
    ("short.json", lambda points: frame_json(points[:121]), "has 121 points, not 122"),
    ("nofx.json", lambda points: frame_json(points).replace('"fx"', '"focal"'),
     '"fx" must be a number'),
    ("broken.json", lambda points: frame_json(points)[:-5], "malformed JSON"),
    ("odd.bin", lambda points: frame_record(points)[:1000],
     "neither frame JSON nor a 1656-byte frame record (1000 bytes)"),
    ("missing.json", None, "cannot read"),
], ids=["short", "no-fx", "malformed", "odd-size", "missing"])
def test_fit_refuses_a_bad_frame_before_fitting_any(capsys, tmp_path, face_model_path,
                                                    frame_points, name, content, reason):
    (tmp_path / "good.json").write_text(frame_json(frame_points))
    bad = tmp_path / name
    if content is not None:
        data = content(frame_points)
        if isinstance(data, str):
            bad.write_text(data)
        else:
            bad.write_bytes(data)
    status, out, err = run(capsys, "fit", "--model", face_model_path, tmp_path / "good.json", bad)
    assert status == 1 and out == ""
    assert err.startswith(f"facefit: {bad}: ") and reason in err and err.count("\n") == 1


def test_fit_with_a_model_the_library_refuses(capsys, tmp_path, frame_points):
    (tmp_path / "frame.json").write_text(frame_json(frame_points))
    (tmp_path / "model.bin").write_bytes(b"\0" * 28)
    status, out, err = run(capsys, "fit", "--model", tmp_path / "model.bin",
                           tmp_path / "frame.json")
    assert status == 1 and out == ""
    assert err.startswith(f"facefit: {tmp_path / 'model.bin'}: ") and "INVALID_MODEL" in err


def test_inspect_exit_status_says_what_the_file_is(capsys, tmp_path, face_model, face_model_path):
    short_of_lists = dataclasses.replace(face_model,
                                         contour_candidates=face_model.contour_candidates[:36])
    facefit.write_model(tmp_path / "lists.bin", short_of_lists, check=False)
    (tmp_path / "truncated.bin").write_bytes(face_model_path.read_bytes()[:100])
    cases = [
        (face_model_path, 0, "a model the fitter can use"),
        (tmp_path / "lists.bin", 2, "contour candidate lists: 36, needs 37"),
    ]
    for path, expected_status, expected_text in cases:
        status, out, _ = run(capsys, "inspect", path)
        assert status == expected_status and expected_text in out, path
    for path, expected_text in ((tmp_path / "truncated.bin", "not a model file: file ends inside"),
                                (tmp_path / "absent.bin", "cannot open")):
        status, out, err = run(capsys, "inspect", path)
        assert status == 1 and out == "" and err.startswith(f"facefit: {path}: "), path
        assert expected_text in err

    status, out, _ = run(capsys, "inspect", "--json", tmp_path / "lists.bin")
    summary = json.loads(out)
    assert status == 2 and not summary["usable"] and len(summary["problems"]) == 1
    assert (summary["vertex_count"], summary["identity_count"], summary["expression_count"],
            summary["fixed_binding_count"], summary["contour_list_count"]) == (
        face_model.vertex_count, 100, 48, len(face_model.fixed_bindings), 36)


def test_runs_as_a_module_and_points_at_the_facefit_command(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(Path(facefit.__file__).parent.parent))
    for arguments in (["--help"], ["fit", "--help"], ["inspect", "--help"]):
        shown = subprocess.run([sys.executable, "-m", "facefit", *arguments], cwd=tmp_path,
                               capture_output=True, text=True, env=env)
        assert shown.returncode == 0, shown.stderr
        assert shown.stdout.startswith(f"usage: python3 -m facefit {' '.join(arguments[:-1])}")
        if arguments == ["--help"]:
            assert "fit" in shown.stdout and "inspect" in shown.stdout
            assert "facefit --help" in shown.stdout
