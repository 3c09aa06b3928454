"""Shared fixtures: the package and a built libfacefit.so, the C-side helper programs, synthetic
models."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
REPO_DIR = PYTHON_DIR.parent
if str(PYTHON_DIR) not in sys.path:
    sys.path.insert(0, str(PYTHON_DIR))

# The tests run the package from the source tree, which holds no library: they load the one of a
# build tree. ctest names it in FACEFIT_LIBRARY; a hand-run pytest takes the build directory that
# ./dev.sh uses (FACEFIT_BUILD_DIR, by default build/release).
if not os.environ.get("FACEFIT_LIBRARY"):
    _build_dir = REPO_DIR / os.environ.get("FACEFIT_BUILD_DIR", "build/release")
    os.environ["FACEFIT_LIBRARY"] = str(_build_dir / "libfacefit.so")

import synthetic  # noqa: E402  (needs the package path above)


def _helper(variable: str) -> Path:
    """A helper program built next to libfacefit.so, named by an environment variable.

    The ctest run sets every variable and FACEFIT_TEST_HELPERS_REQUIRED, so there a missing
    helper fails; a hand-run pytest without them skips the tests that need one.
    """
    value = os.environ.get(variable)
    if value and Path(value).is_file():
        return Path(value)
    message = f"{variable} does not name a built helper program (got {value!r})"
    if os.environ.get("FACEFIT_TEST_HELPERS_REQUIRED"):
        pytest.fail(message)
    pytest.skip(message)


@pytest.fixture(scope="session")
def fit_record() -> Path:
    return _helper("FACEFIT_FIT_RECORD")


@pytest.fixture(scope="session")
def header_rules() -> Path:
    return _helper("FACEFIT_HEADER_RULES")


@pytest.fixture(scope="session")
def write_reference_model() -> Path:
    return _helper("FACEFIT_WRITE_REFERENCE_MODEL")


@pytest.fixture(scope="session")
def face_model():
    return synthetic.face_model()


@pytest.fixture(scope="session")
def face_model_path(tmp_path_factory, face_model) -> Path:
    import facefit

    path = tmp_path_factory.mktemp("model") / "face_model.bin"
    facefit.write_model(path, face_model)
    return path


def required_path(variable: str) -> Path:
    """The path an environment variable names for a test; a failure under ctest, a skip in a
    hand-run pytest without it."""
    value = os.environ.get(variable)
    if value and Path(value).exists():
        return Path(value)
    message = f"{variable} does not name what the test needs (got {value!r})"
    if os.environ.get("FACEFIT_TEST_HELPERS_REQUIRED"):
        pytest.fail(message)
    pytest.skip(message)


@pytest.fixture(scope="session")
def command() -> Path:
    """The facefit command; empty in builds without the tools (FACEFIT_BUILD_TOOLS=OFF)."""
    if os.environ.get("FACEFIT_COMMAND") == "":
        pytest.skip("built without the facefit command")
    return required_path("FACEFIT_COMMAND")


@pytest.fixture(scope="session")
def sfm_model_path(command, tmp_path_factory) -> Path:
    """The public Surrey Face Model as `facefit import-eos` makes it."""
    # Set by the build only when it has the eos importer (FACEFIT_BUILD_IMPORT).
    if not os.environ.get("FACEFIT_EOS_SFM_DIR"):
        pytest.skip("built without the eos importer (FACEFIT_EOS_SFM_DIR is not set)")
    sfm = required_path("FACEFIT_EOS_SFM_DIR")
    path = tmp_path_factory.mktemp("sfm") / "sfm.bin"
    done = subprocess.run(
        [str(command), "import-eos", "--shape", str(sfm / "sfm_shape_3448.bin"),
         "--symmetry", str(sfm / "sfm_reference_symmetry.txt"),
         "--mapping", str(sfm / "ibug_to_sfm.txt"),
         "--offsets", str(sfm / "ibug_to_sfm_offsets.txt"), "--contours",
         str(sfm / "sfm_model_contours.json"), str(path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return path
