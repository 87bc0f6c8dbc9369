// Round trip of a small SELECT through the translating driver against the same query straight
// through psqlODBC, on the private PostgreSQL cluster named by $KAVRA_PG_ENV (bench/driver/run.sh
// starts one). Prints the median of each and their ratios.
//   translated:   Transact-SQL through libpsqlodbc35wkavra.so (translation, lock statement, query)
//   pass-through: the PostgreSQL text with "!!" through libpsqlodbc35wkavra.so
//   direct:       the PostgreSQL text through psqlodbcw.so
// and, to tell the translation from the lock statement that a FROM clause brings, the same three
// for a SELECT without a table. Each is run twice: repeated execution of one text (as an
// application runs its statements again and again), and first execution ("First"): a text that
// differs in every round ("+ 0 * N" in the key's place), so that nothing learnt from an earlier
// round applies.
//   driver_bench --first-call translated|direct   times connecting and the first statement of a
//                                                 process instead (once).
//   driver_bench --paired [ROUNDS]                direct and translated round trips in turns
//                                                 (median time and client CPU of each).
//   driver_bench --procedure [ROUNDS]             EXEC of a procedure returning 10 rows through
//                                                 the driver against the plain SELECT through
//                                                 psqlODBC, in turns.
//   driver_bench --compare ROUNDS TEXT-A TEXT-B   two texts straight through psqlODBC, in turns.
//   driver_bench --lock-cost                      the server's cost of the lock step (with
//                                                 KAVRA_BENCH_ADDON=0: the installed function
//                                                 against the add-on as built).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <iostream>
#include <map>
#include <string_view>

#include "tests/driver/odbc_util.h"

using namespace kavra::test;

namespace {

constexpr const char* kTransactSql = "SELECT name FROM bench_items WHERE id = 42";
constexpr const char* kPostgres = "SELECT \"name\" FROM \"bench_items\" WHERE \"id\" = 42";
constexpr const char* kTransactSqlConst = "SELECT 6 * 7";
constexpr const char* kPostgresConst = "SELECT 6*7";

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
    // The add-on as built takes the place of a server's older one (the install script publishes
    // its kavra_lock_table when the server's add-on has it); KAVRA_BENCH_ADDON=0 keeps what the
    // server has.
    const char* use_addon = std::getenv("KAVRA_BENCH_ADDON");
    lock_function = c.Value("SELECT l.lanname FROM pg_proc p JOIN pg_language l ON l.oid = p.prolang "
                            "WHERE p.proname = 'kavra_lock_table'");
    bool built_addon = std::filesystem::exists(KAVRA_ADDON_PATH);
    if (built_addon) {
      try {
        c.Query("CREATE FUNCTION lock_c(text) RETURNS boolean AS '" KAVRA_ADDON_PATH "', 'kavra_lock_table' LANGUAGE c");
      } catch (const std::runtime_error&) {
        built_addon = false;  // an add-on without the function
      }
    }
    if (built_addon) {
      if (lock_function != "c" && !(use_addon && std::string_view(use_addon) == "0")) {
        c.Query("CREATE OR REPLACE FUNCTION kavra_lock_table(tabname text) RETURNS boolean AS '" KAVRA_ADDON_PATH
                "', 'kavra_lock_table' LANGUAGE c");
        lock_function = "c, the add-on as built";
      }
    }
    std::cerr << "kavra_lock_table: " << lock_function << "\n";
  }
  std::string lock_function;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void RoundTrip(benchmark::State& state, bool translating, const char* sql, bool first = false) {
  Connection c(translating ? SqlServerConnection(Shared().db) : DirectConnection(Shared().db));
  if (!c.ok()) {
    state.SkipWithError(c.connect_error().message.c_str());
    return;
  }
  Handle st = c.NewStmt();
  std::string text = sql;
  char name[64];
  SQLLEN ind = 0;
  long round = 0;
  timespec cpu_start{}, cpu_end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
  for (auto _ : state) {
    if (first) text = std::string(sql) + " + 0 * " + std::to_string(++round);
    if (!SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(st)) || !SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &ind))) {
      state.SkipWithError(FirstDiag(SQL_HANDLE_STMT, st).message.c_str());
      break;
    }
    SQLFreeStmt(st, SQL_CLOSE);
  }
  // the client's own CPU time (translation, drivers, driver manager), without the server's
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
  const double cpu_us = (cpu_end.tv_sec - cpu_start.tv_sec) * 1e6 + (cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e3;
  state.counters["client_cpu_us"] = benchmark::Counter(cpu_us, benchmark::Counter::kAvgIterations);
}

void BM_Direct(benchmark::State& state) { RoundTrip(state, false, kPostgres); }
void BM_PassThrough(benchmark::State& state) { RoundTrip(state, true, (std::string("!!") + kPostgres).c_str()); }
void BM_Translated(benchmark::State& state) { RoundTrip(state, true, kTransactSql); }
void BM_DirectNoTable(benchmark::State& state) { RoundTrip(state, false, kPostgresConst); }
void BM_PassThroughNoTable(benchmark::State& state) {
  RoundTrip(state, true, (std::string("!!") + kPostgresConst).c_str());
}
void BM_TranslatedNoTable(benchmark::State& state) { RoundTrip(state, true, kTransactSqlConst); }
void BM_DirectFirst(benchmark::State& state) { RoundTrip(state, false, kPostgres, true); }
void BM_TranslatedFirst(benchmark::State& state) { RoundTrip(state, true, kTransactSql, true); }
void BM_DirectFirstNoTable(benchmark::State& state) { RoundTrip(state, false, kPostgresConst, true); }
void BM_TranslatedFirstNoTable(benchmark::State& state) { RoundTrip(state, true, kTransactSqlConst, true); }

#define KAVRA_ROUND_TRIP(name) \
  BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true)
KAVRA_ROUND_TRIP(BM_Direct);
KAVRA_ROUND_TRIP(BM_PassThrough);
KAVRA_ROUND_TRIP(BM_Translated);
KAVRA_ROUND_TRIP(BM_DirectNoTable);
KAVRA_ROUND_TRIP(BM_PassThroughNoTable);
KAVRA_ROUND_TRIP(BM_TranslatedNoTable);
KAVRA_ROUND_TRIP(BM_DirectFirst);
KAVRA_ROUND_TRIP(BM_TranslatedFirst);
KAVRA_ROUND_TRIP(BM_DirectFirstNoTable);
KAVRA_ROUND_TRIP(BM_TranslatedFirstNoTable);

// Keeps the medians for the ratios printed at the end.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name == "median") {
        medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
        if (r.counters.count("client_cpu_us")) cpu_[r.run_name.function_name] = r.counters.at("client_cpu_us");
      }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& medians() const { return medians_; }
  const std::map<std::string, double>& cpu() const { return cpu_; }

 private:
  std::map<std::string, double> medians_, cpu_;
};

}  // namespace

// The first statement of a process: connecting (which loads the drivers and the translator) and
// running the small SELECT once, in microseconds; one measurement per process.
int FirstCall(bool translating) {
  Shared();
  const auto start = std::chrono::steady_clock::now();
  {
    Connection c(translating ? SqlServerConnection(Shared().db) : DirectConnection(Shared().db));
    Handle st = c.NewStmt();
    std::string text = translating ? kTransactSql : kPostgres;
    char name[64];
    SQLLEN ind = 0;
    if (!c.ok() || !SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(st)) || !SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &ind))) {
      std::cerr << "the first statement failed\n";
      return 1;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::cout << "first call " << (translating ? "translated" : "direct") << ": " << took.count() << " us\n";
  }
  return 0;
}

// The server's cost of the lock step: 20000 calls in one statement, the scripts' PL/pgSQL function
// against the add-on's, in microseconds per call (median of 5).
int LockCost() {
  Shared();
  Connection c(DirectConnection(Shared().db));
  for (const char* f : {"kavra_lock_table", "lock_c"}) {
    if (c.Value(std::string("SELECT count(*) FROM pg_proc WHERE proname = '") + f + "'") == "0") continue;
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      c.Query(std::string("SELECT count(*) FROM generate_series(1, 20000) WHERE ") + f + "('\"bench_items\"'::text)");
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      runs.push_back(took.count() / 20000);
    }
    std::sort(runs.begin(), runs.end());
    std::cout << "lock step on the server: " << (std::string_view(f) == "lock_c" ? "add-on (C)" : "installed kavra_lock_table")
              << " " << runs[2] << " us per call\n";
  }
  return 0;
}

// Direct and translated round trips taken in turns, so that a change of the machine's load
// meets both alike: the median time and client CPU of each, and their ratios.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `run` (false when it failed), timing its wall clock and the client's CPU; the times are
// kept unless `keep` is false (warming up).
template <class Run>
bool Timed(Run run, bool keep, std::vector<double>& wall, std::vector<double>& cpu) {
  timespec c0{}, c1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  const auto t0 = std::chrono::steady_clock::now();
  if (!run()) return false;
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - t0;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  if (keep) {
    wall.push_back(took.count());
    cpu.push_back((c1.tv_sec - c0.tv_sec) * 1e6 + (c1.tv_nsec - c0.tv_nsec) / 1e3);
  }
  return true;
}

int Paired(int rounds) {
  Shared();
  struct Variant {
    const char* label;
    const char* direct;
    const char* translated;
    bool first;
  } variants[] = {{"repeated execution", kPostgres, kTransactSql, false},
                  {"repeated execution (no table)", kPostgresConst, kTransactSqlConst, false},
                  {"first execution", kPostgres, kTransactSql, true},
                  {"first execution (no table)", kPostgresConst, kTransactSqlConst, true}};
  Connection direct(DirectConnection(Shared().db)), translated(SqlServerConnection(Shared().db));
  if (!direct.ok() || !translated.ok()) return 1;
  Handle sd = direct.NewStmt(), st = translated.NewStmt();
  long serial = 0;
  for (const Variant& v : variants) {
    std::vector<double> wall[2], cpu[2];
    for (int round = -rounds / 10; round < rounds; ++round) {
      const std::string tail = v.first ? " + 0 * " + std::to_string(++serial) : "";
      for (int which = 0; which < 2; ++which) {
        SQLHSTMT h = which ? st : sd;
        std::string text = std::string(which ? v.translated : v.direct) + tail;
        const bool ran = Timed(
            [&] {
              char name[64];
              SQLLEN ind = 0;
              if (!SQL_SUCCEEDED(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)) ||
                  !SQL_SUCCEEDED(SQLFetch(h)) || !SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_CHAR, name, sizeof name, &ind)))
                return false;
              SQLFreeStmt(h, SQL_CLOSE);
              return true;
            },
            round >= 0, wall[which], cpu[which]);
        if (!ran) {
          std::cerr << text << ": " << FirstDiag(SQL_HANDLE_STMT, h).message << "\n";
          return 1;
        }
      }
    }
    const double wd = Median(wall[0]), wt = Median(wall[1]), cd = Median(cpu[0]), ct = Median(cpu[1]);
    std::cout << "paired, " << v.label << ": direct " << wd << " us, translated " << wt << " us, ratio " << wt / wd
              << "; client CPU direct " << cd << " us, translated " << ct << " us, ratio " << ct / cd << "\n";
  }
  return 0;
}

// Executes texts[0] on statements[0] and texts[1] on statements[1] in turns, `rounds` times after
// a tenth of that to warm up, reading every row of every result (SQLMoreResults until
// SQL_NO_DATA); the wall clock and client CPU of each execution in wall[i] and cpu[i]. The rows
// read in all, or -1 (with the reason on standard error) when an execution failed.
long InTurns(int rounds, const SQLHSTMT (&statements)[2], const std::string (&texts)[2], std::vector<double> (&wall)[2],
             std::vector<double> (&cpu)[2]) {
  long rows = 0;
  for (int round = -rounds / 10; round < rounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      SQLHSTMT h = statements[which];
      std::string text = texts[which];
      const bool ran = Timed(
          [&] {
            SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
            if (!SQL_SUCCEEDED(rc)) return false;
            while (SQL_SUCCEEDED(rc)) {
              SQLSMALLINT columns = 0;
              SQLNumResultCols(h, &columns);
              char value[64];
              SQLLEN ind = 0;
              while (columns > 0 && SQL_SUCCEEDED(SQLFetch(h))) {
                if (!SQL_SUCCEEDED(SQLGetData(h, columns, SQL_C_CHAR, value, sizeof value, &ind))) return false;
                ++rows;
              }
              rc = SQLMoreResults(h);
            }
            if (rc != SQL_NO_DATA) return false;
            SQLFreeStmt(h, SQL_CLOSE);
            return true;
          },
          round >= 0, wall[which], cpu[which]);
      if (!ran) {
        std::cerr << text << ": " << FirstDiag(SQL_HANDLE_STMT, h).message << "\n";
        return -1;
      }
    }
  }
  return rows;
}

// The procedure of --procedure: 10 rows from bench_items.
constexpr const char* kBenchProcedure =
    "CREATE PROCEDURE bench_ten @from INT AS SELECT id, name FROM bench_items WHERE id BETWEEN @from AND @from + 9 "
    "ORDER BY id";

// A procedure returning 10 rows through the driver (EXEC, its rows through a result cursor)
// against the same SELECT straight through psqlODBC, in turns: every row read and SQLMoreResults
// called until SQL_NO_DATA; the median time and client CPU of each, and their ratios.
int Procedure(int rounds) {
  Shared();
  Connection direct(DirectConnection(Shared().db)), translated(SqlServerConnection(Shared().db));
  if (!direct.ok() || !translated.ok()) return 1;
  translated.Query(kBenchProcedure);
  const std::string texts[2] = {"SELECT \"id\", \"name\" FROM \"bench_items\" WHERE \"id\" BETWEEN 1 AND 10 ORDER BY \"id\"",
                                "EXEC bench_ten 1"};
  Handle statements[2] = {direct.NewStmt(), translated.NewStmt()};
  std::vector<double> wall[2], cpu[2];
  const long rows = InTurns(rounds, {statements[0], statements[1]}, texts, wall, cpu);
  // 10 rows each way, every round
  if (rows != 20L * (rounds + rounds / 10)) {
    std::cerr << "the procedure and the SELECT gave " << rows << " rows in all\n";
    return 1;
  }
  const double wd = Median(wall[0]), wt = Median(wall[1]), cd = Median(cpu[0]), ct = Median(cpu[1]);
  std::cout << "procedure of 10 rows (" << rounds << " rounds): plain SELECT direct " << wd << " us, EXEC translated " << wt
            << " us, ratio " << wt / wd << "; client CPU direct " << cd << " us, translated " << ct << " us, ratio "
            << ct / cd << "\n";
  translated.Query("DROP PROCEDURE bench_ten");
  return 0;
}

// Two texts straight through psqlODBC in turns (each executed, every row of every result read;
// the procedure bench_ten of --procedure exists meanwhile): the median time and client CPU of
// each, and their ratio. For telling what a statement in front of a query costs.
int Compare(int rounds, const std::string& a, const std::string& b) {
  Shared();
  Connection first(DirectConnection(Shared().db)), second(DirectConnection(Shared().db)),
      translated(SqlServerConnection(Shared().db));
  if (!first.ok() || !second.ok() || !translated.ok()) return 1;
  translated.Query(kBenchProcedure);
  Handle statements[2] = {first.NewStmt(), second.NewStmt()};
  const std::string texts[2] = {a, b};
  std::vector<double> wall[2], cpu[2];
  if (InTurns(rounds, {statements[0], statements[1]}, texts, wall, cpu) < 0) return 1;
  const double wa = Median(wall[0]), wb = Median(wall[1]), ca = Median(cpu[0]), cb = Median(cpu[1]);
  translated.Query("DROP PROCEDURE bench_ten");
  std::cout << "compare (" << rounds << " rounds): A " << wa << " us, B " << wb << " us, ratio B/A " << wb / wa
            << "; client CPU A " << ca << " us, B " << cb << " us\n  A: " << a << "\n  B: " << b << "\n";
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--compare") return Compare(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc >= 2 && std::string_view(argv[1]) == "--paired") return Paired(argc > 2 ? std::atoi(argv[2]) : 3000);
  if (argc >= 2 && std::string_view(argv[1]) == "--procedure") return Procedure(argc > 2 ? std::atoi(argv[2]) : 2000);
  if (argc == 2 && std::string_view(argv[1]) == "--lock-cost") return LockCost();
  if (argc == 3 && std::string_view(argv[1]) == "--first-call") return FirstCall(std::string_view(argv[2]) == "translated");
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.medians();
  for (const std::string_view suffix : {"", "NoTable", "First", "FirstNoTable"}) {
    const std::string direct = "BM_Direct" + std::string(suffix);
    if (!m.count(direct) || m.at(direct) <= 0) continue;
    const std::string others[] = {"BM_PassThrough" + std::string(suffix), "BM_Translated" + std::string(suffix)};
    std::cout << "\nmedian round trip" << (suffix.starts_with("First") ? ", first execution" : ", repeated execution")
              << (suffix.ends_with("NoTable") ? " (no table)" : "") << ": direct " << m.at(direct)
              << " us";
    for (const std::string& name : others)
      if (m.count(name)) std::cout << ", " << name.substr(3) << " " << m.at(name) << " us";
    std::cout << "\n";
    for (const std::string& name : others)
      if (m.count(name)) std::cout << "ratio " << name.substr(3) << " / direct: " << m.at(name) / m.at(direct) << "\n";
    const auto& cpu = reporter.cpu();
    for (const std::string& name : others)
      if (cpu.count(name) && cpu.count(direct) && cpu.at(direct) > 0)
        std::cout << "client CPU per round trip: direct " << cpu.at(direct) << " us, " << name.substr(3) << " "
                  << cpu.at(name) << " us, ratio " << cpu.at(name) / cpu.at(direct) << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
