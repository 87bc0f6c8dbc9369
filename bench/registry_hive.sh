#!/usr/bin/env bash
# Time and peak memory of registry reads and a write on a large hive.
#   bench/registry_hive.sh [BUILD-DIR] [MEGABYTES]     (defaults: build, 100)
# Two hives of the given size are made in a temporary folder: "long", sections of eight values
# of about 50 bytes, and "short", sections of twenty values of about 8 bytes (many more lines).
# The looked-up key is the last section of each. Needs /usr/bin/time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
megabytes=${2:-100}
tool=$build/bench/registry_hive_bench
[ -x "$tool" ] || { echo "build the target registry_hive_bench first" >&2; exit 1; }
dir=$(mktemp -d /tmp/kavra-hive-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT

make_hive() {  # FILE SHAPE
  awk -v target=$((megabytes * 1024 * 1024)) -v shape="$2" 'BEGIN {
    n = 0
    for (s = 0; n < target; s++) {
      if (shape == "long") {
        line = sprintf("[Software\\Vendor%d\\Application\\Settings%d]\n", s % 97, s)
        for (v = 0; v < 8; v++) line = line sprintf("Value%d=some setting text number %d for section %d\n", v, v, s)
        line = line "\n"
      } else {
        line = sprintf("[K\\%d]\n", s)
        for (v = 0; v < 20; v++) line = line sprintf("V%d=%d\n", v, s)
      }
      printf "%s", line
      n += length(line)
    }
    printf "[Software\\Bramwick\\KAVRA@Bramwick]\nIsActive=active\nLogPath=/var/log/kavra.txt\n"
  }' > "$1"
}

key='Software\Bramwick\KAVRA@Bramwick'
for shape in long short; do
  hive=$dir/$shape.ini
  make_hive "$hive" $shape
  echo "== $shape lines: $(stat -c %s "$hive") bytes, $(wc -l < "$hive") lines"
  run() { /usr/bin/time -f "   %e s elapsed, %M KB peak resident" "$tool" "$hive" "$@" 2>&1; }
  run read "$key" IsActive
  run read "$key" Missing
  run values "$key"
  run exists "$key"
  run write "$key" IsActive inactive
done
