"""The documented Dask example: a bag of frames fitted on a LocalCluster of two worker processes
gives what one process gives, frame for frame."""

import sys
from pathlib import Path

import numpy as np
import pytest

import facefit
import synthetic

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def test_frames_fitted_on_two_workers_match_one_process(face_model, face_model_path, tmp_path):
    pytest.importorskip("distributed")
    sys.path.insert(0, str(EXAMPLES))  # also for the workers, which start with this path
    try:
        import dask_frames
    finally:
        sys.path.remove(str(EXAMPLES))
    rng = np.random.default_rng(5)
    camera = (600.0, 600.0, 320.0, 240.0)
    points = np.stack([
        synthetic.frame_points(face_model, synthetic.rotation(*rng.uniform(-0.3, 0.3, size=3)),
                               np.array([0.0, 0.0, 8.0]) + rng.uniform(-0.5, 0.5, size=3), camera,
                               rng.normal(size=100) * 0.5, rng.normal(size=48) * 0.3)
        for _ in range(240)])
    points[::9, 20] = np.nan  # frames the library refuses travel too
    intrinsics = np.tile(camera, (len(points), 1))
    frames_path, fits_path = tmp_path / "frames.npz", tmp_path / "fits.npz"
    np.savez(frames_path, points=points, intrinsics=intrinsics)

    sys.path.insert(0, str(EXAMPLES))
    try:
        status = dask_frames.main(["--model", str(face_model_path), "--workers", "2",
                                   "--partition-size", "50", str(frames_path), str(fits_path)])
    finally:
        sys.path.remove(str(EXAMPLES))
    assert status == 0
    with facefit.Fitter(face_model_path) as fitter:
        expected = dask_frames.concatenated([fitter.fit_many(points, intrinsics)])
    with np.load(fits_path) as on_cluster:
        assert sorted(on_cluster.files) == sorted(expected)
        for name, values in expected.items():
            np.testing.assert_array_equal(on_cluster[name], values, err_msg=name)
    assert 0 < expected["accepted"].sum() < len(points)
