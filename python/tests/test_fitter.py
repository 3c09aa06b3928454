"""Fitter against the C interface: same numbers, statuses as exceptions, rejected frames."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

import facefit
import synthetic
from facefit import errors

PINHOLE_CAMERA = (600.0, 600.0, 320.0, 240.0)
# Scaled orthographic: 75 pixels per model unit, points relative to the image centre.
ORTHOGRAPHIC_CAMERA = (75.0, 75.0, 0.0, 0.0)
TRUE_ROTATION = synthetic.rotation(yaw=0.15, pitch=-0.08, roll=0.05)
TRUE_TRANSLATION = np.array([0.12, -0.2, 8.0])


def synthetic_frame(model, camera, seed=3):
    rng = np.random.default_rng(seed)
    identity = rng.normal(size=100) * 0.5
    expression = rng.normal(size=48) * 0.5
    return synthetic.frame_points(model, TRUE_ROTATION, TRUE_TRANSLATION, camera, identity,
                                  expression)


def all_points_equal(model, camera):
    return np.full((122, 2), 200.0, dtype=np.float32)  # face size 2: too small


def with_nan(model, camera):
    points = synthetic_frame(model, camera)
    points[40, 0] = np.nan
    return points


def too_large(model, camera):
    points = synthetic_frame(model, camera)
    points[:, 1] *= 1e5  # a face millions of pixels high
    return points


def c_api_fit(fit_record, model_path, points, camera, tmp_path):
    """The record FIT_SingleRGB writes, run by the C helper that fills the FitFrame by name."""
    inputs = tmp_path / "inputs.txt"
    values = [float(np.float32(v)) for v in camera] + [float(v) for v in points.reshape(-1)]
    inputs.write_text(" ".join(value.hex() for value in values))
    output = tmp_path / "record.bin"
    subprocess.run([str(fit_record), str(model_path), str(inputs), str(output)], check=True)
    record = np.frombuffer(output.read_bytes(), dtype="<f4")
    assert record.size == 414
    return record


@pytest.fixture
def fitter(face_model_path):
    with facefit.Fitter(face_model_path) as opened:
        yield opened


# ---------------------------------------------------------------------------------------------
# Same numbers as the C interface


@pytest.mark.parametrize("camera", [PINHOLE_CAMERA, ORTHOGRAPHIC_CAMERA],
                         ids=["pinhole", "orthographic"])
@pytest.mark.parametrize("make_points", [synthetic_frame, all_points_equal, with_nan, too_large])
def test_binding_matches_the_c_interface_bit_for_bit(fitter, fit_record, face_model,
                                                     face_model_path, tmp_path, camera,
                                                     make_points):
    points = make_points(face_model, camera)
    record = c_api_fit(fit_record, face_model_path, points, camera, tmp_path)
    result = fitter.fit(points, *camera)

    # The record stores the pose column-major: row r, column c at float 250 + 4c + r.
    for r in range(4):
        for c in range(4):
            assert result.pose[r, c].tobytes() == record[250 + 4 * c + r].tobytes(), (r, c)
    assert result.identity.tobytes() == record[266:366].tobytes()
    assert result.expression.tobytes() == record[366:414].tobytes()
    # The inputs went in as the C helper put them: the helper echoes the whole record.
    assert record[2:6].tobytes() == np.asarray(camera, dtype="<f4").tobytes()
    assert record[6:250].tobytes() == points.astype("<f4").tobytes()


@pytest.mark.parametrize("camera", [PINHOLE_CAMERA, ORTHOGRAPHIC_CAMERA],
                         ids=["pinhole", "orthographic"])
def test_accepted_results_are_rigid_poses(fitter, face_model, camera):
    result = fitter.fit(synthetic_frame(face_model, camera), *camera)
    assert result.accepted
    assert result.pose.shape == (4, 4) and result.pose.dtype == np.float32
    assert result.identity.shape == (100,) and result.expression.shape == (48,)
    assert result.identity.any() and result.expression.any()
    np.testing.assert_array_equal(result.pose[3], [0, 0, 0, 1])
    np.testing.assert_allclose(result.rotation @ result.rotation.T, np.eye(3), atol=1e-4)
    np.testing.assert_array_equal(result.rotation, result.pose[:3, :3])
    np.testing.assert_array_equal(result.translation, result.pose[:3, 3])


def test_mean_face_seen_by_a_pinhole_camera_gives_back_its_pose(fitter, face_model):
    # fx != fy and cx != cy, and a rotation that is not symmetric: swapped intrinsics, swapped
    # point coordinates or a transposed pose would all miss the truth.
    camera = (600.0, 640.0, 330.0, 235.0)
    points = synthetic.frame_points(face_model, TRUE_ROTATION, TRUE_TRANSLATION, camera)
    result = fitter.fit(points, *camera)
    assert result.accepted
    np.testing.assert_allclose(result.translation, TRUE_TRANSLATION, atol=1e-3)
    np.testing.assert_allclose(result.rotation, TRUE_ROTATION, atol=1e-4)


@pytest.mark.parametrize("make_points", [all_points_equal, with_nan, too_large])
def test_frames_the_library_does_not_fit_are_not_accepted(fitter, face_model, make_points):
    result = fitter.fit(make_points(face_model, PINHOLE_CAMERA), *PINHOLE_CAMERA)
    assert not result.accepted
    np.testing.assert_array_equal(result.pose, np.eye(4))
    assert not result.identity.any() and not result.expression.any()


def test_results_own_their_arrays(fitter, face_model):
    first = fitter.fit(synthetic_frame(face_model, PINHOLE_CAMERA), *PINHOLE_CAMERA)
    kept = first.pose.copy(), first.identity.copy(), first.expression.copy()
    fitter.fit(all_points_equal(face_model, PINHOLE_CAMERA), *PINHOLE_CAMERA)
    for before, now in zip(kept, (first.pose, first.identity, first.expression)):
        np.testing.assert_array_equal(before, now)


def test_float64_and_list_input_are_rounded_to_float32(fitter, face_model):
    points32 = synthetic_frame(face_model, PINHOLE_CAMERA)
    wide = points32.astype(np.float64) + 1e-12  # rounds back to the same float32 values
    reference = fitter.fit(points32, *PINHOLE_CAMERA)
    for points in (wide, wide.tolist()):
        result = fitter.fit(points, *[np.float64(v) for v in PINHOLE_CAMERA])
        assert result.pose.tobytes() == reference.pose.tobytes()
        assert result.identity.tobytes() == reference.identity.tobytes()


@pytest.mark.parametrize("intrinsics, kind", [
    ((500.0, 500.0, 0.0, 0.0), "scaled-orthographic"),
    ((500.0, 500.0, -0.0, 0.0), "scaled-orthographic"),
    ((500.0, 501.0, 0.0, 0.0), "pinhole"),
    ((500.0, 500.0, 320.0, 240.0), "pinhole"),
    ((500.0, 500.0, 1e-30, 0.0), "pinhole"),      # non-zero as float32 too
    ((500.0, 500.0, 1e-50, 0.0), "scaled-orthographic"),  # rounds to 0 as float32
    ((500.0, 500.0 + 1e-6, 0.0, 0.0), "scaled-orthographic"),  # equal as float32
    ((float("nan"), float("nan"), 0.0, 0.0), "pinhole"),
])
def test_camera_kind_follows_the_float32_rule(fitter, intrinsics, kind):
    assert facefit.camera_kind(*intrinsics) == kind
    assert fitter.fit(np.zeros((122, 2)), *intrinsics).camera == kind


# ---------------------------------------------------------------------------------------------
# Input validation happens before the library is called


class _RecordingLibrary:
    def __init__(self):
        self.calls = 0

    def FIT_SingleRGB(self, *args):  # noqa: N802 (the C name)
        self.calls += 1
        return 0


@pytest.mark.parametrize("points, intrinsics", [
    (np.zeros((121, 2)), PINHOLE_CAMERA),
    (np.zeros((122, 3)), PINHOLE_CAMERA),
    (np.zeros(244), PINHOLE_CAMERA),
    (np.zeros((2, 122)), PINHOLE_CAMERA),
    (np.full((122, 2), "1.0"), PINHOLE_CAMERA),
    (np.zeros((122, 2), dtype=complex), PINHOLE_CAMERA),
    ([[1.0, 2.0]] * 121 + [[1.0]], PINHOLE_CAMERA),
    (np.zeros((122, 2)), (np.array([1.0, 2.0]), 1.0, 1.0, 1.0)),
    (np.zeros((122, 2)), (500.0, "500", 0.0, 0.0)),
    (np.zeros((122, 2)), (500.0, 500.0, True, 0.0)),
    (np.zeros((122, 2)), (500.0, 500.0, 0.0, None)),
    (np.ma.masked_array(np.zeros((122, 2)), mask=np.eye(122, 2)), PINHOLE_CAMERA),
    (np.zeros((122, 2), dtype=bool), PINHOLE_CAMERA),
    (np.zeros((122, 2)), (10**400, 500.0, 320.0, 240.0)),
    (np.zeros((122, 2)), (500.0, 500.0, np.ma.masked_array(320.0, mask=True), 240.0)),
], ids=["121 points", "3 columns", "flat", "transposed", "strings", "complex", "ragged",
        "array fx", "string fy", "bool cx", "None cy", "masked points", "bool points",
        "fx 10**400", "masked cx"])
def test_malformed_input_raises_value_error_without_calling_the_library(
        fitter, monkeypatch, points, intrinsics):
    recording = _RecordingLibrary()
    monkeypatch.setattr(fitter, "_library", recording)
    with pytest.raises(ValueError):
        fitter.fit(points, *intrinsics)
    assert recording.calls == 0


def test_closed_fitter_refuses_to_fit_and_closes_twice(face_model_path):
    fitter = facefit.Fitter(face_model_path)
    assert not fitter.closed
    fitter.close()
    fitter.close()
    assert fitter.closed
    with pytest.raises(ValueError, match="closed"):
        fitter.fit(np.zeros((122, 2)), *PINHOLE_CAMERA)
    with facefit.Fitter(face_model_path) as scoped:
        pass
    assert scoped.closed


# ---------------------------------------------------------------------------------------------
# Statuses surface as exceptions


def _garbage(path):
    path.write_bytes(b"\x00" * 10)


def _format_one(path):
    path.write_bytes((1).to_bytes(4, "little") + bytes(48))


def _contract_broken(path):
    model = synthetic.face_model()
    broken = facefit.FaceModel(**{**model.__dict__, "identity_basis": model.identity_basis[:, :99]})
    facefit.write_model(path, broken, check=False)


@pytest.mark.parametrize("prepare, error, status", [
    (None, facefit.CannotOpenError, 2),
    (_garbage, facefit.InvalidModelError, 3),
    (_format_one, facefit.InvalidModelError, 3),
    (_contract_broken, facefit.InvalidModelError, 3),
], ids=["missing", "truncated", "format 1", "99 identity columns"])
def test_create_statuses_raise(tmp_path, prepare, error, status):
    path = tmp_path / "model.bin"
    if prepare is not None:
        prepare(path)
    with pytest.raises(error) as caught:
        facefit.Fitter(path)
    assert caught.value.status == status
    assert str(path) in str(caught.value)
    assert errors.STATUS_NAMES[status] in str(caught.value)


@pytest.mark.parametrize("status, error", [
    (1, facefit.BadArgumentError), (2, facefit.CannotOpenError), (3, facefit.InvalidModelError),
    (4, facefit.OutOfMemoryError), (5, facefit.InternalError), (99, facefit.FacefitError),
])
def test_every_status_has_its_exception(status, error):
    raised = facefit.error_for_status(status, "while testing")
    assert type(raised) is error and raised.status == status
    assert str(raised).startswith("while testing: ")
    assert raised.meaning in str(raised)


def test_fit_status_raises(fitter, monkeypatch):
    class OutOfMemory:
        def FIT_SingleRGB(self, *args):  # noqa: N802 (the C name)
            return 4
    monkeypatch.setattr(fitter, "_library", OutOfMemory())
    with pytest.raises(facefit.OutOfMemoryError, match="FIT_ERROR_OUT_OF_MEMORY"):
        fitter.fit(np.zeros((122, 2)), *PINHOLE_CAMERA)


# ---------------------------------------------------------------------------------------------
# Finding libfacefit.so (each case in a fresh interpreter: the library loads once per process)


def _run_python(code, env, cwd):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, cwd=cwd,
                          capture_output=True, text=True)


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the package away from the repository, so no build tree is found next to it."""
    site = tmp_path / "site"
    shutil.copytree(Path(facefit.__file__).parent, site / "facefit",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    env = {key: value for key, value in os.environ.items() if key != "FACEFIT_LIBRARY"}
    env["PYTHONPATH"] = str(site)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return site, env


def test_missing_library_names_every_place_tried(package_copy, tmp_path):
    site, env = package_copy
    probe = _run_python("""
        import facefit
        try:
            facefit.Fitter("model.bin")
        except facefit.LibraryNotFoundError as error:
            print(error)
    """, env, tmp_path)
    assert probe.returncode == 0, probe.stderr
    for place in (site / "facefit" / "libfacefit.so", site / "libfacefit.so",
                  tmp_path / "build" / "release" / "libfacefit.so"):
        assert str(place) in probe.stdout
    assert "FACEFIT_LIBRARY" in probe.stdout

    env["FACEFIT_LIBRARY"] = str(tmp_path / "elsewhere" / "libfacefit.so")
    probe = _run_python("""
        import facefit
        try:
            facefit.Fitter("model.bin")
        except facefit.LibraryNotFoundError as error:
            print(error)
    """, env, tmp_path)
    assert f"{tmp_path / 'elsewhere' / 'libfacefit.so'} (from FACEFIT_LIBRARY)" in probe.stdout


def test_library_next_to_the_package_is_found(package_copy, tmp_path, face_model_path):
    site, env = package_copy
    shutil.copy(os.environ.get("FACEFIT_LIBRARY") or facefit.library_path(),
                site / "facefit" / "libfacefit.so")
    probe = _run_python(f"""
        import facefit
        with facefit.Fitter({str(face_model_path)!r}) as fitter:
            print(facefit.library_path())
    """, env, tmp_path)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.strip() == str(site / "facefit" / "libfacefit.so")
