"""Batches, copies and meshes: fit_many against fit, Fitters that pickle or come from bytes, and
the posed mesh with its files."""

import os
import pickle
import struct
import sys
import tempfile

import numpy as np
import pytest

import facefit
import synthetic
from facefit import fitter as fitter_module

CAMERA = (600.0, 640.0, 330.0, 235.0)
ORTHOGRAPHIC = (75.0, 75.0, 0.0, 0.0)


def frames(model, count, seed=11):
    """count frames of random heads and poses, every fifth one a frame the library refuses."""
    rng = np.random.default_rng(seed)
    points, intrinsics = [], []
    for index in range(count):
        camera = ORTHOGRAPHIC if index % 7 == 3 else CAMERA
        rotation = synthetic.rotation(*rng.uniform(-0.25, 0.25, size=3))
        translation = np.array([0.0, 0.0, 8.0]) + rng.uniform(-0.4, 0.4, size=3)
        frame = synthetic.frame_points(model, rotation, translation, camera,
                                       rng.normal(size=100) * 0.5, rng.normal(size=48) * 0.3)
        if index % 5 == 4:
            frame[10] = np.nan
        points.append(frame)
        intrinsics.append(camera)
    return np.stack(points), np.array(intrinsics)


@pytest.fixture(scope="module")
def batch(face_model):
    return frames(face_model, 40)


@pytest.fixture
def fitter(face_model_path):
    with facefit.Fitter(face_model_path) as opened:
        yield opened


def assert_same_fit(single, batch_fit, index):
    np.testing.assert_array_equal(batch_fit.pose[index], single.pose)
    np.testing.assert_array_equal(batch_fit.identity[index], single.identity)
    np.testing.assert_array_equal(batch_fit.expression[index], single.expression)
    assert batch_fit.accepted[index] == single.accepted
    report = (batch_fit.yaw[index], batch_fit.pitch[index], batch_fit.roll[index],
              batch_fit.reprojection_rms_px[index])
    if single.accepted:
        assert report == (np.float32(single.yaw), np.float32(single.pitch),
                          np.float32(single.roll), np.float32(single.reprojection_rms_px))
    else:
        assert np.isnan(report).all()


def test_fit_many_is_a_loop_of_fit(fitter, batch, monkeypatch):
    points, intrinsics = batch
    # Chunks of 7 frames, so the batch crosses chunk boundaries on the companion's one fitter.
    monkeypatch.setattr(fitter_module, "_BATCH_CHUNK", 7)
    fitted = fitter.fit_many(points, intrinsics)
    assert len(fitted) == len(points)
    assert 0 < fitted.accepted.sum() < len(points)
    for index in range(len(points)):
        assert_same_fit(fitter.fit(points[index], *intrinsics[index]), fitted, index)


def test_fit_many_takes_one_camera_for_all_and_shows_progress(fitter, batch, capsys):
    pytest.importorskip("tqdm")
    points, intrinsics = batch
    pinhole = np.flatnonzero((intrinsics == CAMERA).all(axis=1))
    one_camera = fitter.fit_many(points[pinhole], np.array(CAMERA), progress=True)
    each = fitter.fit_many(points[pinhole], intrinsics[pinhole])
    np.testing.assert_array_equal(one_camera.pose, each.pose)
    assert f"{len(pinhole)}/{len(pinhole)}" in capsys.readouterr().err


def test_progress_without_tqdm_names_the_package(fitter, batch, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)
    with pytest.raises(ModuleNotFoundError, match="python3-tqdm"):
        fitter.fit_many(batch[0], batch[1], progress=True)


@pytest.mark.parametrize("points, intrinsics", [
    (np.zeros((3, 121, 2)), np.zeros((3, 4))),
    (np.zeros((122, 2)), np.zeros((1, 4))),
    (np.zeros((3, 122, 2)), np.zeros((2, 4))),
    (np.zeros((3, 122, 2)), np.zeros((3, 3))),
    (np.zeros((3, 122, 2), dtype=bool), np.zeros((3, 4))),
    (np.zeros((3, 122, 2)), np.array([["a"] * 4] * 3)),
], ids=["121 points", "one frame unbatched", "intrinsics short", "3 intrinsics",
        "bool points", "text intrinsics"])
def test_fit_many_refuses_malformed_batches(fitter, points, intrinsics):
    with pytest.raises(ValueError):
        fitter.fit_many(points, intrinsics)


def test_an_empty_batch_is_fine(fitter):
    assert len(fitter.fit_many(np.zeros((0, 122, 2)), np.zeros((0, 4)))) == 0


def _open_descriptors():
    return len(os.listdir("/proc/self/fd"))


# The companion's model copy, which from_bytes hands to the library, is tested on both of its
# storages (memory and a removed temporary file) in tests/tools/model_file_copy_test.cpp.
def test_fitter_from_bytes_fits_as_from_its_file_and_leaves_nothing(
        face_model_path, face_model, batch, monkeypatch, tmp_path):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    points, intrinsics = batch
    descriptors = _open_descriptors()
    with facefit.Fitter(face_model_path) as from_path, \
            facefit.Fitter.from_bytes(face_model_path.read_bytes()) as from_bytes:
        for index in (0, 4):
            a, b = from_path.fit(points[index], *intrinsics[index]), \
                from_bytes.fit(points[index], *intrinsics[index])
            np.testing.assert_array_equal(a.pose, b.pose)
            assert a.reprojection_rms_px == b.reprojection_rms_px
        assert from_bytes.model_path is None and "bytes of model" in repr(from_bytes)
        assert list(tmp_path.iterdir()) == []
    assert _open_descriptors() == descriptors
    with pytest.raises(facefit.InvalidModelError):
        facefit.Fitter.from_bytes(b"\0" * 28)
    with pytest.raises(TypeError):
        facefit.Fitter.from_bytes(str(face_model_path))  # a path is not the model's bytes


def test_a_pickled_fitter_fits_identically(face_model_path, batch, tmp_path):
    points, intrinsics = batch
    moved = tmp_path / "model.bin"
    moved.write_bytes(face_model_path.read_bytes())
    with facefit.Fitter(moved) as by_path, \
            facefit.Fitter.from_bytes(moved.read_bytes()) as by_bytes:
        expected = by_path.fit_many(points, intrinsics)
        path_copy = pickle.loads(pickle.dumps(by_path))
        bytes_pickle = pickle.dumps(by_bytes)
        result = by_path.fit(points[0], *intrinsics[0])
        result_pickle = pickle.dumps(result)
    assert len(pickle.dumps(path_copy)) < 1000  # the path, not the model
    moved.unlink()  # a Fitter made from bytes needs no file
    for copy in (path_copy, pickle.loads(bytes_pickle)):
        with copy:
            again = copy.fit_many(points, intrinsics)
            for name in ("pose", "identity", "expression", "accepted", "yaw",
                         "reprojection_rms_px"):
                np.testing.assert_array_equal(getattr(again, name), getattr(expected, name))
    # A result pickles with its model's source; its mesh is there again once the file is back.
    moved.write_bytes(face_model_path.read_bytes())
    unpickled = pickle.loads(result_pickle)
    np.testing.assert_array_equal(unpickled.pose, result.pose)
    assert unpickled.yaw == result.yaw and unpickled.intrinsics == result.intrinsics
    np.testing.assert_array_equal(unpickled.mesh().vertices, result.mesh().vertices)


def test_a_closed_fitter_does_not_pickle_but_its_results_keep_their_mesh(fitter, batch):
    points, intrinsics = batch
    result = fitter.fit(points[0], *intrinsics[0])
    assert result.accepted
    before = result.mesh()
    fitter.close()
    with pytest.raises(ValueError, match="closed"):
        pickle.dumps(fitter)
    with pytest.raises(ValueError, match="closed"):
        fitter.fit_many(points, intrinsics)
    np.testing.assert_array_equal(result.mesh().vertices, before.vertices)


# ---------------------------------------------------------------------------------------------
# The posed mesh and its files


@pytest.mark.parametrize("camera", [CAMERA, ORTHOGRAPHIC], ids=["pinhole", "orthographic"])
def test_posed_mesh_is_the_fit_in_camera_space(fitter, face_model, batch, camera):
    points, intrinsics = batch
    index = int(np.flatnonzero((intrinsics == camera).all(axis=1))[0])
    result = fitter.fit(points[index], *camera)
    assert result.accepted
    mesh = result.mesh()
    model_space = facefit.mesh(face_model, result.identity, result.expression)
    np.testing.assert_allclose(mesh.vertices, model_space @ result.rotation.T +
                               result.translation, atol=1e-4)
    np.testing.assert_array_equal(mesh.triangles, face_model.triangles)
    fx, fy, cx, cy = camera
    x, y, z = mesh.vertices.T.astype(np.float64)
    expected = np.stack([fx * x, fy * y], axis=1) if camera == ORTHOGRAPHIC else \
        np.stack([fx * x / z + cx, fy * y / z + cy], axis=1)
    np.testing.assert_allclose(mesh.project(), expected, rtol=1e-5, atol=1e-3)
    with pytest.raises(ValueError):
        mesh.vertices[0, 0] = 1.0  # read-only: it cannot drift from its projection


def test_mesh_files_read_back_exactly(fitter, batch, tmp_path):
    points, intrinsics = batch
    mesh = fitter.fit(points[0], *intrinsics[0]).mesh()
    facefit.write_obj(tmp_path / "face.obj", mesh)
    lines = (tmp_path / "face.obj").read_text().splitlines()
    vertices = np.array([line.split()[1:] for line in lines if line.startswith("v ")], float)
    faces = np.array([line.split()[1:] for line in lines if line.startswith("f ")], int)
    np.testing.assert_array_equal(vertices.astype(np.float32), mesh.vertices)
    np.testing.assert_array_equal(faces - 1, mesh.triangles)

    facefit.write_ply(tmp_path / "face.ply", mesh)
    data = (tmp_path / "face.ply").read_bytes()
    header, body = data.split(b"end_header\n", 1)
    assert b"format binary_little_endian 1.0" in header
    assert f"element vertex {len(mesh.vertices)}".encode() in header
    assert f"element face {len(mesh.triangles)}".encode() in header
    vertex_bytes = 12 * len(mesh.vertices)
    np.testing.assert_array_equal(
        np.frombuffer(body[:vertex_bytes], "<f4").reshape(-1, 3), mesh.vertices)
    first_face = struct.unpack("<B3i", body[vertex_bytes:vertex_bytes + 13])
    assert first_face == (3, *mesh.triangles[0])
    assert len(body) == vertex_bytes + 13 * len(mesh.triangles)


def test_a_model_whose_triangles_leave_the_mesh_has_no_mesh(face_model, batch, tmp_path):
    broken = facefit.FaceModel(**{**face_model.__dict__,
                                  "triangles": face_model.triangles + [0, 0, 10**6]})
    facefit.write_model(tmp_path / "broken.bin", broken)  # the fit does not read triangles
    points, intrinsics = batch
    with facefit.Fitter(tmp_path / "broken.bin") as opened:
        result = opened.fit(points[0], *intrinsics[0])
    assert result.accepted
    with pytest.raises(facefit.InvalidModelError, match="triangle"):
        result.mesh()
