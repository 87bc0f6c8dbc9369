#!/usr/bin/env bash
# The demo: translate a Transact-SQL batch with kavra-translate and run the PostgreSQL text on a
# private PostgreSQL cluster that is started here and removed at the end.
#   console/demo.sh BUILD_DIR [FILE.sql]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
sample=${2:-$top/console/sample.sql}
cluster=$(mktemp -d /tmp/kavra-demo.XXXXXX)
trap '"$top/tests/pg/cluster.sh" stop "$cluster"' EXIT

echo "== Transact-SQL ($sample)"
cat "$sample"
echo
echo "== PostgreSQL text"
sql=$("$build/console/kavra-translate" "$sample")
echo "$sql"
echo
echo "== starting a private PostgreSQL cluster in $cluster"
"$top/tests/pg/cluster.sh" start "$cluster"
set -a; . "$cluster/env"; set +a
psql -q -d postgres -c "CREATE DATABASE kavra_demo"
if [ -x "$top/server/install.sh" ]; then
  "$top/server/install.sh" kavra_demo >/dev/null
fi
echo "== result"
printf '%s;\n' "$sql" | psql -X -v ON_ERROR_STOP=1 -d kavra_demo -c 'SET standard_conforming_strings = off' -f -
