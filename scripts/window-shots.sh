#!/bin/sh
# Pictures of every window of tqrmon on a small laptop screen (1280x720), plain and at
# twice the scale (QT_SCALE_FACTOR=2: 640x360 logical pixels), under a window manager
# (openbox), into docs/windows/1280x720 and docs/windows/1280x720-scale2. Each picture is
# the whole screen with the window in front; the test fails for a window off the screen.
#   scripts/window-shots.sh [builddir]      (needs xvfb, openbox; build test_ui_app first)
set -eu
for tool in xvfb-run openbox; do
    command -v $tool >/dev/null || { echo "window-shots: $tool is missing (apt-get install xvfb openbox)" >&2; exit 2; }
done
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
shots() {  # folder, extra environment
    out="$root/docs/windows/$1"
    rm -rf "$out"
    mkdir -p "$out"
    xvfb-run -a -s "-screen 0 1280x720x24" sh -c "
        openbox >/dev/null 2>&1 & wm=\$!
        sleep 1
        env $2 QT_QPA_PLATFORM=xcb TQR_WINDOW_SHOTS='$out' XDG_DATA_HOME=\$(mktemp -d) \
            '$build/tests/ui/test_ui_app' --gtest_filter='AllWindows.Pictures'
        rc=\$?
        kill \$wm; wait \$wm 2>/dev/null || true
        exit \$rc"
}
shots 1280x720 "QT_SCALE_FACTOR=1"
shots 1280x720-scale2 "QT_SCALE_FACTOR=2"
