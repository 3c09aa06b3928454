#!/usr/bin/env bash
# Build, test and demo facefit on Debian 12. Installs the Debian packages it needs when they are
# missing (as root directly, otherwise through sudo; without either it prints what to install).
#
#   ./dev.sh demo    build, fit the astronaut photo of python3-skimage with the default model and
#                    draw the fit, then fit a synthetic frame whose answer is known
#   ./dev.sh test    build everything and run every test
#   ./dev.sh deb     build the Debian packages in build/deb/ and check them with lintian
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

build_dir=${FACEFIT_BUILD_DIR:-build/release}
jobs=${FACEFIT_JOBS:-$(nproc)}

packages_common=(cmake ninja-build g++ libeigen3-dev nlohmann-json3-dev libcli11-dev libcereal-dev
  libtoml11-dev libdlib-dev libdlib-data libopencv-dev libexif-dev libpng-dev libjpeg-dev
  libwebp-dev pkg-config help2man)
# cpack -G DEB runs dpkg-shlibdeps (dpkg-dev) on the files `file` says are ELF objects; lintian
# checks the packages.
packages_deb=(dpkg-dev file lintian)
packages_demo=(python3-skimage)
packages_test=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy python3-pytest
  openjdk-17-jdk-headless python3-skimage opencv-doc python3-setuptools python3-wheel python3-venv
  python3-pip python3-pil python3-tqdm python3-mypy python3-dask python3-distributed
  "${packages_deb[@]}")

source scripts/debian_packages.sh

configure_and_build() {
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}

# A flag set of dpkg-buildflags, with every hardening feature Debian offers.
build_flags() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"
}

case "${1:-}" in
  deb)
    # Installed under /usr, the libraries go into Debian's multiarch directory. CMake reads no
    # CPPFLAGS, so the preprocessor's flags join the compilers'.
    build_dir=${FACEFIT_BUILD_DIR:-build/deb}
    install_missing "${packages_common[@]}" "${packages_deb[@]}"
    configure_and_build -DFACEFIT_BUILD_TESTS=OFF -DFACEFIT_BUILD_IMPORT=ON \
      -DFACEFIT_BUILD_PHOTO=ON -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_FLAGS="$(build_flags CFLAGS) $(build_flags CPPFLAGS)" \
      -DCMAKE_CXX_FLAGS="$(build_flags CXXFLAGS) $(build_flags CPPFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(build_flags LDFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(build_flags LDFLAGS)"
    rm -f "$build_dir"/*.deb
    (cd "$build_dir" && cpack -G DEB)
    lintian --fail-on error "$build_dir"/*.deb
    ls -l "$build_dir"/*.deb
    ;;
  demo)
    install_missing "${packages_common[@]}" "${packages_demo[@]}"
    configure_and_build -DFACEFIT_BUILD_TESTS=OFF -DFACEFIT_BUILD_IMPORT=ON -DFACEFIT_BUILD_PHOTO=ON
    demo_dir=$build_dir/demo
    mkdir -p "$demo_dir"
    astronaut=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
    echo "== A real photo, fitted with the default model (no --model): $astronaut"
    "$build_dir/tools/facefit" photo --overlay "$demo_dir/astronaut.png" \
      --json "$demo_dir/astronaut.json" "$astronaut"
    grep -E '"(model|accepted|(yaw|pitch|roll)_degrees|reprojection_rms_px)"' \
      "$demo_dir/astronaut.json" | awk '!seen[$1]++ { sub(/^ +/, "  "); print }'
    echo "Overlay  $demo_dir/astronaut.png (the fitted mesh and landmarks over the photo)"
    echo "JSON     $demo_dir/astronaut.json"
    echo
    echo "== A synthetic frame with a known answer"
    "$build_dir/tools/facefit" demo --output-dir "$demo_dir"
    ;;
  test)
    install_missing "${packages_common[@]}" "${packages_test[@]}"
    configure_and_build -DFACEFIT_BUILD_TESTS=ON -DFACEFIT_BUILD_JAVA=ON -DFACEFIT_BUILD_IMPORT=ON \
      -DFACEFIT_BUILD_PHOTO=ON
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: $0 demo|test|deb" >&2
    exit 2
    ;;
esac
