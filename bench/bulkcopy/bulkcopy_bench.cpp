// Loads the same rows into the same table twice, on the private PostgreSQL cluster named by
// $KAVRA_PG_ENV (bench/bulkcopy/run.sh starts one): through libodbcbcp.so (bcp_bind and
// bcp_sendrow on a "SQL Server" connection, which unixODBC opens as the translating driver over
// psqlODBC) and through PostgreSQL's own COPY FROM STDIN (libpq). Prints rows per second of both
// and their ratio.
//   bulkcopy_bench [--rows N] [--repeat R]     (default 1,000,000 rows, one run of each)
// The table: int, int, varchar(40) with apostrophes, numeric, datetime, bit.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "bulkcopy/odbcbcp.h"
#include "tests/driver/odbc_util.h"

using namespace kavra::test;

namespace {

constexpr const char* kTable =
    "CREATE TABLE bench_rows (id int4, qty int4, title varchar(40), amount numeric(12,2), made timestamp,"
    " flag ms_bit)";

// One row's values, as the application keeps them for bcp_bind.
struct RowValues {
  int32_t id = 0, qty = 0;
  char title[41] = "", amount[24] = "", made[24] = "";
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

Bcp LoadBcp() {
  void* h = dlopen(KAVRA_BCP_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!h) throw std::runtime_error(dlerror());
  Bcp b;
#define KAVRA_BCP_ENTRY(name) b.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
  return b;
}

std::string Libpq(const std::string& db) {
  auto pg = PgSettings();
  return "host='" + pg["PGHOST"] + "' port=" + pg["PGPORT"] + " user=" + pg["PGUSER"] + " dbname=" + db;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Check(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  const std::string message = PQresultErrorMessage(r);
  PQclear(r);
  if (!ok) throw std::runtime_error(std::string(sql) + ": " + message);
}

long long CountRows(PGconn* c) {
  PGresult* r = PQexec(c, "SELECT count(*) FROM bench_rows");
  const long long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return n;
}

// bcp_initA, the six columns bound once, bcp_sendrow per row, bcp_done.
double LoadThroughBcp(const Bcp& bcp, const std::string& db, int rows) {
  Connection c(SqlServerConnection(db));
  if (!c.ok()) throw std::runtime_error("connect: " + c.connect_error().message);
  RowValues v;
  const auto start = std::chrono::steady_clock::now();
  if (bcp.bcp_initA(c.dbc(), "bench_rows", nullptr, nullptr, DB_IN) != 1) throw std::runtime_error("bcp_initA");
  auto bind = [&](const void* data, int type, int column) {
    if (bcp.bcp_bind(c.dbc(), static_cast<LPCBYTE>(data), 0, SQL_VARLEN_DATA, nullptr, 0, type, column) != 1)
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
    if (bcp.bcp_sendrow(c.dbc()) != 1)
      throw std::runtime_error("bcp_sendrow " + std::to_string(i) + ": " +
                               FirstDiag(SQL_HANDLE_DBC, c.dbc()).message);
  }
  if (bcp.bcp_done(c.dbc()) != 1) throw std::runtime_error("bcp_done");
  return Seconds(start);
}

// COPY bench_rows FROM STDIN in text format, the same values, sent in 64 KB pieces.
double LoadThroughCopy(const std::string& db, int rows) {
  PGconn* c = PQconnectdb(Libpq(db).c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  RowValues v;
  std::string chunk;
  chunk.reserve(70000);
  const auto start = std::chrono::steady_clock::now();
  PGresult* r = PQexec(c, "COPY bench_rows FROM STDIN");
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
  const double seconds = Seconds(start);
  PQfinish(c);
  if (!ok) throw std::runtime_error("COPY: " + message);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 1000000, repeat = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::atoi(argv[i + 1]);
  }
  try {
    OdbcSandbox sandbox;
    // the system is active: the library takes its own mode when it is loaded
    std::ofstream(sandbox.dir() / "user.ini") << "[Software\\Bramwick\\KAVRA@Bramwick]\nIsActive=active\n";
    const Bcp bcp = LoadBcp();
    TestDatabases dbs("kavra_bcp_bench");
    const std::string db = dbs.Create("a");
    auto pg = PgSettings();
    const std::string install = "env PGHOST='" + pg["PGHOST"] + "' PGPORT=" + pg["PGPORT"] + " PGUSER=" +
                                pg["PGUSER"] + " '" KAVRA_SOURCE_DIR "/server/install.sh' " + db + " >/dev/null";
    if (std::system(install.c_str()) != 0) throw std::runtime_error(install);
    PGconn* admin = PQconnectdb(Libpq(db).c_str());
    if (PQstatus(admin) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(admin));
    Check(admin, kTable);

    double best_copy = 0, best_bcp = 0;
    for (int run = 0; run < repeat; ++run) {
      Check(admin, "TRUNCATE bench_rows");
      Check(admin, "CHECKPOINT");
      const double copy = LoadThroughCopy(db, rows);
      if (CountRows(admin) != rows) throw std::runtime_error("COPY loaded a wrong number of rows");
      Check(admin, "TRUNCATE bench_rows");
      Check(admin, "CHECKPOINT");
      const double through_bcp = LoadThroughBcp(bcp, db, rows);
      if (CountRows(admin) != rows) throw std::runtime_error("bcp loaded a wrong number of rows");
      std::printf("run %d: COPY FROM STDIN %.2f s, bcp_sendrow %.2f s\n", run + 1, copy, through_bcp);
      best_copy = std::max(best_copy, rows / copy);
      best_bcp = std::max(best_bcp, rows / through_bcp);
    }
    std::printf("rows: %d (best of %d)\n", rows, repeat);
    std::printf("COPY FROM STDIN (libpq): %.0f rows/s\n", best_copy);
    std::printf("bcp_sendrow (odbcbcp):   %.0f rows/s\n", best_bcp);
    std::printf("ratio bcp/COPY:          %.2f\n", best_bcp / best_copy);
    PQfinish(admin);
  } catch (const std::exception& e) {
    std::cerr << "bulkcopy_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
