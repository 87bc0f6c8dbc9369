// The bulk-copy library's own mode as an application uses it: libodbcbcp.so loaded with IsActive
// "active", rows bound and sent on a connection to "SQL Server" through unixODBC, which opens the
// translating driver over psqlODBC on the private PostgreSQL cluster. Each test gets a fresh
// database with the support scripts; the rows are checked through libpq.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "bulkcopy/odbcbcp.h"
#include "support/pg_harness.h"
#include "tests/driver/odbc_util.h"

#include "tests/support/outside_leaks.h"

namespace {

// the interface's results (GoogleTest owns the names SUCCEED and FAIL)
constexpr RETCODE kSucceed = 1;
constexpr RETCODE kFail = 0;

using kavra::pgtest::Rows;
using kavra::test::Connection;
using kavra::test::OdbcSandbox;
using kavra::test::SqlServerConnection;

kavra::test::OdbcSandbox* sandbox = nullptr;

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    sandbox = new OdbcSandbox();
    // the system is active: the library takes its own mode when it is loaded
    std::ofstream(sandbox->dir() / "user.ini") << "[Software\\Bramwick\\KAVRA@Bramwick]\nIsActive=active\n";
  }
  void TearDown() override { delete sandbox; }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new Environment);

struct Bcp {
#define KAVRA_BCP_ENTRY(name) decltype(&::name) name = nullptr;
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY

  // Loaded by the first test that needs it, after the hives are written; kept until exit.
  static const Bcp& Get() {
    static const Bcp bcp = [] {
      Bcp b;
      void* h = dlopen(KAVRA_BCP_PATH, RTLD_NOW | RTLD_LOCAL);
      if (!h) throw std::runtime_error(dlerror());
#define KAVRA_BCP_ENTRY(name) b.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
      return b;
    }();
    return bcp;
  }
};

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class BulkCopy : public kavra::pgtest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    conn_ = Open();
  }
  void TearDown() override {
    conn_.reset();
    ServerTest::TearDown();
  }

  std::unique_ptr<Connection> Open() {
    auto c = std::make_unique<Connection>(SqlServerConnection(database().name()));
    EXPECT_TRUE(c->ok()) << c->connect_error().message;
    return c;
  }

  const Bcp& bcp() const { return Bcp::Get(); }
  SQLHDBC dbc() const { return conn_->dbc(); }

  void Sql(const std::string& text) {
    auto r = sql(text);
    ASSERT_TRUE(r.ok) << text << ": " << r.message;
  }
  long long Count(const std::string& table) { return std::stoll(*rows("SELECT count(*) FROM " + table)[0][0]); }

  // Binds the columns in order: each value by address with its type.
  struct Binding {
    const void* data;
    int type;
    DBINT length = SQL_VARLEN_DATA;
  };
  void BindAll(SQLHDBC h, const std::vector<Binding>& columns) {
    for (size_t i = 0; i < columns.size(); ++i)
      ASSERT_EQ(bcp().bcp_bind(h, static_cast<LPCBYTE>(columns[i].data), 0, columns[i].length, nullptr, 0,
                               columns[i].type, static_cast<int>(i + 1)),
                kSucceed)
          << "column " << i + 1;
  }

  // A statement-level trigger on `table` that logs how many rows each INSERT statement brought.
  void LogStatements(const std::string& table) {
    Sql("CREATE TABLE stmt_log (n serial, rows int);"
        "CREATE FUNCTION log_stmt() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN INSERT INTO stmt_log (rows) SELECT count(*) FROM new_rows; RETURN NULL; END$$;"
        "CREATE TRIGGER log_stmt AFTER INSERT ON " +
        table + " REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION log_stmt()");
  }
  std::vector<long long> StatementRows() {
    std::vector<long long> out;
    for (const auto& r : rows("SELECT rows FROM stmt_log ORDER BY n")) out.push_back(std::stoll(*r[0]));
    return out;
  }

  // The ways an application gets a new session at a connection handle's address.
  enum class NextSession { kHandleConnectedAgain, kHandleFreedAndAllocatedAgain };
  // The session of `old` ended and a new one at the same handle address: the handle connected
  // again, or freed and new handles allocated until one gets its address (the others are kept
  // meanwhile); null when none of 512 does.
  std::unique_ptr<Connection> NewSessionAt(std::unique_ptr<Connection> old, NextSession how) {
    if (how == NextSession::kHandleConnectedAgain) {
      EXPECT_TRUE(old->Reconnect(SqlServerConnection(database().name()))) << old->connect_error().message;
      return old;
    }
    const SQLHDBC address = old->dbc();
    old.reset();
    SQLHENV env = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return nullptr;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    std::vector<kavra::test::Handle> others;
    for (int i = 0; i < 512; ++i) {
      SQLHDBC h = nullptr;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &h))) break;
      if (h == address) return std::make_unique<Connection>(SqlServerConnection(database().name()), env, h);
      others.emplace_back(SQL_HANDLE_DBC, h);
    }
    others.clear();
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return nullptr;
  }
  // For each way: `first` opens a session and leaves a load on it, which ends; `next` gets the
  // new session at the same handle address. A freed address that the driver manager does not
  // give out again (it depends on the allocator's state) leaves that way untried, said on
  // standard error.
  void ForEachNextSession(const std::function<void(std::unique_ptr<Connection>&)>& first,
                          const std::function<void(Connection&)>& next) {
    for (NextSession how : {NextSession::kHandleConnectedAgain, NextSession::kHandleFreedAndAllocatedAgain}) {
      SCOPED_TRACE(how == NextSession::kHandleConnectedAgain ? "connected again" : "freed and allocated again");
      std::unique_ptr<Connection> session;
      first(session);
      if (HasFatalFailure() || !session) return;
      const SQLHDBC address = session->dbc();
      auto second = NewSessionAt(std::move(session), how);
      if (!second) {
        std::cerr << "not tried: no new connection handle got the freed one's address\n";
        continue;
      }
      ASSERT_EQ(second->dbc(), address);
      next(*second);
      if (HasFatalFailure()) return;
    }
  }

  std::unique_ptr<Connection> conn_;
};

TEST_F(BulkCopy, IdentityColumnIsSkippedAndFilledByItsSequence) {
  Sql("CREATE TABLE items (id serial, qty int4, title varchar(40), made timestamp,"
      " code int GENERATED BY DEFAULT AS IDENTITY)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "items", nullptr, nullptr, DB_IN), kSucceed);
  int id = 0, code = 0, qty = 0;
  char title[41] = "", made[32] = "";
  // an identity column must be bound too, though its value is never read
  BindAll(dbc(), {{&id, SQLINT4}, {&qty, SQLINT4}, {title, SQLCHARACTER}, {made, SQLCHARACTER}});
  EXPECT_EQ(bcp().bcp_sendrow(dbc()), kFail);
  BindAll(dbc(), {{&id, SQLINT4}, {&qty, SQLINT4}, {title, SQLCHARACTER}, {made, SQLCHARACTER}, {&code, SQLINT4}});
  for (int i = 1; i <= 3; ++i) {
    id = 1000 + i;
    code = 2000 + i;
    qty = i * 10;
    std::snprintf(title, sizeof title, "t%d", i);
    std::snprintf(made, sizeof made, "2010-01-0%d 12:30:00", i);
    ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  }
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(rows("SELECT id, code, qty, title, made FROM items ORDER BY id"),
            (Rows{{"1", "1", "10", "t1", "2010-01-01 12:30:00"},
                  {"2", "2", "20", "t2", "2010-01-02 12:30:00"},
                  {"3", "3", "30", "t3", "2010-01-03 12:30:00"}}));
}

TEST_F(BulkCopy, TextArrivesUnchanged) {
  Sql("CREATE TABLE texts (n int4, v varchar(200), mv mvarchar(200), c char(60), t text)");
  const std::vector<std::string> values = {
      "O'Neil",
      "''",
      "x\\y",
      "ends with \\",
      "\\'",
      "\\\\'; DROP TABLE texts; --",
      "Съешь же ещё этих мягких французских булок",
      "Ёж ё",
      "? ?? {fn ucase(x)} {d '2010-01-01'} $1 $$ $k0$",
      "/* not a comment */ -- nor this",
      "\"quoted\" [bracketed]",
      "tab\tnew\nline",
      "",
  };
  ASSERT_EQ(bcp().bcp_initA(dbc(), "texts", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  char v[256] = "";
  BindAll(dbc(), {{&n, SQLINT4}, {v, SQLCHARACTER}, {v, SQLCHARACTER}, {v, SQLCHARACTER}, {v, SQLCHARACTER}});
  for (size_t i = 0; i < values.size(); ++i) {
    n = static_cast<int>(i);
    std::snprintf(v, sizeof v, "%s", values[i].c_str());
    ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed) << values[i];
  }
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  const Rows got = rows("SELECT v, mv::text, rtrim(c), t FROM texts ORDER BY n");
  ASSERT_EQ(got.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    EXPECT_EQ(got[i], (kavra::pgtest::Row{values[i], values[i], values[i], values[i]}));
  }
}

TEST_F(BulkCopy, ValueKinds) {
  Sql("CREATE TABLE kinds (i4 int4, i2 int2, ti tinyint, b ms_bit, nu numeric(12,2), dt timestamp, d date,"
      " bo bool, big int8, f float8, m mvarchar(10), nm name)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "kinds", nullptr, nullptr, DB_IN), kSucceed);
  int32_t i4 = 0;
  int16_t i2 = 0;
  unsigned char ti = 0, b = 0;
  char nu[32] = "", dt[32] = "", d[16] = "", bo[8] = "", big[24] = "", f[24] = "", m[16] = "", nm[16] = "";
  BindAll(dbc(), {{&i4, SQLINT4},
                  {&i2, SQLINT2},
                  {&ti, SQLINT1},
                  {&b, SQLBIT},
                  {nu, SQLCHARACTER},
                  {dt, SQLCHARACTER},
                  {d, SQLCHARACTER},
                  {bo, SQLCHARACTER},
                  {big, SQLCHARACTER},
                  {f, SQLCHARACTER},
                  {m, SQLCHARACTER},
                  {nm, SQLCHARACTER}});
  struct Row {
    int32_t i4;
    int16_t i2;
    unsigned char ti, b;
    const char *nu, *dt, *d, *bo, *big, *f, *m, *nm;
  };
  // smallint is signed and tinyint unsigned, as in SQL Server
  const Row in[] = {
      {-2147483647 - 1, -32768, 255, 1, "-1234567890.12", "2010-01-02 03:04:05.5", "1999-12-31", "true",
       "-9223372036854775808", "1.5e10", "Мир", "pg_x"},
      {2147483647, 32767, 0, 0, "0.01", "2038-01-19 03:14:07", "2000-02-29", "f", "42", "-0.25", "", "it's"},
  };
  for (const Row& r : in) {
    i4 = r.i4;
    i2 = r.i2;
    ti = r.ti;
    b = r.b;
    std::strcpy(nu, r.nu);
    std::strcpy(dt, r.dt);
    std::strcpy(d, r.d);
    std::strcpy(bo, r.bo);
    std::strcpy(big, r.big);
    std::strcpy(f, r.f);
    std::strcpy(m, r.m);
    std::strcpy(nm, r.nm);
    ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  }
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(rows("SELECT i4, i2, ti, b, nu, dt, d, bo, big, f, m::text, nm FROM kinds ORDER BY i4"),
            (Rows{{"-2147483648", "-32768", "255", "1", "-1234567890.12", "2010-01-02 03:04:05.5", "1999-12-31",
                   "t", "-9223372036854775808", "15000000000", "Мир", "pg_x"},
                  {"2147483647", "32767", "0", "0", "0.01", "2038-01-19 03:14:07", "2000-02-29", "f", "42", "-0.25",
                   "", "it's"}}));
}

TEST_F(BulkCopy, IntegerColumnBoundAsCharacterDataIsSentAsText) {
  Sql("CREATE TABLE nums (a int4, b int4)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "nums", nullptr, nullptr, DB_IN), kSucceed);
  char a[16] = "0042";
  int32_t b = 7;
  BindAll(dbc(), {{a, SQLCHARACTER}, {&b, SQLINT4}});
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  // a numeric text that is no number is the server's to refuse, as text: it can't add SQL
  std::strcpy(a, "1), (2");
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  EXPECT_EQ(bcp().bcp_done(dbc()), kFail);
  Sql("DELETE FROM nums");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "nums", nullptr, nullptr, DB_IN), kSucceed);
  std::strcpy(a, "0042");
  BindAll(dbc(), {{a, SQLCHARACTER}, {&b, SQLINT4}});
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(rows("SELECT a, b FROM nums"), (Rows{{"42", "7"}}));
}

TEST_F(BulkCopy, NumericAndDatetimeTextCanNotAddRows) {
  // one bound value that would close its tuple and open another if it were written unquoted
  struct Case {
    const char* table;
    const char* value;
  };
  const Case cases[] = {
      {"CREATE TABLE v (a numeric)", "1),(2"},
      {"CREATE TABLE v (a timestamp)", "2010-01-01'),('2011-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Sql(std::string("DROP TABLE IF EXISTS v; ") + c.table);
    ASSERT_EQ(bcp().bcp_initA(dbc(), "v", nullptr, nullptr, DB_IN), kSucceed);
    char value[64];
    std::strcpy(value, c.value);
    BindAll(dbc(), {{value, SQLVARCHAR}});
    ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
    EXPECT_EQ(bcp().bcp_done(dbc()), kFail);
    EXPECT_EQ(Count("v"), 0);
  }
}

TEST_F(BulkCopy, ColumnLengthsAndNull) {
  Sql("CREATE TABLE lens (n int4, v varchar(20), t text, nu numeric)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "lens", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  char v[32] = "", t[32] = "", nu[16] = "";
  BindAll(dbc(), {{&n, SQLINT4}, {v, SQLCHARACTER}, {t, SQLCHARACTER}, {nu, SQLCHARACTER}});
  auto send = [&](int row, const char* vv, const char* tt) {
    n = row;
    std::strcpy(v, vv);
    std::strcpy(t, tt);
    std::strcpy(nu, "1.5");
    return bcp().bcp_sendrow(dbc());
  };
  // a limit cuts the text, in the caller's buffer too
  ASSERT_EQ(bcp().bcp_collen(dbc(), 3, 2), kSucceed);
  ASSERT_EQ(send(1, "abcdef", "abcdef"), kSucceed);
  EXPECT_STREQ(v, "abc");
  EXPECT_STREQ(t, "abcdef");
  // a limit that splits a UTF-8 character cuts before it
  ASSERT_EQ(send(2, "Мир", "x"), kSucceed);
  EXPECT_STREQ(v, "М");
  // SQL_NULL_DATA sends NULL until the length is set again
  ASSERT_EQ(bcp().bcp_collen(dbc(), SQL_NULL_DATA, 2), kSucceed);
  ASSERT_EQ(bcp().bcp_collen(dbc(), SQL_NULL_DATA, 4), kSucceed);
  ASSERT_EQ(send(3, "gone", "kept"), kSucceed);
  ASSERT_EQ(bcp().bcp_collen(dbc(), SQL_VARLEN_DATA, 2), kSucceed);
  ASSERT_EQ(send(4, "abcdef", "y"), kSucceed);
  // bcp_bind with SQL_NULL_DATA too; binding again with a length clears it
  ASSERT_EQ(bcp().bcp_bind(dbc(), reinterpret_cast<LPCBYTE>(t), 0, SQL_NULL_DATA, nullptr, 0, SQLCHARACTER, 3),
            kSucceed);
  ASSERT_EQ(send(5, "z", "gone"), kSucceed);
  ASSERT_EQ(bcp().bcp_bind(dbc(), reinterpret_cast<LPCBYTE>(t), 0, SQL_VARLEN_DATA, nullptr, 0, SQLCHARACTER, 3),
            kSucceed);
  ASSERT_EQ(bcp().bcp_collen(dbc(), SQL_VARLEN_DATA, 4), kSucceed);
  ASSERT_EQ(send(6, "z", "back"), kSucceed);
  // lengths that mean nothing, and columns outside the table, change nothing
  EXPECT_EQ(bcp().bcp_collen(dbc(), -2, 2), kFail);
  EXPECT_EQ(bcp().bcp_collen(dbc(), 3, 0), kFail);
  EXPECT_EQ(bcp().bcp_collen(dbc(), 3, 5), kFail);
  EXPECT_EQ(bcp().bcp_collen(dbc(), 3, -1), kFail);
  ASSERT_EQ(send(7, "abcdef", "w"), kSucceed);
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  using C = kavra::pgtest::Cell;
  EXPECT_EQ(rows("SELECT n, v, t, nu FROM lens ORDER BY n"),
            (Rows{{"1", "abc", "abcdef", "1.5"},
                  {"2", "М", "x", "1.5"},
                  {"3", C(), "kept", C()},
                  {"4", "abcdef", "y", C()},
                  {"5", "z", C(), C()},
                  {"6", "z", "back", "1.5"},
                  {"7", "abcdef", "w", "1.5"}}));
}

TEST_F(BulkCopy, ALoadOfTenThousandRowsCrossesSeveralFlushes) {
  Sql("CREATE TABLE big (n int4, body text)");
  LogStatements("big");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "big", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  char body[512] = "";
  BindAll(dbc(), {{&n, SQLINT4}, {body, SQLCHARACTER}});
  auto text = [](int i) { return std::to_string(i) + " " + Repeat("O'Neil \\ Ёж ", 30); };
  for (int i = 0; i < 10000; ++i) {
    n = i;
    std::snprintf(body, sizeof body, "%s", text(i).c_str());
    ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed) << i;
  }
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  // each statement holds up to 100 rows (and up to a million characters)
  const std::vector<long long> statements = StatementRows();
  EXPECT_GE(statements.size(), 4u);
  long long sum = 0;
  for (long long s : statements) sum += s;
  EXPECT_EQ(sum, 10000);
  const Rows got = rows("SELECT n, body FROM big ORDER BY n");
  ASSERT_EQ(got.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(got[i][0], std::to_string(i));
    ASSERT_EQ(got[i][1], text(i)) << i;
  }
}

TEST_F(BulkCopy, AStatementHoldsAHundredRowsOrAMillionCharacters) {
  struct Case {
    size_t length;  // of each row's text
    int rows;
  };
  // short rows fill a statement with 100 of them; rows of 30,000 characters with fewer, where the
  // next would pass a million characters
  const Case cases[] = {{10, 250}, {30000, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Sql("DROP TABLE IF EXISTS sized, stmt_log CASCADE; DROP FUNCTION IF EXISTS log_stmt;"
        " CREATE TABLE sized (n int4, body text)");
    LogStatements("sized");
    ASSERT_EQ(bcp().bcp_initA(dbc(), "sized", nullptr, nullptr, DB_IN), kSucceed);
    int n = 0;
    const std::string body = Repeat("b", c.length);
    BindAll(dbc(), {{&n, SQLINT4}, {body.c_str(), SQLCHARACTER}});
    for (n = 0; n < c.rows; ++n) ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
    ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
    const std::vector<long long> statements = StatementRows();
    ASSERT_GE(statements.size(), 2u);
    long long sum = 0;
    for (size_t i = 0; i < statements.size(); ++i) {
      sum += statements[i];
      if (i + 1 < statements.size()) {
        EXPECT_EQ(statements[i], statements[0]) << i;
      }
    }
    EXPECT_EQ(sum, c.rows);
    if (c.length == 10) {
      EXPECT_EQ(statements, (std::vector<long long>{100, 100, 50}));
    } else {
      // a million characters hold 34 rows and the estimate of one more
      EXPECT_LT(statements[0], 40);
      EXPECT_GT(statements[0], 30);
    }
  }
}

TEST_F(BulkCopy, BatchBoundaries) {
  Sql("CREATE TABLE b (n int4)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "b", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  BindAll(dbc(), {{&n, SQLINT4}});
  // nothing pending: nothing to do
  EXPECT_EQ(bcp().bcp_batch(dbc()), kSucceed);
  for (n = 1; n <= 5; ++n) ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  EXPECT_EQ(Count("b"), 0);
  EXPECT_EQ(bcp().bcp_batch(dbc()), kSucceed);
  EXPECT_EQ(Count("b"), 5);
  for (n = 6; n <= 8; ++n) ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  EXPECT_EQ(Count("b"), 5);
  EXPECT_EQ(bcp().bcp_batch(dbc()), kSucceed);
  EXPECT_EQ(Count("b"), 8);
  EXPECT_EQ(bcp().bcp_batch(dbc()), kSucceed);
  n = 9;
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  EXPECT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(rows("SELECT count(*), sum(n) FROM b"), (Rows{{"9", "45"}}));
  // the operation is over
  EXPECT_EQ(bcp().bcp_sendrow(dbc()), kFail);
  EXPECT_EQ(bcp().bcp_batch(dbc()), kFail);
  EXPECT_EQ(bcp().bcp_done(dbc()), kFail);
}

TEST_F(BulkCopy, ABatchLargerThanOneStatementIsCommittedWhole) {
  Sql("CREATE TABLE big (n int4, body text)");
  LogStatements("big");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "big", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  char body[512];
  std::snprintf(body, sizeof body, "%s", Repeat("x", 400).c_str());
  BindAll(dbc(), {{&n, SQLINT4}, {body, SQLCHARACTER}});
  for (n = 0; n < 6000; ++n) ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  // statements have run on the connection, inside a transaction that no other session sees yet
  EXPECT_GE(std::stoll(conn_->Value("!!SELECT count(*) FROM stmt_log")), 2);
  EXPECT_EQ(Count("big"), 0);
  EXPECT_EQ(bcp().bcp_batch(dbc()), kSucceed);
  EXPECT_EQ(Count("big"), 6000);
  // the connection is back in autocommit mode
  SQLULEN autocommit = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)));
  EXPECT_EQ(autocommit, static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON));
  for (n = 6000; n < 6010; ++n) ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  EXPECT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(Count("big"), 6010);
}

TEST_F(BulkCopy, AFailingRowLeavesNothingOfItsBatch) {
  struct Case {
    const char* name;
    int rows;      // in the failing batch
    int bad;       // the row that breaks the CHECK constraint
    int fails_at;  // the bcp_sendrow that reports it (-1: bcp_batch does)
  };
  // 100 of these rows fill a statement
  const Case cases[] = {
      {"in a batch of one statement", 3, 1, -1},
      {"in the last statement of a batch", 6000, 5990, -1},
      {"in the first statement of a batch", 6000, 10, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DROP TABLE IF EXISTS checked; CREATE TABLE checked (n int4 CHECK (n >= 0), body text)");
    ASSERT_EQ(bcp().bcp_initA(dbc(), "checked", nullptr, nullptr, DB_IN), kSucceed);
    int n = 0;
    char body[512];
    std::snprintf(body, sizeof body, "%s", Repeat("y", 400).c_str());
    BindAll(dbc(), {{&n, SQLINT4}, {body, SQLCHARACTER}});
    // a batch that arrives
    for (n = 0; n < 5; ++n) ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
    ASSERT_EQ(bcp().bcp_batch(dbc()), kSucceed);
    int failed_at = -1;
    for (int i = 0; i < c.rows && failed_at < 0; ++i) {
      n = i == c.bad ? -1 : 100 + i;
      if (bcp().bcp_sendrow(dbc()) == kFail) failed_at = i;
    }
    if (c.fails_at == -2) {
      EXPECT_GT(failed_at, c.bad);  // where the statement holding it was sent
    } else {
      EXPECT_EQ(failed_at, c.fails_at);
    }
    if (failed_at < 0) {
      EXPECT_EQ(bcp().bcp_batch(dbc()), kFail);
    }
    EXPECT_EQ(Count("checked"), 5);
    // the connection is usable and in autocommit mode
    SQLULEN autocommit = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)));
    EXPECT_EQ(autocommit, static_cast<SQLULEN>(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(conn_->Value("!!SELECT count(*) FROM checked"), "5");
    // a batch of one statement keeps its text for another try; a longer one is dropped whole,
    // so that no retry writes a part of it
    EXPECT_EQ(bcp().bcp_done(dbc()), c.rows > 100 ? kSucceed : kFail);
    EXPECT_EQ(Count("checked"), 5);
  }
}

// A load is kept by its connection handle's address. When the application gets a new session at
// that address, the operation of the old one must not act on it.
TEST_F(BulkCopy, AFailedLoadIsNotRetriedOnTheNextSessionAtItsConnectionAddress) {
  int n = -1;
  ForEachNextSession(
      [&](std::unique_ptr<Connection>& first) {
        Sql("DROP TABLE IF EXISTS checked; CREATE TABLE checked (n int4 CHECK (n >= 0))");
        first = Open();
        ASSERT_EQ(bcp().bcp_initA(first->dbc(), "checked", nullptr, nullptr, DB_IN), kSucceed);
        n = -1;
        BindAll(first->dbc(), {{&n, SQLINT4}});
        ASSERT_EQ(bcp().bcp_sendrow(first->dbc()), kSucceed);
        // kept for another try, which the application never makes in this session
        ASSERT_EQ(bcp().bcp_done(first->dbc()), kFail);
      },
      [&](Connection& second) {
        // statements of the new session, which may take the freed statement's address
        std::vector<kavra::test::Handle> statements;
        for (int i = 0; i < 4; ++i) statements.push_back(second.NewStmt());
        // the pending row would go in now
        Sql("ALTER TABLE checked DROP CONSTRAINT checked_n_check");
        EXPECT_EQ(bcp().bcp_done(second.dbc()), kFail);
        EXPECT_EQ(Count("checked"), 0);
        // the stale operation is gone
        EXPECT_EQ(bcp().bcp_sendrow(second.dbc()), kFail);
        EXPECT_EQ(bcp().bcp_done(second.dbc()), kFail);
        // and the new session loads
        ASSERT_EQ(bcp().bcp_initA(second.dbc(), "checked", nullptr, nullptr, DB_IN), kSucceed);
        BindAll(second.dbc(), {{&n, SQLINT4}});
        n = 5;
        ASSERT_EQ(bcp().bcp_sendrow(second.dbc()), kSucceed);
        ASSERT_EQ(bcp().bcp_done(second.dbc()), kSucceed);
        EXPECT_EQ(rows("SELECT n FROM checked"), (Rows{{"5"}}));
        EXPECT_EQ(second.Value("!!SELECT count(*) FROM checked"), "1");
      });
}

TEST_F(BulkCopy, AnUnfinishedLoadLeavesTheNextSessionAtItsConnectionAddressAlone) {
  int n = 0;
  char body[512];
  std::snprintf(body, sizeof body, "%s", Repeat("x", 400).c_str());
  ForEachNextSession(
      [&](std::unique_ptr<Connection>& first) {
        Sql("DROP TABLE IF EXISTS big, mine; CREATE TABLE big (n int4, body text); CREATE TABLE mine (n int4)");
        first = Open();
        ASSERT_EQ(bcp().bcp_initA(first->dbc(), "big", nullptr, nullptr, DB_IN), kSucceed);
        BindAll(first->dbc(), {{&n, SQLINT4}, {body, SQLCHARACTER}});
        // more than one statement: the batch has a transaction of its own
        for (n = 0; n < 3000; ++n) ASSERT_EQ(bcp().bcp_sendrow(first->dbc()), kSucceed);
        SQLULEN autocommit = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(first->dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)));
        ASSERT_EQ(autocommit, static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF));
        // the application gives up without bcp_done
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, first->dbc(), SQL_ROLLBACK)));
      },
      [&](Connection& second) {
        // the new session has a transaction of the application's own when it starts a load
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(second.dbc(), SQL_ATTR_AUTOCOMMIT,
                                                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
        second.Query("!!INSERT INTO mine VALUES (1)");
        ASSERT_EQ(bcp().bcp_initA(second.dbc(), "mine", nullptr, nullptr, DB_IN), kSucceed);
        // neither its transaction nor its mode changed
        SQLULEN autocommit = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(second.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)));
        EXPECT_EQ(autocommit, static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF));
        EXPECT_EQ(second.Value("!!SELECT count(*) FROM mine"), "1");
        n = 2;
        BindAll(second.dbc(), {{&n, SQLINT4}});
        ASSERT_EQ(bcp().bcp_sendrow(second.dbc()), kSucceed);
        ASSERT_EQ(bcp().bcp_done(second.dbc()), kSucceed);
        EXPECT_EQ(Count("mine"), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, second.dbc(), SQL_COMMIT)));
        EXPECT_EQ(rows("SELECT n FROM mine ORDER BY n"), (Rows{{"1"}, {"2"}}));
        EXPECT_EQ(Count("big"), 0);
      });
}

TEST_F(BulkCopy, TheMaskTableOfCursorSupportLeavesOutItsOidColumn) {
  // the support scripts' mask table, with an oid column as older servers had
  Sql("ALTER TABLE pg_trigger_table_mask ADD COLUMN o oid");
  Sql("CREATE TABLE other_mask (mask varchar(256), o oid)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "pg_trigger_table_mask", nullptr, nullptr, DB_IN), kSucceed);
  char mask[64] = "item%";
  EXPECT_EQ(bcp().bcp_bind(dbc(), reinterpret_cast<LPCBYTE>(mask), 0, SQL_VARLEN_DATA, nullptr, 0, SQLCHARACTER, 2),
            kFail);
  ASSERT_EQ(bcp().bcp_bind(dbc(), reinterpret_cast<LPCBYTE>(mask), 0, SQL_VARLEN_DATA, nullptr, 0, SQLCHARACTER, 1),
            kSucceed);
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(rows("SELECT mask::text, o FROM pg_trigger_table_mask"), (Rows{{"item%", std::nullopt}}));
  // any other table with an oid column (also the mask table named in other letters) is refused
  for (const char* table : {"other_mask", "PG_TRIGGER_TABLE_MASK"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(bcp().bcp_initA(dbc(), table, nullptr, nullptr, DB_IN), kFail) << table;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!!!!!! oid\n") << table;
  }
}

TEST_F(BulkCopy, UnknownColumnTypeIsRefused) {
  Sql("CREATE TABLE odd (n int4, u uuid)");
  testing::internal::CaptureStdout();
  EXPECT_EQ(bcp().bcp_initA(dbc(), "odd", nullptr, nullptr, DB_IN), kFail);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!!!!!! uuid\n");
  EXPECT_EQ(bcp().bcp_sendrow(dbc()), kFail);
}

TEST_F(BulkCopy, InitArgumentsThatAreRefusedChangeNothing) {
  Sql("CREATE TABLE a (n int4)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "a", nullptr, nullptr, DB_IN), kSucceed);
  int n = 1;
  BindAll(dbc(), {{&n, SQLINT4}});
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  struct Case {
    const char* name;
    std::function<RETCODE()> call;
  };
  const Bcp& b = bcp();
  SQLHDBC h = dbc();
  const Case cases[] = {
      {"an error file", [&] { return b.bcp_initA(h, "a", nullptr, "errors.txt", DB_IN); }},
      {"a data file", [&] { return b.bcp_initA(h, "a", "rows.dat", nullptr, DB_IN); }},
      {"out of the database", [&] { return b.bcp_initA(h, "a", nullptr, nullptr, DB_OUT); }},
      {"no table", [&] { return b.bcp_initA(h, nullptr, nullptr, nullptr, DB_IN); }},
      {"no connection", [&] { return b.bcp_initA(nullptr, "a", nullptr, nullptr, DB_IN); }},
      {"a table name of 256 bytes", [&] { return b.bcp_initA(h, Repeat("a", 256).c_str(), nullptr, nullptr, DB_IN); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), kFail) << c.name;
  // the operation goes on with its pending row
  n = 2;
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(rows("SELECT n FROM a ORDER BY n"), (Rows{{"1"}, {"2"}}));
}

TEST_F(BulkCopy, BindRefusesColumnsOutsideTheTable) {
  Sql("CREATE TABLE a (n int4, m int4)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "a", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  for (int column : {0, 3, -1}) EXPECT_EQ(bcp().bcp_bind(dbc(), reinterpret_cast<LPCBYTE>(&n), 0, 4, nullptr, 0,
                                                         SQLINT4, column),
                                          kFail)
      << column;
  EXPECT_EQ(bcp().bcp_bind(dbc(), nullptr, 0, 4, nullptr, 0, SQLINT4, 1), kFail);
  // without bcp_initA on it, a connection has nothing to bind
  auto other = Open();
  EXPECT_EQ(bcp().bcp_bind(other->dbc(), reinterpret_cast<LPCBYTE>(&n), 0, 4, nullptr, 0, SQLINT4, 1), kFail);
  EXPECT_EQ(bcp().bcp_sendrow(other->dbc()), kFail);
  EXPECT_EQ(bcp().bcp_collen(other->dbc(), 3, 1), kFail);
}

TEST_F(BulkCopy, TableWithoutColumnsInTheCatalog) {
  // no such table: no columns, an empty tuple per row, which the server refuses
  ASSERT_EQ(bcp().bcp_initA(dbc(), "nowhere", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  EXPECT_EQ(bcp().bcp_bind(dbc(), reinterpret_cast<LPCBYTE>(&n), 0, 4, nullptr, 0, SQLINT4, 1), kFail);
  EXPECT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  EXPECT_EQ(bcp().bcp_done(dbc()), kFail);
}

TEST_F(BulkCopy, TableNamesAreMatchedAndQuoted) {
  // the catalog reads "_" as any character; the table named so wins over its look-alike
  Sql("CREATE TABLE \"a_b\" (n int4); CREATE TABLE \"aXb\" (x int4, y int4);"
      " CREATE TABLE \"Mixed Case\"\"q\" (n int4); CREATE TABLE lower_only (n int4)");
  int n = 7;
  for (const char* table : {"a_b", "Mixed Case\"q", "LOWER_ONLY"}) {
    SCOPED_TRACE(table);
    ASSERT_EQ(bcp().bcp_initA(dbc(), table, nullptr, nullptr, DB_IN), kSucceed);
    EXPECT_EQ(bcp().bcp_bind(dbc(), reinterpret_cast<LPCBYTE>(&n), 0, 4, nullptr, 0, SQLINT4, 2), kFail);
    BindAll(dbc(), {{&n, SQLINT4}});
    ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
    ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  }
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM \"a_b\"), (SELECT count(*) FROM \"aXb\"),"
                 " (SELECT count(*) FROM \"Mixed Case\"\"q\"), (SELECT count(*) FROM lower_only)"),
            (Rows{{"1", "0", "1", "1"}}));
}

TEST_F(BulkCopy, AStatementHeadTooLongIsRefused) {
  // 80 columns of 60-character names need more than 5,000 characters of head, 76 fewer
  auto create = [&](const std::string& table, int columns) {
    std::string sql = "CREATE TABLE " + table + " (";
    for (int i = 0; i < columns; ++i) sql += (i ? ", c" : "c") + std::to_string(100 + i) + Repeat("x", 56) + " int4";
    Sql(sql + ")");
  };
  create("wide", 80);
  create("narrower", 76);
  EXPECT_EQ(bcp().bcp_initA(dbc(), "wide", nullptr, nullptr, DB_IN), kFail);
  ASSERT_EQ(bcp().bcp_initA(dbc(), "narrower", nullptr, nullptr, DB_IN), kSucceed);
  std::vector<Binding> all(76, Binding{nullptr, SQLINT4});
  int v = 5;
  for (auto& b : all) b.data = &v;
  BindAll(dbc(), all);
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(Count("narrower"), 1);
}

TEST_F(BulkCopy, RowsLongerThanTheirEstimate) {
  Sql("CREATE TABLE long_rows (n int4, t text)");
  LogStatements("long_rows");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "long_rows", nullptr, nullptr, DB_IN), kSucceed);
  int n = 0;
  std::string t;
  auto send = [&](int row, size_t length) {
    n = row;
    t = std::to_string(row) + Repeat("z", length);
    BindAll(dbc(), {{&n, SQLINT4}, {t.c_str(), SQLCHARACTER}});
    return bcp().bcp_sendrow(dbc());
  };
  // two rows of 600,000 characters don't fit in one statement: the first goes before the second
  ASSERT_EQ(send(1, 600000), kSucceed);
  ASSERT_EQ(send(2, 600000), kSucceed);
  // a row longer than a whole statement is refused; the rows before it are sent, not lost
  ASSERT_EQ(send(3, 10), kSucceed);
  EXPECT_EQ(send(4, 1100000), kFail);
  EXPECT_EQ(send(5, 10), kSucceed);
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(StatementRows(), (std::vector<long long>{1, 2, 1}));
  EXPECT_EQ(rows("SELECT n, length(t) FROM long_rows ORDER BY n"),
            (Rows{{"1", "600001"}, {"2", "600001"}, {"3", "11"}, {"5", "11"}}));
}

TEST_F(BulkCopy, TwoConnectionsLoadAtTheSameTime) {
  Sql("CREATE TABLE ta (n int4, s varchar(500)); CREATE TABLE tb (s varchar(500), n int4, extra int4)");
  auto second = Open();
  SQLHDBC a = dbc(), b = second->dbc();
  ASSERT_EQ(bcp().bcp_initA(a, "ta", nullptr, nullptr, DB_IN), kSucceed);
  ASSERT_EQ(bcp().bcp_initA(b, "tb", nullptr, nullptr, DB_IN), kSucceed);
  int na = 0, nb = 0, extra = -1;
  char sa[16] = "a", sb[16] = "b";
  BindAll(a, {{&na, SQLINT4}, {sa, SQLCHARACTER}});
  BindAll(b, {{sb, SQLCHARACTER}, {&nb, SQLINT4}, {&extra, SQLINT4}});
  for (int i = 0; i < 100; ++i) {
    na = i;
    nb = 1000 + i;
    ASSERT_EQ(bcp().bcp_sendrow(a), kSucceed);
    ASSERT_EQ(bcp().bcp_sendrow(b), kSucceed);
    if (i == 50) {
      ASSERT_EQ(bcp().bcp_batch(b), kSucceed);
    }
  }
  ASSERT_EQ(bcp().bcp_done(a), kSucceed);
  ASSERT_EQ(bcp().bcp_done(b), kSucceed);
  EXPECT_EQ(rows("SELECT count(*), min(n), max(n), min(s), max(s) FROM ta"), (Rows{{"100", "0", "99", "a", "a"}}));
  EXPECT_EQ(rows("SELECT count(*), min(n), max(n), min(s), max(s), max(extra) FROM tb"),
            (Rows{{"100", "1000", "1099", "b", "b", "-1"}}));

  // and from two threads, each sending several statements
  Sql("DELETE FROM ta; DELETE FROM tb");
  std::atomic<int> failures{0};
  auto load = [&](SQLHDBC h, const char* table, bool first_int) {
    if (bcp().bcp_initA(h, table, nullptr, nullptr, DB_IN) != kSucceed) {
      ++failures;
      return;
    }
    int n = 0, x = 0;
    std::string s = Repeat("s", 400);
    std::vector<Binding> cols = first_int ? std::vector<Binding>{{&n, SQLINT4}, {s.c_str(), SQLCHARACTER}}
                                          : std::vector<Binding>{{s.c_str(), SQLCHARACTER}, {&n, SQLINT4}, {&x, SQLINT4}};
    for (size_t i = 0; i < cols.size(); ++i)
      if (bcp().bcp_bind(h, static_cast<LPCBYTE>(cols[i].data), 0, SQL_VARLEN_DATA, nullptr, 0, cols[i].type,
                         static_cast<int>(i + 1)) != kSucceed)
        ++failures;
    for (n = 0; n < 20000; ++n)
      if (bcp().bcp_sendrow(h) != kSucceed) ++failures;
    if (bcp().bcp_done(h) != kSucceed) ++failures;
  };
  std::thread ta(load, a, "ta", true), tb(load, b, "tb", false);
  ta.join();
  tb.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rows("SELECT count(*), sum(n) FROM ta"), (Rows{{"20000", "199990000"}}));
  EXPECT_EQ(rows("SELECT count(*), sum(n), sum(extra) FROM tb"), (Rows{{"20000", "199990000", "0"}}));
}

TEST_F(BulkCopy, UnsupportedEntriesReportFailure) {
  Sql("CREATE TABLE a (n int4)");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "a", nullptr, nullptr, DB_IN), kSucceed);
  const Bcp& b = bcp();
  SQLHDBC h = dbc();
  int n = 0;
  DBINT processed = 0;
  SQLWCHAR wide[] = {'a', 0};
  EXPECT_EQ(b.bcp_initW(h, wide, nullptr, nullptr, DB_IN), kFail);
  EXPECT_EQ(b.bcp_colfmt(h, 1, SQLINT4, 0, 4, nullptr, 0, 1), kFail);
  EXPECT_EQ(b.bcp_colptr(h, reinterpret_cast<LPCBYTE>(&n), 1), kFail);
  EXPECT_EQ(b.bcp_columns(h, 1), kFail);
  EXPECT_EQ(b.bcp_control(h, 1, nullptr), kFail);
  EXPECT_EQ(b.bcp_getcolfmt(h, 1, 1, &n, 4, nullptr), kFail);
  EXPECT_EQ(b.bcp_setcolfmt(h, 1, 1, &n, 4), kFail);
  EXPECT_EQ(b.bcp_exec(h, &processed), kFail);
  EXPECT_EQ(b.bcp_moretext(h, 1, reinterpret_cast<LPCBYTE>("x")), kFail);
  EXPECT_EQ(b.bcp_readfmtA(h, "f"), kFail);
  EXPECT_EQ(b.bcp_readfmtW(h, wide), kFail);
  EXPECT_EQ(b.bcp_writefmtA(h, "f"), kFail);
  EXPECT_EQ(b.bcp_writefmtW(h, wide), kFail);
  EXPECT_EQ(b.dbprtypeA(SQLINT4), nullptr);
  EXPECT_EQ(b.dbprtypeW(SQLINT4), nullptr);
  auto st = conn_->NewStmt();
  EXPECT_EQ(b.SQLLinkedServers(st), SQL_ERROR);
  EXPECT_EQ(b.SQLLinkedCatalogsA(st, reinterpret_cast<const SQLCHAR*>("s"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(b.SQLLinkedCatalogsW(st, wide, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(b.SQLInitEnumServers(wide, wide), nullptr);
  EXPECT_EQ(b.SQLGetNextEnumeration(nullptr, nullptr, nullptr), kFail);
  EXPECT_EQ(b.SQLCloseEnumServers(nullptr), kFail);
  // the load is still there
  BindAll(h, {{&n, SQLINT4}});
  ASSERT_EQ(b.bcp_sendrow(h), kSucceed);
  ASSERT_EQ(b.bcp_done(h), kSucceed);
  EXPECT_EQ(Count("a"), 1);
}

// Text bound in a single-byte boundary code page (run with KAVRA_CODEPAGE=CP1251).
class BulkCopyCodePage : public BulkCopy {};

TEST_F(BulkCopyCodePage, Cp1251TextArrives) {
  const char* cp = std::getenv("KAVRA_CODEPAGE");
  if (!cp || std::string(cp) != "CP1251") GTEST_SKIP() << "runs with KAVRA_CODEPAGE=CP1251";
  Sql("CREATE TABLE cp (n int4, v varchar(40), m mvarchar(40))");
  ASSERT_EQ(bcp().bcp_initA(dbc(), "cp", nullptr, nullptr, DB_IN), kSucceed);
  int n = 1;
  char v[64] = "\xcc\xe8\xf0 O'Neil \\ \xa8\xe6", m[64] = "\xcc\xe8\xf0";
  BindAll(dbc(), {{&n, SQLINT4}, {v, SQLCHARACTER}, {m, SQLCHARACTER}});
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  // a limit counts bytes, which are the characters here
  ASSERT_EQ(bcp().bcp_collen(dbc(), 2, 3), kSucceed);
  n = 2;
  ASSERT_EQ(bcp().bcp_sendrow(dbc()), kSucceed);
  EXPECT_STREQ(m, "\xcc\xe8");
  ASSERT_EQ(bcp().bcp_done(dbc()), kSucceed);
  EXPECT_EQ(rows("SELECT n, v, m::text FROM cp ORDER BY n"),
            (Rows{{"1", "Мир O'Neil \\ Ёж", "Мир"}, {"2", "Мир O'Neil \\ Ёж", "Ми"}}));
}

}  // namespace
