#!/usr/bin/env bash
# A table of 1,000,000 rows (texts with quotes, semicolons, line feeds, backslashes, Cyrillic,
# empty strings and NULLs; numbers; dates) dumped to CSV with kavracmd -io y and loaded into a
# fresh database with kavracmd -io n, through unixODBC, the translating driver and psqlODBC, on a
# private PostgreSQL cluster that the script starts and removes. Both tables are compared value
# for value (PostgreSQL's COPY text of each, by checksum), and PostgreSQL's own COPY TO and COPY
# FROM of the same table run in the same run for comparison.
#   bench/transfer/run.sh [BUILD-DIR] [ROWS]
# Prints the seconds and the peak resident memory (KB) of each direction and the ratio of each
# time to COPY's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rows=${2:-1000000}
work=$(mktemp -d /tmp/kavra-transfer-bench-XXXXXX)
chmod 755 "$work"
cleanup() { "$root/tests/pg/cluster.sh" stop "$work/pg"; rm -rf "$work"; }
trap cleanup EXIT
"$root/tests/pg/cluster.sh" start "$work/pg"
set -a; . "$work/pg/env"; set +a

# The translating driver registered as "SQL Server" in a private unixODBC configuration, the system
# active, and our bulk-copy library in a private system directory.
cat >"$work/odbcinst.ini" <<INI
[SQL Server]
Driver=$build/driver/libpsqlodbc35wkavra.so
Setup=$build/driver/libpsqlodbc35wkavra.so
Kavra=$build/translator/libkavra.so
INI
: >"$work/odbc.ini"
printf '[Software\\Bramwick\\KAVRA@Bramwick]\nIsActive=active\n[Software\\Bramwick\\KAVRA@Bramwick\\info]\nPath=%s/translator/\n' \
  "$build" >"$work/user.ini"
mkdir -p "$work/system"
cp "$build/bulkcopy/libodbcbcp.so" "$work/system/libodbcbcp.so"
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini KAVRA_USER_REGISTRY=$work/user.ini \
  KAVRA_MACHINE_REGISTRY=$work/machine.ini KAVRA_SYSTEM_DIR=$work/system
kavracmd=$build/console/kavracmd
server="$KAVRA_PG_ADDR,$PGPORT"

printf 'CREATE TABLE big (id int NOT NULL PRIMARY KEY, name varchar(100) NULL, note text NULL, amount decimal(12,2) NULL, made datetime NULL)\r\nGO\r\n' \
  >"$work/schema.sql"
for db in src dst; do
  psql -X -q -d postgres -c "CREATE DATABASE $db"
  "$root/server/install.sh" "$db" >/dev/null
  (cd "$work" && "$kavracmd" -d "$work/schema.sql" -h "$server" -n "$db" -u "$PGUSER" -p unused >/dev/null)
done
psql -X -q -v ON_ERROR_STOP=1 -d src <<SQL
INSERT INTO big
SELECT g,
       CASE g % 7 WHEN 0 THEN 'O''Neil; "Q" ' || g WHEN 1 THEN 'Москва ' || g WHEN 2 THEN '' WHEN 3 THEN NULL
                  WHEN 4 THEN E'back\\\\slash \\\\' || g ELSE 'name ' || g END,
       CASE g % 5 WHEN 0 THEN E'line1\\r\\nline2\\n;' || g WHEN 1 THEN NULL WHEN 2 THEN repeat('ж', g % 200)
                  WHEN 3 THEN '""' ELSE md5(g::text) END,
       CASE WHEN g % 11 = 0 THEN NULL ELSE (g % 100000) / 100.0 - 300 END,
       CASE WHEN g % 13 = 0 THEN NULL ELSE timestamp '2000-01-01' + g * interval '37 seconds' END
FROM generate_series(1, $rows) g;
VACUUM ANALYZE big;
SQL
bytes=$(psql -X -At -d src -c "SELECT pg_total_relation_size('big')")

measure() { # measure NAME COMMAND...: prints "seconds peak-KB"
  local name=$1; shift
  /usr/bin/time -o "$work/time.$name" -f "%e %M" "$@" >"$work/out.$name" 2>"$work/err.$name" ||
    { cat "$work/out.$name" "$work/err.$name" >&2; exit 1; }
  cat "$work/time.$name"
}

mkdir -p "$work/csv"
read -r dump_s dump_kb < <(measure dump "$kavracmd" -io y -s n -h "$server" -n src -u "$PGUSER" -p unused -pt "$work/csv")
grep -q '^finish$' "$work/out.dump" || { cat "$work/out.dump" "$work/err.dump" >&2; exit 1; }
read -r load_s load_kb < <(measure load "$kavracmd" -io n -s n -h "$server" -n dst -u "$PGUSER" -p unused \
  -pt "$work/csv/src/_list_tables.inf")
grep -q '^finish$' "$work/out.load" || { cat "$work/out.load" "$work/err.load" >&2; exit 1; }

sum() { psql -X -At -d "$1" -c "COPY (SELECT * FROM big ORDER BY id) TO STDOUT" | md5sum | cut -d' ' -f1; }
src_sum=$(sum src)
dst_sum=$(sum dst)
count=$(psql -X -At -d dst -c "SELECT count(*) FROM big")

# PostgreSQL's own COPY of the same table, through psql, in the same run.
psql -X -q -d dst -c "CREATE TABLE big_copy (LIKE big)"
read -r copy_to_s copy_to_kb < <(measure copy_to psql -X -q -d src -o "$work/copy.csv" -c "COPY big TO STDOUT (FORMAT csv)")
read -r copy_from_s copy_from_kb < <(measure copy_from psql -X -q -d dst -c "\\copy big_copy FROM '$work/copy.csv' (FORMAT csv)")

csv_bytes=$(du -sb "$work/csv/src" | cut -f1)
echo "rows: $rows (table $bytes bytes on the server, dump folder $csv_bytes bytes)"
echo "values equal: $([ "$src_sum" = "$dst_sum" ] && [ "$count" = "$rows" ] && echo yes || echo NO) ($src_sum / $dst_sum, $count rows loaded)"
printf '%-34s %9s %12s %14s\n' direction seconds "peak KB" "time / COPY"
printf '%-34s %9s %12s %14s\n' "kavracmd -io y (dump to CSV)" "$dump_s" "$dump_kb" "$(awk "BEGIN { printf \"%.1f\", $dump_s / ($copy_to_s > 0 ? $copy_to_s : 0.01) }")"
printf '%-34s %9s %12s %14s\n' "kavracmd -io n (load from CSV)" "$load_s" "$load_kb" "$(awk "BEGIN { printf \"%.1f\", $load_s / ($copy_from_s > 0 ? $copy_from_s : 0.01) }")"
printf '%-34s %9s %12s %14s\n' "psql COPY TO STDOUT (csv)" "$copy_to_s" "$copy_to_kb" 1.0
printf '%-34s %9s %12s %14s\n' "psql \\copy FROM (csv)" "$copy_from_s" "$copy_from_kb" 1.0
[ "$src_sum" = "$dst_sum" ] && [ "$count" = "$rows" ]
