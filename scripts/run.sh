#!/usr/bin/env bash
# Starts the desktop tool from a build folder: scripts/run.sh <builddir>.
# With no serial port configured yet (first run, or the last port was a virtual
# drive's terminal that is gone) it starts in demo mode with the virtual drive.
# Without a display it says so, and shows the virtual drive through the command line
# instead.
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
  cat >&2 <<MSG
tqrmon needs a display: run 'make run' from a desktop session (or over 'ssh -X').
Meanwhile, here is the virtual drive through the command line (build/cli/tqrctl):
MSG
  out="$(mktemp)"
  "$build/sim/tqr-drive-sim" > "$out" 2>/dev/null &
  simpid=$!
  trap 'kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; rm -f "$out"' EXIT
  pty=""
  for _ in $(seq 50); do
    pty="$(head -n1 "$out")"
    [ -n "$pty" ] && break
    sleep 0.1
  done
  echo "\$ tqrctl --port $pty info"
  "$build/cli/tqrctl" --port "$pty" info
  exit 0
fi
exec "$app" "${args[@]}"
