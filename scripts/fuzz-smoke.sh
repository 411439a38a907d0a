#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each briefly (the test suite's smoke run).
# Longer runs: `make fuzz FUZZ_SECONDS=600`.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/build-fuzz-smoke}
runs=${2:-30000}
cmake -S "$src/fuzz" -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$out" -j 2 >/dev/null
"$out/fuzz_reply" -runs="$runs" -seed=1 -max_len=300 2>&1 | tail -n 3
# The CAM file readers, a shorter run each.
for target in fuzz_cam_file fuzz_cam_text fuzz_ecam4; do
  dict="$src/fuzz/${target#fuzz_}.dict"
  "$out/$target" -runs=$((runs / 5)) -seed=1 -max_len=9000 $([ -f "$dict" ] && echo "-dict=$dict") 2>&1 | tail -n 1
done
# The board tester's report and the atomic application loader.
# Each starts from a valid sample (copied: libFuzzer adds to its corpus folder).
for target in fuzz_tester_report fuzz_atobj; do
  name=${target#fuzz_}
  rm -rf "$out/corpus-$name" && cp -r "$src/fuzz/seeds/$name" "$out/corpus-$name"
  "$out/$target" -runs=$((runs / 25)) -seed=1 -max_len=20000 -dict="$src/fuzz/$name.dict" "$out/corpus-$name" 2>&1 | tail -n 1
done
# The readers of the program's own files, from their small corpora (a copy: new inputs
# that libFuzzer finds stay out of the source tree).
for target in fuzz_config_file fuzz_struct_file fuzz_settings_file fuzz_access_codes; do
  seeds="$src/fuzz/seeds/${target#fuzz_}"
  work="$out/corpus-${target#fuzz_}"
  rm -rf "$work" && mkdir -p "$work" && cp "$seeds"/* "$work"/
  dict="$src/fuzz/${target#fuzz_}.dict"
  "$out/$target" -runs=$((runs / 50)) -seed=1 -max_len=40000 $([ -f "$dict" ] && echo "-dict=$dict") "$work" 2>&1 | tail -n 1
done
# The lot files of a station and the firmware image (a seed of the image's exact size).
for target in fuzz_lot_state fuzz_firmware_image; do
  work="$out/corpus-${target#fuzz_}"
  rm -rf "$work" && mkdir -p "$work" && cp "$src/fuzz/seeds/${target#fuzz_}"/* "$work"/
  "$out/$target" -runs=$((runs / 50)) -seed=1 -max_len=60000 "$work" 2>&1 | tail -n 1
done
