# Cross-compiles for Linux on 64-bit Arm with Debian's GNU cross toolchain
# (g++-aarch64-linux-gnu) and runs the target's programs under qemu-user (qemu-aarch64), so
# ctest and gtest_discover_tests work on an x86-64 host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(facefit_cross_prefix aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${facefit_cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${facefit_cross_prefix}-g++)

# Debian installs the target's C library and libstdc++ under /usr/aarch64-linux-gnu.
set(facefit_target_root /usr/${facefit_cross_prefix})
set(CMAKE_FIND_ROOT_PATH ${facefit_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only packages serve every target, so the host's copies are fine. Only these are let
# through: a host library package (GTest, benchmark) would link x86-64 code.
foreach(facefit_header_only_package IN ITEMS
    "Eigen3|/usr/share/eigen3/cmake"
    "nlohmann_json|/usr/share/cmake/nlohmann_json"
    "CLI11|/usr/share/cmake/CLI11")
  string(REPLACE "|" ";" facefit_header_only_package "${facefit_header_only_package}")
  list(GET facefit_header_only_package 0 facefit_package_name)
  list(GET facefit_header_only_package 1 facefit_package_dir)
  if(NOT DEFINED ${facefit_package_name}_DIR AND EXISTS ${facefit_package_dir})
    set(${facefit_package_name}_DIR ${facefit_package_dir}
      CACHE PATH "The host's ${facefit_package_name} (header-only)")
  endif()
endforeach()

# -L tells qemu where the target's dynamic loader and shared libraries live.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${facefit_target_root})
