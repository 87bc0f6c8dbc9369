#!/usr/bin/env bash
# Runs the driver benchmark on a private PostgreSQL cluster that it starts and removes.
#   bench/driver/run.sh [BUILD-DIR] [benchmark options...]
#   bench/driver/run.sh [BUILD-DIR] --first-calls   (connect and first statement, new processes)
#   bench/driver/run.sh [BUILD-DIR] --paired [ROUNDS] (direct and translated in turns)
#   bench/driver/run.sh [BUILD-DIR] --lock-cost     (the lock step on the server: script and add-on)
#   bench/driver/run.sh [BUILD-DIR] --procedure [ROUNDS] (EXEC of a 10-row procedure against the plain SELECT)
#   bench/driver/run.sh [BUILD-DIR] --compare ROUNDS TEXT-A TEXT-B (two texts through psqlODBC alone)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; shift || true
cluster=$(mktemp -d /tmp/kavra-bench-pg-XXXXXX)
trap '"$root/tests/pg/cluster.sh" stop "$cluster"' EXIT
"$root/tests/pg/cluster.sh" start "$cluster"
if [ "${1:-}" = --first-calls ]; then
  # connecting and the first statement, each in a new process, 5 times each: the median
  for kind in direct translated; do
    for i in 1 2 3 4 5; do KAVRA_PG_ENV=$cluster/env "$build/bench/driver/driver_bench" --first-call $kind 2>/dev/null; done |
      awk '{ print $(NF-1) }' | sort -n | awk -v k=$kind '{ v[NR] = $1 } END { printf "first call %s: median %.0f us of %d processes\n", k, v[int((NR+1)/2)], NR }'
  done
elif [ "${1:-}" = --paired ] || [ "${1:-}" = --procedure ] || [ "${1:-}" = --compare ]; then
  KAVRA_PG_ENV=$cluster/env "$build/bench/driver/driver_bench" "$@"
elif [ "${1:-}" = --lock-cost ]; then
  KAVRA_BENCH_ADDON=0 KAVRA_PG_ENV=$cluster/env "$build/bench/driver/driver_bench" --lock-cost
else
  KAVRA_PG_ENV=$cluster/env "$build/bench/driver/driver_bench" "$@"
fi
