#!/usr/bin/env bash
# The main job: builds the updater, publishes a sample product with the publishing tool into a resources
# folder served by the project's own resources server (HTTPS on loopback, with a certificate authority made
# for this run), and runs the updater for that product in a real window (under a virtual X server when there
# is no display, with a screenshot of the window saved). The updater downloads the sample product's ZIP installer, verifies it, unpacks it and
# relaunches the product, which says which version it now runs. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup-debian.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target updater resources-server publish-release InstallHelper

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A certificate authority of this run and a server certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Updater demo CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/server.key" -out "$work/server.csr" \
  2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# The sample product, version 2.0, as a ZIP installer.
mkdir -p "$work/release/SampleProduct" "$work/site"
echo "2.0" > "$work/release/SampleProduct/VERSION"
echo "Sample product: the release that the demo installs." > "$work/release/SampleProduct/README"
(cd "$work/release" && zip -q -r "$work/SampleProduct-2.0.zip" SampleProduct)
echo "<p>Version 2.0 of the sample product.</p>" > "$work/notes.html"

# The project's resources server, on a free port, serving the resources folder over HTTPS; then the release,
# published into that folder with the address it is served at.
./build/tools/resources-server/resources-server --folder "$work/site" --cert "$work/server.pem" \
  --key "$work/server.key" > "$work/port" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/port")
base="https://127.0.0.1:$port"
./build/tools/publish-release/publish-release --folder "$work/site" --base-url "$base" --sku sample-product \
  --name "Sample Product" --version 2.0 --installer "$work/SampleProduct-2.0.zip" --release-notes "$work/notes.html"
echo "resources server: $base (serving sample-product 2.0)"

# The product that the updater relaunches: it reports the version that the update unpacked.
downloads="$work/downloads"
cat > "$work/sample-product" <<SH
#!/bin/sh
echo "Sample product started with: \$*"
echo "Sample product now runs version \$(cat "$downloads/SampleProduct/VERSION" 2>/dev/null || echo none)"
SH
chmod +x "$work/sample-product"

export SSL_CERT_FILE="$work/ca.pem"
export CORVANE_DOWNLOAD_DIR="$downloads"
export CORVANE_INSTALL_HELPER_ROOT="$work/system"
export CORVANE_XPC_SERVICE_DIR="$work/services"
mkdir -p "$work/system/Library/Corvane/Corvane Tesselo" "$work/services"

updater_command=(./build/app/updater --product-sku sample-product --server "$base" -- "$work/sample-product"
                 --from-updater)
screenshot="$PWD/build/demo-window.png"
if [ -n "${DISPLAY:-}" ]; then
  "${updater_command[@]}"
else
  # A virtual X server; a screenshot of the window is taken while it shows.
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    "$@" &
    pid=$!
    shot=""
    for _ in $(seq 1 100); do
      if xdotool search --onlyvisible --pid "$pid" --name "^Auto Update$" >/dev/null 2>&1; then
        /usr/bin/import -window root "'"$screenshot"'" 2>/dev/null && shot=yes
        break
      fi
      sleep 0.05
    done
    wait "$pid"
    status=$?
    if [ -n "$shot" ]; then echo "window screenshot: '"$screenshot"'"; else echo "(the run ended before a screenshot)"; fi
    exit $status' demo "${updater_command[@]}"
fi
