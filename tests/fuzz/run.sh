#!/usr/bin/env bash
# Runs the fuzz target of translate() from the seed corpus (on a copy, so the seeds stay as they are).
#   tests/fuzz/run.sh BUILD_DIR [RUNS]                a fixed number of inputs, 30000 by default,
#                                                     with a fixed seed: the short run of the tests
#   tests/fuzz/run.sh BUILD_DIR --seconds N [FLAGS]   fuzz for N seconds (-max_total_time) with a
#                                                     random seed, for long runs; further libFuzzer
#                                                     flags may follow (for example -jobs=2)
# A finding (crash, leak, timeout, violated oracle) is written to ./crash-*, ./leak-* or
# ./timeout-*; the run then fails and shows libFuzzer's whole report.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?fuzz build folder}
shift
if [ "${1:-}" = "--seconds" ]; then
  seconds=${2:?number of seconds}
  shift 2
  limit=(-max_total_time="$seconds")
  what="$seconds seconds"
else
  runs=${1:-30000}
  [ $# -gt 0 ] && shift
  limit=(-runs="$runs" -seed=1)
  what="$runs runs"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$here"/corpus/* "$work/corpus/"
echo "== fuzzing translate ($what)"
status=0
"$build/tests/fuzz/translate_fuzz" "${limit[@]}" -timeout=10 -max_len=4096 \
  -dict="$here/tsql.dict" -print_final_stats=1 "$@" "$work/corpus" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -v -E '^#[0-9]+' "$work/log" >&2 || true
  echo "== fuzzing translate failed (status $status)" >&2
  exit "$status"
fi
tail -n 12 "$work/log"
