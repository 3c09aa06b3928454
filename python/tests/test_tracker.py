"""Tracker: a face followed from frame to frame, its identity estimated once and then held."""

import numpy as np
import pytest

import facefit
import synthetic

CAMERA = (600.0, 600.0, 320.0, 240.0)
IDENTITY_FRAMES = 15
REFINE_INTERVAL = 5  # after the first 15, one more sample every 5th frame


def moving_head(model, frames, seed=5):
    """Points of one face turning slowly, with 0.5 px of noise."""
    rng = np.random.default_rng(seed)
    identity = rng.normal(size=100) * 0.5
    expression = np.zeros(48)
    for frame in range(frames):
        rotation = synthetic.rotation(yaw=0.1 + 0.01 * frame, pitch=-0.05, roll=0.02)
        points = synthetic.frame_points(model, rotation, np.array([0.1, -0.2, 8.0]), CAMERA,
                                        identity, expression)
        yield points + rng.normal(scale=0.5, size=points.shape).astype(np.float32)


@pytest.fixture
def tracker(face_model_path):
    with facefit.Tracker(face_model_path) as opened:
        yield opened


def test_identity_is_held_within_a_track_and_estimated_anew_after_reset(tracker, face_model):
    for track in range(2):
        if track:
            tracker.reset()
        results = [tracker.fit(points, *CAMERA)
                   for points in moving_head(face_model, IDENTITY_FRAMES + 5, seed=5 + track)]
        assert [r.track_started for r in results] == [True] + [False] * (len(results) - 1)
        # The 20th frame is the first of the slow updates.
        assert [r.identity_samples for r in results] == (
            list(range(1, IDENTITY_FRAMES + 1)) + [IDENTITY_FRAMES] * 4 + [IDENTITY_FRAMES + 1])
        assert all(r.fit.accepted for r in results)
        held = results[IDENTITY_FRAMES - 1].fit.identity
        assert not np.array_equal(results[0].fit.identity, held)
        for result in results[IDENTITY_FRAMES - 1:-1]:
            assert result.identity_held
            np.testing.assert_array_equal(result.fit.identity, held)
        assert 0 < np.sqrt(np.mean((results[-1].fit.identity - held) ** 2)) < 0.05
        # After the identity is held, each frame starts from the one before.
        assert all(r.pose_from_previous for r in results[IDENTITY_FRAMES:])
        # The fits carry the report a Fitter's do.
        assert isinstance(results[-1].fit, facefit.AcceptedFit)
        assert results[-1].fit.landmarks.shape == (117, 2)


def test_a_frame_it_cannot_fit_ends_the_start_from_the_previous_pose(tracker, face_model):
    frames = list(moving_head(face_model, IDENTITY_FRAMES + 3))
    frames[IDENTITY_FRAMES + 1] = frames[IDENTITY_FRAMES + 1].copy()
    frames[IDENTITY_FRAMES + 1][40] = np.nan
    results = [tracker.fit(points, *CAMERA) for points in frames]
    refused = results[IDENTITY_FRAMES + 1]
    assert not refused.fit.accepted
    assert isinstance(refused.fit, facefit.NotFitted)
    after = results[IDENTITY_FRAMES + 2]
    assert after.fit.accepted and not after.pose_from_previous and not after.track_started


def test_closed_or_malformed_input_raises(face_model_path):
    tracker = facefit.Tracker(face_model_path)
    with pytest.raises(ValueError):
        tracker.fit(np.zeros((68, 2)), *CAMERA)
    tracker.close()
    tracker.close()
    assert tracker.closed
    with pytest.raises(ValueError, match="closed"):
        tracker.fit(np.zeros((122, 2)), *CAMERA)
    with pytest.raises(ValueError, match="closed"):
        tracker.reset()
    with pytest.raises(facefit.CannotOpenError):
        facefit.Tracker(face_model_path.parent / "missing.bin")
