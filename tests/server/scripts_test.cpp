// Installing and removing the support scripts, and the harness's own translate-and-run path.
#include <cstdlib>
#include <filesystem>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// Everything a script could leave in a database, one line per object.
constexpr const char* kCatalog =
    "SELECT 'function ' || oid::regprocedure FROM pg_proc WHERE pronamespace = 'public'::regnamespace "
    "UNION ALL SELECT 'type ' || oid::regtype FROM pg_type WHERE typnamespace = 'public'::regnamespace "
    "UNION ALL SELECT 'relation ' || oid::regclass FROM pg_class WHERE relnamespace = 'public'::regnamespace "
    "UNION ALL SELECT 'operator ' || oid::regoperator FROM pg_operator WHERE oprnamespace = 'public'::regnamespace "
    "UNION ALL SELECT 'family ' || opfname FROM pg_opfamily WHERE opfnamespace = 'public'::regnamespace "
    "UNION ALL SELECT 'cast ' || castsource::regtype || ' ' || casttarget::regtype FROM pg_cast WHERE oid >= 16384 "
    "UNION ALL SELECT 'event trigger ' || evtname FROM pg_event_trigger "
    "ORDER BY 1";

// Unlike ServerTest, it opens its own TestDatabase and one Session, and each test installs or
// removes the support scripts itself, comparing catalog snapshots taken before and after.
class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cluster_conninfo()) GTEST_SKIP() << "KAVRA_PG_ENV is not set: no PostgreSQL cluster to run on";
    db_ = std::make_unique<TestDatabase>(false);
    // The session comes from db_, so it must be created after db_ and used only while db_ lives.
    s_ = std::make_unique<Session>(db_->connect());
  }
  Rows catalog() { return s_->rows(kCatalog); }
  // Database state as the database manager reads it: kavra number, PostgreSQL number, text.
  Rows version() {
    // The first two columns add up num over every matching row and give NULL when none match. The
    // third takes the greatest matching ver text, and coalesce turns the no-match case into ''.
    return s_->rows("SELECT sum(CASE WHEN ver LIKE 'KAVRA%' THEN num END), sum(CASE WHEN ver LIKE 'PostgreSQL%' THEN num END), "
                    "coalesce(max(CASE WHEN ver LIKE '%KAVRA%' THEN ver END), '') FROM pg_kavra_version");
  }
  // Declared before s_, so it is destroyed after it: the session closes before its database goes.
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<Session> s_;
};

// A plain TEST with no fixture, so it needs no cluster, only the files that script_path points at.
TEST(ScriptFiles, AllExistUnderTheSizeLimitOfDatabaseInitiation) {
  for (const char* name : {"mchar", "kavra_install", "kavra_functions", "kavra_tables", "uninstall_kavra_functions",
                           "kavra_uninstall", "uninstall_mchar"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::exists(script_path(name)));
    EXPECT_LT(std::filesystem::file_size(script_path(name)), 49998u);
  }
}

TEST_F(ScriptsTest, InstallReadsAsCurrentVersionAndUninstallLeavesNothing) {
  Rows before = catalog();
  Result r = install_support(*s_);
  ASSERT_TRUE(r.ok) << r.sqlstate << " " << r.message;
  EXPECT_EQ(version(), (Rows{{"110", "8308", "KAVRA@Bramwick 1.10"}}));
  // The margin of 200 shows the install really filled schema public. It is not an exact count.
  EXPECT_GT(catalog().size(), before.size() + 200);
  r = uninstall_support(*s_);
  ASSERT_TRUE(r.ok) << r.sqlstate << " " << r.message;
  EXPECT_EQ(catalog(), before);
  // and the database can be initiated again
  EXPECT_TRUE(install_support(*s_).ok);
}

TEST_F(ScriptsTest, SecondInstallFailsWithoutChangingAnything) {
  ASSERT_TRUE(install_support(*s_).ok);
  Rows installed = catalog();
  // Each script is rerun on its own, and each must refuse by itself before it creates anything.
  for (const char* script : {"mchar", "kavra_install", "kavra_functions", "kavra_tables"}) {
    SCOPED_TRACE(script);
    Result again = s_->run(script_text(script));
    EXPECT_EQ(again.sqlstate, "42710");  // duplicate_object, raised before anything is created
    EXPECT_NE(again.message.find("already installed"), std::string::npos) << again.message;
  }
  EXPECT_EQ(install_support(*s_).sqlstate, "42710");
  // An unchanged snapshot shows that none of the refused runs left anything behind.
  EXPECT_EQ(catalog(), installed);
  EXPECT_EQ(version(), (Rows{{"110", "8308", "KAVRA@Bramwick 1.10"}}));
}

TEST_F(ScriptsTest, AFailingScriptLeavesNothingBehind) {
  // a table of the application whose name the install script needs
  ASSERT_TRUE(s_->run("CREATE TABLE sysmessages (x int)").ok);
  Rows before = catalog();
  // The clashing sysmessages table makes the install fail with 42P07, duplicate_table. The
  // matching snapshot then shows nothing from any script stayed.
  Result r = install_support(*s_);
  EXPECT_EQ(r.sqlstate, "42P07");
  EXPECT_EQ(catalog(), before);
  // each script on its own is one transaction as well: a failing statement undoes it all
  Result alone = s_->run(script_text("mchar") + ";\nSELECT 1/0");
  EXPECT_EQ(alone.sqlstate, "22012");
  EXPECT_EQ(catalog(), before);
}

TEST_F(ScriptsTest, InstallIsRefusedOutsideSchemaPublic) {
  // the support functions call each other as public.<name>
  ASSERT_TRUE(s_->run("CREATE SCHEMA other; SET search_path = other, public").ok);
  Rows before = catalog();
  Result r = install_support(*s_);
  EXPECT_EQ(r.sqlstate, "3F000");
  EXPECT_NE(r.message.find("schema public"), std::string::npos) << r.message;
  EXPECT_EQ(catalog(), before);
  // This checks that nothing landed in schema other, which comes first in this search_path.
  EXPECT_EQ(s_->rows("SELECT count(*) FROM pg_type WHERE typnamespace = 'other'::regnamespace"), (Rows{{"0"}}));
  ASSERT_TRUE(s_->run("RESET search_path").ok);
  // Once the search_path is reset, the same database installs normally.
  EXPECT_TRUE(install_support(*s_).ok);
}

TEST_F(ScriptsTest, UninstallIsRefusedWhileTheDatabaseUsesTheTypes) {
  ASSERT_TRUE(install_support(*s_).ok);
  struct Use {
    const char* make;
    const char* undo;
  } uses[] = {
      {"CREATE TABLE t (a MCHAR (3))", "DROP TABLE t"},
      {"CREATE TABLE t (a MS_BIT)", "DROP TABLE t"},
      {"CREATE TABLE t (a int); CREATE VIEW v AS SELECT to_mchar(a) FROM t", "DROP VIEW v; DROP TABLE t"},
      {"CREATE TABLE t (a text); CREATE VIEW v AS SELECT patindex('%x%', a) FROM t", "DROP VIEW v; DROP TABLE t"},
  };
  // The snapshot is taken after the install. The tables and views of each use live in public, so
  // the undo step must remove them for the snapshot to match again.
  Rows installed = catalog();
  for (const auto& u : uses) {
    SCOPED_TRACE(u.make);
    ASSERT_TRUE(s_->run(u.make).ok);
    Result r = uninstall_support(*s_);
    // 2BP01, dependent_objects_still_exist: the uninstall stops while a column or view depends on
    // a support type or function.
    EXPECT_EQ(r.sqlstate, "2BP01");
    ASSERT_TRUE(s_->run(u.undo).ok);
    EXPECT_EQ(catalog(), installed);
  }
  // With every use undone, the uninstall goes through.
  EXPECT_TRUE(uninstall_support(*s_).ok);
}

TEST_F(ScriptsTest, InstallScriptOfTheServerFolder) {
  // server/install.sh as the demo calls it: libpq settings from the cluster's env file
  auto run = [&](const std::string& args) {
    // set -a exports every variable the env file sets, so the script and the programs it starts
    // inherit the connection settings. Output is discarded, so only the exit status is checked.
    std::string cmd = "set -a; . '" + std::string(std::getenv("KAVRA_PG_ENV")) + "'; set +a; '" KAVRA_SOURCE_DIR
                      "/server/install.sh' " + args + " '" + db_->name() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  Rows before = catalog();
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(version(), (Rows{{"110", "8308", "KAVRA@Bramwick 1.10"}}));
  // A second install and a second uninstall must end with a nonzero status.
  EXPECT_NE(run(""), 0);
  EXPECT_EQ(run("--uninstall"), 0);
  EXPECT_EQ(catalog(), before);
  EXPECT_NE(run("--uninstall"), 0);
}

// Adds nothing to ServerTest; the fixture only groups the tests of the harness itself.
class HarnessTest : public ServerTest {};

TEST_F(HarnessTest, ReportsRowsErrorsAndTranslationFailures) {
  Result r = sql("CREATE TABLE t (a int, b text); INSERT INTO t VALUES (1, NULL), (2, 'x'); SELECT * FROM t ORDER BY a");
  ASSERT_TRUE(r.ok);
  // SQL NULL comes back as std::nullopt, so it stays distinct from an empty string.
  EXPECT_EQ(r.rows, (Rows{{"1", std::nullopt}, {"2", "x"}}));
  EXPECT_EQ(sql("UPDATE t SET a = a + 1").affected, 2);
  // The first statement succeeds, yet the result reports the second statement's error and ok is
  // false.
  Result err = sql("SELECT 1; SELECT * FROM nosuch; SELECT 2");
  EXPECT_FALSE(err.ok);
  EXPECT_EQ(err.sqlstate, "42P01");
  EXPECT_EQ(err.message, "relation \"nosuch\" does not exist");
  // the session reads literals the way the translator writes them
  EXPECT_EQ(rows("SELECT 'a\\\\b'"), (Rows{{"a\\b"}}));

  // A text the translator rejects never reaches the server, so there is no sqlstate. The rfind at
  // position 0 tests that the message starts with the prefix.
  Result bad = tsql("SELEC 1");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.sqlstate, "");
  EXPECT_EQ(bad.message.rfind("ERROR! Could not translate query:", 0), 0u) << bad.message;
  EXPECT_FALSE(translate_tsql("SELEC 1").ok());
}

}  // namespace
