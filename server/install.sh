#!/usr/bin/env bash
# Installs the Kavra support scripts into a PostgreSQL database, the way the manager's
# "Initiate" does: all scripts in one transaction, so a failure leaves the database as it was.
#   server/install.sh [--master] DBNAME       install into DBNAME (which must exist)
#   server/install.sh --uninstall DBNAME      remove them again (refused while the database
#                                             still uses the support objects)
# --master first creates and initiates the service database "master" when the server lacks it.
# The server is the one libpq finds (PGHOST, PGPORT, PGUSER, ...); the user must be a superuser.
set -euo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)/Scripts/8308/8308"
mode=install
master=0
while [ $# -gt 1 ]; do
  case "$1" in
    --uninstall) mode=uninstall ;;
    --master) master=1 ;;
    *) echo "usage: $0 [--master|--uninstall] DBNAME" >&2; exit 2 ;;
  esac
  shift
done
db=${1:?usage: $0 [--master|--uninstall] DBNAME}

run_scripts() { # run_scripts DB SCRIPT...
  local db=$1; shift
  local args=()
  for s in "$@"; do args+=(-f "$scripts$s.sql"); done
  PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning" \
    psql -X -q -v ON_ERROR_STOP=1 --single-transaction -d "$db" "${args[@]}"
}

if [ "$master" = 1 ]; then
  if [ -z "$(psql -X -At -d postgres -c "SELECT 1 FROM pg_database WHERE datname = 'master'")" ]; then
    psql -X -q -d postgres -c "CREATE DATABASE master ENCODING = 'UTF8'"
    run_scripts master mchar kavra_install kavra_functions kavra_tables
  fi
fi
case "$mode" in
  install) run_scripts "$db" mchar kavra_install kavra_functions kavra_tables ;;
  uninstall) run_scripts "$db" uninstall_kavra_functions kavra_uninstall uninstall_mchar ;;
esac
