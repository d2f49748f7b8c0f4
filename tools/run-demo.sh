#!/usr/bin/env bash
# The main job: builds the updater and runs it against the project's own resources server on loopback,
# with a real window (under a virtual X server when there is no display). Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup-debian.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target updater argv_dumper

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The product that the updater relaunches at the end: a stand-in that records its arguments.
export ARGV_DUMP_FILE="$work/relaunched-with"

echo "The update window and the local resources server are still being built; this run shows the"
echo "command line and the relaunch: the updater ends at once as a run that could not update, and"
echo "relaunches the product with --disable-auto-update appended."
set +e
./build/app/updater --product-sku demo-product -- "$PWD/build/tests/app/argv_dumper" --from-updater
status=$?
set -e
echo "updater (now the product) exited with $status"
if [ -f "$ARGV_DUMP_FILE" ]; then
  echo "the product was relaunched with:"
  tr '\0' '\n' < "$ARGV_DUMP_FILE" | sed 's/^/  /'
fi
