// What the bulk-copy benchmarks share: the rows they load (int, int, varchar(40) with
// apostrophes, numeric, datetime, bit), the library's entries, and libpq helpers on the private
// cluster named by $KAVRA_PG_ENV.
#ifndef KAVRA_BENCH_BULKCOPY_BENCH_ROWS_H
#define KAVRA_BENCH_BULKCOPY_BENCH_ROWS_H

#include <dlfcn.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bulkcopy/odbcbcp.h"
#include "tests/driver/odbc_util.h"

namespace kavra::bench {

// One row's values, as the application keeps them for bcp_bind.
struct RowValues {
  int32_t id = 0, qty = 0;
  char title[41] = "", amount[24] = "", made[40] = "";
  unsigned char flag = 0;

  void Fill(int i) {
    id = i;
    qty = (i * 7) % 1000;
    std::snprintf(title, sizeof title, "O'Neil's item #%d", i);
    std::snprintf(amount, sizeof amount, "%d.%02d", i % 100000, i % 100);
    const int s = i % 86400;
    std::snprintf(made, sizeof made, "2010-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, s / 3600, s / 60 % 60,
                  s % 60);
    flag = static_cast<unsigned char>(i & 1);
  }
};

struct Bcp {
#define KAVRA_BCP_ENTRY(name) decltype(&::name) name = nullptr;
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
};

// The library as an application loads it (after IsActive is written).
inline Bcp LoadBcp() {
  void* h = dlopen(KAVRA_BCP_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!h) throw std::runtime_error(dlerror());
  Bcp b;
#define KAVRA_BCP_ENTRY(name) b.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
  return b;
}

inline std::string Libpq(const std::string& db) {
  auto pg = test::PgSettings();
  return "host='" + pg["PGHOST"] + "' port=" + pg["PGPORT"] + " user=" + pg["PGUSER"] + " dbname=" + db;
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline void Check(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  const std::string message = PQresultErrorMessage(r);
  PQclear(r);
  if (!ok) throw std::runtime_error(sql + ": " + message);
}

inline long long CountRows(PGconn* c, const std::string& table) {
  PGresult* r = PQexec(c, ("SELECT count(*) FROM " + table).c_str());
  const long long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return n;
}

// The command line: --rows N (default `rows`), --repeat R (default 1).
struct Options {
  int rows;
  int repeat = 1;
  Options(int argc, char** argv, int default_rows) : rows(default_rows) {
    for (int i = 1; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
      if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::atoi(argv[i + 1]);
    }
  }
};

// What a benchmark runs in: a private ODBC configuration where the system is active, the library
// loaded (so in its own mode), and a database of the support scripts, dropped at the end.
struct Surroundings {
  test::OdbcSandbox sandbox;
  Bcp bcp;
  test::TestDatabases dbs;
  std::string db;

  explicit Surroundings(const std::string& prefix) : dbs(prefix) {
    std::ofstream(sandbox.dir() / "user.ini") << "[Software\\Bramwick\\KAVRA@Bramwick]\nIsActive=active\n";
    bcp = LoadBcp();
    db = dbs.Create("a");
    auto pg = test::PgSettings();
    const std::string install = "env PGHOST='" + pg["PGHOST"] + "' PGPORT=" + pg["PGPORT"] + " PGUSER=" +
                                pg["PGUSER"] + " '" KAVRA_SOURCE_DIR "/server/install.sh' " + db + " >/dev/null 2>&1";
    if (std::system(install.c_str()) != 0) throw std::runtime_error(install);
  }
};

// bcp_initA, the six columns bound once, bcp_sendrow per row, bcp_done on `dbc`.
inline void LoadThroughBcp(const Bcp& bcp, SQLHDBC dbc, const char* table, int rows) {
  RowValues v;
  if (bcp.bcp_initA(dbc, table, nullptr, nullptr, DB_IN) != 1) throw std::runtime_error("bcp_initA");
  auto bind = [&](const void* data, int type, int column) {
    if (bcp.bcp_bind(dbc, static_cast<LPCBYTE>(data), 0, SQL_VARLEN_DATA, nullptr, 0, type, column) != 1)
      throw std::runtime_error("bcp_bind " + std::to_string(column));
  };
  bind(&v.id, SQLINT4, 1);
  bind(&v.qty, SQLINT4, 2);
  bind(v.title, SQLCHARACTER, 3);
  bind(v.amount, SQLCHARACTER, 4);
  bind(v.made, SQLCHARACTER, 5);
  bind(&v.flag, SQLBIT, 6);
  for (int i = 0; i < rows; ++i) {
    v.Fill(i);
    if (bcp.bcp_sendrow(dbc) != 1)
      throw std::runtime_error("bcp_sendrow " + std::to_string(i) + ": " + test::FirstDiag(SQL_HANDLE_DBC, dbc).message);
  }
  if (bcp.bcp_done(dbc) != 1) throw std::runtime_error("bcp_done");
}

// COPY table FROM STDIN in text format on `c`, the same values, sent in 64 KB pieces.
inline void LoadThroughCopy(PGconn* c, const std::string& table, int rows) {
  RowValues v;
  std::string chunk;
  chunk.reserve(70000);
  PGresult* r = PQexec(c, ("COPY " + table + " (id, qty, title, amount, made, flag) FROM STDIN").c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) throw std::runtime_error(PQresultErrorMessage(r));
  PQclear(r);
  char line[160];
  for (int i = 0; i < rows; ++i) {
    v.Fill(i);
    // nothing in these values needs COPY's backslash escapes
    const int n = std::snprintf(line, sizeof line, "%d\t%d\t%s\t%s\t%s\t%d\n", v.id, v.qty, v.title, v.amount,
                                v.made, v.flag);
    chunk.append(line, static_cast<size_t>(n));
    if (chunk.size() >= 65536) {
      if (PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size())) != 1)
        throw std::runtime_error(PQerrorMessage(c));
      chunk.clear();
    }
  }
  if ((!chunk.empty() && PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size())) != 1) ||
      PQputCopyEnd(c, nullptr) != 1)
    throw std::runtime_error(PQerrorMessage(c));
  r = PQgetResult(c);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  const std::string message = PQresultErrorMessage(r);
  PQclear(r);
  while ((r = PQgetResult(c))) PQclear(r);
  if (!ok) throw std::runtime_error("COPY: " + message);
}

}  // namespace kavra::bench

#endif
