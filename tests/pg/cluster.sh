#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for tests and the demo.
#   cluster.sh start DIR   initdb into DIR/data, start it on a free port of 127.0.0.1 and a socket
#                          in DIR, and write DIR/env (PGHOST, PGPORT, PGUSER, KAVRA_PG_ADDR)
#   cluster.sh stop DIR    stop the server and remove DIR
# The locale of the cluster is C.UTF-8, or $KAVRA_PG_LOCALE.
# PostgreSQL refuses to run as root: as root the server runs as the user "postgres".
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?cluster folder}
bindir=${KAVRA_PG_BINDIR:-/usr/lib/postgresql/15/bin}

run() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
  start)
    "$0" stop "$dir"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir" && chmod 755 "$dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    run "$bindir/initdb" -D "$dir/data" -U kavra --auth=trust -E UTF8 --locale="${KAVRA_PG_LOCALE:-C.UTF-8}" >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 50
CONF
    run "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    cat >"$dir/env" <<ENV
PGHOST=$dir
PGPORT=$port
PGUSER=kavra
KAVRA_PG_ADDR=127.0.0.1
ENV
    chmod 644 "$dir/env"
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      run "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
