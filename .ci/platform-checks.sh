#!/usr/bin/env bash
# Platform and robustness checks, run by .ci/run after the README's test command:
#
#   asan     the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (leaks on),
#            built with assertions and Eigen's index checks on
#   tsan     the concurrent fitting test under ThreadSanitizer
#   arm64    cross build for Linux arm64, the whole test suite under qemu-aarch64
#   fuzz     each libFuzzer target (model loader, frame, eos archive) for FACEFIT_FUZZ_SECONDS
#            (default 60) from generated seeds
#   exports  libfacefit.so (x86-64 and arm64) exports exactly the three FIT_ functions, the
#            companion library its FITC_ functions and the JNI library its native methods
#
# and, only when named (it needs the network and takes minutes):
#
#   packages ./dev.sh deb, then the packages installed on a clean Debian 12 root made with
#            mmdebstrap, where `facefit photo PICTURE` must fit the astronaut
#
# Every job runs even when an earlier one failed; the script prints one summary line per job and
# exits non-zero if any failed. Logs are in build/ci-logs/. FACEFIT_JOBS sets the build
# parallelism (default: the number of processors). With 8 or more, the jobs run in two lanes at
# once, each with half of them: one build cannot keep many cores busy (it ends on a few long
# compiles and links, then tests that run one by one), two can. exports runs last, on the trees
# the others leave.
#
#   bash .ci/platform-checks.sh            all jobs
#   bash .ci/platform-checks.sh asan fuzz  only these
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

jobs=${FACEFIT_JOBS:-$(nproc)}
fuzz_seconds=${FACEFIT_FUZZ_SECONDS:-60}
log_dir=build/ci-logs
# In lane order: the two lanes take alternate jobs, so asan (the largest) and tsan share one and
# arm64 and fuzz (which waits a minute on its fuzzers) the other.
all_jobs=(asan arm64 tsan fuzz exports)

packages=(cmake ninja-build g++ libeigen3-dev nlohmann-json3-dev libcli11-dev libgtest-dev
  libgmock-dev googletest g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user clang
  libclang-rt-14-dev libcereal-dev libtoml11-dev openjdk-17-jdk-headless)

source scripts/debian_packages.sh

# Configures and builds one preset; extra arguments go to the build (e.g. --target).
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" && cmake --build --preset "$preset" -j "$lane_jobs" "$@"
}

job_asan() {
  build_preset asan && ctest --preset asan -j "$lane_jobs"
}

job_tsan() {
  build_preset tsan --target facefit_concurrency_tests && ctest --preset tsan-concurrent
}

job_arm64() {
  build_preset arm64 && ctest --preset arm64 -j "$lane_jobs"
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
    cmake --build build/release -j "$lane_jobs" "${libraries[@]}" || return 1
  else
    { cmake --preset release -DFACEFIT_BUILD_JAVA=ON &&
      cmake --build --preset release -j "$lane_jobs" "${libraries[@]}"; } || return 1
  fi
  build_preset arm64 "${libraries[@]}" || return 1
  check_exports build/release && check_exports build/arm64
}

job_packages() {
  FACEFIT_JOBS=$lane_jobs ./dev.sh deb && bash tests/install/clean_root.sh build/deb
}

job_fuzz() {
  build_preset fuzz || return 1
  local fuzz_bin=build/fuzz/fuzz work=build/fuzz/run
  rm -rf "$work"
  mkdir -p "$work/artifacts"
  "$fuzz_bin/make_fuzz_seeds" "$work/seeds" || return 1
  # The fuzzers at once, each for the same bounded time. A crash, a sanitizer report, a failed
  # check, a leak, a slow input (-timeout) or runaway memory ends a run with non-zero.
  local pids=() names=(model_loader frame eos_archive) failed=0 name index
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

# Runs one job into its log and leaves its summary line in $log_dir/<job>.result.
run_job() {
  local job=$1 start=$SECONDS result=PASS
  echo "=== $job (build parallelism $lane_jobs)"
  if ! "job_$job" >"$log_dir/$job.log" 2>&1; then
    result=FAIL
    echo "--- $job failed; the end of $log_dir/$job.log:"
    tail -n 25 "$log_dir/$job.log"
  fi
  printf '%-4s %-8s %4ds  (log: %s)\n' "$result" "$job" $((SECONDS - start)) "$log_dir/$job.log" \
    >"$log_dir/$job.result"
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
rm -f "$log_dir"/*.result

lane_count=1
[ "$jobs" -ge 8 ] && lane_count=2
lanes=()
runs_exports=0
for job in "${selected[@]}"; do
  if [ "$job" = exports ]; then
    runs_exports=1
  else
    lanes+=("$job")
  fi
done

script_start=$SECONDS
lane_jobs=$((jobs / lane_count))
lane_pids=()
for ((lane = 0; lane < lane_count; ++lane)); do
  (
    for ((lane_index = lane; lane_index < ${#lanes[@]}; lane_index += lane_count)); do
      run_job "${lanes[$lane_index]}"
    done
  ) &
  lane_pids+=($!)
done
for pid in "${lane_pids[@]}"; do
  wait "$pid"
done
lane_jobs=$jobs
[ "$runs_exports" -eq 1 ] && run_job exports

echo "=== platform checks: summary ($((SECONDS - script_start))s)"
status=0
for job in "${selected[@]}"; do
  if [ -f "$log_dir/$job.result" ]; then
    cat "$log_dir/$job.result"
    grep -q '^PASS' "$log_dir/$job.result" || status=1
  else
    echo "FAIL $job     (no result)"
    status=1
  fi
done
exit $status
