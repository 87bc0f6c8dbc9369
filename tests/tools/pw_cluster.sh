#!/usr/bin/env bash
# A private PostgreSQL cluster (tests/pg/cluster.sh) where the role tools_pw must give its
# password (scram-sha-256) over TCP, for the wrong-password tests of the transfer tools; every
# other role is trusted as in cluster.sh.
#   pw_cluster.sh start DIR   as cluster.sh, plus the role and its pg_hba.conf line
#   pw_cluster.sh stop DIR
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?cluster folder}
here=$(cd "$(dirname "$0")" && pwd)
"$here/../pg/cluster.sh" "$cmd" "$dir"
if [ "$cmd" = start ]; then
  set -a; . "$dir/env"; set +a
  psql -X -q -v ON_ERROR_STOP=1 -d postgres -c "CREATE ROLE tools_pw LOGIN PASSWORD 'Right-pw_1'"
  sed -i '1i host all tools_pw 127.0.0.1/32 scram-sha-256' "$dir/data/pg_hba.conf"
  psql -X -q -At -d postgres -c "SELECT pg_reload_conf()" >/dev/null
  echo "KAVRA_TOOLS_PW=tools_pw" >>"$dir/env"
fi
