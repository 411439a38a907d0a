#!/usr/bin/env bash
# Installs the Debian 12 packages of one set, only when some are missing:
#   install-deps.sh run      what tqrmon, tqrctl and tqr-drive-sim need to build and run
#   install-deps.sh test     run + the test suite and the benchmarks (GoogleTest, libmodbus, Xvfb)
#   install-deps.sh checks   test + the build checks (clang for the fuzzers, the mingw-w64
#                            cross compiler, dpkg-dev for the package)
set -euo pipefail
set_name=${1:-test}
run=(build-essential cmake pkg-config
     qt6-base-dev qt6-charts-dev libgl-dev libqt6opengl6-dev
     libcli11-dev nlohmann-json3-dev libsodium-dev fonts-dejavu-core)
# libmodbus is the tests' and benchmarks' independent Modbus peer; the programs do not use it.
test=(libgtest-dev libgmock-dev libmodbus-dev socat xvfb xauth x11-apps imagemagick
      libx11-dev libxtst-dev)
checks=(clang g++-mingw-w64-x86-64 dpkg-dev)
case "$set_name" in
  run) pkgs=("${run[@]}") ;;
  test) pkgs=("${run[@]}" "${test[@]}") ;;
  checks) pkgs=("${run[@]}" "${test[@]}" "${checks[@]}") ;;
  *) echo "usage: $0 run|test|checks" >&2; exit 2 ;;
esac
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
