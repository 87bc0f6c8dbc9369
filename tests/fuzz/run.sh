#!/usr/bin/env bash
# Runs the fuzz target for a fixed number of inputs from the seed corpus.
#   tests/fuzz/run.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?fuzz build folder}
runs=${2:-30000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/* "$work"/
echo "== fuzzing translate ($runs runs)"
"$build/tests/fuzz/translate_fuzz" -runs="$runs" -timeout=10 -max_len=4096 -seed=1 \
  -dict="$here/tsql.dict" -print_final_stats=1 "$work" 2>&1 | tail -n 12
