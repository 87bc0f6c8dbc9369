#!/usr/bin/env bash
# Prints where the time of a bulk load goes, way by way, on a private PostgreSQL cluster that it
# starts and removes (see breakdown.cpp).
#   bench/bulkcopy/breakdown.sh [BUILD-DIR] [--rows N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}; shift || true
cluster=$(mktemp -d /tmp/kavra-bench-pg-XXXXXX)
trap '"$root/tests/pg/cluster.sh" stop "$cluster"' EXIT
"$root/tests/pg/cluster.sh" start "$cluster"
KAVRA_PG_ENV=$cluster/env "$build/bench/bulkcopy/bulkcopy_breakdown" "$@"
