#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config git ccache
  juce-modules-source
  libpoco-dev libssl-dev zlib1g-dev openssl
  libboost-dev libboost-filesystem-dev
  librapidxml-dev
  libgtest-dev libgmock-dev
  xvfb xauth x11-apps imagemagick xdotool tesseract-ocr
  curl unzip zip coreutils time nginx tinyproxy-bin jq
  clang libclang-rt-14-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The folder under which disk images are mounted, as the system provides it on the desktop: owned by the
# administrator and writable by nobody else. The updater refuses to install from images under a folder that
# is missing or that another user could change.
if [ ! -d /Volumes ]; then
  $SUDO install -d -m 0755 -o root -g root /Volumes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
