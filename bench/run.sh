#!/usr/bin/env bash
# Builds and runs the download benchmark: the downloader against curl over HTTP and HTTPS on loopback,
# FileMd5 against md5sum, and peak memory of a 1 GiB download against a 64 MiB one.
# Usage: bench/run.sh [BUILD_FOLDER]   (default: build-bench beside this script's repository root)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target bench_download >/dev/null
# The big files go under the build folder and are deleted by the program.
cd "$build"
exec "$build/bench/bench_download" --work "$build/bench"
