#!/usr/bin/env bash
# The README's way in, on a private configuration: `cmake --install` into a fresh prefix,
# `kavra-register install` (what the Debian package's postinst runs), kavracmd -st y, a database
# initiated with the installed install.sh and given a schema and rows with kavracmd -d, then
# isql and pyodbc connecting with DRIVER={SQL Server} and running Transact-SQL; at the end
# `kavra-register remove` puts the platform's driver back.
#   install_flow.sh BUILD-DIR CLUSTER-ENV
# The machine hive, odbcinst.ini and the system directory are files of this test (the
# environment variables below), so the machine's own are not touched.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
set -a; . "${2:?cluster env}"; set +a
work=$(mktemp -d /tmp/kavra-install-flow-XXXXXX)
chmod 755 "$work"
db=kavra_flow_$$
cleanup() {
  psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" --component kavra >/dev/null

# a machine as setup.sh leaves it: FreeTDS registered by its package, nothing of ours
mkdir -p "$work/odbc" "$work/system"
printf '[FreeTDS]\nDescription=TDS driver (Sybase/MS SQL)\nDriver=libtdsodbc.so\nSetup=libtdsS.so\n' >"$work/odbc/odbcinst.ini"
: >"$work/odbc/odbc.ini"
export ODBCSYSINI=$work/odbc ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc/odbc.ini \
  KAVRA_MACHINE_REGISTRY=$work/etc/kavra/registry.ini KAVRA_USER_REGISTRY=$work/home/registry.ini \
  KAVRA_SYSTEM_DIR=$work/system PATH=$prefix/bin:$PATH

out=$(kavra-register install) || fail "kavra-register install: $out"
grep -q "^Path=$prefix/lib/kavra/$" "$KAVRA_MACHINE_REGISTRY" || fail "Path: $(cat "$KAVRA_MACHINE_REGISTRY")"
odbcinst -q -d -n "MS SQL Server" | grep -q "^Driver=libtdsodbc.so" || fail "MS SQL Server: $(cat "$work/odbc/odbcinst.ini")"
odbcinst -q -d -n "SQL Server" | grep -q "^Driver=$prefix/lib/kavra/libpsqlodbc35wkavra.so" ||
  fail "SQL Server: $(cat "$work/odbc/odbcinst.ini")"
[ -f "$work/system/libodbcbcp.so" ] || fail "no bulk-copy library in the system directory"
out=$(kavracmd -st y)
[ "$out" = $'MakeCopyOdbcbcp:: SUCCESS\nMakeCopyOdbcbcp:: SUCCESS. already\nok' ] || fail "kavracmd -st y: $out"
out=$(kavra-register install) || fail "second kavra-register install: $out"

# a database, initiated, with the application's schema and rows
psql -X -q -d postgres -c "CREATE DATABASE $db ENCODING 'UTF8'"
"$prefix/lib/kavra/install.sh" "$db" >/dev/null
printf '%s\r\nGO\r\n' \
  "CREATE TABLE customers (id int IDENTITY(1,1) NOT NULL PRIMARY KEY, name varchar(50) NOT NULL, city nvarchar(30) NULL)" \
  "INSERT INTO customers (name, city) VALUES ('Ann', N'Москва')" \
  "INSERT INTO customers (name, city) VALUES ('Bob', NULL)" >"$work/app.sql"
server="$KAVRA_PG_ADDR,$PGPORT"
out=$(cd "$work" && echo "secret-pw" | kavracmd -d "$work/app.sql" -h "$server" -n "$db" -u "$PGUSER")
[ "$out" = "enter Password.:ok" ] || fail "kavracmd -d: $out"

conn="DRIVER={SQL Server};SERVER=$server;DATABASE=$db;UID=$PGUSER;PWD=secret-pw"
out=$(echo "SELECT TOP 1 name + '!' FROM customers ORDER BY id DESC" | isql -b -d, -x0x09 -k "$conn" 2>&1 | grep -v '^SQL>' || true)
echo "$out" | grep -q "Bob!" || fail "isql: $out"
out=$(/usr/bin/python3 - "$conn" <<'PY'
import sys, pyodbc
cn = pyodbc.connect(sys.argv[1], autocommit=True)
cur = cn.cursor()
cur.execute("SELECT TOP 1 name, ISNULL(city, 'none') FROM customers WHERE id = ?", 1)
print("|".join(cur.fetchone()))
PY
) || fail "pyodbc: $out"
[ "$out" = "Ann|Москва" ] || fail "pyodbc: $out"

out=$(kavra-register remove) || fail "kavra-register remove: $out"
odbcinst -q -d -n "SQL Server" | grep -q "^Driver=libtdsodbc.so" || fail "after remove: $(cat "$work/odbc/odbcinst.ini")"
echo "install flow ok"
