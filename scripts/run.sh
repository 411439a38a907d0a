#!/usr/bin/env bash
# Starts the desktop tool from a build folder: scripts/run.sh <builddir>.
# With no serial port configured yet (first run, or the last port was a virtual
# drive's terminal that is gone) it starts in demo mode with the virtual drive.
# Without a display it runs under a virtual X server when xvfb-run is installed
# (nothing is visible then; useful only to check that the tool starts).
set -euo pipefail
build="${1:-build}"
app="$build/app/tqrmon"
if [ ! -x "$app" ]; then
  echo "run.sh: $app not found; build first (make build)" >&2
  exit 1
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}/DALK"
args=()
if [ ! -f "$data/TQR_MOD.CFG" ]; then
  args+=(--demo)
elif [ -f "$data/TQR_MOD.DEV" ]; then
  dev="$(head -n1 "$data/TQR_MOD.DEV")"
  case "$dev" in
    /dev/pts/*) args+=(--demo) ;;
    *) [ -e "$dev" ] || args+=(--demo) ;;
  esac
fi
args+=("${@:2}")

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then
    echo "run.sh: no display; running tqrmon under xvfb-run (invisible)" >&2
    exec xvfb-run -a -s "-screen 0 1366x768x24" "$app" "${args[@]}"
  fi
fi
exec "$app" "${args[@]}"
