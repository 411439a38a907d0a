#!/usr/bin/env bash
# Saves docs/setup.png (the setup dialog), docs/main.png (the main window connected
# to the virtual drive), docs/about.png and docs/support.png, rendered offscreen: scripts/screenshots.sh [builddir].
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$home" "$build/app/tqrmon" --demo --screenshots docs
ls -l docs/setup.png docs/main.png docs/about.png docs/support.png
