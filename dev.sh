#!/usr/bin/env bash
# Build, test and demo facefit on Debian 12. Installs the Debian packages it needs when they are
# missing (as root directly, otherwise through sudo; without either it prints what to install).
#
#   ./dev.sh demo    build and run the demo on the built-in synthetic model
#   ./dev.sh test    build everything and run every test
#   ./dev.sh deb     build the Debian package build/deb/facefit_<version>-1_<arch>.deb
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

build_dir=${FACEFIT_BUILD_DIR:-build/release}
jobs=${FACEFIT_JOBS:-$(nproc)}

packages_common=(cmake ninja-build g++ libeigen3-dev nlohmann-json3-dev libcli11-dev libcereal-dev
  libtoml11-dev libdlib-dev libdlib-data libopencv-dev libexif-dev libpng-dev libjpeg-dev
  libwebp-dev pkg-config)
# cpack -G DEB runs dpkg-shlibdeps (dpkg-dev) on the files `file` says are ELF objects.
packages_deb=(dpkg-dev file)
packages_test=(libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy python3-pytest
  openjdk-17-jdk-headless python3-skimage opencv-doc python3-setuptools python3-wheel python3-venv
  python3-pip python3-pil python3-tqdm python3-mypy python3-dask python3-distributed
  "${packages_deb[@]}")

source scripts/debian_packages.sh

configure_and_build() {
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}

case "${1:-}" in
  deb)
    # Installed under /usr, the library goes into Debian's multiarch directory.
    build_dir=${FACEFIT_BUILD_DIR:-build/deb}
    install_missing "${packages_common[@]}" "${packages_deb[@]}"
    configure_and_build -DFACEFIT_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
    (cd "$build_dir" && cpack -G DEB)
    ;;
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
    echo "usage: $0 demo|test|deb" >&2
    exit 2
    ;;
esac
