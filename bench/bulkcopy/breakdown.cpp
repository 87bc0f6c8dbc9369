// Where the time of a bulk load goes: the benchmark's rows loaded into the same table on the same
// server (the private cluster named by $KAVRA_PG_ENV; breakdown.sh starts one) by each way there
// is, one after the other, each after TRUNCATE and CHECKPOINT:
//   COPY FROM STDIN (libpq); the multi-row INSERT ... VALUES statements that libodbcbcp.so sends,
//   through libpq, through psqlODBC, through the translating driver with the "!!" pass-through and
//   translated; the same through libpq with parameters ($n, one prepared statement); bcp_sendrow.
// Then the libpq INSERT and COPY by table kind (plain PostgreSQL types, the support's ms_bit and
// mvarchar, the support's statement trigger, its row_id; the table as a translated CREATE TABLE
// makes it, also with translated single-row INSERTs), and by rows per statement.
// Each line gives rows/s, the share of COPY's rate, the wall time and the CPU seconds of this
// process (library, drivers, libpq) and of the server process of the connection.
//   bulkcopy_breakdown [--rows N] [--repeat R]     (default 200,000 rows, one run of each; the best of R)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "bench/bulkcopy/bench_rows.h"

using namespace kavra::test;
using namespace kavra::bench;

namespace {

const char kHead[] = "INSERT INTO \"bench_rows\" (\"id\",\"qty\",\"title\",\"amount\",\"made\",\"flag\") VALUES ";
// The library's rule for this table: the statement is sent before a row when it holds 100 rows or
// when its characters and the row estimate (732 here) would pass 1,048,575.
constexpr int kLibraryRows = 100;
constexpr size_t kLibraryLimit = 1048575;
constexpr size_t kLibraryRowEstimate = 732;

struct TableKind {
  const char* name;
  const char* create;
  const char* after;  // run after CREATE TABLE
  bool translated = false;  // `create` is Transact-SQL, run through the translating driver
};

const TableKind kBenchTable = {
    "ms_bit (the benchmark's)",
    "CREATE TABLE bench_rows (id int4, qty int4, title varchar(40), amount numeric(12,2), made timestamp, flag ms_bit)",
    ""};

const TableKind kKinds[] = {
    {"plain types (smallint)",
     "CREATE TABLE bench_rows (id int4, qty int4, title varchar(40), amount numeric(12,2), made timestamp,"
     " flag smallint)",
     ""},
    kBenchTable,
    {"ms_bit, mvarchar(40)",
     "CREATE TABLE bench_rows (id int4, qty int4, title mvarchar(40), amount numeric(12,2), made timestamp,"
     " flag ms_bit)",
     ""},
    {"ms_bit + statement trigger",
     "CREATE TABLE bench_rows (id int4, qty int4, title varchar(40), amount numeric(12,2), made timestamp, flag ms_bit)",
     "SELECT pg_create_trigger_for_update('bench_rows')"},
    {"ms_bit + trigger + row_id",
     "CREATE TABLE bench_rows (id int4, qty int4, title varchar(40), amount numeric(12,2), made timestamp, flag ms_bit)",
     "INSERT INTO pg_trigger_table_mask VALUES ('bench%'); SELECT pg_create_trigger_for_update('bench_rows');"
     " DELETE FROM pg_trigger_table_mask"},
};

// What a translated CREATE TABLE makes: mvarchar, ms_bit, the statement trigger, and the
// companion table whose rule takes the translated single-row INSERTs.
const TableKind kTranslatedTable = {
    "as translated (mvarchar, trig.)",
    "CREATE TABLE bench_rows (id int, qty int, title varchar(40), amount numeric(12,2), made datetime, flag bit)", "",
    true};

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a server process (user and system time from /proc).
double ServerCpu(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string f;
  double ticks = 0;
  // fields 3.. follow the name; utime and stime are fields 14 and 15
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i >= 14) ticks += std::stod(f);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One tuple as the library writes it: integers in decimal, text between apostrophes with the
// apostrophes and backslashes doubled; with `casts`, each value cast to its column's type.
void AppendTuple(std::string& s, const RowValues& v, bool casts = false) {
  auto literal = [&](const char* t) {
    s += '\'';
    for (const char* p = t; *p; ++p) {
      if (*p == '\'' || *p == '\\') s += *p;
      s += *p;
    }
    s += '\'';
  };
  auto cast = [&](const char* type) {
    if (casts) s += type;
  };
  s += '(';
  s += std::to_string(v.id);
  cast("::int4");
  s += ',';
  s += std::to_string(v.qty);
  cast("::int4");
  s += ',';
  literal(v.title);
  cast("::varchar(40)");
  s += ',';
  literal(v.amount);
  cast("::numeric(12,2)");
  s += ',';
  literal(v.made);
  cast("::timestamp");
  s += ',';
  s += std::to_string(v.flag);
  cast("::ms_bit");
  s += ')';
}

// The statements of `rows` rows, `per_statement` rows each (0: as many as the library puts in one).
std::vector<std::string> Statements(const std::string& prefix, int rows, int per_statement, bool casts = false) {
  std::vector<std::string> out;
  std::string s;
  int in_statement = 0;
  RowValues v;
  for (int i = 0; i < rows; ++i) {
    const bool full = per_statement > 0 ? in_statement == per_statement
                                        : in_statement == kLibraryRows ||
                                              (in_statement > 0 &&
                                               s.size() - prefix.size() + kLibraryRowEstimate > kLibraryLimit);
    if (full) {
      out.push_back(std::move(s));
      s.clear();
      in_statement = 0;
    }
    if (in_statement == 0) s = prefix + kHead;
    else s += ',';
    v.Fill(i);
    AppendTuple(s, v, casts);
    ++in_statement;
  }
  if (in_statement) out.push_back(std::move(s));
  return out;
}

// Batches of `per_batch` single-row Transact-SQL INSERT statements (the translator takes one row
// per VALUES).
std::vector<std::string> TranslatedBatches(int rows, int per_batch) {
  std::vector<std::string> out;
  std::string s;
  RowValues v;
  for (int i = 0; i < rows; ++i) {
    if (i % per_batch == 0 && !s.empty()) out.push_back(std::move(s)), s.clear();
    s += "INSERT INTO bench_rows (id, qty, title, amount, made, flag) VALUES ";
    v.Fill(i);
    AppendTuple(s, v);
    s += '\n';
  }
  if (!s.empty()) out.push_back(std::move(s));
  return out;
}

struct Measure {
  double wall = 0, client = 0, server = 0;
};

// Times `load`, with the CPU of this process and of the server process `pid`.
Measure Time(long pid, const std::function<void()>& load) {
  Measure m;
  const double client = ProcessCpu(), server = ServerCpu(pid);
  const auto start = std::chrono::steady_clock::now();
  load();
  m.wall = Seconds(start);
  m.client = ProcessCpu() - client;
  m.server = ServerCpu(pid) - server;
  return m;
}

PGconn* ConnectLibpq(const std::string& db) {
  PGconn* c = PQconnectdb(Libpq(db).c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

// The statements in one transaction through PQexec (the simple query protocol).
void InsertThroughLibpq(PGconn* c, const std::vector<std::string>& statements) {
  Check(c, "BEGIN");
  for (const auto& s : statements) Check(c, s);
  Check(c, "COMMIT");
}

// The same rows as INSERT ... VALUES ($1,...,$6),... prepared once per statement size, the values
// sent as text parameters.
void InsertPreparedThroughLibpq(PGconn* c, int rows, int per_statement) {
  std::vector<std::string> values;
  std::vector<const char*> pointers;
  std::vector<std::string> prepared;
  RowValues v;
  Check(c, "DEALLOCATE ALL");
  Check(c, "BEGIN");
  for (int first = 0; first < rows; first += per_statement) {
    const int n = std::min(per_statement, rows - first);
    const std::string name = "ins" + std::to_string(n);
    if (std::find(prepared.begin(), prepared.end(), name) == prepared.end()) {
      std::string text = kHead;
      for (int r = 0; r < n; ++r) {
        text += r ? ",(" : "(";
        for (int k = 1; k <= 6; ++k) text += (k > 1 ? ",$" : "$") + std::to_string(r * 6 + k);
        text += ')';
      }
      PGresult* res = PQprepare(c, name.c_str(), text.c_str(), 0, nullptr);
      const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
      PQclear(res);
      if (!ok) throw std::runtime_error(std::string("prepare: ") + PQerrorMessage(c));
      prepared.push_back(name);
    }
    values.clear();
    for (int r = 0; r < n; ++r) {
      v.Fill(first + r);
      values.push_back(std::to_string(v.id));
      values.push_back(std::to_string(v.qty));
      values.push_back(v.title);
      values.push_back(v.amount);
      values.push_back(v.made);
      values.push_back(std::to_string(v.flag));
    }
    pointers.clear();
    for (const auto& s : values) pointers.push_back(s.c_str());
    PGresult* res = PQexecPrepared(c, name.c_str(), static_cast<int>(pointers.size()), pointers.data(), nullptr,
                                   nullptr, 0);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    if (!ok) throw std::runtime_error(std::string("execute: ") + PQerrorMessage(c));
  }
  Check(c, "COMMIT");
}

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void Odbc(SQLHDBC dbc, const std::string& sql) {
  Handle st;
  {
    SQLHANDLE h = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) throw std::runtime_error("SQLAllocHandle");
    st = Handle(SQL_HANDLE_STMT, h);
  }
  std::u16string text = Utf16(sql);
  const SQLRETURN rc = SQLExecDirectW(st, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
    throw std::runtime_error(FirstDiag(SQL_HANDLE_STMT, st).message + " (" + sql.substr(0, 30) + "...)");
}

// The statements through ODBC (SQLExecDirectW, as the library sends them) in one transaction.
void InsertThroughOdbc(SQLHDBC dbc, const std::vector<std::string>& statements) {
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  for (const auto& s : statements) Odbc(dbc, s);
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) throw std::runtime_error("commit");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// The same rows as INSERT ... VALUES (?,...,?),... prepared once per statement size on `dbc`,
// every value bound as text (SQLBindParameter), in one transaction.
void InsertPreparedThroughOdbc(SQLHDBC dbc, const std::string& prefix, int rows, int per_statement) {
  constexpr SQLLEN kWidth = 48;
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  std::vector<char> values(static_cast<size_t>(per_statement) * 6 * kWidth);
  std::vector<SQLLEN> lengths(static_cast<size_t>(per_statement) * 6, SQL_NTS);
  RowValues v;
  int prepared_for = 0;
  Handle st;
  for (int first = 0; first < rows; first += per_statement) {
    const int n = std::min(per_statement, rows - first);
    if (n != prepared_for) {
      SQLHANDLE h = nullptr;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) throw std::runtime_error("SQLAllocHandle");
      st = Handle(SQL_HANDLE_STMT, h);
      std::string text = prefix + kHead;
      for (int r = 0; r < n; ++r) text += r ? ",(?,?,?,?,?,?)" : "(?,?,?,?,?,?)";
      if (!SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
        throw std::runtime_error("prepare: " + FirstDiag(SQL_HANDLE_STMT, st).message);
      for (int k = 0; k < n * 6; ++k)
        if (!SQL_SUCCEEDED(SQLBindParameter(st, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                            SQL_VARCHAR, 40, 0, &values[static_cast<size_t>(k) * kWidth], kWidth,
                                            &lengths[static_cast<size_t>(k)])))
          throw std::runtime_error("bind: " + FirstDiag(SQL_HANDLE_STMT, st).message);
      prepared_for = n;
    }
    for (int r = 0; r < n; ++r) {
      v.Fill(first + r);
      char* row = &values[static_cast<size_t>(r) * 6 * kWidth];
      std::snprintf(row, kWidth, "%d", v.id);
      std::snprintf(row + kWidth, kWidth, "%d", v.qty);
      std::snprintf(row + 2 * kWidth, kWidth, "%s", v.title);
      std::snprintf(row + 3 * kWidth, kWidth, "%s", v.amount);
      std::snprintf(row + 4 * kWidth, kWidth, "%s", v.made);
      std::snprintf(row + 5 * kWidth, kWidth, "%d", v.flag);
    }
    if (!SQL_SUCCEEDED(SQLExecute(st))) throw std::runtime_error("execute: " + FirstDiag(SQL_HANDLE_STMT, st).message);
    SQLFreeStmt(st, SQL_CLOSE);
  }
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) throw std::runtime_error("commit");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

long OdbcBackend(const Connection& c, const char* prefix) {
  return std::stol(c.Value(std::string(prefix) + "SELECT pg_backend_pid()"));
}

class Breakdown {
 public:
  Breakdown(std::string db, int rows, int repeat, const Bcp& bcp)
      : db_(std::move(db)), rows_(rows), repeat_(repeat), bcp_(bcp) {
    admin_ = ConnectLibpq(db_);
  }
  ~Breakdown() { PQfinish(admin_); }
  const std::string& db() const { return db_; }

  void Table(const TableKind& kind) {
    Check(admin_, "DROP TABLE IF EXISTS bench_rows, _insert_bench_rows CASCADE");
    if (kind.translated) {
      Connection c(SqlServerConnection(db_));
      c.Query(kind.create);
    } else {
      Check(admin_, kind.create);
    }
    if (*kind.after) Check(admin_, kind.after);
    table_ = kind.name;
  }

  void Header() {
    std::printf("%-34s %-28s %9s %9s %7s %7s %7s %7s\n", "method", "table", "rows/stmt", "rows/s", "of COPY",
                "wall s", "cli CPU", "srv CPU");
  }

  // One load after TRUNCATE and CHECKPOINT; `run` gets the server process id to watch.
  void Run(const std::string& method, const std::string& per_statement,
           const std::function<long()>& connect, const std::function<void()>& load) {
    Check(admin_, "TRUNCATE bench_rows");
    Check(admin_, "CHECKPOINT");
    Measure m;
    std::string failure;
    try {
      const long pid = connect();
      for (int run = 0; run < repeat_ && failure.empty(); ++run) {
        if (run) {
          Check(admin_, "TRUNCATE bench_rows");
          Check(admin_, "CHECKPOINT");
        }
        const Measure one = Time(pid, load);
        if (run == 0 || one.wall < m.wall) m = one;
        const long long n = CountRows(admin_, "bench_rows");
        if (n != rows_) failure = "loaded " + std::to_string(n) + " rows";
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      std::printf("%-34s %-28s %9s  failed: %s\n", method.c_str(), table_.c_str(), per_statement.c_str(),
                  failure.substr(0, 300).c_str());
      std::fflush(stdout);
      return;
    }
    const double rate = rows_ / m.wall;
    if (method == "COPY FROM STDIN (libpq)") copy_rate_ = rate;
    std::printf("%-34s %-28s %9s %9.0f %7.2f %7.2f %7.2f %7.2f\n", method.c_str(), table_.c_str(),
                per_statement.c_str(), rate, copy_rate_ > 0 ? rate / copy_rate_ : 0.0, m.wall, m.client, m.server);
    std::fflush(stdout);
  }

  void Copy() {
    PGconn* c = ConnectLibpq(db_);
    Run("COPY FROM STDIN (libpq)", "-", [&] { return static_cast<long>(PQbackendPID(c)); },
        [&] { LoadThroughCopy(c, "bench_rows", rows_); });
    PQfinish(c);
  }

  void Libpq(int per_statement, bool casts = false) {
    const auto statements = Statements("", rows_, per_statement, casts);
    PGconn* c = ConnectLibpq(db_);
    Run(casts ? "INSERT VALUES ::casts (libpq)" : "INSERT VALUES (libpq)", Size(statements), [&] { return static_cast<long>(PQbackendPID(c)); },
        [&] { InsertThroughLibpq(c, statements); });
    PQfinish(c);
  }

  void Prepared(int per_statement) {
    PGconn* c = ConnectLibpq(db_);
    Run("INSERT VALUES $n prepared (libpq)", std::to_string(per_statement),
        [&] { return static_cast<long>(PQbackendPID(c)); },
        [&] { InsertPreparedThroughLibpq(c, rows_, per_statement); });
    PQfinish(c);
  }

  // `connection`: the connection string; `prefix`: "!!" or nothing, before each statement.
  void OdbcInsert(const std::string& method, const std::string& connection, const char* prefix,
                  int per_statement = 0) {
    const auto statements = Statements(prefix, rows_, per_statement);
    Connection c(connection);
    if (!c.ok()) throw std::runtime_error("connect: " + c.connect_error().message);
    Run(method, Size(statements), [&] { return OdbcBackend(c, *prefix ? prefix : "!!"); },
        [&] { InsertThroughOdbc(c.dbc(), statements); });
  }

  void Translated(int per_batch) {
    const auto batches = TranslatedBatches(rows_, per_batch);
    Connection c(SqlServerConnection(db_));
    if (!c.ok()) throw std::runtime_error("connect: " + c.connect_error().message);
    Run("INSERT 1 row (driver, translated)", std::to_string(per_batch) + "/batch",
        [&] { return OdbcBackend(c, "!!"); }, [&] { InsertThroughOdbc(c.dbc(), batches); });
  }

  void OdbcPrepared(const std::string& method, const std::string& connection, const char* prefix,
                    int per_statement) {
    Connection c(connection);
    if (!c.ok()) throw std::runtime_error("connect: " + c.connect_error().message);
    Run(method, std::to_string(per_statement), [&] { return OdbcBackend(c, *prefix ? prefix : ""); },
        [&] { InsertPreparedThroughOdbc(c.dbc(), prefix, rows_, per_statement); });
  }

  void OdbcDirectInsert() {
    const auto statements = Statements("", rows_, 0);
    Connection c(DirectConnection(db_));
    if (!c.ok()) throw std::runtime_error("connect: " + c.connect_error().message);
    Run("INSERT VALUES (psqlODBC)", Size(statements), [&] { return OdbcBackend(c, ""); },
        [&] { InsertThroughOdbc(c.dbc(), statements); });
  }

  void BulkCopy() {
    Connection c(SqlServerConnection(db_));
    if (!c.ok()) throw std::runtime_error("connect: " + c.connect_error().message);
    Run("bcp_sendrow (odbcbcp)", Size(Statements("", rows_, 0)), [&] { return OdbcBackend(c, "!!"); },
        [&] { LoadThroughBcp(bcp_, c.dbc(), "bench_rows", rows_); });
  }

 private:
  // The rows of the first statement (a full one).
  static std::string Size(const std::vector<std::string>& statements) {
    if (statements.empty()) return "0";
    const std::string& s = statements.front();
    size_t tuples = 1;
    for (size_t at = s.find("),("); at != std::string::npos; at = s.find("),(", at + 3)) ++tuples;
    return std::to_string(tuples);
  }

  std::string db_;
  int rows_;
  int repeat_;
  const Bcp& bcp_;
  PGconn* admin_ = nullptr;
  std::string table_;
  double copy_rate_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options(argc, argv, 200000);
  try {
    const Surroundings here("kavra_bcp_breakdown");
    Breakdown b(here.db, options.rows, options.repeat, here.bcp);
    const std::string driver = SqlServerConnection(b.db()), direct = DirectConnection(b.db());
    std::printf("rows: %d, best of %d\n", options.rows, options.repeat);
    b.Header();
    // every way, on the benchmark's table
    b.Table(kBenchTable);
    b.Copy();
    b.Libpq(0);
    b.Libpq(0, true);
    b.OdbcDirectInsert();
    b.OdbcInsert("INSERT VALUES (driver, !!)", driver, "!!");
    b.BulkCopy();
    b.Prepared(100);
    b.OdbcPrepared("INSERT VALUES ? prepared (psqlODBC)", direct, "", 100);
    b.OdbcPrepared("INSERT VALUES ? prepared (driver, !!)", driver, "!!", 100);
    // by table kind
    for (const TableKind& kind : kKinds) {
      b.Table(kind);
      b.Copy();
      b.Libpq(0);
    }
    b.Table(kTranslatedTable);
    b.Copy();
    b.Libpq(0);
    b.OdbcInsert("INSERT VALUES (driver, !!)", driver, "!!");
    b.Translated(100);
    b.BulkCopy();
    // by rows per statement
    b.Table(kBenchTable);
    b.Copy();
    for (int per : {10, 100, 1000, 5000, 15000, 50000}) b.Libpq(per);
    for (int per : {25, 100, 400, 1000, 5000, 15000}) b.OdbcInsert("INSERT VALUES (driver, !!)", driver, "!!", per);
    for (int per : {10, 1000, 5000}) b.Prepared(per);
  } catch (const std::exception& e) {
    std::cerr << "bulkcopy_breakdown: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
