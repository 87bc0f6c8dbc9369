#!/usr/bin/env bash
# Translation and driver speed in one run:
#   1. instructions per statement of translate() on one-statement OLTP batches (callgrind: an
#      instruction count, stable on a busy machine), and time per statement;
#   2. the translating driver against psqlODBC alone on a small SELECT, first and repeated
#      execution, with a table and without (bench/driver/run.sh: a private cluster);
#   3. peak memory of translating a 1 MB and a 50 MB batch (bench/scale.sh).
#   bench/speed.sh [BUILD-DIR] [--no-driver] [--no-memory]
# Build first: cmake --build BUILD --target translate_cost driver_bench kavra-translate
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}; shift || true
driver=1 memory=1
for a in "$@"; do
  case "$a" in --no-driver) driver=0 ;; --no-memory) memory=0 ;; esac
done
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
reps=${KAVRA_SPEED_REPS:-200}

echo "== translate() on one-statement OLTP batches"
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg.out" \
  "$build/bench/translate_cost" "$reps" > "$work/cg.txt" 2> "$work/cg.err" || { cat "$work/cg.err"; exit 1; }
statements=$(awk '/^statements/ { print $2 }' "$work/cg.txt")
instructions=$(awk '/^(summary|totals):/ { print $2 }' "$work/cg.out" | tail -1)
echo "instructions per statement (callgrind): $((instructions / statements))  ($instructions / $statements)"
"$build/bench/translate_cost" 2000 | grep -v '^statements'

if [ "$driver" = 1 ]; then
  echo
  echo "== driver against psqlODBC alone (median round trip of 9 repetitions each)"
  "$root/bench/driver/run.sh" "$build" --benchmark_filter='Direct|Translated' 2>&1 | grep -E '^(median|ratio|client|kavra_lock)'
  "$root/bench/driver/run.sh" "$build" --paired 2>&1 | grep -E '^paired'
  "$root/bench/driver/run.sh" "$build" --lock-cost 2>&1 | grep -E '^lock step'
  "$root/bench/driver/run.sh" "$build" --first-calls 2>&1 | grep -E '^first call'
fi

if [ "$memory" = 1 ]; then
  echo
  echo "== peak memory of translate() (whole kavra-translate process)"
  "$root/bench/scale.sh" "$build" 1 50 | grep -E '^(batch|mixed)'
fi
