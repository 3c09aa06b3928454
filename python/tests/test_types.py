"""mypy (Debian's python3-mypy) on the package, on the examples and on every Python block of the
documentation, with the package's own settings (pyproject.toml)."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
REPO_DIR = PYTHON_DIR.parent
DOCUMENTS = [REPO_DIR / "README.md", *sorted((REPO_DIR / "docs").glob("*.md"))]


def documented_blocks():
    for document in DOCUMENTS:
        for index, block in enumerate(re.findall(r"```python\n(.*?)```", document.read_text(),
                                                 re.S)):
            yield f"{document.stem}_{index}", block


@pytest.fixture(scope="module")
def checker(tmp_path_factory):
    """Runs mypy on paths; the runs share one cache, so numpy is analysed once."""
    pytest.importorskip("mypy")
    cache = tmp_path_factory.mktemp("mypy_cache")

    def run(*paths):
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--config-file", str(PYTHON_DIR / "pyproject.toml"),
             "--cache-dir", str(cache), "--no-error-summary", *map(str, paths)],
            cwd=PYTHON_DIR, capture_output=True, text=True)
    return run


def test_package_examples_and_documentation_type_check(checker, tmp_path):
    blocks = dict(documented_blocks())
    assert any("fit_image" in block for block in blocks.values())
    for name, block in blocks.items():
        (tmp_path / f"{name}.py").write_text(block)
    checked = checker("facefit", *sorted((PYTHON_DIR / "examples").glob("*.py")),
                      *sorted(tmp_path.glob("*.py")))
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_an_unchecked_result_is_caught(checker, tmp_path):
    # The head pose of a fit is there only once `accepted` says it was fitted.
    (tmp_path / "unchecked.py").write_text(
        "import numpy as np, facefit\n"
        "result = facefit.Fitter('m.bin').fit(np.zeros((122, 2)), 1.0, 1.0, 1.0, 1.0)\n"
        "print(result.yaw + 1.0)\n"
        "if result.accepted:\n"
        "    print(result.yaw + 1.0, result.reprojection_rms_px * 2, result.mesh().vertices)\n")
    checked = checker(tmp_path / "unchecked.py")
    assert checked.returncode == 1
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and "unchecked.py:3:" in errors[0], checked.stdout
