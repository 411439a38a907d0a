#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only when some are missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config clang libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev qt6-serialport-dev qt6-charts-dev libgl-dev libqt6opengl6-dev
      libmodbus-dev libcli11-dev socat xvfb xauth fonts-dejavu-core x11-apps imagemagick
      libx11-dev libxtst-dev nlohmann-json3-dev libsodium-dev dpkg-dev
      g++-mingw-w64-x86-64)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
