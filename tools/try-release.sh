#!/usr/bin/env bash
# Tries a published release the way a user's machine gets it: runs the updater for the product against the
# resources server at URL in a real window (under a virtual X server when there is no display), with a
# stand-in product to relaunch, and says whether the update was downloaded, verified and installed (or not
# offered to this installation by the release's rollout share).
# With --folder it first serves that resources folder (made by publish-release) at URL's port with the
# project's resources server; without it, the server at URL (nginx, a static host) must serve the folder.
# Everything the run downloads or installs goes into a temporary folder that is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "Usage: tools/try-release.sh --sku SKU --server URL [--folder FOLDER]" >&2
  exit 2
}
sku="" server="" folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sku) [ $# -ge 2 ] || usage; sku=$2; shift 2 ;;
    --server) [ $# -ge 2 ] || usage; server=${2%/}; shift 2 ;;
    --folder) [ $# -ge 2 ] || usage; folder=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$sku" ] && [ -n "$server" ] || usage
if [ -n "$folder" ]; then
  [ -d "$folder" ] || { echo "No resources folder $folder." >&2; exit 2; }
  folder=$(cd "$folder" && pwd)
fi
cd "$root"

# An existing build is reused: it is configured only the first time, and building the three programs the
# try needs does nothing when they are up to date (otherwise the build shows its progress).
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j"$(nproc)" --target updater resources-server InstallHelper

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$folder" ]; then
  case "$server" in
    http://127.0.0.1:*|http://localhost:*) port=${server##*:}; port=${port%%/*} ;;
    *) echo "With --folder the URL must be http://127.0.0.1:PORT (the address publish-release was given)." >&2
       exit 2 ;;
  esac
  ./build/tools/resources-server/resources-server --folder "$folder" --port "$port" > "$work/port" &
  server_pid=$!
  # A server that cannot start says why on its own and ends at once.
  for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/port" ] || { echo "The resources server did not start on port $port." >&2; exit 1; }
  echo "Serving $folder at $server"
fi

# The stand-in product: records the arguments it is relaunched with.
cat > "$work/product" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$work/relaunched"
SH
chmod +x "$work/product"

export CORVANE_DOWNLOAD_DIR="$work/downloads"
export CORVANE_INSTALL_HELPER_ROOT="$work/system"
export CORVANE_XPC_SERVICE_DIR="$work/services"
mkdir -p "$work/system/Library/Corvane/Corvane Tesselo" "$work/services"

status=0
if [ -n "${DISPLAY:-}" ]; then
  ./build/app/updater --product-sku "$sku" --server "$server" -- "$work/product" || status=$?
else
  xvfb-run -a -s "-screen 0 1024x768x24" \
    ./build/app/updater --product-sku "$sku" --server "$server" -- "$work/product" || status=$?
fi

placed=$(cd "$work" && find downloads system -type f 2>/dev/null | sort)
if [ -f "$work/relaunched" ] && ! grep -qx -- --disable-auto-update "$work/relaunched" && [ -z "$placed" ]; then
  echo "Nothing was installed: the release's rollout share leaves this installation out for now (the updater's" \
    "line above says so). Its bucket is kept in ${HOME:-~}/Library/Application Support/Corvane/rollout-bucket.json." >&2
  exit 1
fi
if [ -f "$work/relaunched" ] && ! grep -qx -- --disable-auto-update "$work/relaunched"; then
  echo "Update of $sku installed. What it put in place:"
  (cd "$work" && find downloads system -type f | sort | sed 's/^/  /')
  exit 0
fi
echo "The update of $sku did not complete (updater exit code $status); see the updater's output above and its" \
  "log, the newest file in ${HOME:-~}/Library/Logs/Corvane/." >&2
exit 1
