#!/usr/bin/env bash
# Runs the bulk-copy benchmark on a private PostgreSQL cluster that it starts and removes.
#   bench/bulkcopy/run.sh [BUILD-DIR] [--rows N] [--repeat R]
# (KAVRA_BCP_BENCH names another program of the folder to run so; breakdown.sh does.)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; shift || true
cluster=$(mktemp -d /tmp/kavra-bench-pg-XXXXXX)
trap '"$root/tests/pg/cluster.sh" stop "$cluster"' EXIT
"$root/tests/pg/cluster.sh" start "$cluster"
KAVRA_PG_ENV=$cluster/env "$build/bench/bulkcopy/${KAVRA_BCP_BENCH:-bulkcopy_bench}" "$@"
