#!/usr/bin/env bash
# Builds everything and runs every test twice: in a normal build and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build; then the suites with threads in a ThreadSanitizer build, and a short
# fuzzing run. Installs what it needs first (Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup-debian.sh

jobs=$(nproc)
# Objects compiled in another folder of the same sources (an earlier clone, another build type's folder)
# are reused from ccache's cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
run_ctest() {
  local dir=$1
  # Window tests need an X server; give them a virtual one when there is no display.
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$jobs"
  else
    ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$jobs"
  fi
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
run_ctest build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan

# The suites whose code runs on several threads (download workers, the install thread, the message
# clients' readers, the manager that meets them all) once more under ThreadSanitizer. Suppressions cover
# third-party code only (tools/tsan.supp says why for each).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_THREAD_SANITIZE=ON
cmake --build build-tsan -j"$jobs" --target net_tests install_tests ipc_tests manager_tests InstallHelper
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure --timeout 600 -j"$jobs" -L threads

# Last: a short coverage-guided run of every fuzz target (FUZZ_SECONDS each; 0 leaves it out).
if [ "${FUZZ_SECONDS:-20}" != "0" ]; then
  ./tools/run-fuzz.sh
fi
