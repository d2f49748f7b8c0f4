#!/usr/bin/env bash
# Builds everything and runs every test twice: in a normal build and in an AddressSanitizer +
# UndefinedBehaviorSanitizer build. Installs what it needs first (Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup-debian.sh

jobs=$(nproc)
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

# Last: a short coverage-guided run of every fuzz target (FUZZ_SECONDS each; 0 leaves it out).
if [ "${FUZZ_SECONDS:-20}" != "0" ]; then
  ./tools/run-fuzz.sh
fi
