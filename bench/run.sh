#!/usr/bin/env bash
# Builds and runs a benchmark.
#   bench/run.sh [download] [BUILD_FOLDER]
#       the downloader against curl over HTTP and HTTPS on loopback, FileMd5 against md5sum, and peak
#       memory of a 1 GiB download against a 64 MiB one (bench_download);
#   bench/run.sh update [BUILD_FOLDER] [OPTION ...]
#       a whole run of the updater against curl, md5sum and unzip in a row on a 250 MB ZIP served by nginx
#       (bench_update.sh; options: --pairs N, --warmup N, --megabytes MB, --seed N, --signed, and over a
#       link limited to MBPS megabytes per second --limit-rate MBPS or, with the unlimited pairs too, --both
#       MBPS). Installs what it needs with apt first (tools/setup-debian.sh).
#   bench/run.sh delta [BUILD_FOLDER] [OPTION ...]
#       the updater from release 1.0 to 2.0 of a 200 MB ZIP published with publish-release and served by
#       nginx over a limited link: the full update against the differential one made from the kept base
#       (bench_delta.sh; options: --pairs N, --megabytes MB, --files N, --changed-percent P, --limit-rate
#       MBPS, --seed N). Installs what it needs with apt first (tools/setup-debian.sh).
# BUILD_FOLDER defaults to build-bench beside this script's repository root.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
benchmark=download
case "${1:-}" in
  download|update|delta) benchmark="$1"; shift ;;
esac
build="${1:-$root/build-bench}"
[ $# -gt 0 ] && shift

if [ "$benchmark" = update ]; then
  "$root/tools/setup-debian.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target updater bench_make_tree >/dev/null
  exec "$root/bench/bench_update.sh" --build "$build" "$@"
fi

if [ "$benchmark" = delta ]; then
  "$root/tools/setup-debian.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target updater publish-release bench_make_release >/dev/null
  exec "$root/bench/bench_delta.sh" --build "$build" "$@"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target bench_download >/dev/null
# The big files go under the build folder and are deleted by the program.
cd "$build"
exec "$build/bench/bench_download" --work "$build/bench"
