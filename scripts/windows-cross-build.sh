#!/usr/bin/env bash
# Cross-builds the core and tqrctl for 64-bit Windows with mingw-w64 into BUILD_DIR, and
# checks that tqrctl.exe needs nothing but DLLs every Windows has. Exits 77 (skipped)
# when the cross compiler is missing (Debian: g++-mingw-w64-x86-64).
# Usage: windows-cross-build.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$2
prefix=x86_64-w64-mingw32
if ! command -v $prefix-g++-posix >/dev/null; then
  echo "SKIPPED: $prefix-g++-posix not found (install g++-mingw-w64-x86-64)"
  exit 77
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
start=$(date +%s)
mkdir -p "$build"
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j2 --target tqrctl
echo "cross build: $(( $(date +%s) - start )) s"

exe="$build/cli/tqrctl.exe"
[ -s "$exe" ] || { echo "no $exe"; exit 1; }
file_format=$($prefix-objdump -f "$exe" | sed -n 's/.*file format //p')
[ "$file_format" = pei-x86-64 ] || { echo "tqrctl.exe is $file_format, not a 64-bit Windows program"; exit 1; }
# The C++ runtime and the thread library are linked in: only the system's own DLLs.
dlls=$($prefix-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f)
echo "tqrctl.exe imports:" $dlls
status=0
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll|msvcrt.dll|ws2_32.dll|shell32.dll|winmm.dll|user32.dll|advapi32.dll) ;;
    api-ms-win-*.dll) ;;
    *) echo "tqrctl.exe needs $dll, which Windows does not ship"; status=1 ;;
  esac
done
exit $status
