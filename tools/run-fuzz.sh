#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build folder build-fuzz) and runs each for a bounded
# time on a copy of its seed corpus. Fails on the first crash, leak or sanitizer report.
#   FUZZ_SECONDS  seconds per target (default 20)
#   FUZZ_TARGETS  space-separated subset of the targets (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
targets=${FUZZ_TARGETS:-"fuzz_log_configuration fuzz_plist fuzz_product_description fuzz_scanner_definition fuzz_confirm_file fuzz_message_frame fuzz_multipart_ranges fuzz_block_map"}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DUPDATER_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets

work=$(mktemp -d "${TMPDIR:-/tmp}/run-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The targets make their own scratch folders under TMPDIR; a crashing run leaves them here.
export TMPDIR="$work"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for target in $targets; do
  corpus="$work/corpus-$target"
  mkdir -p "$corpus" "$work/artifacts-$target"
  cp tests/fuzz/corpus/"$target"/* "$corpus"/
  echo "=== $target: ${seconds}s"
  if ! ./build-fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts-$target/" "$corpus" > "$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "=== $target FAILED; the crashing input:"
    for artifact in "$work/artifacts-$target"/*; do
      [ -e "$artifact" ] || continue
      echo "--- $(basename "$artifact") ($(stat -c %s "$artifact") bytes), hex:"
      od -An -tx1 -v "$artifact" | head -n 40
    done
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$work/$target.log" || true
  fi
done
exit $status
