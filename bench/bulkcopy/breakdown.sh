#!/usr/bin/env bash
# Prints where the time of a bulk load goes, way by way (see breakdown.cpp), on a private
# PostgreSQL cluster that run.sh starts and removes.
#   bench/bulkcopy/breakdown.sh [BUILD-DIR] [--rows N] [--repeat R]
KAVRA_BCP_BENCH=bulkcopy_breakdown exec "$(dirname "$0")/run.sh" "$@"
