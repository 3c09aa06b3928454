"""The default model: found through the companion library by the command's rule, opened by Fitter()."""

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

MODEL_NAME = "surrey-face-model.bin"


def _companion_file() -> Path:
    named = os.environ.get("FACEFIT_COMPANION_LIBRARY")
    if named:
        return Path(named).resolve()
    return (facefit.library_path().parent / "libfacefit_companion.so").resolve()


@pytest.fixture(scope="module")
def build_tree_model() -> Path:
    """The default model of the build tree whose companion library the tests load."""
    model = _companion_file().parent / "share" / "facefit" / MODEL_NAME
    if not model.is_file():
        pytest.skip(f"{model} not built (the build has no eos importer)")
    return model


def test_the_build_trees_model_is_the_default_and_fitter_opens_it(build_tree_model):
    assert facefit.default_model_path() == str(build_tree_model)
    # The model's mean face turned a little, 600 mm in front of a 512-px camera.
    model = facefit.read_model(build_tree_model)
    turn = synthetic.rotation(yaw=0.2, pitch=0.1, roll=0.0)
    pose = np.diag([1.0, -1.0, -1.0]) @ turn
    camera = (512.0, 512.0, 256.0, 256.0)
    points = synthetic.frame_points(model, pose, [0.0, 0.0, 600.0], camera)
    with facefit.Fitter() as by_default, facefit.Fitter(build_tree_model) as named:
        assert by_default.model_path == str(build_tree_model)
        result = by_default.fit(points, *camera)
        same = named.fit(points, *camera)
    assert result.accepted
    assert np.allclose(result.rotation, pose, atol=1e-3)
    assert np.array_equal(result.pose, same.pose)


def _probe(companion: Path, tmp_path: Path) -> subprocess.CompletedProcess:
    """default_model_path() in a fresh interpreter that loads `companion`."""
    env = dict(os.environ, FACEFIT_COMPANION_LIBRARY=str(companion), PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=str(Path(facefit.__file__).parent.parent))
    code = textwrap.dedent("""
        import facefit
        try:
            print(facefit.default_model_path())
        except facefit.CannotOpenError as error:
            print("CannotOpenError:", error)
    """)
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path,
                          capture_output=True, text=True)


def test_a_model_beside_the_companion_comes_first_and_none_is_cannot_open(tmp_path):
    # A copy of the companion library away from any build or installed tree.
    copy = tmp_path / "alone" / "libfacefit_companion.so"
    copy.parent.mkdir()
    shutil.copyfile(_companion_file(), copy)

    none = _probe(copy, tmp_path)
    assert none.returncode == 0, none.stderr
    assert none.stdout.startswith("CannotOpenError: no default model beside the facefit libraries")
    assert "FIT_ERROR_CANNOT_OPEN" in none.stdout

    (copy.parent / MODEL_NAME).write_bytes(b"found by name; not read")
    beside = _probe(copy, tmp_path)
    assert beside.returncode == 0, beside.stderr
    assert beside.stdout.strip() == str(copy.parent / MODEL_NAME)
