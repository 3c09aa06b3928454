"""The 68-point adapter and the fit report: both come from libfacefit_companion.so, so they must
agree with the `facefit` command, which runs the same C++ code."""

import json
import os
import subprocess
import sys
import tomllib
from pathlib import Path

import numpy as np
import pytest

import facefit
import synthetic

CAMERA = (600.0, 600.0, 320.0, 240.0)
ROTATION = synthetic.rotation(yaw=0.3, pitch=-0.1, roll=0.05)
TRANSLATION = np.array([0.1, -0.2, 8.0])


def _run(command, *arguments) -> dict:
    done = subprocess.run([str(command), *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout) if done.stdout.lstrip().startswith("{") else done.stdout


def _frame_json(points, camera) -> str:
    fx, fy, cx, cy = camera
    return json.dumps({"fx": fx, "fy": fy, "cx": cx, "cy": cy,
                       "points": np.asarray(points, dtype=np.float64).tolist()})


def test_fit_report_matches_the_command(command, face_model, face_model_path, tmp_path):
    points = synthetic.frame_points(face_model, ROTATION, TRANSLATION, CAMERA)
    frame_path = tmp_path / "frame.json"
    frame_path.write_text(_frame_json(points, CAMERA))
    printed = _run(command, "fit", "--model", face_model_path, frame_path)
    with facefit.Fitter(face_model_path) as fitter:
        result = fitter.fit(points, *CAMERA)
    assert result.accepted and printed["accepted"]
    head = printed["head_pose"]
    assert result.yaw == pytest.approx(head["yaw_degrees"], abs=1e-4)
    assert result.pitch == pytest.approx(head["pitch_degrees"], abs=1e-4)
    assert result.roll == pytest.approx(head["roll_degrees"], abs=1e-4)
    assert result.reprojection_rms_px == pytest.approx(printed["reprojection_rms_px"], rel=1e-5)
    # A model file without names: both call the columns expression_<j>.
    assert result.expression_names[:2] == ("expression_0", "expression_1")
    assert result.expressions == printed["expressions"]
    assert result.landmarks.shape == (117, 2) and result.landmarks.dtype == np.float32
    # A noise-free frame: every fitted landmark lands on one of the observed points, and the RMS
    # is the landmarks' distance to them.
    distances = np.linalg.norm(result.landmarks[:, None, :] - points[None, :, :], axis=2)
    nearest = distances.min(axis=1)
    assert nearest.max() < 0.5
    assert np.sqrt(np.mean(nearest ** 2)) == pytest.approx(result.reprojection_rms_px, abs=1e-3)


def test_unfitted_frame_has_no_report(face_model_path):
    with facefit.Fitter(face_model_path) as fitter:
        result = fitter.fit(np.full((122, 2), 50.0), *CAMERA)
    assert not result.accepted
    assert (result.yaw, result.pitch, result.roll) == (None, None, None)
    assert result.landmarks is None and result.reprojection_rms_px is None


def _ibug_points(seed=5) -> np.ndarray:
    rng = np.random.default_rng(seed)
    return rng.uniform(50.0, 450.0, size=(68, 2))


def test_from_ibug68_is_affine_and_leaves_unused_points_at_zero():
    points = _ibug_points()
    frame_points = facefit.from_ibug68(points)
    assert frame_points.shape == (122, 2) and frame_points.dtype == np.float32
    unused = ~frame_points.any(axis=1)
    assert unused.sum() == 5
    # Every construction is an affine combination of ibug points, so it commutes with any
    # affine map of the image: a rotation, a scale and a shift.
    turn = np.array([[0.8, -0.6], [0.6, 0.8]]) * 1.5
    shift = np.array([30.0, -12.0])
    moved = facefit.from_ibug68(points @ turn.T + shift)
    np.testing.assert_allclose(moved[~unused], frame_points[~unused] @ turn.T + shift, atol=2e-3)
    # Most frame points are ibug points themselves (brows, eye corners, nose base, lips).
    copied = [np.min(np.abs(frame_points[p] - points.astype(np.float32)).sum(axis=1)) == 0
              for p in range(122) if not unused[p]]
    assert sum(copied) > 30


@pytest.mark.parametrize("points", [np.zeros((67, 2)), np.zeros((68, 3)),
                                    np.array([["a", "b"]] * 68)], ids=["67", "3-wide", "text"])
def test_from_ibug68_refuses_malformed_points(points):
    with pytest.raises(ValueError):
        facefit.from_ibug68(points)


def _sfm_ibug_points(model) -> np.ndarray:
    """68 plausible detections of the SFM's mean face, seen from a little to the side: the mapped
    vertices, eos's outline vertices for the jaw, the outer mouth corners for 61 and 65."""
    sfm = Path(os.environ["FACEFIT_EOS_SFM_DIR"])
    mapping = tomllib.loads((sfm / "ibug_to_sfm.txt").read_text())["landmark_mappings"]
    outline = json.loads((sfm / "sfm_model_contours.json").read_text())["model_contour"]
    vertices = facefit.mesh(model, None, None).astype(np.float64)
    chosen = {int(k): v for k, v in mapping.items()}
    chosen[61], chosen[65] = chosen[49], chosen[55]
    for k in range(8):
        chosen[1 + k] = outline["right_contour"][2 + k * 2]
        chosen[17 - k] = outline["left_contour"][2 + k * 2]
    model_points = np.array([vertices[chosen[k]] for k in range(1, 69)])
    rotation = np.diag([1.0, -1.0, -1.0])  # frontal: model y up is image y down
    turn = synthetic.rotation(yaw=0.2, pitch=0.1, roll=0.0)
    camera_points = model_points @ (rotation @ turn).T + np.array([0.0, 0.0, 600.0])
    return np.stack([640 * camera_points[:, 0] / camera_points[:, 2] + 320,
                     640 * camera_points[:, 1] / camera_points[:, 2] + 240], axis=1)


def test_from_ibug68_feeds_the_fit_as_the_command_does(command, sfm_model_path, tmp_path):
    model = facefit.read_model(sfm_model_path)
    points = _sfm_ibug_points(model)
    points_path = tmp_path / "face.json"
    points_path.write_text(json.dumps(points.tolist()))
    printed = _run(command, "fit", "--model", sfm_model_path, "--ibug68", "--image-size", 640, 480,
                   points_path)
    assert "fx = fy = image width" in printed["input"]
    with facefit.Fitter(sfm_model_path) as fitter:
        result = fitter.fit(facefit.from_ibug68(points), 640.0, 640.0, 320.0, 240.0)
    assert result.accepted and printed["accepted"]
    # The head was turned by 0.2 rad (11.5 degrees) toward the subject's left.
    assert result.yaw == pytest.approx(np.degrees(0.2), abs=3.0)
    np.testing.assert_array_equal(result.pose.ravel(order="F"),
                                  np.float32(printed["pose"]["column_major"]))
    assert result.reprojection_rms_px == pytest.approx(printed["reprojection_rms_px"], rel=1e-5)
    # The expressions by the names the model file carries, read by the companion library.
    assert result.expression_names[19] == "jawOpen"
    assert list(result.expressions) == list(printed["expressions"])
    assert result.expressions == printed["expressions"]


def test_expression_names_come_from_the_model_file(command, tmp_path):
    named = tmp_path / "named.bin"
    _run(command, "make-model", "--vertices", 1200, "--seed", 1, named)
    with facefit.Fitter(named) as fitter:
        assert len(fitter.expression_names) == 48
        assert fitter.expression_names[:2] == ("eye_close_right", "eye_close_left")
        assert fitter.expression_names[11] == "jaw_open"
    # Names the file says are for 47 columns of its 48: the companion refuses the file, as the
    # command does, though the library itself would fit with it.
    damaged = tmp_path / "damaged.bin"
    data = bytearray(named.read_bytes())
    data[data.rindex(b"EXPNAMES") + 8] = 47
    damaged.write_bytes(bytes(data))
    with pytest.raises(facefit.InvalidModelError):
        facefit.Fitter(damaged)


def test_missing_companion_names_the_places_tried(face_model_path, tmp_path):
    missing = tmp_path / "nowhere" / "libfacefit_companion.so"
    env = dict(os.environ, FACEFIT_COMPANION_LIBRARY=str(missing), PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=str(Path(facefit.__file__).resolve().parent.parent))
    probe = subprocess.run(
        [sys.executable, "-c",
         "import facefit\n"
         "try:\n"
         f"    facefit.Fitter({str(face_model_path)!r})\n"
         "except facefit.LibraryNotFoundError as error:\n"
         "    print(error)\n"],
        env=env, capture_output=True, text=True)
    assert probe.returncode == 0, probe.stderr
    assert "libfacefit_companion.so was not found" in probe.stdout
    assert str(missing) in probe.stdout and "FACEFIT_COMPANION_LIBRARY" in probe.stdout
