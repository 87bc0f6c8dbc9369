// Round trip of a small SELECT through the translating driver against the same query straight
// through psqlODBC, on the private PostgreSQL cluster named by $KAVRA_PG_ENV (bench/driver/run.sh
// starts one). Prints the median of each and their ratios.
//   translated:   Transact-SQL through libpsqlodbc35wkavra.so (translation, lock statement, query)
//   pass-through: the PostgreSQL text with "!!" through libpsqlodbc35wkavra.so
//   direct:       the PostgreSQL text through psqlodbcw.so
#include <benchmark/benchmark.h>

#include <iostream>
#include <map>

#include "tests/driver/odbc_util.h"

using namespace kavra::test;

namespace {

constexpr const char* kTransactSql = "SELECT name FROM bench_items WHERE id = 42";
constexpr const char* kPostgres = "SELECT \"name\" FROM \"bench_items\" WHERE \"id\" = 42";

struct Setup {
  OdbcSandbox sandbox;
  TestDatabases dbs{"kavra_bench"};
  std::string db = dbs.Create("a");
  Setup() {
    Connection c(DirectConnection(db));
    c.Query("CREATE TABLE bench_items (id int PRIMARY KEY, name varchar(20))");
    c.Query("INSERT INTO bench_items SELECT i, 'item ' || i FROM generate_series(1, 1000) i");
    const std::filesystem::path installer = std::filesystem::path(KAVRA_SOURCE_DIR) / "server/install.sh";
    if (std::filesystem::exists(installer)) {
      auto pg = PgSettings();
      const std::string cmd = "env PGHOST='" + pg["PGHOST"] + "' PGPORT=" + pg["PGPORT"] + " PGUSER=" + pg["PGUSER"] +
                              " '" + installer.string() + "' " + db + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error(cmd);
    } else {
      c.Query("CREATE FUNCTION kavra_lock_table(t text) RETURNS boolean LANGUAGE sql AS 'SELECT true'");
    }
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void RoundTrip(benchmark::State& state, bool translating, const char* sql) {
  Connection c(translating ? SqlServerConnection(Shared().db) : DirectConnection(Shared().db));
  if (!c.ok()) {
    state.SkipWithError(c.connect_error().message.c_str());
    return;
  }
  Handle st = c.NewStmt();
  std::string text = sql;
  char name[64];
  SQLLEN ind = 0;
  for (auto _ : state) {
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(st)) || !SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &ind))) {
      state.SkipWithError(FirstDiag(SQL_HANDLE_STMT, st).message.c_str());
      break;
    }
    SQLFreeStmt(st, SQL_CLOSE);
  }
}

void BM_Direct(benchmark::State& state) { RoundTrip(state, false, kPostgres); }
void BM_PassThrough(benchmark::State& state) { RoundTrip(state, true, (std::string("!!") + kPostgres).c_str()); }
void BM_Translated(benchmark::State& state) { RoundTrip(state, true, kTransactSql); }

BENCHMARK(BM_Direct)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PassThrough)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Translated)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the medians for the ratios printed at the end.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "median") medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& medians() const { return medians_; }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.medians();
  if (m.count("BM_Direct") && m.at("BM_Direct") > 0) {
    const double direct = m.at("BM_Direct");
    std::cout << "\nmedian round trip: direct " << direct << " us";
    for (const char* name : {"BM_PassThrough", "BM_Translated"})
      if (m.count(name)) std::cout << ", " << name + 3 << " " << m.at(name) << " us";
    std::cout << "\n";
    for (const char* name : {"BM_PassThrough", "BM_Translated"})
      if (m.count(name)) std::cout << "ratio " << name + 3 << " / direct: " << m.at(name) / direct << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
