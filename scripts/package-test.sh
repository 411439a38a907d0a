#!/usr/bin/env bash
# Builds the .deb from a build directory whose programs are built (as `make package`
# does), unpacks it into a temporary root with dpkg-deb -x and runs the programs from
# there. Usage: package-test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)
root="$work/root"
dpkg-deb -x "$deb" "$root"
fail() { echo "package: $*" >&2; exit 1; }

[ "$("$root/usr/bin/tqrctl" --version)" = "tqrctl $version" ] || fail "tqrctl --version: $("$root/usr/bin/tqrctl" --version)"
"$root/usr/bin/tqr-drive-sim" --help >/dev/null || fail "tqr-drive-sim does not start"
completion="$root/usr/share/bash-completion/completions/tqrctl"
[ -s "$completion" ] && grep -q "complete -F _tqrctl tqrctl" "$completion" || fail "no bash completion"
if [ -e "$build/app/tqrmon" ]; then
  [ "$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/tqrmon" --version)" = "tqrmon $version" ] || fail "tqrmon --version"
  desktop="$root/usr/share/applications/tqrmon.desktop"
  grep -qx "Exec=tqrmon" "$desktop" && grep -qx "Icon=tqrmon" "$desktop" || fail "desktop entry"
  [ -s "$root/usr/share/icons/hicolor/scalable/apps/tqrmon.svg" ] || fail "icon"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "desktop entry invalid"; fi
fi
# The package names the libraries the programs need, and tells about the dialout group.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsodium $([ -e "$build/app/tqrmon" ] && echo libqt6widgets6); do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -e "$deb" "$work/control"
grep -q dialout "$work/control/postinst" || fail "no dialout note"
echo "package ok: $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $depends"
