#!/usr/bin/env bash
# Build, test and demo facefit on Debian 12. Installs the Debian packages it needs when they are
# missing (as root directly, otherwise through sudo; without either it prints what to install).
#
#   ./dev.sh demo    build and run the demo on the built-in synthetic model
#   ./dev.sh test    build everything and run every test
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

build_dir=${FACEFIT_BUILD_DIR:-build/release}
jobs=${FACEFIT_JOBS:-$(nproc)}

packages_common=(cmake ninja-build g++ libeigen3-dev nlohmann-json3-dev libcli11-dev libcereal-dev
  libtoml11-dev libdlib-dev libdlib-data libopencv-dev libexif-dev pkg-config)
packages_test=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy python3-pytest
  openjdk-17-jdk-headless python3-skimage opencv-doc)

source scripts/debian_packages.sh

configure_and_build() {
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}

case "${1:-}" in
  demo)
    install_missing "${packages_common[@]}"
    configure_and_build -DFACEFIT_BUILD_TESTS=OFF -DFACEFIT_BUILD_IMPORT=ON -DFACEFIT_BUILD_PHOTO=ON
    "$build_dir/tools/facefit" demo --output-dir "$build_dir/demo"
    ;;
  test)
    install_missing "${packages_common[@]}" "${packages_test[@]}"
    configure_and_build -DFACEFIT_BUILD_TESTS=ON -DFACEFIT_BUILD_JAVA=ON -DFACEFIT_BUILD_IMPORT=ON \
      -DFACEFIT_BUILD_PHOTO=ON
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
