#!/usr/bin/env bash
# Checks of facefit as users get it: the tree installed into a temporary prefix, a C program built
# against it with pkg-config and with find_package, and the Debian package. Nothing is installed
# on the machine itself.
#
#   installed_tree.sh install      BUILD_DIR WORK PICTURE       fresh install into WORK/prefix
#   installed_tree.sh pkg-config   BUILD_DIR WORK LIBDIR VERSION CC
#   installed_tree.sh find-package BUILD_DIR WORK LIBDIR VERSION GENERATOR CC
#   installed_tree.sh deb          BUILD_DIR WORK LIBDIR VERSION CC PICTURE
#
# The consumers fit a model and a frame made with the installed facefit command. PICTURE, when
# not empty, is a photo of a face that the installed command (built with the photo tools) fits
# with its default model.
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

# The command $1 (an installed tree's bin/facefit) names the default model $2 as its own, and
# fits the picture $3 with it when $3 is given.
check_default_model() {
  local command=$1 expected=$2 picture=$3 named faces
  named=$("$command" --version | sed -n 's/^default model: //p')
  [ "$named" = "$expected" ] || fail "$command names the default model '$named', not $expected"
  [ -n "$picture" ] || return 0
  faces=$("$command" photo --json - "$picture" 2>/dev/null) ||
    fail "$command photo $picture (no --model) fails"
  grep -qF "\"model\": \"$expected\"" <<<"$faces" || fail "photo did not fit with $expected"
  grep -q '"accepted": true' <<<"$faces" || fail "photo fitted no face in $picture"
  echo "photo without --model: fitted $picture with $expected"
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
  local picture=$1
  rm -rf "$prefix" "$inputs"
  cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  check_default_model "$prefix/bin/facefit" "$(realpath "$prefix")/share/facefit/surrey-face-model.bin" \
    "$picture"
  mkdir -p "$inputs"
  "$prefix/bin/facefit" make-model --vertices 600 --seed 3 "$inputs/face_model.bin"
  "$prefix/bin/facefit" synth-frame --model "$inputs/face_model.bin" --seed 5 --noise 0.3 \
    "$inputs/frame.bin" >/dev/null
}

# Builds the consumer against the tree under $1 with pkg-config alone, into $5/fit_one_frame;
# further arguments go to every pkg-config call.
build_with_pkg_config() {
  local tree=$1 libdir=$2 version=$3 cc=$4 out=$5
  local options=("${@:6}")
  # Only that tree's .pc files: a facefit installed on the machine must not answer.
  export PKG_CONFIG_LIBDIR=$tree/$libdir/pkgconfig
  unset PKG_CONFIG_PATH
  local found
  found=$(pkg-config --modversion facefit) || fail "pkg-config does not find facefit.pc in $tree"
  [ "$found" = "$version" ] || fail "facefit.pc says version $found, the project is $version"
  [ "$(realpath "$(pkg-config "${options[@]}" --variable=libdir facefit)")" = \
    "$(realpath "$tree/$libdir")" ] || fail "facefit.pc's libdir is not $tree/$libdir"
  local flags
  flags="$(pkg-config "${options[@]}" --cflags --libs facefit)"
  [[ $flags != *..* && $flags != *pcfiledir* ]] || fail "facefit.pc gives odd paths: $flags"
  rm -rf "$out" && mkdir -p "$out"
  # shellcheck disable=SC2046  # pkg-config's output is a list of words
  "$cc" $(pkg-config "${options[@]}" --cflags facefit) "$here/consumer/fit_one_frame.c" \
    -o "$out/fit_one_frame" $(pkg-config "${options[@]}" --libs facefit) -ldl \
    -Wl,-rpath,"$(pkg-config "${options[@]}" --variable=libdir facefit)"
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

# The packages cpack makes, one per component, and the paths each must hold (one regular expression
# per line, matched against the listing without modes and dates).
deb_packages=(libfacefit0 libfacefit-companion0 libfacefit-dev facefit python3-facefit)
# The picture library for the bindings comes with the photo tools.
if [ -e "$build_dir/libfacefit_vision.so" ]; then
  deb_packages+=(libfacefit-vision0)
fi
deb_paths_libfacefit0='^\./usr/lib/([^/]+/)?libfacefit\.so\.0 -> '
deb_paths_libfacefit_companion0='^\./usr/lib/([^/]+/)?libfacefit_companion\.so\.0 -> '
deb_paths_libfacefit_vision0='^\./usr/lib/([^/]+/)?libfacefit_vision\.so\.0 -> '
deb_paths_libfacefit_dev='^\./usr/include/facefit\.h$
^\./usr/lib/([^/]+/)?libfacefit\.so -> libfacefit\.so\.0$
^\./usr/lib/([^/]+/)?pkgconfig/facefit\.pc$
^\./usr/lib/([^/]+/)?cmake/facefit/facefitConfig\.cmake$'
deb_paths_facefit='^\./usr/bin/facefit$
^\./usr/share/facefit/surrey-face-model\.bin$
^\./usr/share/man/man1/facefit\.1\.gz$'
deb_paths_python3_facefit='^\./usr/lib/python3/dist-packages/facefit/__init__\.py$
^\./usr/lib/python3/dist-packages/facefit/__main__\.py$
^\./usr/lib/python3/dist-packages/facefit/py\.typed$
^\./usr/lib/python3/dist-packages/facefit/_installed_version\.py$'

debian_package() {
  local libdir=$1 version=$2 cc=$3 picture=$4
  local out=$work/deb root=$work/deb-root
  rm -rf "$out" "$root"
  cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
    { cat "$out.log"; fail "cpack -G DEB failed"; }
  local arch debs=() package
  arch=$(dpkg --print-architecture)
  for package in "${deb_packages[@]}"; do
    debs+=("$out/${package}_${version}-1_${arch}.deb")
  done
  local made expected
  made=$(cd "$out" && ls -- *.deb | sort | xargs)
  expected=$(for deb in "${debs[@]}"; do basename "$deb"; done | sort | xargs)
  [ "$made" = "$expected" ] || fail "expected $expected, cpack made: $made"

  local deb depends names contents paths control_files
  for deb in "${debs[@]}"; do
    package=$(dpkg-deb --field "$deb" Package)
    echo "== $package"
    dpkg-deb --field "$deb"
    depends=$(dpkg-deb --field "$deb" Depends)
    names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
    # The paths (with link targets), without mode, owner, size, date and time.
    contents=$(dpkg-deb --contents "$deb" |
      awk '{ $1 = $2 = $3 = $4 = $5 = ""; print substr($0, 6) }')
    echo "$contents"
    grep -qx "\./usr/share/doc/$package/copyright" <<<"$contents" ||
      fail "$package lacks its copyright file"
    grep -qx "\./usr/share/doc/$package/changelog\.Debian\.gz" <<<"$contents" ||
      fail "$package lacks its changelog"
    ! grep -q '__pycache__\|\.pyc$' <<<"$contents" || fail "$package holds compiled Python"
    paths=deb_paths_${package//-/_}
    while read -r path; do
      grep -Eq -- "$path" <<<"$contents" || fail "$package lacks $path"
    done <<<"${!paths}"
    control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep . | sort |
      xargs)
    case $package in
      libfacefit0 | libfacefit-companion0 | libfacefit-vision0)
        # The C++ runtime from dpkg-shlibdeps; ldconfig by trigger, no maintainer scripts.
        grep -qxF libstdc++6 <<<"$names" || fail "$package: Depends lacks libstdc++6: $depends"
        [ "$control_files" = "control md5sums shlibs triggers" ] ||
          fail "$package's control files are: $control_files"
        dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers |
          grep -qx 'activate-noawait ldconfig' || fail "$package does not activate ldconfig"
        ;;
      libfacefit-dev)
        grep -qxF libfacefit0 <<<"$names" || fail "$package: Depends lacks libfacefit0: $depends"
        ;;
      facefit)
        # The photo tools' libraries and dlib's shape predictor.
        for dependency in libstdc++6 libdlib-data libexif12; do
          grep -qxF "$dependency" <<<"$names" || fail "$package: Depends lacks $dependency"
        done
        ;;
      python3-facefit)
        for dependency in python3 python3-numpy libfacefit0 libfacefit-companion0; do
          grep -qxF "$dependency" <<<"$names" || fail "$package: Depends lacks $dependency"
        done
        ;;
    esac
  done

  # Every shared library carries a SONAME with its major version.
  mkdir -p "$root"
  for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
  done
  local library
  while read -r library; do
    readelf -d "$library" | grep -Eq 'Library soname: \[lib[a-z_]+\.so\.[0-9]+\]' ||
      fail "$library has no versioned SONAME"
  done < <(find "$root/usr/lib" -name 'libfacefit*.so.*' -type f)

  if command -v lintian >/dev/null; then
    echo "== lintian"
    lintian --fail-on error "${debs[@]}" || fail "lintian reports errors"
  fi

  # Unpacked into a scratch root: the command runs with the root's default model, and the Python
  # package, found by path alone, loads the root's own libraries through the links in its
  # directory and finds the same default model.
  local root_model
  root_model=$(realpath "$root")/usr/share/facefit/surrey-face-model.bin
  check_default_model "$root/usr/bin/facefit" "$root_model" "$picture"
  "$root/usr/bin/facefit" make-model --vertices 600 --seed 3 "$work/deb-model.bin"
  "$root/usr/bin/facefit" synth-frame --model "$work/deb-model.bin" --seed 5 \
    --frame-json "$work/deb-frame.json" "$work/deb-frame.bin" >/dev/null
  (cd "$work" && env -u FACEFIT_LIBRARY -u FACEFIT_COMPANION_LIBRARY \
    PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 - "$root" "$version" "$root_model" <<'EOF'
import json
import os
import sys

import numpy as np

import facefit

root, version, root_model = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3]
assert facefit.__version__ == version, facefit.__version__
loaded = os.path.realpath(facefit.library_path())
assert loaded.startswith(root + "/usr/lib/"), f"loaded {loaded}, not the package's library"
# Every facefit shared library of the packages (the JNI one aside) has a link in the Python
# package's directory that resolves to it, inside the root.
package_dir = os.path.dirname(facefit.__file__)
libraries = {}
for directory, _, names in os.walk(root + "/usr/lib"):
    for name in names:
        path = os.path.join(directory, name)
        if name.startswith("libfacefit") and ".so." in name and not os.path.islink(path):
            libraries[name.split(".so.")[0] + ".so"] = path
links = {name: os.path.realpath(os.path.join(package_dir, name))
         for name in os.listdir(package_dir) if name.endswith(".so")}
assert links == libraries, f"the Python package links {links}, the packages hold {libraries}"
assert facefit.default_model_path() == root_model, facefit.default_model_path()
frame = json.load(open("deb-frame.json"))
with facefit.Fitter("deb-model.bin") as fitter:
    result = fitter.fit(np.array(frame["points"]), frame["fx"], frame["fy"], frame["cx"],
                        frame["cy"])
assert result.accepted, "the frame was not fitted"
with facefit.Fitter() as fitter:
    assert fitter.model_path == root_model, fitter.model_path
print("python: fitted with", loaded, "translation", result.translation, "default model", root_model)
EOF
  ) || fail "the unpacked Python package does not fit"
  (cd "$work" && env -u FACEFIT_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m facefit inspect deb-model.bin >/dev/null) ||
    fail "python3 -m facefit inspect fails on a usable model"

  # The development files work from the unpacked root too, its prefix given to pkg-config.
  if command -v pkg-config >/dev/null; then
    build_with_pkg_config "$root/usr" "$libdir" "$version" "$cc" "$work/deb-pkg-config" \
      --define-variable=prefix="$root/usr"
    check_consumer_run "$root" "$work/deb-pkg-config/fit_one_frame" "$work/deb-model.bin" \
      "$work/deb-frame.bin"
  fi

  # apt resolves the dependencies against this machine's archives without installing anything
  # (a simulation takes no lock and, with the caches off, writes nothing).
  if command -v apt-get >/dev/null; then
    apt-get install --simulate -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
      "${debs[@]}" >"$out-apt.log" 2>&1 || { cat "$out-apt.log"; fail "apt cannot install them"; }
    for package in "${deb_packages[@]}"; do
      grep -q "^Inst $package " "$out-apt.log" ||
        { cat "$out-apt.log"; fail "apt would not install $package"; }
    done
  fi
}

case $mode in
  install) install_tree "$@" ;;
  pkg-config) with_pkg_config "$@" ;;
  find-package) with_find_package "$@" ;;
  deb) debian_package "$@" ;;
  *) fail "unknown mode $mode" ;;
esac
