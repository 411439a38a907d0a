#!/usr/bin/env bash
# Runs a GoogleTest program once for all its cases while ctest still reports each case.
#   gtest-one-run.sh run RESULTS PROGRAM
#       the whole program; its XML report goes to RESULTS.xml and each case's outcome to
#       a file of its own in RESULTS/
#   gtest-one-run.sh case RESULTS [VAR=value...] PROGRAM ARGS
#       one case, as gtest_discover_tests runs it (--gtest_filter=Suite.Name ...): its
#       outcome, time and failure messages are read back from RESULTS/
# The `run` test is the fixture the case tests require, so it runs first. When it left no
# results (the program crashed or hung), or they lack the case, the case runs in a
# process of its own with the VAR=value environment, as it would without this script.
# Listing (--gtest_list_tests) goes straight to the program.
set -uo pipefail
mode=$1 results=$2
shift 2
if [ "$mode" = run ]; then
  program=$1; shift
  rm -rf "$results" "$results.xml"
  mkdir -p "$results"
  "$program" --gtest_output="xml:$results.xml" "$@"
  status=$?
  if [ ! -s "$results.xml" ]; then
    rm -rf "$results"
    echo "$(basename "$program") stopped with exit status $status and wrote no results: each case runs in a process of its own"
    exit 0
  fi
  # One file per case, named Suite.Name ('/' as '%'): OK|FAILED|SKIPPED|NOTRUN and the
  # time, then the failure messages.
  awk -v dir="$results" '
    function attr(line, key,   m) {
      if (match(line, " " key "=\"[^\"]*\"")) return substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
      return ""
    }
    function finish() {
      file = attr(head, "classname") "." attr(head, "name"); gsub("/", "%", file)
      printf "%s %s\n%s", state, attr(head, "time"), text > (dir "/" file); close(dir "/" file)
      open = 0
    }
    /<testcase / {
      head = $0; text = ""; infail = 0; open = 1
      state = (head ~ /result="skipped"/) ? "SKIPPED" : (head ~ /status="notrun"/) ? "NOTRUN" : "OK"
      if (head ~ /\/>[[:space:]]*$/) finish()
      next
    }
    open && /<failure/ { state = "FAILED"; infail = 1 }
    open && infail { line = $0; sub(/.*<!\[CDATA\[/, "", line); sub(/\]\]>.*/, "", line)
                     if ($0 !~ /<failure/ || $0 ~ /CDATA/) text = text line "\n"
                     if ($0 ~ /<\/failure>/) infail = 0; next }
    open && /<\/testcase>/ { finish() }
  ' "$results.xml"
  echo "$(basename "$program"): exit status $status; each case's outcome is its own ctest test (results: $results.xml)"
  # The cases report the failures; a failed fixture would mark them all as not run.
  exit 0
fi
[ "$mode" = case ] || { echo "usage: $0 run|case RESULTS ..." >&2; exit 2; }
while [[ ${1:-} == [A-Za-z_]*=* ]]; do export "$1"; shift; done
program=$1; shift
filter=""
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$program" "$@" ;;
    --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
  esac
done
file="$results/${filter//\//%}"
if [ -z "$filter" ] || [[ $filter == *[*?:]* ]] || [ ! -f "$file" ]; then
  [ -d "$results" ] && echo "$filter: no result from the whole run; running it on its own"
  exec "$program" "$@"
fi
{ read -r state time; text=$(cat); } < "$file"
from="from the whole run of $(basename "$program")"
case "$state" in
  OK) echo "[       OK ] $filter ($time s, $from)" ;;
  SKIPPED) echo "[  SKIPPED ] $filter ($from)" ;;
  FAILED) echo "[ RUN      ] $filter"; printf '%s\n' "$text"; echo "[  FAILED  ] $filter ($time s, $from)"; exit 1 ;;
  *) echo "$filter was not run by the whole run; running it on its own"; exec "$program" "$@" ;;
esac
