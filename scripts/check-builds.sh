#!/usr/bin/env bash
# The build checks (`make check-builds`, after `make test` in CI): the fuzzers built with
# clang and run briefly, the core and tqrctl cross-built for Windows, the benchmark
# programs built in BUILD_DIR (`make test` leaves them out; `make bench` runs them), and
# the .deb built from BUILD_DIR and run from a temporary root. BUILD_DIR must hold the
# three programs.
# Every check runs; the exit status is 1 when any failed, and the summary names it.
# Usage: check-builds.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$(cd "${1:-.}" && pwd)
build=$(cd "${2:-build}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
failed=()
check() {
  local name=$1; shift
  local start=$(date +%s)
  echo "== $name"
  "$@"
  local status=$?
  echo "== $name: $([ $status -eq 0 ] && echo passed || echo "FAILED (exit status $status)") in $(( $(date +%s) - start )) s"
  [ $status -eq 0 ] || failed+=("$name")
}
check fuzz_reply_smoke "$src/scripts/fuzz-smoke.sh" "$build/fuzz-smoke" 500000
# Skipped (77) only without mingw-w64, which `make check-builds` installs: here a failure.
check windows_cross_build "$src/scripts/windows-cross-build.sh" "$src" "$build/windows"
# The benchmarks need the test packages (libmodbus), which `make check-builds` installs.
build_benchmarks() {
  cmake -S "$src" -B "$build" -DTQR_BUILD_BENCH=ON >/dev/null && cmake --build "$build" -j 2 --target benchmarks
}
check benchmarks_build build_benchmarks
check package_install "$src/scripts/package-test.sh" "$build" "$version.0"
if [ ${#failed[@]} -ne 0 ]; then
  echo "build checks FAILED: ${failed[*]}"
  exit 1
fi
echo "build checks passed: fuzz_reply_smoke windows_cross_build benchmarks_build package_install"
