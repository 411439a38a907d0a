#!/usr/bin/env bash
# The long fuzzing campaign: builds every libFuzzer target with clang (as `make fuzz`
# does) and runs each for N inputs, one after another, from a copy of its seed corpus
# with its dictionary. Prints per target: inputs, seconds, inputs/s and whether
# anything was found (a crash, leak or time-out: the reproducer stays in the work
# folder); the CPU seconds and inputs per CPU second as well. Run it on a quiet machine:
#
#   scripts/fuzz-campaign.sh                  # 10^7 inputs each
#   scripts/fuzz-campaign.sh 100000           # a shorter pass
#   FUZZ_ONLY="config_file struct_file" scripts/fuzz-campaign.sh 1000000
#
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_WORK (corpora and
# findings, default $FUZZ_BUILD/campaign), FUZZ_NICE (default 0), FUZZ_ONLY, and
# ASAN_OPTIONS (default below).
#
# ASan keeps 30 frames of where every block was allocated and 256 MB of freed blocks
# before reuse; the file readers allocate a string per line, so those two cost a third of
# their time. 5 frames (a finding is re-run with the defaults to see the whole stack) and
# 16 MB (a use after free within the same input is still caught) give 1.3 to 1.7 times
# the inputs per second.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10000000}
build=${FUZZ_BUILD:-$src/build-fuzz}
work=${FUZZ_WORK:-$build/campaign}
nice=${FUZZ_NICE:-0}
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=5:quarantine_size_mb=16}

cmake -S "$src/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j "${JOBS:-2}" >/dev/null

# target  max_len  (seeds and dictionary by name, when there are any). The access codes
# file holds six entries of at most about 150 characters: 4096 is several times the
# largest real one, and longer inputs only slow the run down (a tenth of the inputs per
# second at 40,000).
targets=(
  "reply 300"
  "cam_file 9000" "cam_text 9000" "ecam4 9000"
  "tester_report 20000" "atobj 20000"
  "config_file 40000" "struct_file 40000" "settings_file 40000" "access_codes 4096"
  "lot_state 9000" "firmware_image 60000"
)

# CPU seconds too: on a machine shared with other work they say more than the clock.
printf '%-16s %12s %9s %10s %9s %10s  %s\n' target inputs seconds inputs/s cpu-s inputs/cpu-s found
status=0
for entry in "${targets[@]}"; do
  read -r name maxlen <<<"$entry"
  if [ -n "${FUZZ_ONLY:-}" ] && [[ " $FUZZ_ONLY " != *" $name "* ]]; then continue; fi
  dir="$work/$name"
  rm -rf "$dir" && mkdir -p "$dir/corpus" "$dir/found"
  [ -d "$src/fuzz/seeds/$name" ] && cp "$src/fuzz/seeds/$name"/* "$dir/corpus"/
  args=(-runs="$runs" -seed=1 -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$dir/found/")
  [ -f "$src/fuzz/$name.dict" ] && args+=(-dict="$src/fuzz/$name.dict")
  start=$(date +%s.%N)
  rc=0
  TIMEFORMAT='%U %S'
  { time nice -n "$nice" "$build/fuzz_$name" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || rc=$?; } 2>"$dir/cpu"
  end=$(date +%s.%N)
  cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$dir/cpu")
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  done_runs=${done_runs:-?}
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  rate=$(awk -v n="$done_runs" -v s="$seconds" 'BEGIN { printf "%.0f", (n + 0) / (s > 0 ? s : 1) }')
  cpurate=$(awk -v n="$done_runs" -v s="$cpu" 'BEGIN { printf "%.0f", (n + 0) / (s > 0 ? s : 1) }')
  found=no
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$dir/found")" ]; then
    found="YES (exit $rc; $dir/found, $dir/log)"
    status=1
  fi
  printf '%-16s %12s %9s %10s %9s %10s  %s\n' "$name" "$done_runs" "$seconds" "$rate" "$cpu" "$cpurate" "$found"
done
exit $status
