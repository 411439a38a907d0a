#!/usr/bin/env bash
# Runs a GoogleTest program once for all its cases while ctest still reports each case.
#   gtest-one-run.sh run RESULTS PROGRAM       the whole program, its results in RESULTS (XML)
#   gtest-one-run.sh case RESULTS PROGRAM ARGS one case, as gtest_discover_tests runs it
#                                              (--gtest_filter=Suite.Name ...): its outcome
#                                              and messages are read back from RESULTS
# The `run` test is the fixture the case tests require, so it runs first. When it left no
# results (the program crashed or hung), or they lack the case, the case runs in a
# process of its own, as it would without this script. Listing (--gtest_list_tests) goes
# straight to the program.
set -uo pipefail
mode=$1 results=$2 program=$3
shift 3
case "$mode" in
  run)
    rm -f "$results" "$results.part"
    mkdir -p "$(dirname "$results")"
    "$program" --gtest_output="xml:$results.part" "$@"
    status=$?
    if [ -s "$results.part" ]; then
      mv "$results.part" "$results"
      echo "$(basename "$program"): exit status $status; each case's outcome is its own ctest test (results: $results)"
    else
      echo "$(basename "$program") stopped with exit status $status and wrote no results: each case runs in a process of its own"
    fi
    # The cases report the failures; a failed fixture would mark them all as not run.
    exit 0 ;;
  case) ;;
  *) echo "usage: $0 run|case RESULTS PROGRAM [ARGS]" >&2; exit 2 ;;
esac

filter=""
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$program" "$@" ;;
    --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
  esac
done
# Suite and name: the suite may hold a '/' (instantiated suites), the name may too
# (parameters), never a '.'.
suite=${filter%%.*} name=${filter#*.}
if [ -z "$filter" ] || [ "$suite" = "$filter" ] || [[ $filter == *[*?:-]* ]] || [ ! -s "$results" ]; then
  exec "$program" "$@"
fi
xml_escape() { local s=${1//&/&amp;}; s=${s//</&lt;}; s=${s//>/&gt;}; printf '%s' "${s//\"/&quot;}"; }
# The <testcase> element of this case, through its closing tag (or self-closed).
entry=$(awk -v name=" name=\"$(xml_escape "$name")\"" -v cls=" classname=\"$(xml_escape "$suite")\"" '
  !found && /<testcase / && index($0, name) && index($0, cls) { found = 1 }
  found { print; if ($0 ~ /\/>[[:space:]]*$/ && $0 ~ /<testcase / || $0 ~ /<\/testcase>/) exit }
' "$results")
if [ -z "$entry" ]; then
  echo "$filter: not in $results; running it on its own"
  exec "$program" "$@"
fi
time=$(sed -n 's/.* time="\([0-9.]*\)".*/\1/p' <<<"$entry" | head -n1)
if grep -q "<failure" <<<"$entry"; then
  echo "[ RUN      ] $filter"
  # The failure messages (CDATA), as the program printed them.
  sed -n '/<failure/,/<\/failure>/p' <<<"$entry" | sed -e 's/.*<!\[CDATA\[//' -e 's/\]\]>.*//' -e '/<failure/d'
  echo "[  FAILED  ] $filter ($time s, from the whole run of $(basename "$program"))"
  exit 1
fi
if grep -q 'result="skipped"' <<<"$entry"; then
  echo "[  SKIPPED ] $filter"
  exit 0
fi
if grep -q 'status="notrun"' <<<"$entry"; then
  echo "$filter was not run by the whole run; running it on its own"
  exec "$program" "$@"
fi
echo "[       OK ] $filter ($time s, from the whole run of $(basename "$program"))"
