// Loads the same rows into the same table twice, on the private PostgreSQL cluster named by
// $KAVRA_PG_ENV (bench/bulkcopy/run.sh starts one): through libodbcbcp.so (bcp_bind and
// bcp_sendrow on a "SQL Server" connection, which unixODBC opens as the translating driver over
// psqlODBC) and through PostgreSQL's own COPY FROM STDIN (libpq). Prints rows per second of both
// and their ratio.
//   bulkcopy_bench [--rows N] [--repeat R]     (default 1,000,000 rows, one run of each)
// The table: int, int, varchar(40) with apostrophes, numeric, datetime, bit.
#include <cstring>
#include <iostream>

#include "bench/bulkcopy/bench_rows.h"

using namespace kavra::test;
using namespace kavra::bench;

namespace {

constexpr const char* kTable =
    "CREATE TABLE bench_rows (id int4, qty int4, title varchar(40), amount numeric(12,2), made timestamp,"
    " flag ms_bit)";

}  // namespace

int main(int argc, char** argv) {
  const Options options(argc, argv, 1000000);
  const int rows = options.rows, repeat = options.repeat;
  try {
    const Surroundings here("kavra_bcp_bench");
    const Bcp& bcp = here.bcp;
    const std::string& db = here.db;
    PGconn* admin = PQconnectdb(Libpq(db).c_str());
    if (PQstatus(admin) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(admin));
    Check(admin, kTable);

    double best_copy = 0, best_bcp = 0;
    for (int run = 0; run < repeat; ++run) {
      Check(admin, "TRUNCATE bench_rows");
      Check(admin, "CHECKPOINT");
      PGconn* copier = PQconnectdb(Libpq(db).c_str());
      if (PQstatus(copier) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(copier));
      auto start = std::chrono::steady_clock::now();
      LoadThroughCopy(copier, "bench_rows", rows);
      const double copy = Seconds(start);
      PQfinish(copier);
      if (CountRows(admin, "bench_rows") != rows) throw std::runtime_error("COPY loaded a wrong number of rows");
      Check(admin, "TRUNCATE bench_rows");
      Check(admin, "CHECKPOINT");
      Connection c(SqlServerConnection(db));
      if (!c.ok()) throw std::runtime_error("connect: " + c.connect_error().message);
      start = std::chrono::steady_clock::now();
      LoadThroughBcp(bcp, c.dbc(), "bench_rows", rows);
      const double through_bcp = Seconds(start);
      if (CountRows(admin, "bench_rows") != rows) throw std::runtime_error("bcp loaded a wrong number of rows");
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
