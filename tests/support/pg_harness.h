// Execution harness for tests that run translated statements on a real PostgreSQL server.
//
// The tests share one private PostgreSQL 15 cluster per test run (the CTest fixture pg_cluster
// of kavra_test(... PG) writes its settings to the file named by $KAVRA_PG_ENV). Each test gets
// a fresh database with the server support scripts installed and a session whose
// standard_conforming_strings is off, as the translating driver runs them.
//
// Typical use:
//
//   #include "support/pg_harness.h"
//   using namespace kavra::pgtest;
//   class MyTest : public ServerTest {};
//   TEST_F(MyTest, Finds) {
//     sql("CREATE TABLE t (a MVARCHAR (10))");           // PostgreSQL text
//     Result r = tsql("INSERT INTO t VALUES ('x')");      // Transact-SQL: translate, then run
//     ASSERT_TRUE(r.ok) << r.message;
//     EXPECT_EQ(rows("SELECT a FROM t WHERE a = 'X'"), (Rows{{"x"}}));
//     EXPECT_EQ(sql("SELECT 1/0").sqlstate, "22012");
//   }
#ifndef KAVRA_TESTS_SUPPORT_PG_HARNESS_H
#define KAVRA_TESTS_SUPPORT_PG_HARNESS_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace kavra::pgtest {

using Cell = std::optional<std::string>;  // a value in its text form; std::nullopt is NULL
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

// What running one text (one or more statements) gave.
struct Result {
  bool ok = false;                   // every statement ran
  std::string sqlstate;              // of the error; empty when ok or when translation failed
  std::string message;               // primary message of the error, or the translator's report
  Rows rows;                         // rows of the last statement that returned rows
  long long affected = 0;            // row count of the last statement's command tag
  std::vector<std::string> notices;  // notice and warning messages, in order
  std::string text;                  // the PostgreSQL text that ran (after translation)
};

// The Transact-SQL batch as `translate` gives it.
struct Translation {
  std::string text;                 // PostgreSQL text, or the error report
  std::string lock_text;            // lock statements to run before the text, or ""
  std::vector<std::string> tables;  // tables the batch reads
  bool need_transaction = false;
  bool ok() const;  // false when text is the "ERROR! Could not translate query:" report
};

// Translates one batch; session_id is passed to set_session_id first.
Translation translate_tsql(const std::string& tsql, unsigned long session_id = 0);

// libpq connection string of the shared cluster (without dbname), or nullopt when
// $KAVRA_PG_ENV is not set.
std::optional<std::string> cluster_conninfo();

// Full text of a support script, by its name in the scripts folder without folder prefix and
// extension ("mchar", "kavra_install", "kavra_functions", "kavra_tables", "uninstall_kavra_functions",
// "kavra_uninstall", "uninstall_mchar").
std::string script_text(const std::string& name);
std::string script_path(const std::string& name);

// One connection. Throws std::runtime_error when it cannot connect.
class Session {
 public:
  // standard_conforming_strings is turned off unless scs_off is false.
  explicit Session(const std::string& conninfo, bool scs_off = true);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  Result run(const std::string& sql);       // sends the text as one query
  Rows rows(const std::string& sql);        // run; a failure fails the current test
  int backend_pid() const;

 private:
  struct Deleter {
    void operator()(pg_conn* c) const;
  };
  std::unique_ptr<pg_conn, Deleter> conn_;
  std::unique_ptr<std::vector<std::string>> notices_;  // filled by libpq's notice receiver
};

// Installs the support scripts the way database initiation does: BEGIN, mchar, kavra_install,
// kavra_functions, kavra_tables, COMMIT (ROLLBACK on failure). Uninstall runs uninstall_kavra_functions,
// kavra_uninstall and uninstall_mchar likewise.
Result install_support(Session& s);
Result uninstall_support(Session& s);

// A fresh database on the shared cluster, dropped again when the object goes.
class TestDatabase {
 public:
  // Throws std::runtime_error without a cluster or when the database cannot be made.
  explicit TestDatabase(bool with_support = true);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string conninfo() const;  // cluster conninfo with this dbname
  Session connect(bool scs_off = true) const;

 private:
  std::string cluster_;
  std::string name_;
};

// Fixture: a fresh database with the support scripts and one open session. Tests are skipped
// when no cluster is configured.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Result sql(const std::string& text) { return session().run(text); }
  Rows rows(const std::string& text) { return session().rows(text); }
  // Translates with the session's backend pid as session number, then runs the lock
  // statements and the text as one query. A failed translation gives ok = false, an empty
  // sqlstate and the report as message.
  Result tsql(const std::string& tsql);

  Session& session() { return *session_; }
  TestDatabase& database() { return *db_; }

 private:
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<Session> session_;
};

}  // namespace kavra::pgtest

#endif
