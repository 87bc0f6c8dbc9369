#!/usr/bin/env bash
# Kavra set-up on Debian 12.
#   ./setup.sh demo   install what is missing, build, translate the sample batch and run the
#                     result on a private PostgreSQL cluster (started and removed again)
#   ./setup.sh test   install what is missing, build, and run all tests: the plain build, the
#                     AddressSanitizer+UndefinedBehaviorSanitizer build, the translator on many
#                     threads under ThreadSanitizer and a short fuzz run
#   ./setup.sh build  install and build only
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-demo}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  build-essential cmake ninja-build pkg-config bison python3 ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  postgresql-15 postgresql-server-dev-15 postgresql-client-15
  unixodbc unixodbc-dev odbc-postgresql tdsodbc python3-pyodbc
  libpq-dev
  qt6-base-dev fonts-dejavu-core
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

build() { # build DIR [cmake options...]
  local dir=$1; shift
  echo "== building in $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

install_addon() { # install_addon DIR: the server add-on into PostgreSQL's library folder
  local pgc=/usr/lib/postgresql/15/bin/pg_config
  echo "== installing the server add-on kavrapgaddon into $("$pgc" --pkglibdir)"
  as_root make -s -C "$1/server/addon" -f "$PWD/server/addon/Makefile" PG_CONFIG="$pgc" with_llvm=no install
}

run_tests() { # run_tests DIR
  echo "== testing in $1"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

install_packages
case "$mode" in
  build)
    build build
    install_addon build
    ;;
  demo)
    build build -DKAVRA_TESTS=OFF -DKAVRA_BENCH=OFF
    install_addon build
    exec ./console/demo.sh build
    ;;
  test)
    build build
    install_addon build
    run_tests build
    build build-asan -DKAVRA_SANITIZE=ON -DKAVRA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    run_tests build-asan
    build build-tsan -DKAVRA_TSAN=ON -DKAVRA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build-tsan
    build build-fuzz -DKAVRA_FUZZ=ON -DKAVRA_TESTS=OFF -DKAVRA_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    ./tests/fuzz/run.sh build-fuzz
    echo "== all tests passed"
    ;;
  *)
    echo "usage: $0 demo|test|build" >&2
    exit 2
    ;;
esac
