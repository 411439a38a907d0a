#!/bin/sh
# Which folder includes which, as "count from -> to", from the project's own #include lines
# (tests, benchmarks and fuzz targets left out). Run from the checkout: scripts/include-graph.sh
cd "${1:-.}"
git ls-files '*.cpp' '*.h' | grep -v '^tests/\|^bench/\|^fuzz/' | while read -r f; do
  from=$(dirname "$f")
  grep -ho '^#include "[^"]*"' "$f" | sed 's/#include "//;s/"$//' | while read -r inc; do
    [ -e "$inc" ] || continue
    to=$(dirname "$inc")
    [ "$from" = "$to" ] || echo "$from -> $to"
  done
done | sort | uniq -c | sort -k2
