// The translating driver through unixODBC, as an unchanged application sees it: the built
// libpsqlodbc35wkavra.so registered as "SQL Server" in a private odbcinst.ini, on the private
// PostgreSQL cluster.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "odbc_util.h"
#include "translator/kavra.h"

using namespace kavra::test;

#include "tests/support/outside_leaks.h"

namespace {

// Tests the translating ODBC driver end to end through the driver manager, the way an unchanged
// application would use it. A global environment builds the ODBC sandbox and two test databases,
// fills the first with tables and functions, and installs the support objects into the second when
// the installer script exists. Tests connect either through the driver (SqlServerConnection) or
// straight through psqlODBC (DirectConnection), then run Transact-SQL or "!!"-prefixed PostgreSQL
// text and check results, diagnostics, row counts and server state. Translates and WhyNoSupport
// let tests skip when the translator or the support objects are not ready. Trace, ResultSets and
// WalkResults flatten what an application sees into vectors of strings, so the driver's behaviour
// can be compared with psqlODBC's.
OdbcSandbox* sandbox = nullptr;
// Created in DriverEnvironment::SetUp before any test runs and deleted in TearDown after the last
// one, so tests can use it without a null check.
TestDatabases* databases = nullptr;
std::string db_a, db_b;

// A gtest global environment: SetUp runs once before the first test and TearDown once after the
// last. Every test shares the two databases it creates, which is why tests give their objects
// distinct names and usually roll back their changes.
class DriverEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    sandbox = new OdbcSandbox();
    databases = new TestDatabases("kavra_drv");
    db_a = databases->Create("a");
    db_b = databases->Create("b");
    // A plain psqlODBC connection, so the setup statements below are PostgreSQL and are never
    // passed through the translator.
    Connection c(DirectConnection(db_a));
    c.Query("CREATE TABLE drv_items (id serial PRIMARY KEY, name varchar(20), qty int)");
    c.Query("INSERT INTO drv_items (name, qty) VALUES ('apple', 3), ('pear', 5), ('fig', 7)");
    // Used by the call-escape and parameter tests, where drv_add(40, 2) must come back as "42".
    c.Query("CREATE FUNCTION drv_add(a int, b int) RETURNS int LANGUAGE sql AS 'SELECT a + b'");
    c.Query("CREATE TABLE drv_lock_log (name text)");
    // stands in for the support function when the support scripts are not installed
    c.Query("CREATE FUNCTION kavra_lock_table(t text) RETURNS void LANGUAGE sql AS "
            "'INSERT INTO drv_lock_log VALUES (t)'");
    // the other database gets the real support objects when they are there
    const std::filesystem::path installer = std::filesystem::path(KAVRA_SOURCE_DIR) / "server/install.sh";
    // Without the installer, db_b has no support objects, and every test guarded by WhyNoSupport
    // or by the pg_type check skips instead of failing.
    if (std::filesystem::exists(installer)) {
      auto pg = PgSettings();
      // Host and installer path are single-quoted for the shell. Output is sent to /dev/null, so
      // when the command fails the only clue is the command text printed by the assertion below.
      const std::string cmd = "env PGHOST='" + pg["PGHOST"] + "' PGPORT=" + pg["PGPORT"] + " PGUSER=" + pg["PGUSER"] +
                              " '" + installer.string() + "' " + db_b + " >/dev/null 2>&1";
      // ASSERT_EQ inside SetUp only returns from this function early. Its message carries the full
      // command so it can be rerun by hand.
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  // Deletes in the reverse order of creation: the databases go first, then the sandbox they were
  // set up in.
  void TearDown() override {
    delete databases;
    delete sandbox;
  }
};

// Runs at static initialisation so gtest knows about the environment before main runs the tests;
// gtest takes ownership of the object. The locals named env inside some tests hide this variable.
const auto* const env = testing::AddGlobalTestEnvironment(new DriverEnvironment);

// Whether the translator can already translate `sql` (statement families land one by one).
bool Translates(const std::string& sql) {
  // Loaded once per process and never closed, because the static is initialised only on the first
  // call. If the library cannot be loaded, every call returns false and the dependent tests skip
  // rather than fail.
  static void* lib = dlopen(KAVRA_TRANSLATOR_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  // decltype(&translate) reuses the signature declared in kavra.h, so the function pointer taken
  // from the loaded library is called exactly like the declared function.
  auto tr = reinterpret_cast<decltype(&translate)>(dlsym(lib, "translate"));
  TranslationInfo info{};
  char* out = nullptr;
  tr(sql.c_str(), &out, &info);
  // A translation counts as successful only when output exists, does not start with the six
  // characters "ERROR!" and is not exactly "Grammar error!". For example, "ERROR! Could not
  // translate query: ..." gives false.
  const bool ok = out && std::strncmp(out, "ERROR!", 6) != 0 && std::strcmp(out, "Grammar error!") != 0;
  // The caller owns all three buffers the translator fills in and frees them with free. free is
  // harmless on the ones left null.
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return ok;
}

// SQLExecDirect takes a non-const SQLCHAR*, so the text is copied into a mutable string first.
// SQL_NTS tells the driver to read up to the terminating NUL.
SQLRETURN Exec(SQLHSTMT st, const std::string& sql) {
  std::string t = sql;
  return SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS);
}

// Relies on SQLWCHAR being two bytes, as it is in unixODBC, so that a char16_t string can be
// passed as wide text.
SQLRETURN ExecW(SQLHSTMT st, const std::u16string& sql) {
  std::u16string t = sql;
  return SQLExecDirectW(st, reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS);
}

// Returns "<null>" for a missing row, a missing column or an SQL NULL. An empty result therefore
// compares unequal in an assertion instead of indexing out of range; Cell(FetchAll(st)) on zero
// rows gives "<null>".
std::string Cell(const Rows& rows, size_t r = 0, size_t c = 0) {
  if (r >= rows.size() || c >= rows[r].size() || !rows[r][c]) return "<null>";
  return *rows[r][c];
}

}  // namespace

// The keywords an application's tools pass (APP, UseProcForPrepare) must be accepted. APP must end
// up as the session's application_name.
TEST(Driver, ConnectsWithTheToolsKeywordsAndTurnsOffStandardStrings) {
  Connection c(SqlServerConnection(db_a, "APP=kavra driver test;UseProcForPrepare=0;"));
  ASSERT_TRUE(c.ok()) << c.connect_error().message;
  Rows r = c.Query("!!SELECT current_database(), current_setting('standard_conforming_strings'), "
                   "current_setting('escape_string_warning'), current_setting('application_name')");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Cell(r, 0, 0), db_a);
  // The driver's sessions switch standard_conforming_strings off, so that backslashes in literals
  // act as escapes; the SELECT two lines below depends on this.
  EXPECT_EQ(Cell(r, 0, 1), "off");
  EXPECT_EQ(Cell(r, 0, 2), "off");
  EXPECT_EQ(Cell(r, 0, 3), "kavra driver test");
  // backslashes in literals are escapes, as the translator's doubled backslashes expect
  EXPECT_EQ(c.Value("!!SELECT 'a\\\\b'"), "a\\b");
  // the driver's own name
  SQLCHAR name[64] = {};
  // SQL_DRIVER_NAME must report the file name of the built library, which shows the driver manager
  // loaded this driver and not some other one.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(c.dbc(), SQL_DRIVER_NAME, name, sizeof name, nullptr)));
  EXPECT_STREQ(reinterpret_cast<char*>(name), "libpsqlodbc35wkavra.so");
}

TEST(Driver, ReportsPsqlOdbcConnectionErrors) {
  // Connecting to a database that does not exist must fail with psqlODBC's 08001 and the server's
  // own "does not exist" text passed through unchanged.
  Connection c(SqlServerConnection("kavra_no_such_database"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.connect_error().state, "08001");
  EXPECT_NE(c.connect_error().message.find("\"kavra_no_such_database\" does not exist"), std::string::npos)
      << c.connect_error().message;
}

TEST(Driver, ConnectsThroughADataSource) {
  auto pg = PgSettings();
  // The DSN names the driver by its registered name "SQL Server". Server, Port and Database come
  // from the DSN, so SQLConnect only adds the user and an ignored password.
  sandbox->AddDsn("kavra_dsn", {{"Driver", "SQL Server"}, {"Server", pg["KAVRA_PG_ADDR"]}, {"Port", pg["PGPORT"]},
                                {"Database", db_b}});
  SQLHANDLE env = nullptr, dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  Handle e(SQL_HANDLE_ENV, env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  // The Handle locals are declared in allocation order, so C++ destroys them in reverse:
  // statement, then connection, then environment.
  Handle d(SQL_HANDLE_DBC, dbc);
  std::string dsn = "kavra_dsn", uid = pg["PGUSER"], pwd = "unused";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(dsn.data()), SQL_NTS,
                                       reinterpret_cast<SQLCHAR*>(uid.data()), SQL_NTS,
                                       reinterpret_cast<SQLCHAR*>(pwd.data()), SQL_NTS)))
      << FirstDiag(SQL_HANDLE_DBC, dbc).message;
  SQLHANDLE st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  {
    Handle s(SQL_HANDLE_STMT, st);
    // current_database() equal to db_b shows that the Database entry of the DSN was used; it is
    // not given anywhere else.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(s, "!!SELECT current_database()")));
    EXPECT_EQ(Cell(FetchAll(s)), db_b);
  }
  SQLDisconnect(dbc);
}

TEST(Driver, PassesBangTextOnUntranslated) {
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  Handle st = c.NewStmt();
  // several statements and the call escape, narrow and wide
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "!!SELECT 1; SELECT 'two'")));
  EXPECT_EQ(Cell(FetchAll(st)), "1");
  // The second statement of the "!!" batch must be a result of its own, reached with
  // SQLMoreResults returning exactly SQL_SUCCESS.
  ASSERT_EQ(SQLMoreResults(st), SQL_SUCCESS);
  EXPECT_EQ(Cell(FetchAll(st)), "two");
  // Closes the cursor so the same statement handle can run the next text.
  SQLFreeStmt(st, SQL_CLOSE);
  ASSERT_TRUE(SQL_SUCCEEDED(ExecW(st, u"!!SELECT 'Grüße'::text"))) << FirstDiag(SQL_HANDLE_STMT, st).message;
  SQLWCHAR w[32] = {};
  SQLLEN ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
  // The buffer length passed is in bytes (sizeof w is 64). Because w is zero-filled and the value
  // is short, the u16string constructor below finds a terminator.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_WCHAR, w, sizeof w, &ind)));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(w)), u"Grüße");
  SQLFreeStmt(st, SQL_CLOSE);
  // The ODBC call escape in "!!" text must reach psqlODBC untouched, which turns it into a call of
  // drv_add.
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "!!{CALL drv_add(40, 2)}")));
  EXPECT_EQ(Cell(FetchAll(st)), "42");
}

TEST(Driver, PassesParameterMarkersOn) {
  // client-side (UseProcForPrepare=0) and server-side parameters, direct and prepared execution
  for (const char* prepare : {"UseProcForPrepare=0;", "UseProcForPrepare=1;"}) {
    Connection c(SqlServerConnection(db_a, prepare));
    ASSERT_TRUE(c.ok());
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(prepare) + (prepared ? " prepared" : " direct"));
      Handle st = c.NewStmt();
      // Apostrophe, backslash, braces and a question mark: characters that mean something in
      // literals, escapes, ODBC escapes and parameter markers. The value must come back byte for
      // byte.
      char text[] = "O'Neil \\ {x} ?";
      SQLINTEGER n = 40;
      // SQL_NTS makes the driver read the text up to its terminator. An indicator of 0 marks the
      // integer as a non-null fixed-size value.
      SQLLEN text_ind = SQL_NTS, n_ind = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text,
                                                 sizeof text, &text_ind)));
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &n, 0, &n_ind)));
      // The first marker returns the text as is. The second is fed through drv_add, so n = 40 must
      // come back as "42".
      std::string sql = "!!SELECT ?::text, drv_add(?, 2)";
      SQLRETURN rc;
      if (prepared) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
        rc = SQLExecute(st);
      } else {
        rc = Exec(st, sql);
      }
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_STMT, st).message;
      Rows r = FetchAll(st);
      EXPECT_EQ(Cell(r, 0, 0), text);
      EXPECT_EQ(Cell(r, 0, 1), "42");
    }
  }
}

TEST(Driver, ReportsATranslationErrorAndSendsNothing) {
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  // valid PostgreSQL, but not Transact-SQL: it must not reach the server in any form
  const std::string batch = "CREATE TABLE drv_never (a int); COMMENT ON TABLE drv_never IS 'x'";
  // The expected start of the diagnostic: the fixed "ERROR! Could not translate query:" line, then
  // the batch in quotes. Only this prefix is compared, because the translator's explanation
  // follows it.
  const std::string head = "ERROR! Could not translate query:\n\"" + batch + "\",\n";
  // Each entry pairs a label with a captureless lambda, which converts to this plain function
  // pointer. The same checks then run for all four entry points.
  struct Entry {
    const char* name;
    SQLRETURN (*run)(SQLHSTMT, const std::string&);
  } entries[] = {
      {"SQLExecDirect", [](SQLHSTMT st, const std::string& s) { return Exec(st, s); }},
      {"SQLExecDirectW",
       [](SQLHSTMT st, const std::string& s) { return ExecW(st, std::u16string(s.begin(), s.end())); }},
      {"SQLPrepare",
       [](SQLHSTMT st, const std::string& s) {
         std::string t = s;
         return SQLPrepare(st, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS);
       }},
      {"SQLPrepareW",
       [](SQLHSTMT st, const std::string& s) {
         std::u16string t(s.begin(), s.end());
         return SQLPrepareW(st, reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS);
       }},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    Handle st = c.NewStmt();
    // a result that must not be fetched after the failure
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "!!SELECT 'stale'")));
    // Whatever the entry point, the untranslatable text must come back as SQL_ERROR.
    ASSERT_EQ(e.run(st, batch), SQL_ERROR);
    const Diag d = FirstDiag(SQL_HANDLE_STMT, st);
    EXPECT_EQ(d.state, "42000");
    EXPECT_EQ(d.message.substr(0, head.size()), head);
    // Six bytes hold the five-character SQLSTATE and its terminator. This checks the field API as
    // well as FirstDiag's record API.
    SQLCHAR state[6] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr)));
    EXPECT_STREQ(reinterpret_cast<char*>(state), "42000");
    // The 'stale' result opened above must be gone after the failed call, so an application cannot
    // read the previous rows by mistake.
    EXPECT_FALSE(SQL_SUCCEEDED(SQLFetch(st)));
    // SQLPrepare and SQLPrepareW must not leave anything prepared behind when translation fails.
    EXPECT_EQ(SQLExecute(st), SQL_ERROR);  // nothing prepared either
  }
  // SQLNativeSql reports the same way on the connection
  std::string in = batch;
  SQLCHAR out[256];
  SQLINTEGER len = 0;
  // SQLNativeSql works on the connection handle, so its diagnostic is read from SQL_HANDLE_DBC.
  EXPECT_EQ(SQLNativeSql(c.dbc(), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &len), SQL_ERROR);
  EXPECT_EQ(FirstDiag(SQL_HANDLE_DBC, c.dbc()).state, "42000");
  // drv_never is missing from pg_class, which shows no variant sent the CREATE TABLE to the
  // server.
  EXPECT_EQ(c.Value("!!SELECT count(*) FROM pg_class WHERE relname = 'drv_never'"), "0");
}

TEST(Driver, RefusesNarrowTextThatIsNoUtf8) {
  Connection c(SqlServerConnection(db_a)), direct(DirectConnection(db_a));
  ASSERT_TRUE(c.ok() && direct.ok());
  c.Query("!!CREATE TABLE drv_invalid (name text); INSERT INTO drv_invalid VALUES ('kept')");
  // "caf" and a Latin-1 e acute: the translator would read the byte as "?"
  const std::string batch = "DELETE FROM drv_invalid WHERE name <> 'caf\xE9'";
  // The bad-byte check is only meaningful when the same text would otherwise translate, so the
  // test skips until DELETE translates.
  if (!Translates(batch)) GTEST_SKIP() << "DELETE does not translate yet";
  // psqlODBC alone refuses such text too
  {
    Handle st = direct.NewStmt();
    // psqlODBC alone rejects the byte with 22021, the state the driver is expected to use as well.
    ASSERT_EQ(Exec(st, "SELECT 'caf\xE9'"), SQL_ERROR);
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, st).state, "22021");
  }
  struct Entry {
    const char* name;
    SQLRETURN (*run)(SQLHSTMT, const std::string&);
  } entries[] = {
      {"SQLExecDirect", [](SQLHSTMT st, const std::string& s) { return Exec(st, s); }},
      {"SQLPrepare",
       [](SQLHSTMT st, const std::string& s) {
         std::string t = s;
         return SQLPrepare(st, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS);
       }},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    Handle st = c.NewStmt();
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "!!SELECT 'stale'")));
    ASSERT_EQ(e.run(st, batch), SQL_ERROR);
    const Diag d = FirstDiag(SQL_HANDLE_STMT, st);
    EXPECT_EQ(d.state, "22021");
    // Byte 42 is counted from zero: "DELETE FROM drv_invalid WHERE name <> '" takes 39 bytes and
    // "caf" 3 more, so the 0xE9 sits at offset 42. It is reported together with the apostrophe
    // that follows it.
    EXPECT_EQ(d.message, "Invalid byte sequence for the code page UTF-8 in the statement text at byte 42: 0xe9 0x27");
    EXPECT_FALSE(SQL_SUCCEEDED(SQLFetch(st)));
    EXPECT_EQ(SQLExecute(st), SQL_ERROR);  // nothing prepared
  }
  std::string in = batch;
  SQLCHAR out[256];
  SQLINTEGER len = 0;
  EXPECT_EQ(SQLNativeSql(c.dbc(), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &len), SQL_ERROR);
  EXPECT_EQ(FirstDiag(SQL_HANDLE_DBC, c.dbc()).state, "22021");
  {
    Handle fresh = c.NewStmt();
    // A new statement handle shows the refusal does not depend on state left behind by the earlier
    // attempts.
    EXPECT_EQ(Exec(fresh, batch), SQL_ERROR);
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, fresh).state, "22021");
  }
  // The row is still there, so none of the attempts ran the DELETE.
  EXPECT_EQ(c.Value("!!SELECT string_agg(name, ',') FROM drv_invalid"), "kept");
  // text in UTF-8 runs
  Handle st = c.NewStmt();
  // The same DELETE with valid UTF-8 runs. Since 'kept' differs from the literal, it deletes that
  // row and the count below is 0.
  EXPECT_TRUE(SQL_SUCCEEDED(Exec(st, "DELETE FROM drv_invalid WHERE name <> 'кафе'")))
      << FirstDiag(SQL_HANDLE_STMT, st).message;
  EXPECT_EQ(c.Value("!!SELECT count(*) FROM drv_invalid"), "0");
}

TEST(Driver, UseSwitchesTheDatabaseAndKeepsEveryHandle) {
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  // The backend pid is read before USE; a different pid afterwards proves USE opened a new server
  // session.
  const std::string pid_before = c.Value("!!SELECT pg_backend_pid()");
  // a statement prepared with a bound parameter and a bound column before the switch
  Handle prepared = c.NewStmt();
  std::string sql = "!!SELECT current_database()::text || ?::text";
  // Prepared, bound and with a bound column before the switch. The same handle must still execute
  // afterwards, against the new database.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(prepared, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
  char suffix[] = "/x";
  SQLLEN suffix_ind = SQL_NTS;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(prepared, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, suffix,
                                             sizeof suffix, &suffix_ind)));
  char col[128] = {};
  SQLLEN col_ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(prepared, 1, SQL_C_CHAR, col, sizeof col, &col_ind)));
  SQLUINTEGER off = SQL_AUTOCOMMIT_OFF;
  // Autocommit is turned off before USE, and the check below expects the new session to still have
  // it off.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(off), 0)));

  Handle st = c.NewStmt();
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "USE " + db_b))) << FirstDiag(SQL_HANDLE_STMT, st).message;
  SQLSMALLINT cols = -1;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(st, &cols)));
  // USE returns no result set.
  EXPECT_EQ(cols, 0);

  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(prepared))) << FirstDiag(SQL_HANDLE_STMT, prepared).message;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(prepared)));
  // The prepared statement ran in the new session with its old parameter and column bindings: db_b
  // followed by "/x".
  EXPECT_EQ(std::string(col), db_b + "/x");
  SQLFreeStmt(prepared, SQL_CLOSE);

  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "!!SELECT pg_backend_pid()")));
  // A different backend pid means USE opened a new server session rather than reusing the old one.
  EXPECT_NE(Cell(FetchAll(st)), pid_before);
  SQLFreeStmt(st, SQL_CLOSE);
  char catalog[128] = {};
  // SQL_ATTR_CURRENT_CATALOG must follow the switch.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(c.dbc(), SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, nullptr)));
  EXPECT_EQ(std::string(catalog), db_b);
  SQLUINTEGER autocommit = 99;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)));
  EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT);

  // a prepared USE switches when executed
  Handle use = c.NewStmt();
  // A prepared USE must switch only when it is executed, which the current_database() check after
  // SQLExecute confirms.
  std::string back = "USE " + db_a;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(use, reinterpret_cast<SQLCHAR*>(back.data()), SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(use))) << FirstDiag(SQL_HANDLE_STMT, use).message;
  EXPECT_EQ(c.Value("!!SELECT current_database()"), db_a);
}

TEST(Driver, ADatabaseNameIsOneValueOfTheConnectionString) {
  // every character that means something in a connection string or to libpq
  const std::string odd = db_a + ";x}y'z\\w {v}";
  Connection admin(DirectConnection("postgres"));
  ASSERT_TRUE(admin.ok());
  // Quotes an SQL identifier by doubling each '"'. p += 2 steps past both the inserted and the
  // original quote; for example, a"b becomes "a""b".
  auto ident = [](std::string s) {
    for (size_t p = 0; (p = s.find('"', p)) != std::string::npos; p += 2) s.insert(p, "\"");
    return "\"" + s + "\"";
  };
  admin.Query("DROP DATABASE IF EXISTS " + ident(odd) + " WITH (FORCE)");
  admin.Query("CREATE DATABASE " + ident(odd));
  // The destructor drops the database even when an ASSERT returns early. It swallows exceptions
  // because a destructor must not throw.
  struct Dropped {
    Connection& admin;
    std::string name;
    ~Dropped() {
      try {
        admin.Query("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
      } catch (...) {
      }
    }
  } dropped{admin, ident(odd)};
  // Brace-quotes the name for an ODBC connection string, doubling each '}'. For example, x}y
  // becomes {x}}y}.
  std::string braced = "{";
  for (char ch : odd) braced += ch == '}' ? std::string("}}") : std::string(1, ch);
  braced += "}";

  // USE reconnects to exactly that database
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  Handle st = c.NewStmt();
  // The bracketed Transact-SQL identifier must reach the reconnect as the whole database name.
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "USE [" + odd + "]"))) << FirstDiag(SQL_HANDLE_STMT, st).message;
  EXPECT_EQ(c.Value("!!SELECT current_database()"), odd);
  // The new session keeps the original user.
  EXPECT_EQ(c.Value("!!SELECT current_user"), PgSettings()["PGUSER"]);
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "USE " + db_b))) << FirstDiag(SQL_HANDLE_STMT, st).message;
  EXPECT_EQ(c.Value("!!SELECT current_database()"), db_b);

  // so does the application's DATABASE in braces, narrow and wide
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    SQLHANDLE env = nullptr, dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    Handle e(SQL_HANDLE_ENV, env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    Handle d(SQL_HANDLE_DBC, dbc);
    // The braced form is passed as the database, the way an application would write a DATABASE
    // keyword value that contains special characters.
    const std::string cs = SqlServerConnection(braced);
    SQLRETURN rc;
    if (wide) {
      // Widening is correct because the name is ASCII.
      std::u16string w(cs.begin(), cs.end());
      rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
    } else {
      std::string n = cs;
      rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(n.data()), SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_DBC, dbc).message;
    {
      SQLHANDLE s = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
      Handle h(SQL_HANDLE_STMT, s);
      ASSERT_TRUE(SQL_SUCCEEDED(Exec(h, "!!SELECT current_database()")));
      EXPECT_EQ(Cell(FetchAll(h)), odd);
    }
    SQLDisconnect(dbc);
  }

  // a name can't add keywords of its own: this one only names a database that does not exist
  ASSERT_EQ(Exec(st, "USE [kavra_none;Database=" + db_a + "]"), SQL_ERROR);
  EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, st).state, "08001");
  // The name in the server's message appears lower-cased, including "database=", so the search
  // text is lower-cased too.
  EXPECT_NE(FirstDiag(SQL_HANDLE_STMT, st).message.find("\"kavra_none;database=" + db_a + "\" does not exist"),
            std::string::npos)
      << FirstDiag(SQL_HANDLE_STMT, st).message;
  // After the failed USE the connection stays on db_b, the database of the last successful switch.
  EXPECT_EQ(c.Value("!!SELECT current_database()"), db_b);
}

TEST(Driver, UseRefusesWhatWouldLoseWork) {
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  Handle st = c.NewStmt();
  // a database that does not exist: the connection stays where it was
  ASSERT_EQ(Exec(st, "USE kavra_no_such_database"), SQL_ERROR);
  EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, st).state, "08001");
  EXPECT_EQ(c.Value("!!SELECT current_database()"), db_a);

  // uncommitted changes, in manual-commit mode and in an explicit transaction
  struct Case {
    const char* name;
    bool manual;
  } cases[] = {{"manual commit", true}, {"explicit BEGIN", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(k.manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0);
    if (!k.manual) c.Query("!!BEGIN");
    c.Query("!!INSERT INTO drv_items (name, qty) VALUES ('kept', 1)");
    // USE must refuse with 25000 rather than reconnect and throw away the uncommitted insert.
    ASSERT_EQ(Exec(st, "USE " + db_b), SQL_ERROR);
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, st).state, "25000");
    // The pending insert is still visible in the same session, so the refused USE left the session
    // as it was.
    EXPECT_EQ(c.Value("!!SELECT count(*) FROM drv_items WHERE name = 'kept'"), "1");
    // Ends the pending work the same way it was started, so the next case and the final USE begin
    // with nothing pending.
    if (k.manual) SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
    else c.Query("!!ROLLBACK");
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  }
  // with nothing pending the switch goes through
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "USE " + db_b))) << FirstDiag(SQL_HANDLE_STMT, st).message;
  EXPECT_EQ(c.Value("!!SELECT current_database()"), db_b);
  // Run from db_b, this checks that db_a is still listed in pg_database after the switch.
  EXPECT_EQ(c.Value("!!SELECT count(*) FROM pg_database WHERE datname = '" + db_a + "'"), "1");
}

TEST(Driver, ColumnsOfDboCarryTheBulkCopyTypeNames) {
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  // id gets its default from an explicit sequence, and elsewhere.drv_cols has the same table name
  // in another schema. Only the dbo request is expected to report "int identity", and only the
  // elsewhere request returns the hidden column.
  c.Query("!!CREATE SEQUENCE sec_drv_cols_id; CREATE TABLE drv_cols (id INT NOT NULL DEFAULT "
          "nextval('sec_drv_cols_id'), i4 int4, i2 int2, n numeric(10,2), big int8, dt timestamp, c char(5), "
          "vc varchar(20), t text, b bool, nm name, o oid); "
          "CREATE SCHEMA elsewhere; CREATE TABLE elsewhere.drv_cols (hidden int)");
  // Per column: the name, the expected TYPE_NAME and the expected COLUMN_SIZE. For example, int8
  // is reported as numeric with size 19, and id as "int identity".
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"id", "int identity", "10"}, {"i4", "int4", "10"},     {"i2", "int2", "5"},          {"n", "numeric", "10"},
      {"big", "numeric", "19"},     {"dt", "datetime", "26"}, {"c", "char", "5"},           {"vc", "varchar", "20"},
      {"t", "text", "2147483647"},  {"b", "bool", "1"},       {"nm", "name", "63"},         {"o", "oid", "10"},
  };
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "SQLColumnsW" : "SQLColumns");
    Handle st = c.NewStmt();
    // the name as an application writes it; the translator lower-cases identifiers
    SQLRETURN rc;
    if (wide) {
      std::u16string schema = u"dbo", table = u"Drv_Cols";
      rc = SQLColumnsW(st, nullptr, 0, reinterpret_cast<SQLWCHAR*>(schema.data()), SQL_NTS,
                       reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS, nullptr, 0);
    } else {
      std::string schema = "dbo", table = "Drv_Cols";
      rc = SQLColumns(st, nullptr, 0, reinterpret_cast<SQLCHAR*>(schema.data()), SQL_NTS,
                      reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS, nullptr, 0);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_STMT, st).message;
    Rows r = FetchAll(st);
    ASSERT_EQ(r.size(), expected.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(Cell(r, i, 2), "drv_cols");
      EXPECT_EQ(Cell(r, i, 3), std::get<0>(expected[i]));
      // Cell indexes from zero: index 5 is the sixth SQLColumns column, TYPE_NAME; index 6 is
      // COLUMN_SIZE; index 16 is ORDINAL_POSITION.
      EXPECT_EQ(Cell(r, i, 5), std::get<1>(expected[i])) << std::get<0>(expected[i]);
      EXPECT_EQ(Cell(r, i, 6), std::get<2>(expected[i])) << std::get<0>(expected[i]);
      EXPECT_EQ(Cell(r, i, 16), std::to_string(i + 1));
    }
    // the column size read as a 32-bit integer, as the bulk-copy library reads it
    Handle st2 = c.NewStmt();
    std::string schema = "dbo", table = "drv_cols", column = "vc";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(st2, nullptr, 0, reinterpret_cast<SQLCHAR*>(schema.data()), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS,
                                         reinterpret_cast<SQLCHAR*>(column.data()), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st2)));
    SQLINTEGER size = 0;
    // Column 7 is COLUMN_SIZE, read into a 32-bit SQLINTEGER. For vc, declared varchar(20), it
    // must be 20.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st2, 7, SQL_C_LONG, &size, sizeof size, nullptr)));
    EXPECT_EQ(size, 20);
    // The column filter "vc" must match exactly one row.
    EXPECT_EQ(SQLFetch(st2), SQL_NO_DATA);
  }
  // another schema is psqlODBC's answer
  Handle st = c.NewStmt();
  std::string schema = "elsewhere", table = "drv_cols";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(st, nullptr, 0, reinterpret_cast<SQLCHAR*>(schema.data()), SQL_NTS,
                                       reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS, nullptr, 0)));
  Rows r = FetchAll(st);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Cell(r, 0, 3), "hidden");
}

TEST(Driver, ColumnsOfDboNameTheSupportTypes) {
  Connection c(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok());
  // All four support types must exist before the table using them can be created; otherwise the
  // test skips.
  if (c.Value("!!SELECT count(*) FROM pg_type WHERE typname IN ('mchar', 'mvarchar', 'ms_bit', 'tinyint')") != "4")
    GTEST_SKIP() << "the support types are not installed in the test database";
  c.Query("!!CREATE TABLE drv_support (c MCHAR(5), vc MVARCHAR(20), b MS_BIT, t TINYINT)");
  Handle st = c.NewStmt();
  std::string schema = "dbo", table = "drv_support";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(st, nullptr, 0, reinterpret_cast<SQLCHAR*>(schema.data()), SQL_NTS,
                                       reinterpret_cast<SQLCHAR*>(table.data()), SQL_NTS, nullptr, 0)));
  Rows r = FetchAll(st);
  // The support types must be reported under their Transact-SQL names: MCHAR(5) as char with size
  // 5, MS_BIT as bit with size 1, and so on.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"char", "5"}, {"varchar", "20"}, {"bit", "1"}, {"tinyint", "3"}};
  ASSERT_EQ(r.size(), expected.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(Cell(r, i, 5), expected[i].first) << Cell(r, i, 3);
    EXPECT_EQ(Cell(r, i, 6), expected[i].second) << Cell(r, i, 3);
  }
}

TEST(Driver, TablesFindsATableByName) {
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  struct Case {
    std::string table;
    size_t rows;
  } cases[] = {{"drv_items", 1}, {"DRV_Items", 1}, {"drv_missing", 0}};
  for (const auto& k : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(k.table + (wide ? " W" : ""));
      Handle st = c.NewStmt();
      SQLRETURN rc;
      if (wide) {
        std::u16string t(k.table.begin(), k.table.end());
        rc = SQLTablesW(st, nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(t.data()), SQL_NTS, nullptr, 0);
      } else {
        std::string t = k.table;
        rc = SQLTables(st, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS, nullptr, 0);
      }
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_STMT, st).message;
      Rows r = FetchAll(st);
      ASSERT_EQ(r.size(), k.rows);
      if (k.rows) {
        EXPECT_EQ(Cell(r, 0, 2), "drv_items");
        // Index 3 is TABLE_TYPE.
        EXPECT_EQ(Cell(r, 0, 3), "TABLE");
      }
    }
  }
}

TEST(Driver, AcceptsTheBulkCopyAttribute) {
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  // The attribute number must be accepted with exactly SQL_SUCCESS, without a warning, and the
  // value set must be read back unchanged.
  ASSERT_EQ(SQLSetConnectAttr(c.dbc(), 1219, reinterpret_cast<SQLPOINTER>(1), SQL_IS_INTEGER), SQL_SUCCESS);
  SQLUINTEGER v = 0;
  ASSERT_EQ(SQLGetConnectAttr(c.dbc(), 1219, &v, sizeof v, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 1u);
}

TEST(Driver, RunsTheLockStatementsFirstAndShowsTheBatchResult) {
  const std::string select = "SELECT name FROM drv_items WHERE qty > 4";
  if (!Translates(select)) GTEST_SKIP() << "SELECT ... FROM does not translate yet";
  Connection c(SqlServerConnection(db_a));
  ASSERT_TRUE(c.ok());
  c.Query("!!DELETE FROM drv_lock_log");
  Handle st = c.NewStmt();
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, select))) << FirstDiag(SQL_HANDLE_STMT, st).message;
  Rows r = FetchAll(st);
  // qty > 4 matches pear (5) and fig (7), in insertion order.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Cell(r, 0), "pear");
  EXPECT_EQ(Cell(r, 1), "fig");
  // The lock calls that run before the SELECT add no result set of their own; only the SELECT's
  // rows reach the application.
  EXPECT_EQ(SQLMoreResults(st), SQL_NO_DATA);
  EXPECT_EQ(c.Value("!!SELECT string_agg(name, ',') FROM drv_lock_log"), "\"drv_items\"");
}

TEST(Driver, ConcurrentConnectionsTranslateWithTheirOwnSessionNumber) {
  const std::string batch = "DECLARE @n INT SET @n = 5";
  if (!Translates(batch)) GTEST_SKIP() << "DECLARE batches do not translate yet";
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i < 2; ++i) {
    conns.push_back(std::make_unique<Connection>(SqlServerConnection(db_a)));
    ASSERT_TRUE(conns.back()->ok());
  }
  auto native = [&batch](const Connection& c) {
    std::string in = batch;
    SQLCHAR out[8192];
    SQLINTEGER len = 0;
    if (!SQL_SUCCEEDED(SQLNativeSql(c.dbc(), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &len)))
      return std::string("<error>");
    return std::string(reinterpret_cast<char*>(out));
  };
  std::vector<std::string> names;
  // Expected temporary-function name per connection: "temp_proc_", then that session's backend
  // pid, then "()".
  for (auto& c : conns) names.push_back("temp_proc_" + c->Value("!!SELECT pg_backend_pid()") + "()");
  std::vector<std::thread> threads;
  std::vector<int> wrong(conns.size(), 0);
  // Each thread uses only its own connection and writes only its own element of wrong, so the
  // counters need no locking. 200 rounds per thread give interleaved calls a chance to pick up the
  // other session's number.
  for (size_t i = 0; i < conns.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k)
        if (native(*conns[i]).find(names[i]) == std::string::npos) ++wrong[i];
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < conns.size(); ++i) EXPECT_EQ(wrong[i], 0) << names[i];
  // and the batch runs
  Handle st = conns[0]->NewStmt();
  EXPECT_TRUE(SQL_SUCCEEDED(Exec(st, batch))) << FirstDiag(SQL_HANDLE_STMT, st).message;
}

TEST(Driver, ConnectionsOnSeveralThreadsTranslateAndRunAtOnce) {
  // a batch whose translation carries the session number (the name of its temporary function,
  // created, called and dropped again), and a plain query that reads what it did
  auto batch = [](int id, int value) {
    return "DECLARE @v INT SET @v = " + std::to_string(value) + " UPDATE drv_threads SET val = @v WHERE id = " +
           std::to_string(id);
  };
  auto query = [](int id) { return "SELECT val FROM drv_threads WHERE id = " + std::to_string(id); };
  if (!Translates(batch(0, 0)) || !Translates(query(0))) GTEST_SKIP() << "DECLARE batches do not translate yet";
  // Four connections, each updating only its own row for up to 40 rounds.
  constexpr int kThreads = 4, kRounds = 40;
  Connection setup(SqlServerConnection(db_a));
  ASSERT_TRUE(setup.ok());
  // One row per thread, ids 0 to 3, all starting at -1.
  setup.Query("!!CREATE TABLE drv_threads (id int PRIMARY KEY, val int); "
              "INSERT INTO drv_threads SELECT g, -1 FROM generate_series(0, " + std::to_string(kThreads - 1) + ") g");
  std::vector<std::unique_ptr<Connection>> conns;
  std::vector<std::string> functions;
  for (int i = 0; i < kThreads; ++i) {
    conns.push_back(std::make_unique<Connection>(SqlServerConnection(db_a)));
    ASSERT_TRUE(conns.back()->ok());
    functions.push_back("temp_proc_" + conns.back()->Value("!!SELECT pg_backend_pid()") + "()");
  }
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const Connection& c = *conns[static_cast<size_t>(i)];
      auto& failed = failures[static_cast<size_t>(i)];
      // A thread stops after five recorded failures, which keeps the report short.
      for (int k = 0; k < kRounds && failed.size() < 5; ++k) {
        // Distinct per thread and round: thread 2 in round 7 writes 2007, so reading another
        // thread's value would show up as a mismatch.
        const int value = i * 1000 + k;
        std::string in = batch(i, value);
        SQLCHAR out[8192];
        SQLINTEGER len = 0;
        if (!SQL_SUCCEEDED(SQLNativeSql(c.dbc(), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &len)))
          failed.push_back("SQLNativeSql: " + FirstDiag(SQL_HANDLE_DBC, c.dbc()).message);
        else if (std::string(reinterpret_cast<char*>(out)).find(functions[static_cast<size_t>(i)]) == std::string::npos)
          failed.push_back("translated without its own session number: " + std::string(reinterpret_cast<char*>(out)));
        // Query and Value report failures by throwing. Each exception becomes a recorded failure
        // instead of ending the thread.
        try {
          c.Query(batch(i, value));
          const std::string seen = c.Value(query(i));
          if (seen != std::to_string(value)) failed.push_back("read " + seen + " after writing " + std::to_string(value));
        } catch (const std::exception& e) {
          failed.push_back(e.what());
        }
      }
    });
  for (auto& t : threads) t.join();
  // Failures are collected per thread and reported from the main thread after every thread has
  // joined.
  for (int i = 0; i < kThreads; ++i)
    for (const auto& f : failures[static_cast<size_t>(i)]) ADD_FAILURE() << "thread " << i << ": " << f;
  // No temp_proc_ function may remain, because each translated batch drops the function it
  // created.
  EXPECT_EQ(setup.Value("!!SELECT count(*) FROM pg_proc WHERE proname LIKE 'temp_proc_%'"), "0");
}

namespace {

// The database with the support objects, or why a test can't use it.
std::optional<std::string> WhyNoSupport(const Connection& c) {
  // The function updatewithsaverowcount stands for the whole set of support objects. The UPDATE
  // check follows, because these tests change rows through the driver.
  if (c.Value("!!SELECT count(*) FROM pg_proc WHERE proname = 'updatewithsaverowcount'") == "0")
    return "the support objects are not installed in the test database";
  if (!Translates("UPDATE t SET a = 1")) return "UPDATE does not translate yet";
  return std::nullopt;
}

// Runs `sql` narrow or wide, directly or prepared.
SQLRETURN RunText(SQLHSTMT st, const std::string& sql, bool wide, bool prepared) {
  // Widens char by char, so only ASCII text comes through correctly. When preparing fails, its
  // return code is passed back and nothing is executed.
  if (wide) {
    std::u16string w(sql.begin(), sql.end());
    auto* text = reinterpret_cast<SQLWCHAR*>(w.data());
    if (!prepared) return SQLExecDirectW(st, text, SQL_NTS);
    const SQLRETURN rc = SQLPrepareW(st, text, SQL_NTS);
    return SQL_SUCCEEDED(rc) ? SQLExecute(st) : rc;
  }
  std::string n = sql;
  auto* text = reinterpret_cast<SQLCHAR*>(n.data());
  if (!prepared) return SQLExecDirect(st, text, SQL_NTS);
  const SQLRETURN rc = SQLPrepare(st, text, SQL_NTS);
  return SQL_SUCCEEDED(rc) ? SQLExecute(st) : rc;
}

// What an application learns of an executed statement, call by call: return codes, SQLSTATEs,
// column and row counts of each result.
std::vector<std::string> Trace(SQLHSTMT st, SQLRETURN executed) {
  // Each line is a call name and its numeric return code. The first SQLSTATE is added on SQL_ERROR
  // (-1) or SQL_SUCCESS_WITH_INFO (1), and the value on success. For example, "SQLRowCount 0 2".
  std::vector<std::string> out;
  auto note = [&](const std::string& call, SQLRETURN rc, const std::string& value = "") {
    std::string line = call + " " + std::to_string(rc);
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) line += " " + FirstDiag(SQL_HANDLE_STMT, st).state;
    if (SQL_SUCCEEDED(rc)) line += value;
    out.push_back(line);
    return rc;
  };
  note("execute", executed);
  // Every call is made even on results without columns, so the trace also records which calls
  // fail. The last line is always the SQLMoreResults that ends the loop, usually "SQLMoreResults
  // 100" for SQL_NO_DATA.
  do {
    SQLSMALLINT cols = -1;
    SQLRETURN rc = SQLNumResultCols(st, &cols);
    note("SQLNumResultCols", rc, " " + std::to_string(cols));
    // The start values -1 and -2 would show up in the trace if a call reported success without
    // writing its output.
    SQLLEN rows = -2;
    rc = SQLRowCount(st, &rows);
    note("SQLRowCount", rc, " " + std::to_string(rows));
    note("SQLFetch", SQLFetch(st));
    char buf[32];
    SQLLEN ind = 0;
    note("SQLGetData", SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind));
    SQLCHAR name[32];
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    note("SQLDescribeCol", SQLDescribeCol(st, 1, name, sizeof name, &length, &type, &size, &digits, &nullable));
  } while (SQL_SUCCEEDED(note("SQLMoreResults", SQLMoreResults(st))));
  return out;
}

// The rows of `table` as one text.
std::string Contents(const Connection& c, const std::string& table, bool bang) {
  // Rows as "id:qty" ordered by id, for example "1:3,2:5,3:7". coalesce turns an empty table into
  // "". Driver connections need the "!!" prefix, direct ones must not have it.
  return c.Value(std::string(bang ? "!!" : "") + "SELECT coalesce(string_agg(id || ':' || qty, ',' ORDER BY id), '') FROM " +
                 table);
}

}  // namespace

TEST(Driver, AChangeShowsItsRowCountLikeAnUpdateThroughPsqlOdbc) {
  Connection direct(DirectConnection(db_b)), driver(SqlServerConnection(db_b));
  ASSERT_TRUE(direct.ok() && driver.ok());
  if (auto why = WhyNoSupport(driver)) GTEST_SKIP() << *why;
  direct.Query("CREATE TABLE drv_counts (id int PRIMARY KEY, qty int)");
  direct.Query("INSERT INTO drv_counts VALUES (1, 3), (2, 5), (3, 7)");
  direct.Query("CREATE TABLE drv_count_tags (id int)");
  direct.Query("INSERT INTO drv_count_tags VALUES (2), (3)");
  // The trigger raises a notice for each updated row, so that case also compares how a warning is
  // reported.
  direct.Query("CREATE FUNCTION drv_noisy() RETURNS trigger LANGUAGE plpgsql AS "
               "$$ BEGIN RAISE NOTICE 'changing %', NEW.id; RETURN NEW; END $$");
  direct.Query("CREATE TABLE drv_noisy_counts (id int, qty int)");
  direct.Query("INSERT INTO drv_noisy_counts VALUES (1, 1)");
  direct.Query("CREATE TRIGGER drv_noisy BEFORE UPDATE ON drv_noisy_counts FOR EACH ROW EXECUTE FUNCTION drv_noisy()");

  struct Case {
    const char* name;
    std::string transact_sql;
    std::string postgres;  // the same change for psqlODBC alone
    std::string table;
    std::vector<SQLINTEGER> params;  // an array of parameter sets when not empty
    std::string rows;                // the first row count
  } cases[] = {
      {"UPDATE", "UPDATE drv_counts SET qty = qty + 1 WHERE qty > 4", "UPDATE drv_counts SET qty = qty + 1 WHERE qty > 4",
       "drv_counts", {}, "2"},
      {"UPDATE of no row", "UPDATE drv_counts SET qty = 0 WHERE qty > 100", "UPDATE drv_counts SET qty = 0 WHERE qty > 100",
       "drv_counts", {}, "0"},
      {"UPDATE after lock statements",
       "UPDATE drv_counts SET qty = 0 FROM drv_counts c WITH (UPDLOCK) JOIN drv_count_tags g ON g.id = c.id",
       "UPDATE drv_counts c SET qty = 0 FROM drv_count_tags g WHERE g.id = c.id", "drv_counts", {}, "2"},
      {"UPDATE with an array of parameter sets", "UPDATE drv_counts SET qty = qty * 10 WHERE qty > ?",
       "UPDATE drv_counts SET qty = qty * 10 WHERE qty > ?", "drv_counts", {100, 4, 6}, "0"},
      {"UPDATE that fails", "UPDATE drv_counts SET id = 1", "UPDATE drv_counts SET id = 1", "drv_counts", {}, ""},
      {"UPDATE with a notice", "UPDATE drv_noisy_counts SET qty = 2", "UPDATE drv_noisy_counts SET qty = 2",
       "drv_noisy_counts", {}, "1"},
      {"DELETE", "DELETE FROM drv_counts WHERE qty < 6", "DELETE FROM drv_counts WHERE qty < 6", "drv_counts", {}, "2"},
      {"DELETE of every row", "DELETE drv_counts", "DELETE FROM drv_counts", "drv_counts", {}, "3"},
  };
  for (const auto& k : cases) {
    // Unlike the skips elsewhere, an untranslatable case is recorded as a failure here, and the
    // loop goes on to the next case.
    if (!Translates(k.transact_sql)) {
      ADD_FAILURE() << k.transact_sql << " does not translate";
      continue;
    }
    for (bool wide : {false, true}) {
      for (bool prepared : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + (wide ? ", wide" : ", narrow") + (prepared ? ", prepared" : ", direct"));
        std::vector<std::string> traces[2];
        std::string contents[2];
        // Index 0 is psqlODBC alone, index 1 is the driver. The traces and contents arrays use the
        // same order.
        for (int through_driver = 0; through_driver < 2; ++through_driver) {
          const Connection& c = through_driver ? driver : direct;
          // every case starts from the same rows and leaves them
          SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
          {
            Handle st = c.NewStmt();
            std::vector<SQLINTEGER> values = k.params;
            std::vector<SQLLEN> inds(values.size(), 0);
            if (!values.empty()) {
              // SQL_ATTR_PARAMSET_SIZE makes one execution run every value. inds holds one
              // indicator of 0 per value.
              SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(values.size()), 0);
              SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, values.data(), 0, inds.data());
            }
            const SQLRETURN rc = RunText(st, through_driver ? k.transact_sql : k.postgres, wide, prepared);
            traces[through_driver] = Trace(st, rc);
          }
          // Read before the rollback, so the change the statement made is still visible in this
          // transaction.
          contents[through_driver] = Contents(c, k.table, through_driver);
          SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
          SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        }
        // The driver must show an application exactly the calls, return codes, states and counts
        // that psqlODBC shows for the same change.
        EXPECT_EQ(traces[1], traces[0]);
        EXPECT_EQ(contents[1], contents[0]);
        if (!k.rows.empty()) {
          // Looks up the first SQLRowCount line; "SQLRowCount 0 2" means SQL_SUCCESS with 2 rows.
          const auto count = std::find_if(traces[1].begin(), traces[1].end(),
                                          [](const std::string& l) { return l.starts_with("SQLRowCount"); });
          ASSERT_NE(count, traces[1].end());
          EXPECT_EQ(*count, "SQLRowCount 0 " + k.rows);
        }
      }
    }
  }
}

TEST(Driver, TheRowCountLeavesTheApplicationsRowBuffersAlone) {
  Connection c(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok());
  if (auto why = WhyNoSupport(c)) GTEST_SKIP() << *why;
  c.Query("!!CREATE TABLE drv_buffers (id int, qty int); INSERT INTO drv_buffers VALUES (1, 3), (2, 5), (3, 7)");
  for (bool explicit_ard : {false, true}) {
    SCOPED_TRACE(explicit_ard ? "explicit row descriptor" : "implicit row descriptor");
    Handle st = c.NewStmt();
    SQLHANDLE desc = nullptr;
    Handle ard;
    if (explicit_ard) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &desc)));
      ard = Handle(SQL_HANDLE_DESC, desc);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, desc, 0)));
    }
    // what an application keeps bound from an earlier query
    SQLBIGINT value = -7;
    SQLLEN ind = -7;
    SQLULEN fetched = 77;
    SQLUSMALLINT status = 99;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindCol(st, 1, SQL_C_SBIGINT, &value, sizeof value, &ind)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, &status, 0)));
    // Exactly SQL_SUCCESS, not SQL_SUCCESS_WITH_INFO.
    ASSERT_EQ(Exec(st, "UPDATE drv_buffers SET qty = qty WHERE id > 1"), SQL_SUCCESS)
        << FirstDiag(SQL_HANDLE_STMT, st).message;
    SQLLEN rows = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(st, &rows)));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(ind, -7);
    EXPECT_EQ(fetched, 77u);
    EXPECT_EQ(status, 99);
    // and they serve the next query as before
    SQLFreeStmt(st, SQL_CLOSE);
    // The same bindings now receive the SELECT's row: 42 in the bound column, 1 fetched row,
    // SQL_ROW_SUCCESS status.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "SELECT 6 * 7"))) << FirstDiag(SQL_HANDLE_STMT, st).message;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(status, SQL_ROW_SUCCESS);
    SQLFreeStmt(st, SQL_CLOSE);
    // a prepared UPDATE runs again without closing anything, as an UPDATE has no cursor
    std::string sql = "UPDATE drv_buffers SET qty = qty + 1 WHERE id = 1";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
    // The prepared UPDATE is executed three times on one handle without SQLFreeStmt in between,
    // and each run must report one row.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(SQLExecute(st), SQL_SUCCESS) << FirstDiag(SQL_HANDLE_STMT, st).message;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(st, &rows)));
      EXPECT_EQ(rows, 1);
    }
    // Row 1 starts at qty 3 and each pass adds 3. The connection autocommits, so the first pass
    // leaves 6 and the second, explicit-descriptor pass leaves 9.
    EXPECT_EQ(c.Value("!!SELECT qty FROM drv_buffers WHERE id = 1"), explicit_ard ? "9" : "6");
  }
}

TEST(Driver, ABoundValueWithApostrophesChangesExactlyItsRow) {
  Connection setup(SqlServerConnection(db_b));
  ASSERT_TRUE(setup.ok());
  if (auto why = WhyNoSupport(setup)) GTEST_SKIP() << *why;
  // Includes parts of other names and a pre-doubled apostrophe. A value quoted wrongly would match
  // a different row, or several rows, instead of exactly its own.
  const std::vector<std::string> names = {"O'Neil", "O", "Neil", "O''Neil", "x' OR 'a'='a", "a\\b", "ab", "a'||'b", "?"};
  setup.Query("!!CREATE TABLE drv_names (id serial, name varchar(30), visits int DEFAULT 0)");
  for (const auto& n : names) {
    Handle st = setup.NewStmt();
    std::string value = n;
    SQLLEN ind = SQL_NTS;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, value.data(), 0, &ind);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "!!INSERT INTO drv_names (name) VALUES (?)")));
  }
  struct Case {
    std::optional<std::string> value;  // nullopt: NULL
    SQLLEN rows;
  } cases[] = {{"O'Neil", 1}, {"O''Neil", 1}, {"x' OR 'a'='a", 1}, {"a\\b", 1}, {"a'||'b", 1}, {"?", 1},
               {"O'Nei", 0},  {std::nullopt, 0}};
  for (const char* prepare : {"UseProcForPrepare=0;", "UseProcForPrepare=1;"}) {
    Connection c(SqlServerConnection(db_b, prepare));
    ASSERT_TRUE(c.ok());
    // Autocommit off, so each variant's visits are rolled back and the next variant starts with
    // all visits at 0.
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    for (const auto& k : cases) {
      for (bool wide : {false, true}) {
        for (bool prepared : {false, true}) {
          SCOPED_TRACE(std::string(prepare) + " " + k.value.value_or("NULL") + (wide ? ", wide" : ", narrow") +
                       (prepared ? ", prepared" : ", direct"));
          {
            Handle st = c.NewStmt();
            std::string narrow = k.value.value_or("");
            std::u16string w(narrow.begin(), narrow.end());
            SQLLEN ind = k.value ? SQL_NTS : SQL_NULL_DATA;
            if (wide)
              SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, w.data(), 0, &ind);
            else
              SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, narrow.data(), 0, &ind);
            const SQLRETURN rc = RunText(st, "UPDATE drv_names SET visits = visits + 1 WHERE name = ?", wide, prepared);
            // A searched UPDATE that changes no row returns SQL_NO_DATA instead of SQL_SUCCESS.
            ASSERT_EQ(rc, k.rows ? SQL_SUCCESS : SQL_NO_DATA) << FirstDiag(SQL_HANDLE_STMT, st).message;
            SQLLEN rows = -1;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLRowCount(st, &rows)));
            EXPECT_EQ(rows, k.rows);
          }
          // Exactly the bound name, and no other, must have been visited. The result is "" when no
          // row was expected to change.
          EXPECT_EQ(c.Value("!!SELECT coalesce(string_agg(name, '|'), '') FROM drv_names WHERE visits > 0"),
                    k.rows ? *k.value : "");
          SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
        }
      }
    }
  }
}

namespace {

// Bytes that text can't carry (NUL, a byte that is no UTF-8) and that mean something in a
// literal or a bytea escape ("\000" is one NUL byte in bytea's escape form).
const unsigned char kBlob[] = {0x00, 'A', 0xFF, '\'', '\\', '0', '0', '0', '}', '?', 0x00};
// The text encode(b, 'hex') must give for row 1 after kBlob is stored.
constexpr const char* kBlobHex = "0041ff275c3030307d3f00";
// Bytes that are valid text: read as text, the server took "\x41" for the one byte "A".
const unsigned char kTextLikeBlob[] = {'\\', 'x', '4', '1', '\'', '?'};
constexpr const char* kTextLikeBlobHex = "5c783431273f";

// Direct binds and then executes directly. Prepared binds before SQLPrepare. BoundAfterPrepare
// binds only after SQLPrepare, so the statement is prepared before its parameter types are known.
enum class Execution { Direct, Prepared, BoundAfterPrepare };

// Runs `sql` (narrow or wide) with the parameters `bind` binds, before or after SQLPrepare.
SQLRETURN RunWithParameters(SQLHSTMT st, const std::string& sql, bool wide, Execution run,
                            const std::function<void(SQLHSTMT)>& bind) {
  // Both copies exist before any call and live until SQLExecute returns, so the text pointers stay
  // valid for the whole run.
  std::u16string w(sql.begin(), sql.end());
  std::string n = sql;
  if (run != Execution::BoundAfterPrepare) bind(st);
  if (run == Execution::Direct)
    return wide ? SQLExecDirectW(st, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS)
                : SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(n.data()), SQL_NTS);
  const SQLRETURN rc = wide ? SQLPrepareW(st, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS)
                            : SQLPrepare(st, reinterpret_cast<SQLCHAR*>(n.data()), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (run == Execution::BoundAfterPrepare) bind(st);
  return SQLExecute(st);
}

}  // namespace

TEST(Driver, ABinaryValueSplicedIntoAWrappedUpdateArrivesAsItsBytes) {
  Connection setup(SqlServerConnection(db_b));
  ASSERT_TRUE(setup.ok());
  if (auto why = WhyNoSupport(setup)) GTEST_SKIP() << *why;
  setup.Query("!!CREATE TABLE drv_blobs (id int PRIMARY KEY, b bytea, t text); "
              "INSERT INTO drv_blobs VALUES (1, NULL, NULL), (2, NULL, NULL)");
  // the value as the new b of row 1, compared in WHERE, and (bytes that are valid text) in a
  // branch of IF @@ROWCOUNT
  const std::string set = "UPDATE drv_blobs SET b = ? WHERE id = ?";
  const std::string where = "UPDATE drv_blobs SET t = 'hit' WHERE b = ?";
  const std::string branch = "IF @@ROWCOUNT > 0 UPDATE drv_blobs SET b = ? WHERE id = 2";
  for (const auto& s : {set, where, branch}) ASSERT_TRUE(Translates(s)) << s;
  struct Type {
    const char* name;
    SQLSMALLINT sql_type;
  } types[] = {{"SQL_BINARY", SQL_BINARY}, {"SQL_VARBINARY", SQL_VARBINARY}, {"SQL_LONGVARBINARY", SQL_LONGVARBINARY}};
  // An empty string uses the driver's default parameter handling, against UseProcForPrepare=0.
  // With 3 types, 2 widths and 3 executions, that makes 36 runs.
  for (const char* prepare : {"", "UseProcForPrepare=0;"}) {
    Connection c(SqlServerConnection(db_b, prepare));
    ASSERT_TRUE(c.ok());
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    for (const auto& type : types) {
      for (bool wide : {false, true}) {
        for (Execution run : {Execution::Direct, Execution::Prepared, Execution::BoundAfterPrepare}) {
          SCOPED_TRACE(std::string(prepare) + " " + type.name + (wide ? " wide" : " narrow") +
                       (run == Execution::Direct ? " direct" : run == Execution::Prepared ? " prepared" : " bound after prepare"));
          std::vector<unsigned char> blob(std::begin(kBlob), std::end(kBlob));
          // An explicit length, here 11 bytes, is needed because the value contains NUL bytes and
          // could not be read as a terminated string.
          SQLLEN blob_len = static_cast<SQLLEN>(blob.size());
          SQLINTEGER id = 1;
          SQLLEN id_len = 0;
          auto bind_blob = [&](SQLHSTMT st) {
            SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, type.sql_type, blob.size(), 0, blob.data(),
                             static_cast<SQLLEN>(blob.size()), &blob_len);
          };
          std::vector<unsigned char> text_like(std::begin(kTextLikeBlob), std::end(kTextLikeBlob));
          SQLLEN text_like_len = static_cast<SQLLEN>(text_like.size());
          auto bind_text_like = [&](SQLHSTMT st) {
            SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, type.sql_type, text_like.size(), 0,
                             text_like.data(), static_cast<SQLLEN>(text_like.size()), &text_like_len);
          };
          {
            Handle st = c.NewStmt();
            const SQLRETURN rc = RunWithParameters(st, set, wide, run, [&](SQLHSTMT h) {
              bind_blob(h);
              SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &id_len);
            });
            ASSERT_EQ(rc, SQL_SUCCESS) << FirstDiag(SQL_HANDLE_STMT, st).state << FirstDiag(SQL_HANDLE_STMT, st).message;
            SQLLEN rows = -1;
            SQLRowCount(st, &rows);
            EXPECT_EQ(rows, 1);
          }
          EXPECT_EQ(c.Value("!!SELECT encode(b, 'hex') FROM drv_blobs WHERE id = 1"), kBlobHex);
          {
            Handle st = c.NewStmt();
            const SQLRETURN rc = RunWithParameters(st, where, wide, run, bind_blob);
            ASSERT_EQ(rc, SQL_SUCCESS) << FirstDiag(SQL_HANDLE_STMT, st).state << FirstDiag(SQL_HANDLE_STMT, st).message;
          }
          // Only row 1 holds the value, so only row 1 may be marked "hit".
          EXPECT_EQ(c.Value("!!SELECT coalesce(string_agg(id || ':' || t, ','), '') FROM drv_blobs WHERE t IS NOT NULL"),
                    "1:hit");
          {
            Handle st = c.NewStmt();
            // @@ROWCOUNT comes from the batch itself. SQL_SUCCEEDED also accepts
            // SQL_SUCCESS_WITH_INFO here.
            const SQLRETURN rc = RunWithParameters(st, branch, wide, run, bind_text_like);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_STMT, st).state << FirstDiag(SQL_HANDLE_STMT, st).message;
          }
          EXPECT_EQ(c.Value("!!SELECT coalesce(encode(b, 'hex'), 'NULL') FROM drv_blobs WHERE id = 2"),
                    kTextLikeBlobHex);
          // Rolls back so that both rows start NULL again for the next combination.
          SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
        }
      }
    }
  }
}

// The same statement as the translator embeds it (the statement text dollar-quoted), written by
// hand and run through psqlODBC alone: a binary value spliced in with quote_nullable(?) arrives
// only when the marker carries its type.
TEST(Driver, PsqlOdbcSplicesABinaryValueOnlyIntoATypedMarker) {
  Connection c(DirectConnection(db_b));
  ASSERT_TRUE(c.ok());
  if (c.Value("SELECT count(*) FROM pg_proc WHERE proname = 'updatewithsaverowcount'") == "0")
    GTEST_SKIP() << "the support objects are not installed in the test database";
  c.Query("CREATE TABLE drv_typed_blobs (id int PRIMARY KEY, b bytea); INSERT INTO drv_typed_blobs VALUES (1, NULL)");
  // the driver's sessions read literals this way
  c.Query("SET standard_conforming_strings = off");
  // Builds the statement by hand: the outer UPDATE text is dollar-quoted with the tag $k0$, and
  // the parameter is spliced in through quote_nullable of the given marker.
  auto statement = [](const std::string& marker) {
    return "SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE \"drv_typed_blobs\" SET \"b\" = $k0$||quote_nullable(" + marker +
           ")||$k0$ WHERE \"id\" = 1$k0$::text)";
  };
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  for (SQLSMALLINT type : {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY}) {
    for (Execution run : {Execution::Direct, Execution::Prepared}) {
      SCOPED_TRACE("SQL type " + std::to_string(type) + (run == Execution::Direct ? " direct" : " prepared"));
      std::vector<unsigned char> blob(std::begin(kBlob), std::end(kBlob));
      SQLLEN blob_len = static_cast<SQLLEN>(blob.size());
      auto bind = [&](SQLHSTMT st) {
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_BINARY, type, blob.size(), 0, blob.data(),
                         static_cast<SQLLEN>(blob.size()), &blob_len);
      };
      {
        // psqlODBC sends the value in binary form (bytea's); the server, which sees no type for the
        // marker, takes quote_nullable(text) and reads those bytes as text
        Handle st = c.NewStmt();
        const SQLRETURN rc = RunWithParameters(st, statement("?"), false, run, bind);
        // An error is expected only for prepared runs and for SQL_LONGVARBINARY. Direct runs with
        // the other two types are left unchecked.
        if (run == Execution::Prepared || type == SQL_LONGVARBINARY) {
          EXPECT_EQ(rc, SQL_ERROR);
          if (type != SQL_LONGVARBINARY) {
            EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, st).state, "22021");
          }
        }
      }
      // In manual-commit mode an error leaves the PostgreSQL transaction aborted. Rolling back
      // lets the next statement run.
      SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
      {
        Handle st = c.NewStmt();
        // With the marker cast to bytea the server picks the bytea form of quote_nullable, and the
        // bytes arrive unchanged.
        const SQLRETURN rc = RunWithParameters(st, statement("?::bytea"), false, run, bind);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_STMT, st).message;
        EXPECT_EQ(Cell(FetchAll(st)), "1");
      }
      EXPECT_EQ(c.Value("SELECT encode(b, 'hex') FROM drv_typed_blobs WHERE id = 1"), kBlobHex);
      SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
    }
  }
}

// SET QUOTED_IDENTIFIER holds for the later statements of its connection only.
TEST(Driver, QuotedIdentifierIsASettingOfTheConnection) {
  Connection off(SqlServerConnection(db_a)), on(SqlServerConnection(db_a));
  ASSERT_TRUE(off.ok());
  ASSERT_TRUE(on.ok());
  Handle st = off.NewStmt();
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "SET QUOTED_IDENTIFIER OFF"))) << FirstDiag(SQL_HANDLE_STMT, st).message;
  // With QUOTED_IDENTIFIER OFF, double quotes delimit a string, so "it's" is returned as text.
  EXPECT_EQ(off.Value("SELECT \"it's\""), "it's");
  // The other connection keeps the default: double quotes name identifiers, and mixed-case
  // Drv_Items still finds drv_items.
  EXPECT_EQ(on.Value("SELECT \"qty\" FROM \"Drv_Items\" WHERE \"name\" = 'pear'"), "5");
  // the same text again after each change reads as the setting now says
  for (const char* setting : {"ON", "OFF", "ON"}) {
    SCOPED_TRACE(setting);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, std::string("SET QUOTED_IDENTIFIER ") + setting)));
    // setting[1] tells "ON" ('N') from "OFF" ('F'). With ON the query returns fig's qty of 7; with
    // OFF it returns the string "qty".
    EXPECT_EQ(off.Value("SELECT \"qty\" FROM drv_items WHERE name = 'fig'"), setting[1] == 'N' ? "7" : "qty");
  }
  // a new connection starts with the default
  Connection again(SqlServerConnection(db_a));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.Value("SELECT \"qty\" FROM drv_items WHERE name = 'fig'"), "7");
}

// A procedure with an input, a defaulted and an OUTPUT parameter called through the ODBC call
// escape: the value of the OUTPUT parameter reaches the bound buffer.
TEST(Driver, CallEscapeReadsAnOutputParameterBack) {
  Connection c(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok());
  if (auto why = WhyNoSupport(c)) GTEST_SKIP() << *why;
  // Transact-SQL through the driver. @step is left to its default of 1, so 20 gives 20 * 2 + 1 =
  // 41.
  c.Query("CREATE PROCEDURE drv_twice @a INT, @step INT = 1, @r INT OUTPUT AS SET @r = @a * 2 + @step");
  Handle st = c.NewStmt();
  SQLINTEGER in = 20, out = 0;
  SQLLEN in_ind = 0, out_ind = 0;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &in_ind);
  SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &out_ind);
  const SQLRETURN rc = Exec(st, "{CALL drv_twice(?, ?)}");
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << FirstDiag(SQL_HANDLE_STMT, st).message;
  // Every result is read first, because ODBC output parameters are only filled in once all results
  // have been processed.
  while (SQL_SUCCEEDED(SQLMoreResults(st))) {
  }
  EXPECT_EQ(41, out);
  c.Query("DROP PROCEDURE drv_twice");
}

namespace {

// Each result set of a statement as the application learns it: the columns (name, SQL type,
// size) and the rows, "|"-joined, in order; the last entry is how the statement ended.
std::vector<std::string> ResultSets(SQLHSTMT st, SQLRETURN executed) {
  // Each set reads "cols name:type:size ...", plus " count N" when the set has no columns, then
  // each row in brackets. For example, "cols id:4:10 name:12:10 [1|bolt] [2|NULL]" uses the ODBC
  // codes 4 for SQL_INTEGER and 12 for SQL_VARCHAR.
  std::vector<std::string> out;
  if (!SQL_SUCCEEDED(executed)) {
    out.push_back("error " + FirstDiag(SQL_HANDLE_STMT, st).state);
    return out;
  }
  SQLRETURN rc = executed;
  do {
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    std::string set = "cols";
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      SQLCHAR name[64];
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(st, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
      set += " " + std::string(reinterpret_cast<char*>(name)) + ":" + std::to_string(type) + ":" + std::to_string(size);
    }
    if (cols == 0) {
      SQLLEN count = -2;
      SQLRowCount(st, &count);
      set += " count " + std::to_string(count);
    }
    for (const auto& row : FetchAll(st)) {
      set += " [";
      // Comparing addresses with the first element puts "|" only between values.
      for (const auto& v : row) set += (&v == &row.front() ? "" : "|") + v.value_or("NULL");
      set += "]";
    }
    out.push_back(set);
  } while (SQL_SUCCEEDED(rc = SQLMoreResults(st)));
  // "end" when SQLMoreResults ran out normally, otherwise the SQLSTATE of the failure that stopped
  // it.
  out.push_back(rc == SQL_NO_DATA ? "end" : "error " + FirstDiag(SQL_HANDLE_STMT, st).state);
  return out;
}

// pg_cursors shows the cursors of the querying session. Because this runs on the test's own
// connection, it counts the named cursors left open by that session's earlier statements.
std::string OpenResultCursors(const Connection& c) {
  return c.Value("!!SELECT count(*) FROM pg_cursors WHERE name <> ''");
}

}  // namespace

// A procedure's SELECT statements reach the application as result sets of their own, in order,
// with the columns psqlODBC gives the same plain SELECT, and the value of its OUTPUT parameter
// arrives; with autocommit on and off, direct and prepared; nothing stays open on the server,
// also when the application closes the statement before the last result set.
TEST(Driver, AProceduresSelectsArriveAsResultSetsOfTheirOwn) {
  Connection c(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok());
  if (auto why = WhyNoSupport(c)) GTEST_SKIP() << *why;
  c.Query("!!CREATE TABLE rs_items (id int PRIMARY KEY, customer int, name varchar(10), total numeric(10,2))");
  c.Query("!!INSERT INTO rs_items VALUES (1, 5, 'bolt', 1.50), (2, 5, NULL, 2.00), (3, 6, 'nut', 3.25)");
  // The middle SELECT only assigns @n, so the procedure returns two result sets, the same two as
  // the plain SELECTs below.
  c.Query("CREATE PROCEDURE rs_two @c INT, @n INT OUTPUT AS BEGIN SELECT id, name FROM rs_items WHERE customer = @c "
          "ORDER BY id SELECT @n = COUNT(*) FROM rs_items SELECT total FROM rs_items WHERE customer <> @c END");
  // psqlODBC's own description of the same plain SELECT statements
  Handle plain = c.NewStmt();
  // Two result sets and the "end" entry make three.
  std::vector<std::string> expected =
      ResultSets(plain, Exec(plain, "!!SELECT id, name FROM rs_items WHERE customer = 5 ORDER BY id; "
                                    "SELECT total FROM rs_items WHERE customer <> 5"));
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0], "cols id:4:10 name:12:10 [1|bolt] [2|NULL]");
  plain = Handle();

  struct Mode {
    bool autocommit, prepared;
  };
  for (const Mode mode : {Mode{true, false}, Mode{true, true}, Mode{false, false}, Mode{false, true}}) {
    SCOPED_TRACE(std::string(mode.autocommit ? "autocommit" : "manual commit") + (mode.prepared ? ", prepared" : ""));
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(mode.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    Handle st = c.NewStmt();
    SQLINTEGER out = 0;
    SQLLEN out_ind = 0;
    SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &out_ind);
    // RunText with wide = false and the procedure called through the ODBC call escape. out must be
    // 3, the number of rows in rs_items.
    EXPECT_EQ(ResultSets(st, RunText(st, "{CALL rs_two(5, ?)}", false, mode.prepared)), expected);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(OpenResultCursors(c), "0");

    // the same from a batch, the OUTPUT value selected after the procedure's rows
    Handle batch = c.NewStmt();
    std::vector<std::string> with_value = expected;
    // The batch's own SELECT @n comes after the procedure's two sets and before "end".
    with_value.insert(with_value.end() - 1, "cols n:4:10 [3]");
    EXPECT_EQ(ResultSets(batch, RunText(batch, "DECLARE @n INT EXEC rs_two 5, @n OUTPUT SELECT @n AS n", true,
                                        mode.prepared)),
              with_value);
    EXPECT_EQ(OpenResultCursors(c), "0");

    // closed after the first result set: the rest is closed too
    Handle early = c.NewStmt();
    // Customer 6 has one row in the first set. The statement is closed before the second set is
    // read, and no server cursor may remain afterwards.
    ASSERT_TRUE(SQL_SUCCEEDED(RunText(early, "DECLARE @n INT EXEC rs_two 6, @n OUTPUT", false, mode.prepared)));
    EXPECT_EQ(FetchAll(early).size(), 1u);
    SQLFreeStmt(early, SQL_CLOSE);
    EXPECT_EQ(OpenResultCursors(c), "0");
    if (!mode.autocommit) {
      EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT)));
    }
    // the application's setting stands
    SQLUINTEGER autocommit = 99;
    SQLGetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
    EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(mode.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF));
  }
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  // freed before the end: nothing stays open either
  {
    Handle st = c.NewStmt();
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "DECLARE @n INT EXEC rs_two 5, @n OUTPUT")));
  }
  EXPECT_EQ(OpenResultCursors(c), "0");
  c.Query("DROP PROCEDURE rs_two");
  c.Query("!!DROP TABLE rs_items");
}

// Every result and error of an execution in turn, as far as SQLMoreResults goes on: the first
// column of each row, "count N" for a result without columns, "error STATE MESSAGE" for an error
// (the message up to psqlODBC's ";" addition).
std::vector<std::string> WalkResults(SQLHSTMT st, SQLRETURN rc) {
  // At most 20 rounds, so a driver that never returns SQL_NO_DATA cannot make the loop run
  // forever. After an error the walk goes on with SQLMoreResults, recording "error STATE MESSAGE"
  // cut at the first ';'.
  std::vector<std::string> out;
  for (int guard = 0; guard < 20 && rc != SQL_NO_DATA; ++guard, rc = SQLMoreResults(st)) {
    if (rc == SQL_ERROR) {
      const Diag d = FirstDiag(SQL_HANDLE_STMT, st);
      out.push_back("error " + d.state + " " + d.message.substr(0, d.message.find(';')));
      continue;
    }
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    SQLLEN count = -2;
    if (cols == 0 && SQL_SUCCEEDED(SQLRowCount(st, &count))) out.push_back("count " + std::to_string(count));
    for (const auto& row : FetchAll(st)) out.push_back(row.at(0).value_or("NULL"));
  }
  return out;
}

// An error after the first result set: the result sets before it arrive first, then the error
// (RAISERROR, whose batch goes on as on SQL Server, and a SELECT that fails while its rows are
// read, which ends the batch); the row counts of changes come between, and not under SET
// NOCOUNT ON.
TEST(Driver, AnErrorArrivesAfterTheResultSetsBeforeIt) {
  Connection c(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok());
  if (auto why = WhyNoSupport(c)) GTEST_SKIP() << *why;
  c.Query("!!CREATE TABLE rs_err_t (id int)");
  c.Query("!!INSERT INTO rs_err_t VALUES (1), (2)");
  // Expected sequence: the set "1", the update's "count 2", the RAISERROR, then "2". SET NOCOUNT
  // ON suppresses the second update's count.
  c.Query("CREATE PROCEDURE rs_raise AS BEGIN SELECT 1 AS a UPDATE rs_err_t SET id = id RAISERROR('stop %d', 16, 1, 7) "
          "SET NOCOUNT ON UPDATE rs_err_t SET id = id SELECT 2 AS b END");
  // The division fails while rows are read. It must end the batch, so the result "3" never
  // appears.
  c.Query("CREATE PROCEDURE rs_divide AS BEGIN SELECT 1 AS a SELECT 1 / (id - id) AS z FROM rs_err_t SELECT 3 AS c END");
  for (const bool autocommit : {true, false}) {
    SCOPED_TRACE(autocommit ? "autocommit" : "manual commit");
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    Handle st = c.NewStmt();
    EXPECT_EQ(WalkResults(st, Exec(st, "EXEC rs_raise")),
              (std::vector<std::string>{"1", "count 2", "error P0001 ERROR: stop 7", "2"}));
    EXPECT_EQ(OpenResultCursors(c), "0");
    EXPECT_EQ(WalkResults(st, Exec(st, "EXEC rs_divide")), (std::vector<std::string>{"1", "error 22012 ERROR: division by zero"}));
    EXPECT_EQ(OpenResultCursors(c), "0");
    if (!autocommit) SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
    // a batch of its own with rows and an error in between
    EXPECT_EQ(WalkResults(st, Exec(st, "DECLARE @n INT SET @n = 4 SELECT @n AS n RAISERROR('after %d', 16, 1, @n) SELECT @n + 1 AS m")),
              (std::vector<std::string>{"4", "error P0001 ERROR: after 4", "5"}));
    EXPECT_EQ(OpenResultCursors(c), "0");
    if (!autocommit) SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT);
  }
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  c.Query("DROP PROCEDURE rs_raise");
  c.Query("DROP PROCEDURE rs_divide");
  c.Query("!!DROP TABLE rs_err_t");
}

// A change, a call or an assignment that fails beside result cursors: the results before it arrive, then its
// error, and nothing after it (the batch ends there, also in the procedure that called the failing
// one).
TEST(Driver, AFailingChangeEndsTheBatchAfterTheResultSetsBeforeIt) {
  Connection c(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok());
  if (auto why = WhyNoSupport(c)) GTEST_SKIP() << *why;
  c.Query("!!CREATE TABLE rs_fail_t (id int)");
  c.Query("CREATE TABLE rs_fail_c (id int CHECK (id > 0))");
  c.Query("!!INSERT INTO rs_fail_t VALUES (1), (2)");
  c.Query("CREATE PROCEDURE rs_fail AS BEGIN UPDATE rs_fail_t SET id = id + 10 SELECT 1 AS a INSERT INTO rs_fail_c "
          "VALUES (-1) SELECT 2 AS b END");
  c.Query("CREATE PROCEDURE rs_fail_outer AS BEGIN SELECT 0 AS z EXEC rs_fail SELECT 9 AS after END");
  c.Query("CREATE PROCEDURE rs_fail_set AS BEGIN DECLARE @x INT SELECT 1 AS a SET @x = CAST('abc' AS INT) SELECT @x AS b END");
  const std::string kCheck =
      "error 23514 ERROR: new row for relation \"rs_fail_c\" violates check constraint \"rs_fail_c_id_check\"";
  // The last two fields have defaults, so cases leave them out: 12 is the max(id) left by adding
  // 10 to ids 1 and 2, and 0 is the number of rs_fail_c rows.
  const struct {
    const char* batch;
    std::vector<std::string> results;
    // what stays pending in the application's transaction: max(id) of rs_fail_t, rows of rs_fail_c
    const char* pending_max = "12";
    const char* pending = "0";
  } cases[] = {
      {"EXEC rs_fail", {"count 2", "1", kCheck}},
      {"EXEC rs_fail_outer", {"0", "count 2", "1", kCheck}},
      {"EXEC rs_fail_set", {"1", "error 22P02 ERROR: invalid input syntax for type integer: \"abc\""}, "2"},
      {"DECLARE @n INT SET @n = 1 UPDATE rs_fail_t SET id = id + 10 SELECT @n AS n INSERT INTO rs_fail_c VALUES (-@n) "
       "SELECT 5 AS m",
       {"count 2", "1", kCheck}},
      // a loop's rows, a result set per turn, and the error in the turn that fails
      {"DECLARE @n INT SET @n = 2 UPDATE rs_fail_t SET id = id + 10 WHILE @n >= 0 BEGIN SELECT @n AS n "
       "INSERT INTO rs_fail_c VALUES (@n) SET @n = @n - 1 END",
       {"count 2", "2", "count 1", "1", "count 1", "0", kCheck},
       "12",
       "2"},
  };
  for (const bool autocommit : {true, false}) {
    SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(autocommit ? "autocommit: " : "manual commit: ") + k.batch);
      Handle st = c.NewStmt();
      EXPECT_EQ(WalkResults(st, Exec(st, k.batch)), k.results);
      // in the application's transaction the change before the error stays pending for it to
      // decide (as on SQL Server); the driver's own transaction undoes it
      EXPECT_EQ(c.Value("!!SELECT max(id) FROM rs_fail_t"), autocommit ? "2" : k.pending_max);
      EXPECT_EQ(c.Value("!!SELECT count(*) FROM rs_fail_c"), autocommit ? "0" : k.pending);
      EXPECT_EQ(OpenResultCursors(c), "0");
      if (!autocommit) {
        // In manual mode the rollback undoes the pending change, so the next case starts from ids
        // 1 and 2.
        SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
        EXPECT_EQ(c.Value("!!SELECT max(id) FROM rs_fail_t"), "2");
      }
    }
  }
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  c.Query("DROP PROCEDURE rs_fail_outer");
  c.Query("DROP PROCEDURE rs_fail_set");
  c.Query("DROP PROCEDURE rs_fail");
  c.Query("DROP TABLE rs_fail_c");
  c.Query("!!DROP TABLE rs_fail_t");
}

// While result cursors are read with autocommit on, the application still sees autocommit on; a
// change made meanwhile on another statement is committed with the driver's transaction; turning
// autocommit off closes the cursors and stays off.
TEST(Driver, TheTransactionOfResultCursorsStaysTheDriversOwn) {
  Connection c(SqlServerConnection(db_b)), other(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok() && other.ok());
  if (auto why = WhyNoSupport(c)) GTEST_SKIP() << *why;
  c.Query("!!CREATE TABLE rs_tx (id int)");
  c.Query("CREATE PROCEDURE rs_tx_two AS BEGIN SELECT 1 AS a SELECT 2 AS b END");
  Handle st = c.NewStmt();
  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "EXEC rs_tx_two")));
  SQLUINTEGER autocommit = 99;
  SQLGetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
  // While the procedure's result cursors are open, the application must still read autocommit as
  // on.
  EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
  c.Query("!!INSERT INTO rs_tx VALUES (1)");
  EXPECT_EQ(FetchAll(st).size(), 1u);
  EXPECT_EQ(SQLMoreResults(st), SQL_SUCCESS);
  EXPECT_EQ(FetchAll(st).size(), 1u);
  EXPECT_EQ(SQLMoreResults(st), SQL_NO_DATA);
  // The insert made while the cursors were open becomes visible to the other connection once the
  // results have been read, so it was committed.
  EXPECT_EQ(other.Value("!!SELECT count(*) FROM rs_tx"), "1");

  ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "EXEC rs_tx_two")));
  // Turning autocommit off while result cursors are open must close them, and the setting must
  // stay off.
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  EXPECT_EQ(OpenResultCursors(c), "0");
  c.Query("!!INSERT INTO rs_tx VALUES (2)");
  // This insert is still uncommitted, so the other connection sees only the first row.
  EXPECT_EQ(other.Value("!!SELECT count(*) FROM rs_tx"), "1");
  SQLGetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr);
  EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
  SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  c.Query("DROP PROCEDURE rs_tx_two");
  c.Query("!!DROP TABLE rs_tx");
}

namespace {

// The messages of every diagnostic record of a statement, one a line.
std::string AllDiags(SQLHSTMT st) {
  // Reads records 1, 2, ... until SQLGetDiagRec stops succeeding, joining each message with a
  // newline.
  std::string out;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, rec, state, &native, message, sizeof message, &length)))
      return out;
    out += std::string(reinterpret_cast<char*>(message)) + "\n";
  }
}

}  // namespace

// A text that is one call runs it with the look-up of its result cursors in the same round trip.
// When the call leaves none, the application sees what psqlODBC gives for the plain call (its
// rows, columns, row count and warnings); a failing call fails as the plain call does; the
// application's bound columns see only the call's rows; with autocommit on and off nothing
// stays open and the application's transaction goes on.
TEST(Driver, AOneCallTextShowsTheCallsOwnRowsWhenItLeavesNoResultCursors) {
  Connection c(SqlServerConnection(db_b));
  ASSERT_TRUE(c.ok());
  if (auto why = WhyNoSupport(c)) GTEST_SKIP() << *why;
  c.Query("CREATE TABLE rs_one_t (id int)");
  c.Query("!!CREATE FUNCTION rs_one_pair() RETURNS TABLE (a int, b text) LANGUAGE sql AS "
          "$$VALUES (1, 'x'), (2, NULL)$$");
  c.Query("!!CREATE FUNCTION rs_one_note() RETURNS int LANGUAGE plpgsql AS "
          "$$BEGIN RAISE NOTICE 'noted here'; RETURN 7; END$$");
  // Leaves no rows and, under SET NOCOUNT ON, no count. Its plain counterpart is the function call
  // built below.
  c.Query("CREATE PROCEDURE rs_one_quiet AS BEGIN SET NOCOUNT ON INSERT INTO rs_one_t VALUES (1) END");
  c.Query("CREATE PROCEDURE rs_one_rows @n INT AS SELECT @n AS n");
  c.Query("CREATE PROCEDURE rs_one_div AS SELECT 1 / (id - id) AS z FROM rs_one_t");
  struct Case {
    const char* text;   // through the driver
    const char* plain;  // the same call straight to psqlODBC
  } cases[] = {
      {"EXEC rs_one_pair", "!!SELECT * FROM rs_one_pair()"},
      {"EXEC rs_one_note", "!!SELECT * FROM rs_one_note()"},
      {"EXEC rs_one_quiet", nullptr},  // the description of the void row: psqlODBC's below
      {"EXEC rs_one_missing 1", "!!SELECT * FROM \"rs_one_missing\"(1)"},
  };
  for (const bool autocommit : {true, false}) {
    SCOPED_TRACE(autocommit ? "autocommit" : "manual commit");
    for (const Case& k : cases) {
      SCOPED_TRACE(k.text);
      std::vector<std::string> expected;
      std::string note;
      {
        // The expected answer is always taken with autocommit on, so each mode is compared with
        // the same psqlODBC result.
        SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        Handle plain = c.NewStmt();
        const SQLRETURN rc = Exec(plain, k.plain ? k.plain : "!!SELECT * FROM \"rs_one_quiet\"()");
        // Warnings such as rs_one_note's NOTICE are collected, so the driver must repeat the same
        // messages.
        if (rc == SQL_SUCCESS_WITH_INFO) note = AllDiags(plain);
        expected = ResultSets(plain, rc);
      }
      SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT,
                        reinterpret_cast<SQLPOINTER>(autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
      Handle st = c.NewStmt();
      const SQLRETURN rc = Exec(st, k.text);
      EXPECT_EQ(rc == SQL_SUCCESS_WITH_INFO ? AllDiags(st) : std::string(), note);
      EXPECT_EQ(ResultSets(st, rc), expected);
      if (std::string_view(k.text) == "EXEC rs_one_quiet") {
        // A single set followed by "end". The void row counts as a result, not as an error.
        EXPECT_EQ(expected.size(), 2u);  // the void row, not an error
      }
      EXPECT_EQ(OpenResultCursors(c), "0");
      if (!autocommit) {
        // the application's transaction: still open (rolled back after a failure), then ended
        SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
      }
    }
    // a procedure with rows: the bound column gets its rows, not the names of the look-up
    Handle st = c.NewStmt();
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    // A bound column set before the call must receive the procedure's rows, not the rows of the
    // internal cursor look-up.
    SQLBindCol(st, 1, SQL_C_SLONG, &n, 0, &ind);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "EXEC rs_one_rows 17")));
    EXPECT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(n, 17);
    EXPECT_EQ(SQLFetch(st), SQL_NO_DATA);
    EXPECT_EQ(SQLMoreResults(st), SQL_NO_DATA);
    EXPECT_EQ(OpenResultCursors(c), "0");
    // the first result cursor fails while its rows are read: the error, nothing left open, and
    // the next call runs
    EXPECT_EQ(Exec(st, "EXEC rs_one_div"), SQL_ERROR);
    EXPECT_EQ(FirstDiag(SQL_HANDLE_STMT, st).state, "22012");
    EXPECT_EQ(OpenResultCursors(c), "0");
    // After the failure the same handle runs the next call normally.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(st, "EXEC rs_one_rows 18")));
    EXPECT_EQ(SQLFetch(st), SQL_SUCCESS);
    EXPECT_EQ(n, 18);
    SQLFreeStmt(st, SQL_CLOSE);
    EXPECT_EQ(OpenResultCursors(c), "0");
    if (!autocommit) SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT);
  }
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  c.Query("DROP PROCEDURE rs_one_div");
  c.Query("DROP PROCEDURE rs_one_rows");
  c.Query("DROP PROCEDURE rs_one_quiet");
  c.Query("!!DROP FUNCTION rs_one_note()");
  c.Query("!!DROP FUNCTION rs_one_pair()");
  c.Query("DROP TABLE rs_one_t");
}
