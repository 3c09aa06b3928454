#!/usr/bin/env bash
# Checks of facefit as users get it: the tree installed into a temporary prefix, a C program built
# against it with pkg-config and with find_package, and the Debian package. Nothing is installed
# on the machine itself.
#
#   installed_tree.sh install      BUILD_DIR WORK               fresh install into WORK/prefix
#   installed_tree.sh pkg-config   BUILD_DIR WORK LIBDIR VERSION CC
#   installed_tree.sh find-package BUILD_DIR WORK LIBDIR VERSION GENERATOR CC
#   installed_tree.sh deb          BUILD_DIR WORK LIBDIR VERSION CC
#
# The consumers fit a model and a frame made with the installed facefit command.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=$1 build_dir=$2 work=$3
shift 3
prefix=$work/prefix
inputs=$work/inputs
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The consumer ran, fitted the frame and used the library under $1.
check_consumer_run() {
  local expected_dir=$1 output
  output=$("${@:2}") || fail "the consumer program failed"
  echo "$output"
  local library
  library=$(sed -n 's/^library //p' <<<"$output")
  [[ $(realpath "$library") == "$(realpath "$expected_dir")"/* ]] ||
    fail "the program loaded $library, not the library under $expected_dir"
}

install_tree() {
  rm -rf "$prefix" "$inputs"
  cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  mkdir -p "$inputs"
  "$prefix/bin/facefit" make-model --vertices 600 --seed 3 "$inputs/face_model.bin"
  "$prefix/bin/facefit" synth-frame --model "$inputs/face_model.bin" --seed 5 --noise 0.3 \
    "$inputs/frame.bin" >/dev/null
}

# Builds the consumer against the tree under $1 with pkg-config alone, into $5/fit_one_frame.
build_with_pkg_config() {
  local tree=$1 libdir=$2 version=$3 cc=$4 out=$5
  # Only that tree's .pc files: a facefit installed on the machine must not answer.
  export PKG_CONFIG_LIBDIR=$tree/$libdir/pkgconfig
  unset PKG_CONFIG_PATH
  local found
  found=$(pkg-config --modversion facefit) || fail "pkg-config does not find facefit.pc in $tree"
  [ "$found" = "$version" ] || fail "facefit.pc says version $found, the project is $version"
  [ "$(realpath "$(pkg-config --variable=libdir facefit)")" = "$(realpath "$tree/$libdir")" ] ||
    fail "facefit.pc's libdir is not $tree/$libdir"
  rm -rf "$out" && mkdir -p "$out"
  # shellcheck disable=SC2046  # pkg-config's output is a list of words
  "$cc" $(pkg-config --cflags facefit) "$here/consumer/fit_one_frame.c" -o "$out/fit_one_frame" \
    $(pkg-config --libs facefit) -ldl -Wl,-rpath,"$(pkg-config --variable=libdir facefit)"
}

with_pkg_config() {
  local libdir=$1 version=$2 cc=$3
  build_with_pkg_config "$prefix" "$libdir" "$version" "$cc" "$work/pkg-config"
  check_consumer_run "$prefix" "$work/pkg-config/fit_one_frame" "$inputs/face_model.bin" \
    "$inputs/frame.bin"
}

with_find_package() {
  local libdir=$1 version=$2 generator=$3 cc=$4
  local out=$work/find-package
  rm -rf "$out"
  # CMAKE_PREFIX_PATH is searched before the system's prefixes, and the log says which package
  # answered; the package registry is off so no other build tree can.
  cmake -S "$here/consumer" -B "$out" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DFACEFIT_EXPECTED_VERSION="$version" >"$out.log" ||
    { cat "$out.log"; fail "find_package(facefit $version) failed"; }
  grep -qF -- "-- facefit $version from $prefix/$libdir/cmake/facefit" "$out.log" ||
    { cat "$out.log"; fail "find_package did not take the installed tree's package"; }
  cmake --build "$out" >/dev/null
  check_consumer_run "$prefix" "$out/fit_one_frame" "$inputs/face_model.bin" "$inputs/frame.bin"
}

debian_package() {
  local libdir=$1 version=$2 cc=$3
  local out=$work/deb root=$work/deb-root
  rm -rf "$out" "$root"
  cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
    { cat "$out.log"; fail "cpack -G DEB failed"; }
  local arch debs
  arch=$(dpkg --print-architecture)
  debs=("$out"/facefit_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ "${debs[0]}" = "$out/facefit_${version}-1_${arch}.deb" ] ||
    fail "expected one $out/facefit_${version}-1_${arch}.deb, found: ${debs[*]}"
  local deb=${debs[0]}

  echo "== control"
  dpkg-deb --field "$deb"
  [ "$(dpkg-deb --field "$deb" Package)" = facefit ] || fail "the package is not named facefit"
  local depends names
  depends=$(dpkg-deb --field "$deb" Depends)
  names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
  # The C++ runtime comes from dpkg-shlibdeps (the library links it dynamically), the rest from
  # the Python package.
  for dependency in libc6 libstdc++6 python3 python3-numpy; do
    grep -qxF "$dependency" <<<"$names" || fail "Depends lacks $dependency: $depends"
  done

  local contents
  # The paths (with link targets), without mode, owner, size, date and time.
  contents=$(dpkg-deb --contents "$deb" |
    awk '{ $1 = $2 = $3 = $4 = $5 = ""; print substr($0, 6) }')
  echo "== contents"
  echo "$contents"
  local python=./usr/lib/python3/dist-packages/facefit
  for path in ./usr/bin/facefit ./usr/include/facefit.h "$python/__init__.py" \
    "$python/__main__.py" "$python/py.typed"; do
    grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
  done
  grep -Eq '^\./usr/lib/([^/]+/)?libfacefit\.so\.0 -> ' <<<"$contents" ||
    fail "the package lacks libfacefit.so.0"
  grep -Eq '^\./usr/lib/([^/]+/)?pkgconfig/facefit\.pc$' <<<"$contents" ||
    fail "the package lacks facefit.pc"
  grep -Eq '^\./usr/lib/([^/]+/)?cmake/facefit/facefitConfig\.cmake$' <<<"$contents" ||
    fail "the package lacks the CMake package"
  ! grep -q '__pycache__\|\.pyc$' <<<"$contents" || fail "the package holds compiled Python"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -q ldconfig ||
    fail "postinst does not run ldconfig"

  # Unpacked into a scratch root: the command runs, and the Python package, found by path alone,
  # loads the root's own libfacefit.so through the link in its directory.
  dpkg-deb -x "$deb" "$root"
  "$root/usr/bin/facefit" make-model --vertices 600 --seed 3 "$work/deb-model.bin"
  "$root/usr/bin/facefit" synth-frame --model "$work/deb-model.bin" --seed 5 \
    --frame-json "$work/deb-frame.json" "$work/deb-frame.bin" >/dev/null
  (cd "$work" && env -u FACEFIT_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$root" <<'EOF'
import json
import os
import sys

import numpy as np

import facefit

root = os.path.realpath(sys.argv[1])
loaded = os.path.realpath(facefit.library_path())
assert loaded.startswith(root + "/usr/lib/"), f"loaded {loaded}, not the package's library"
# Every facefit shared library of the package (the JNI one aside) has a link in the Python
# package's directory that resolves to it, inside the root.
package_dir = os.path.dirname(facefit.__file__)
libraries = {}
for directory, _, names in os.walk(root + "/usr/lib"):
    for name in names:
        if name.startswith("libfacefit") and name.endswith(".so") and "jni" not in name:
            if directory != package_dir:
                libraries[name] = os.path.realpath(os.path.join(directory, name))
links = {name: os.path.realpath(os.path.join(package_dir, name))
         for name in os.listdir(package_dir) if name.endswith(".so")}
assert links == libraries, f"the Python package links {links}, the package holds {libraries}"
frame = json.load(open("deb-frame.json"))
with facefit.Fitter("deb-model.bin") as fitter:
    result = fitter.fit(np.array(frame["points"]), frame["fx"], frame["fy"], frame["cx"],
                        frame["cy"])
assert result.accepted, "the frame was not fitted"
print("python: fitted with", loaded, "translation", result.translation)
EOF
  ) || fail "the unpacked Python package does not fit"
  (cd "$work" && env -u FACEFIT_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m facefit inspect deb-model.bin >/dev/null) ||
    fail "python3 -m facefit inspect fails on a usable model"

  # The development files work from the unpacked root too (the .pc file is relocatable).
  if command -v pkg-config >/dev/null; then
    build_with_pkg_config "$root/usr" "$libdir" "$version" "$cc" "$work/deb-pkg-config"
    check_consumer_run "$root" "$work/deb-pkg-config/fit_one_frame" "$work/deb-model.bin" \
      "$work/deb-frame.bin"
  fi

  # apt resolves the dependencies against this machine's archives without installing anything
  # (a simulation takes no lock and, with the caches off, writes nothing).
  if command -v apt-get >/dev/null; then
    apt-get install --simulate -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
      "$deb" >"$out-apt.log" 2>&1 || { cat "$out-apt.log"; fail "apt cannot install $deb"; }
    grep -q "^Inst facefit " "$out-apt.log" ||
      { cat "$out-apt.log"; fail "apt would not install facefit"; }
  fi
}

case $mode in
  install) install_tree ;;
  pkg-config) with_pkg_config "$@" ;;
  find-package) with_find_package "$@" ;;
  deb) debian_package "$@" ;;
  *) fail "unknown mode $mode" ;;
esac
