#!/usr/bin/env bash
# Builds the facefit wheel from a build directory's libraries, installs it into a fresh virtual
# environment and runs the README's Python example there, away from the repository and with no
# facefit environment variable: what a user gets from `pip install --no-build-isolation ./python`.
#
#   wheel_in_venv.sh PYTHON BUILD_DIR FACEFIT_COMMAND WORK
#
# The wheel is built from a copy of python/ so the source tree stays untouched; nothing reaches
# the network (--no-index: numpy comes from the system's site-packages).
set -euo pipefail

python=$1 build_dir=$2 facefit_command=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python_dir=$(dirname "$here")
repo_dir=$(dirname "$python_dir")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/source" "$work/run"
# The copy keeps the checkout's layout: the package beside the licence and the notice.
cp "$repo_dir/LICENSE" "$repo_dir/NOTICE" "$work/"
cp "$python_dir/pyproject.toml" "$python_dir/setup.py" "$work/source/"
cp -r "$python_dir/facefit" "$work/source/"
rm -rf "$work/source/facefit/__pycache__"

FACEFIT_LIBRARY_DIR=$build_dir "$python" -m pip wheel --quiet --no-build-isolation --no-index \
  --no-deps --wheel-dir "$work/wheels" "$work/source" ||
  fail "the wheel does not build"
wheels=("$work"/wheels/facefit-*.whl)
[ ${#wheels[@]} -eq 1 ] || fail "expected one wheel, found: ${wheels[*]}"
wheel=${wheels[0]}
version=$(cat "$build_dir/facefit_version.txt")
[[ $(basename "$wheel") == facefit-$version-py3-none-linux_*.whl ]] ||
  fail "$(basename "$wheel") is not a py3-none-linux wheel of version $version"

# The wheel holds the package, its type marker, every facefit shared library of the build and the
# default model, byte for byte, the licence and the notice, and states the licence and the version.
"$python" - "$wheel" "$build_dir" "$repo_dir" "$version" <<'EOF' || fail "the wheel's contents are wrong"
import sys
import zipfile
from pathlib import Path

wheel, build_dir, repo_dir, version = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4]
with zipfile.ZipFile(wheel) as archive:
    names = set(archive.namelist())
    print("wheel:", " ".join(sorted(names)))
    for name in ("facefit/__init__.py", "facefit/__main__.py", "facefit/py.typed"):
        assert name in names, f"{name} missing"
    model = build_dir / "share/facefit/surrey-face-model.bin"
    assert archive.read("facefit/surrey-face-model.bin") == model.read_bytes(), "default model"
    for name in ("LICENSE", "NOTICE"):
        assert archive.read(f"facefit/{name}") == (repo_dir / name).read_bytes(), name
    metadata = archive.read(f"facefit-{version}.dist-info/METADATA").decode()
    assert "License: Apache-2.0" in metadata.splitlines(), metadata
    libraries = sorted(path.name for path in build_dir.glob("libfacefit*.so")
                       if "jni" not in path.name)
    assert "libfacefit.so" in libraries, f"no libfacefit.so in {build_dir}"
    packaged = sorted(Path(name).name for name in names if name.endswith(".so"))
    assert packaged == libraries, f"the wheel holds {packaged}, the build made {libraries}"
    for library in libraries:
        assert archive.read(f"facefit/{library}") == (build_dir / library).read_bytes(), library
EOF

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index "$wheel" ||
  fail "the wheel does not install into a virtual environment"

# The example's inputs: a frame's landmarks (122 (x, y) pixels, here of a face of a synthetic
# model) saved with numpy, which the example fits with the wheel's default model; the synthetic
# model for python -m facefit fit.
"$facefit_command" make-model --vertices 800 --seed 2 "$work/run/face_model.bin"
"$facefit_command" synth-frame --model "$work/run/face_model.bin" --seed 4 --width 640 \
  --height 480 --frame-json "$work/run/frame.json" "$work/run/frame.bin" >/dev/null
"$python" -c 'import json, sys, numpy as np
np.save(sys.argv[2], np.array(json.load(open(sys.argv[1]))["points"]))' \
  "$work/run/frame.json" "$work/run/landmarks.npy"

"$python" - "$repo_dir/README.md" "$work/run/example.py" <<'EOF' || fail "no README example"
import re
import sys

readme = open(sys.argv[1]).read()
blocks = [block for block in re.findall(r"```python\n(.*?)```", readme, re.S)
          if "facefit.Fitter" in block]
assert blocks, "README.md has no Python block that uses facefit.Fitter"
open(sys.argv[2], "w").write(blocks[0])
EOF

in_venv() {
  (cd "$work/run" && env -u FACEFIT_LIBRARY -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 \
    "$work/venv/bin/python" "$@")
}

example=$(in_venv example.py) || fail "the README's Python example fails in the virtual environment"
echo "example: $example"
[[ $example == True* ]] || fail "the README example's frame was not fitted"

where=$(in_venv -c 'import facefit
print(facefit.__file__)
print(facefit.library_path())
print(facefit.default_model_path())')
echo "$where"
site=$(in_venv -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
while read -r path; do
  [[ $path == "$site"/facefit/* ]] || fail "$path is not in the virtual environment's facefit"
done <<<"$where"

in_venv -c 'import sys, facefit; assert facefit.__version__ == sys.argv[1], facefit.__version__' \
  "$version" || fail "facefit.__version__ is not $version"
in_venv -m facefit --help >/dev/null || fail "python -m facefit --help fails"
in_venv -m facefit fit --model face_model.bin frame.json >"$work/run/fit.json" ||
  fail "python -m facefit fit fails"
in_venv -c 'import json; assert json.load(open("fit.json"))["accepted"]' ||
  fail "python -m facefit fit did not fit the frame"
