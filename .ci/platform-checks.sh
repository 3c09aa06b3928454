#!/usr/bin/env bash
# Platform and robustness checks, run by .ci/run after the README's test command:
#
#   asan     the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (leaks on)
#   tsan     the concurrent fitting test under ThreadSanitizer
#   debug    the unit suite built without NDEBUG, so assertions and Eigen's index checks run
#   arm64    cross build for Linux arm64, the whole test suite under qemu-aarch64
#   exports  libfacefit.so (x86-64 and arm64) exports exactly the three FIT_ functions, the
#            companion library its FITC_ functions and the JNI library its native methods
#   fuzz     each libFuzzer target (model loader, frame, eos archive) for FACEFIT_FUZZ_SECONDS
#            (default 60) from generated seeds
#
# and, only when named (it needs the network and takes minutes):
#
#   packages ./dev.sh deb, then the packages installed on a clean Debian 12 root made with
#            mmdebstrap, where `facefit photo PICTURE` must fit the astronaut
#
# Every job runs even when an earlier one failed; the script prints one summary line per job and
# exits non-zero if any failed. Logs are in build/ci-logs/. FACEFIT_JOBS sets the build
# parallelism (default: the number of processors).
#
#   bash .ci/platform-checks.sh            all jobs
#   bash .ci/platform-checks.sh asan fuzz  only these
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

jobs=${FACEFIT_JOBS:-$(nproc)}
fuzz_seconds=${FACEFIT_FUZZ_SECONDS:-60}
log_dir=build/ci-logs
all_jobs=(asan tsan debug arm64 exports fuzz)

packages=(cmake ninja-build g++ libeigen3-dev nlohmann-json3-dev libcli11-dev libgtest-dev
  libgmock-dev googletest g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user clang
  libclang-rt-14-dev libcereal-dev libtoml11-dev openjdk-17-jdk-headless)

source scripts/debian_packages.sh

# Configures and builds one preset; extra arguments go to the build (e.g. --target).
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "$@"
}

job_asan() {
  build_preset asan && ctest --preset asan -j "$jobs"
}

job_tsan() {
  build_preset tsan --target facefit_concurrency_tests && ctest --preset tsan-concurrent
}

job_debug() {
  # Only the unit suite: the assertions are in the library, which the command and the bindings
  # reach through the same objects.
  build_preset debug --target facefit_tests facefit_concurrency_tests &&
    build/debug/tests/facefit_tests && build/debug/tests/facefit_concurrency_tests
}

job_arm64() {
  build_preset arm64 && ctest --preset arm64 -j "$jobs"
}

# The exports tests of one build tree: libfacefit.so's three functions, the companion's and, with
# the Java binding on, the JNI library's native methods.
check_exports() {
  local build=$1
  ctest --test-dir "$build" -R '^facefit_(companion_|jni_)?exports$' --output-on-failure \
    --no-tests=error
}

job_exports() {
  # The README's test command leaves a release build in build/release (with the Java binding);
  # bring its libraries up to date (or configure one), and the arm64 ones likewise.
  local libraries=(--target facefit facefit_companion facefit_jni)
  if [ -e build/release/CMakeCache.txt ]; then
    cmake --build build/release -j "$jobs" "${libraries[@]}" || return 1
  else
    { cmake --preset release -DFACEFIT_BUILD_JAVA=ON &&
      cmake --build --preset release -j "$jobs" "${libraries[@]}"; } || return 1
  fi
  build_preset arm64 "${libraries[@]}" || return 1
  check_exports build/release && check_exports build/arm64
}

job_packages() {
  ./dev.sh deb && bash tests/install/clean_root.sh build/deb
}

job_fuzz() {
  build_preset fuzz || return 1
  local fuzz_bin=build/fuzz/fuzz work=build/fuzz/run
  rm -rf "$work"
  mkdir -p "$work/artifacts"
  "$fuzz_bin/make_fuzz_seeds" "$work/seeds" || return 1
  # The fuzzers at once, each for the same bounded time. A crash, a sanitizer report, a failed
  # check, a leak, a slow input (-timeout) or runaway memory ends a run with non-zero.
  local pids=() names=(model_loader frame eos_archive) failed=0
  for name in "${names[@]}"; do
    mkdir -p "$work/corpus/$name"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$fuzz_bin/${name}_fuzzer" -max_total_time="$fuzz_seconds" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" \
      "$work/corpus/$name" "$work/seeds/$name" >"$work/$name.log" 2>&1 &
    pids+=($!)
  done
  for index in "${!names[@]}"; do
    if ! wait "${pids[$index]}"; then
      failed=1
      echo "--- ${names[$index]}_fuzzer failed; the end of its log:"
      tail -n 60 "$work/${names[$index]}.log"
    fi
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$work/${names[$index]}.log" |
      sed "s/^/${names[$index]}: /"
  done
  ls "$work/artifacts"
  return "$failed"
}

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${all_jobs[@]}")
for job in "${selected[@]}"; do
  if ! declare -F "job_$job" >/dev/null; then
    echo "unknown job '$job'; the jobs are: ${all_jobs[*]} packages" >&2
    exit 2
  fi
done

install_missing "${packages[@]}" || exit 1
mkdir -p "$log_dir"

summary=()
status=0
script_start=$SECONDS
for job in "${selected[@]}"; do
  echo "=== $job"
  start=$SECONDS
  if "job_$job" >"$log_dir/$job.log" 2>&1; then
    result=PASS
  else
    result=FAIL
    status=1
    echo "--- $job failed; the end of $log_dir/$job.log:"
    tail -n 25 "$log_dir/$job.log"
  fi
  summary+=("$(printf '%-4s %-8s %4ds  (log: %s)' "$result" "$job" $((SECONDS - start)) \
    "$log_dir/$job.log")")
done

echo "=== platform checks: summary ($((SECONDS - script_start))s)"
printf '%s\n' "${summary[@]}"
exit $status
