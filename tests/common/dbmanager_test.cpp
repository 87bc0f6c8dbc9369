// The database manager end to end: unixODBC, the translating driver registered as "SQL Server" in
// a private odbcinst.ini, psqlODBC, and two private PostgreSQL clusters of these tests (locale
// C.UTF-8, and C for the encoding check), found through $KAVRA_DBM_CLUSTERS. The installation
// folder ("Path" of a private hive) holds the Scripts folder of the source tree. Databases are
// seeded and checked straight through libpq.
#include "DbManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "LibWorkRegDoubleLite.h"
#include "support/pg_harness.h"
#include "tests/driver/odbc_util.h"

#include "tests/support/outside_leaks.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;
using pgtest::Rows;
using pgtest::Session;

// The source tree's Scripts folder, with a trailing slash so that "8308" appended to it names its
// version subfolder. SetUp links every install folder to it, and CopyScripts copies it when a test
// needs to change a script.
const std::string kSourceScripts = std::string(KAVRA_SOURCE_DIR) + "/server/Scripts/";

// Builds the env file path of one named cluster, for example "/c" and "utf8" give "/c/utf8/env".
// It returns an empty string when KAVRA_DBM_CLUSTERS is unset or empty, which SetUpTestSuite and
// EncodingChecks test to decide whether anything can run.
std::string ClusterEnv(const char* which) {
  const char* dir = std::getenv("KAVRA_DBM_CLUSTERS");
  return dir && *dir ? std::string(dir) + "/" + which + "/env" : std::string();
}

// Quotes a value for a libpq conninfo string: single quotes around it, and a backslash before each
// quote and backslash. So db'x becomes 'db\'x', and a name with blanks, '=' or Cyrillic letters
// stays one dbname value.
std::string LibpqValue(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// An SQL literal for sessions with standard_conforming_strings on.
std::string SqlLiteral(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    // Only the quote is doubled, so O'Brien becomes 'O''Brien'. Backslashes pass through
    // unchanged.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Makes a double-quoted identifier and doubles any embedded double quote, so a"b becomes "a""b".
// The server then keeps capitals, blanks and semicolons as part of the name instead of folding or
// parsing them.
std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Truncates the file and writes it in binary mode, so the text lands byte for byte. The ASSERT
// returns only from this helper, not from the test that called it.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Reads the whole file as raw bytes. A file that cannot be opened leaves the stream failed and
// yields an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What each diagnostics section ends with when nothing is listed under any of its four headings,
// using the CRLF line breaks of the manager's report.
const std::string kEmptyLists =
    "Test funcs:\r\n\r\nTest types:\r\n\r\nTest domains:\r\n\r\nTest tables:\r\n";

// Each test gets a manager already connected to the "utf8" cluster, an install folder named after
// the test, and a per-cluster set of database names that TearDown drops, whatever the test left
// behind.
class DbManagerTest : public ::testing::Test {
 protected:
  // One unixODBC configuration for the whole program: the driver manager and the driver keep
  // what they have read of it.
  static void SetUpTestSuite() {
    // The sandbox is made only when the UTF-8 cluster is configured. Without it SetUp skips every
    // fixture test.
    if (!ClusterEnv("utf8").empty()) sandbox_ = std::make_unique<test::OdbcSandbox>();
  }
  static void TearDownTestSuite() { sandbox_.reset(); }

  void SetUp() override {
    // After GTEST_SKIP in SetUp, TearDown still runs; it resets mgr_ and returns before touching
    // any cluster.
    if (!sandbox_) GTEST_SKIP() << "KAVRA_DBM_CLUSTERS is not set: no PostgreSQL cluster";
    UseCluster("utf8");
    // Test names are unique within the suite, so no two tests share a folder inside the sandbox.
    folder_ = sandbox_->dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    install_ = folder_ / "install";
    fs::create_directories(install_);
    // The install folder only links to the shipped scripts. Tests that spoil a script work on a
    // CopyScripts copy and point Path at it instead.
    fs::create_directory_symlink(kSourceScripts, install_ / "Scripts");
    SetInstallPath(install_);
    // Tests that change Path afterwards call Connect again, so that a new manager is made after
    // the hive has been rewritten.
    Connect();
  }

  void TearDown() override {
    // The manager goes first so that its sessions are closed before the databases it used are
    // dropped.
    mgr_.reset();
    if (!sandbox_) return;
    // Each database is dropped on the cluster it was made on. UseCluster switches KAVRA_PG_ENV
    // before Admin opens the session.
    for (const auto& [cluster, names] : created_) {
      UseCluster(cluster.c_str());
      Session admin = Admin();
      // IF EXISTS is needed because tracked names include databases that were already removed or
      // renamed, or never created, such as after a failed Create. WITH (FORCE) ends any connection
      // still open to the database.
      for (const auto& name : names) admin.run("DROP DATABASE IF EXISTS " + QuoteIdent(name) + " WITH (FORCE)");
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(folder_, ec);
  }

  void UseCluster(const char* which) {
    cluster_ = which;
    // Overwrites KAVRA_PG_ENV (the flag is 1) with the env file of the chosen cluster. An
    // unconfigured cluster would set it to an empty string, which is why callers check ClusterEnv
    // first.
    setenv("KAVRA_PG_ENV", ClusterEnv(which).c_str(), 1);
  }

  // "Path" of the configuration, in the user's hive of the sandbox.
  void SetInstallPath(const fs::path& folder) {
    // Writes the hive as a section named kInfoKey with one Path entry plus a trailing slash. For
    // example, /s/T/install gives "Path=/s/T/install/". The upgrade test expects "Scripts/" to
    // follow that slash directly in its error text.
    WriteText(sandbox_->dir() / "user.ini",
              std::string("[") + kInfoKey + "]\nPath=" + folder.string() + "/\n");
  }

  // A copy of the source tree's scripts folder that a test may change.
  fs::path CopyScripts(const std::string& name) {
    // Each copy sits under the test's own folder, so TearDown's remove_all deletes it along with
    // everything else.
    const fs::path folder = folder_ / name;
    fs::create_directories(folder / "Scripts");
    fs::copy(kSourceScripts, folder / "Scripts", fs::copy_options::recursive);
    return folder;
  }

  static std::string Server() {
    auto pg = test::PgSettings();
    return pg["KAVRA_PG_ADDR"] + "," + pg["PGPORT"];
  }
  static std::string User() { return test::PgSettings()["PGUSER"]; }

  // Replaces any earlier manager. Connect returns 1 on success, and on failure the manager's error
  // text is printed with the assertion.
  void Connect(const std::string& user = User(), const std::string& password = "unused") {
    mgr_ = std::make_unique<DbManager>();
    ASSERT_EQ(mgr_->Connect(Server(), user, password), 1) << mgr_->error();
  }

  // A libpq session straight to the cluster that bypasses ODBC and the manager. It is used to seed
  // and inspect databases, with the dbname quoted so that hostile names reach the right database.
  static Session Admin(const std::string& db = "postgres") {
    return Session(*pgtest::cluster_conninfo() + " dbname=" + LibpqValue(db), false);
  }

  // A database made straight on the server (dropped at the end of the test), optionally with the
  // support scripts and more statements run in it.
  void Seed(const std::string& name, bool initiated, const std::vector<std::string>& statements = {}) {
    // The name is tracked before CREATE runs, so a database that was made but then failed to seed
    // is still dropped.
    Track(name);
    Session admin = Admin();
    // template0: the manager's own session keeps template1 busy
    auto r = admin.run("CREATE DATABASE " + QuoteIdent(name) + " TEMPLATE template0 ENCODING = 'UTF8'");
    ASSERT_TRUE(r.ok) << r.message;
    // The support scripts and extra statements run in the new database itself. The statements come
    // after the scripts, so they can rewrite the version rows those scripts put in.
    Session s = Admin(name);
    if (initiated) {
      r = pgtest::install_support(s);
      ASSERT_TRUE(r.ok) << r.message;
    }
    for (const auto& sql : statements) {
      r = s.run(sql);
      ASSERT_TRUE(r.ok) << sql << ": " << r.message;
    }
  }
  void Track(const std::string& name) { created_[cluster_].insert(name); }

  // The databases of the manager's sessions, once the sessions it closed have gone.
  Rows SessionDatabases() {
    // The manager's sessions are recognised by the application name 'CSVDump'.
    // ALostConnectionEndsTheListing terminates them by the same name.
    const std::string sql =
        "SELECT DISTINCT datname FROM pg_stat_activity WHERE application_name = 'CSVDump' ORDER BY 1";
    Rows rows = Admin().rows(sql);
    // A closed session can stay in pg_stat_activity for a while, so this polls up to 50 times at
    // 100 ms (about 5 s) while more than one database shows. It then returns whatever remains, so
    // a failing check prints the real rows.
    for (int i = 0; i < 50 && rows.size() > 1; ++i) {
      usleep(100000);
      rows = Admin().rows(sql);
    }
    return rows;
  }

  bool Exists(const std::string& name) {
    // The name is compared exactly and case-sensitively, so "DBM_Mixed" and "dbm_mixed" are
    // different databases here.
    return !Admin().rows("SELECT 1 FROM pg_database WHERE datname = " + SqlLiteral(name)).empty();
  }
  Rows In(const std::string& db, const std::string& sql) { return Admin(db).rows(sql); }
  // to_regtype and to_regclass give NULL instead of an error for a missing name. That lets these
  // checks run on databases that were never initiated.
  bool HasMchar(const std::string& db) { return In(db, "SELECT to_regtype('public.mchar') IS NOT NULL") == Rows{{"t"}}; }
  bool HasVersionTable(const std::string& db) {
    return In(db, "SELECT to_regclass('public.pg_kavra_version') IS NOT NULL") == Rows{{"t"}};
  }

  // The position of a database after listing them again; -1 when it is not listed.
  int Position(const std::string& name) {
    // ListDatabases is called every time, because create, rename and remove can each move a
    // database to another position. EXPECT rather than ASSERT lets a failed listing still return
    // -1.
    EXPECT_GE(mgr_->ListDatabases(), 0) << mgr_->error();
    for (int i = 0; i < mgr_->Count(); ++i)
      if (mgr_->Record(i)->name == name) return i;
    return -1;
  }

  // One sandbox serves the whole suite: it is made in SetUpTestSuite and released in
  // TearDownTestSuite.
  static inline std::unique_ptr<test::OdbcSandbox> sandbox_;
  fs::path folder_, install_;
  std::unique_ptr<DbManager> mgr_;
  std::string cluster_;
  std::map<std::string, std::set<std::string>> created_;
};

// A name with a quote, a double quote, blanks, a semicolon and Cyrillic letters.
const std::string kHostile = "O'Brien \"x\"; DROP DATABASE postgres; -- Жук";
// The name the manager is expected to give a database made from kHostile. Latin and Cyrillic
// capitals are lowered, while quotes, blanks, the semicolon and the dashes stay as they are.
const std::string kHostileLowered = "o'brien \"x\"; drop database postgres; -- жук";

// The templates are left out and the names come back in sorted order. An index one past the end,
// or negative, gives an empty name, and the past-the-end case also sets the GetName error.
TEST_F(DbManagerTest, ListsTheDatabasesButTheTemplates) {
  Seed("dbm_list_a", false);
  Seed("dbm_list_b", false);
  ASSERT_GE(mgr_->ListDatabases(), 3);
  std::vector<std::string> names;
  for (int i = 0; i < mgr_->Count(); ++i) names.push_back(mgr_->Name(i));
  EXPECT_EQ(names, (std::vector<std::string>{"dbm_list_a", "dbm_list_b", "postgres"}));
  EXPECT_EQ(mgr_->Name(3), "");
  EXPECT_EQ(mgr_->error(), "Error [GetName]: table not found\n");
  EXPECT_EQ(mgr_->Name(-1), "");
}

// state is the expected DB_STATE_* bit set. kavra and postgres are version numbers such as 110 for
// "1.10" and 8308 for 8.3.8, and shown is the expected ListText.
struct StateCase {
  std::string name;
  bool initiated;
  std::vector<std::string> seed;
  unsigned state;
  int kavra, postgres, level;
  std::string shown;
};

TEST_F(DbManagerTest, ReadsTheStateOfEachKindOfDatabase) {
  // older rewrites the KAVRA row to 1.00 with num 100, below the current 110, which gives
  // DB_STATE_OLDER. old_pg rewrites the PostgreSQL row to 8205, below 8308, which gives level -1
  // and DB_STATE_OLD_POSTGRES.
  const std::string older = "UPDATE pg_kavra_version SET ver = 'KAVRA@Bramwick 1.00', num = 100 WHERE ver LIKE 'KAVRA%'";
  const std::string old_pg = "UPDATE pg_kavra_version SET ver = 'PostgreSQL 8.2.5', num = 8205 WHERE ver LIKE 'PostgreSQL%'";
  // In dbm_newer, the extra row with num 1 makes the read version 111, which is 110 plus 1. The
  // installed row count of 110 agrees with the sum(num) check in the Create test. dbm_broken has a
  // pg_kavra_version without the expected columns, so it reads as errors, and "master" is shown
  // with a prefix as the service database.
  const StateCase cases[] = {
      {"dbm_plain", false, {}, DB_STATE_NOT_INITIATED, 0, 0, 0, "Uninitiated"},
      {"dbm_current", true, {}, DB_STATE_CURRENT, 110, 8308, 0, "KAVRA@Bramwick 1.10"},
      {"dbm_older", true, {older}, DB_STATE_OLDER, 100, 8308, 0, "KAVRA@Bramwick 1.00"},
      {"dbm_newer", true, {"INSERT INTO pg_kavra_version VALUES ('KAVRA@Bramwick 1.11', 1)"}, DB_STATE_NEWER, 111, 8308,
       0, "KAVRA@Bramwick 1.11"},
      {"dbm_old_pg", true, {old_pg}, DB_STATE_OLD_POSTGRES, 110, 8205, -1, "KAVRA@Bramwick 1.10"},
      {"dbm_old_both", true, {older, old_pg}, DB_STATE_OLDER | DB_STATE_OLD_POSTGRES, 100, 8205, -1,
       "KAVRA@Bramwick 1.00"},
      {"master", true, {}, DB_STATE_SERVICE, 110, 8308, 0, "master KAVRA@Bramwick 1.10"},
      {"dbm_broken", false, {"CREATE TABLE pg_kavra_version (x integer)"}, DB_STATE_ERRORS, 0, 0, 0, "Contain errors!"},
      {kHostileLowered, true, {}, DB_STATE_CURRENT, 110, 8308, 0, "KAVRA@Bramwick 1.10"},
  };
  // Everything is seeded before the first listing. Position lists again for each case anyway.
  for (const auto& c : cases) Seed(c.name, c.initiated, c.seed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int p = Position(c.name);
    ASSERT_GE(p, 0);
    // GetState returns 0 only for the unreadable case, but it records the state in every case.
    EXPECT_EQ(mgr_->GetState(p), c.state == DB_STATE_ERRORS ? 0 : 1) << mgr_->error();
    const DbRecord* r = mgr_->Record(p);
    EXPECT_EQ(r->state, c.state);
    // The version fields are checked only when the database could be read.
    if (c.state != DB_STATE_ERRORS) {
      EXPECT_EQ(r->kavra_version, c.kavra);
      EXPECT_EQ(r->postgres_version, c.postgres);
      EXPECT_EQ(r->postgres_level, c.level);
    }
    EXPECT_EQ(mgr_->ListText(p), c.shown);
  }
  // Count() is one past the last index, so it is not found.
  EXPECT_EQ(mgr_->GetState(mgr_->Count()), 0);
  EXPECT_EQ(mgr_->error(), "Error [GetStatus]: database not found\n");
}

// USE lowers the name it is given: a database whose name has capitals must not be taken for the
// one whose name is its lower case.
TEST_F(DbManagerTest, ANameThatUseCannotReachIsNeverTakenForAnother) {
  // dbm_mixed is initiated, so if "DBM_Mixed" were reached through its lowered name it would read
  // as current rather than as errors. dbm_[x] carries brackets, which Create refuses as a name.
  Seed("dbm_mixed", true);
  Seed("DBM_Mixed", false);
  Seed("dbm_[x]", false);
  const int p = Position("DBM_Mixed");
  ASSERT_GE(p, 0);
  EXPECT_EQ(mgr_->GetState(p), 0);
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_ERRORS);
  // Initiation is refused for a database in the errors state, and HasMchar confirms nothing
  // reached "DBM_Mixed".
  EXPECT_EQ(mgr_->Initiate(p), 0);
  EXPECT_EQ(mgr_->error(), "Error [InitDataBase]: Can not init database with error\n");
  EXPECT_FALSE(HasMchar("DBM_Mixed"));
  EXPECT_EQ(mgr_->Diagnose(p), 0);
  EXPECT_EQ(mgr_->report(), "ODBC driver error while performing diagnostics of 'DBM_Mixed' \r\n");
  const int q = Position("dbm_[x]");
  EXPECT_EQ(mgr_->GetState(q), 0);
  EXPECT_EQ(mgr_->Record(q)->state, DB_STATE_ERRORS);
  // such a database can still be renamed and removed: those name it in quotes
  ASSERT_EQ(mgr_->Rename(Position("DBM_Mixed"), "dbm_mixed_renamed"), 1) << mgr_->error();
  // The renamed database must be tracked under its new name. The old tracked name is then covered
  // by IF EXISTS.
  Track("dbm_mixed_renamed");
  EXPECT_TRUE(Exists("dbm_mixed_renamed"));
  EXPECT_EQ(mgr_->Remove(Position("dbm_[x]")), 1) << mgr_->error();
  EXPECT_FALSE(Exists("dbm_[x]"));
}

// The blanks around the name are trimmed and the rest is lowered. The new database is appended at
// the end of the list rather than sorted in, with the version rows summing to 110 and UTF8 as its
// encoding.
TEST_F(DbManagerTest, CreateMakesAnInitiatedDatabaseUnderTheLoweredName) {
  ASSERT_GE(mgr_->ListDatabases(), 0);
  Track(kHostileLowered);
  ASSERT_EQ(mgr_->Create("  " + kHostile + " "), 1) << mgr_->error();
  EXPECT_TRUE(Exists(kHostileLowered));
  EXPECT_TRUE(Exists("postgres"));
  EXPECT_TRUE(HasMchar(kHostileLowered));
  EXPECT_EQ(In(kHostileLowered, "SELECT sum(num) FROM pg_kavra_version WHERE ver LIKE 'KAVRA%'"), Rows{{"110"}});
  EXPECT_EQ(In(kHostileLowered, "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()"),
            Rows{{"UTF8"}});
  const int p = mgr_->Count() - 1;
  EXPECT_EQ(mgr_->Name(p), kHostileLowered);
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_CURRENT);
  EXPECT_EQ(mgr_->ListText(p), "KAVRA@Bramwick 1.10");
  // the same name in other letter case exists already
  EXPECT_EQ(mgr_->Create("o'BRIEN \"X\"; DROP DATABASE POSTGRES; -- ЖУК"), 0);
  // The names are compared after lowering, so a name that differs only in letter case counts as
  // taken.
  EXPECT_EQ(mgr_->error(), "Error [CreateDataBase]: DataBase already exist\n");
}

// System names are recognised after trimming and regardless of case. Brackets, control characters,
// the non-Cyrillic Ω, and names over 63 bytes are invalid. In the last case, Ж takes two UTF-8
// bytes: 32 + 2 + 30 = 64 bytes, refused although only 63 characters.
TEST_F(DbManagerTest, CreateRefusesSystemAndUnusableNames) {
  ASSERT_GE(mgr_->ListDatabases(), 0);
  const std::string system = "Error [CreateDataBase]: Can not create DataBase with system name\n";
  const std::string invalid = "Error [CreateDataBase]: Invalid DataBase name\n";
  const struct {
    std::string name, error;
  } cases[] = {
      {"Template1", system},
      {" template0 ", system},
      {"", invalid},
      {"   ", invalid},
      {"a]b", invalid},
      {"a[b", invalid},
      {"tab\there", invalid},
      {"line\nbreak", invalid},
      {"Ωmega", invalid},
      {std::string(64, 'a'), invalid},
      {std::string(32, 'a') + "Ж" + std::string(30, 'b'), invalid},  // 64 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mgr_->Create(c.name), 0);
    EXPECT_EQ(mgr_->error(), c.error);
  }
  // 63 bytes is accepted, and 63 capital A's become 63 lower-case a's.
  Track(std::string(63, 'a'));
  EXPECT_EQ(mgr_->Create(std::string(63, 'A')), 1) << mgr_->error();
  EXPECT_TRUE(Exists(std::string(63, 'a')));
}

// A script that fails in its last statement: the initiation fails and the new database goes.
TEST_F(DbManagerTest, AFailedInitiationDropsTheNewDatabase) {
  const fs::path folder = CopyScripts("broken");
  const fs::path install = folder / "Scripts/8308/8308kavra_install.sql";
  // The division comes after the whole shipped script, so everything before it has already run in
  // the new database when it fails.
  WriteText(install, ReadText(install) + "\nSELECT 1/0;\nSELECT 1;\n");
  SetInstallPath(folder);
  // A new manager is made so that it reads the Path pointing at the spoiled copy.
  Connect();
  ASSERT_GE(mgr_->ListDatabases(), 0);
  const int count = mgr_->Count();
  Track("dbm_failed");
  EXPECT_EQ(mgr_->Create("dbm_failed"), 0);
  EXPECT_NE(mgr_->error().find("division by zero"), std::string::npos) << mgr_->error();
  EXPECT_TRUE(mgr_->error().ends_with("\nError [CreateDataBase]: Can not create database.\n")) << mgr_->error();
  EXPECT_FALSE(Exists("dbm_failed"));
  // A database whose creation failed is not added to the list.
  EXPECT_EQ(mgr_->Count(), count);
}

// spoil changes the 8308 folder of a fresh copy. installed says whether Initiate should succeed,
// and error is the expected text when it should not.
struct ScriptCase {
  const char* what;
  std::function<void(const fs::path& scripts)> spoil;
  std::string error;
  bool installed;
};

// A script that can't be read after BEGIN rolls the transaction back: nothing half-installed.
TEST_F(DbManagerTest, InitiationReadsScriptsUpToTheSizeLimitAndRollsBackOnAFileError) {
  // Appends a newline and "--", then fills with '-' up to the exact size. The padding is therefore
  // one SQL comment, and the script's statements are unchanged: kMaxScriptBytes + 1 gives a file
  // just one byte over.
  auto pad = [](const fs::path& file, size_t size) {
    std::string text = ReadText(file) + "\n--";
    text.resize(size, '-');
    WriteText(file, text);
  };
  const ScriptCase cases[] = {
      {"missing", [](const fs::path& s) { fs::remove(s / "8308kavra_install.sql"); },
       "Error [InitDataBase]: can not open file Scripts\\kavra_install.sql\n", false},
      {"unreadable",
       [](const fs::path& s) {
         fs::remove(s / "8308kavra_install.sql");
         // A directory in place of the script gives the "can not read" error instead of "can not
         // open".
         fs::create_directory(s / "8308kavra_install.sql");
       },
       "Error [InitDataBase]: can not read file Scripts\\kavra_install.sql\n", false},
      {"too long", [&](const fs::path& s) { pad(s / "8308kavra_install.sql", kMaxScriptBytes + 1); },
       "Error [InitDataBase]: too long file Scripts\\kavra_install.sql\n", false},
      {"mchar too long", [&](const fs::path& s) { pad(s / "8308mchar.sql", kMaxScriptBytes + 1); },
       "Error [InitDataBase]: too long file Scripts\\mchar.sql\n", false},
      {"mchar missing", [](const fs::path& s) { fs::remove(s / "8308mchar.sql"); },
       "Error [InitDataBase]: can not open file Scripts\\mchar.sql\n", false},
      {"longest", [&](const fs::path& s) { pad(s / "8308mchar.sql", kMaxScriptBytes); }, "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own copy, manager and database, numbered by n so that the names never
    // clash.
    const fs::path folder = CopyScripts("scripts" + std::to_string(n));
    c.spoil(folder / "Scripts/8308");
    SetInstallPath(folder);
    Connect();
    const std::string db = "dbm_script_" + std::to_string(n++);
    Seed(db, false);
    const int p = Position(db);
    ASSERT_GE(p, 0);
    EXPECT_EQ(mgr_->Initiate(p), c.installed ? 1 : 0);
    if (!c.installed) {
      EXPECT_EQ(mgr_->error(), c.error);
    }
    // Whatever file failed, neither the MCHAR type nor the version table is left behind, and the
    // record reads as not initiated.
    EXPECT_EQ(HasMchar(db), c.installed);
    EXPECT_EQ(HasVersionTable(db), c.installed);
    EXPECT_EQ(mgr_->Record(p)->state, c.installed ? DB_STATE_CURRENT : DB_STATE_NOT_INITIATED);
  }
}

// Uninitiating a plain database and initiating an initiated one are both refused without changes.
// A full cycle leaves no functions at all in the public schema.
TEST_F(DbManagerTest, InitiateAndUninitiate) {
  Seed("dbm_cycle", false);
  int p = Position("dbm_cycle");
  ASSERT_EQ(mgr_->GetState(p), 1);
  EXPECT_EQ(mgr_->Uninitiate(p), 0);
  EXPECT_EQ(mgr_->error(), "Error [DeInitDataBase]: database already cleaned\n");
  ASSERT_EQ(mgr_->Initiate(p), 1) << mgr_->error();
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_CURRENT);
  EXPECT_TRUE(HasMchar("dbm_cycle"));
  EXPECT_EQ(mgr_->Initiate(p), 0);
  EXPECT_EQ(mgr_->error(), "Error [InitDataBase]: database already init\n");
  ASSERT_EQ(mgr_->Uninitiate(p), 1) << mgr_->error();
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_NOT_INITIATED);
  EXPECT_FALSE(HasMchar("dbm_cycle"));
  EXPECT_FALSE(HasVersionTable("dbm_cycle"));
  EXPECT_EQ(In("dbm_cycle", "SELECT count(*) FROM pg_proc WHERE pronamespace = 'public'::regnamespace"), Rows{{"0"}});
}

// num 100 makes the first database older than 110. The third has a column of type mchar, which
// keeps the MCHAR uninstall script from dropping the type.
TEST_F(DbManagerTest, UninitiateRefusesOlderAndUnreadableDatabasesAndRollsBackAFailure) {
  Seed("dbm_un_older", true, {"UPDATE pg_kavra_version SET num = 100 WHERE ver LIKE 'KAVRA%'"});
  Seed("dbm_un_broken", false, {"CREATE TABLE pg_kavra_version (x integer)"});
  Seed("dbm_un_used", true, {"CREATE TABLE t (a mchar(3))"});
  EXPECT_EQ(mgr_->Uninitiate(Position("dbm_un_older")), 0);
  EXPECT_EQ(mgr_->error(), "Error [DeInitDataBase]: Can not cleaned database with it version\n");
  EXPECT_EQ(mgr_->Uninitiate(Position("dbm_un_broken")), 0);
  EXPECT_EQ(mgr_->error(), "Error [DeInitDataBase]: Can not cleaned database with error\n");
  // the MCHAR script can't go while a column uses the type: the support script already run is
  // rolled back with it
  EXPECT_EQ(mgr_->Uninitiate(Position("dbm_un_used")), 0);
  // The server's SQL state reaches the error text through ODBC.
  EXPECT_NE(mgr_->error().find("SQL State: "), std::string::npos) << mgr_->error();
  EXPECT_TRUE(HasVersionTable("dbm_un_used"));
  EXPECT_TRUE(HasMchar("dbm_un_used"));
  // Count() is one past the last index.
  EXPECT_EQ(mgr_->Uninitiate(mgr_->Count()), 0);
  EXPECT_EQ(mgr_->error(), "Error [DeInitDataBase]: database not found\n");
}

// Writes the version as major.minor with two digits, for example 95 gives "KAVRA@Bramwick 0.95"
// with num 95, and 107 gives "1.07" with num 107. %% gives LIKE its literal %.
std::string Seeded(int version) {
  char text[128];
  std::snprintf(text, sizeof text, "UPDATE pg_kavra_version SET ver = 'KAVRA@Bramwick %d.%02d', num = %d WHERE ver LIKE 'KAVRA%%'",
                version / 100, version % 100, version);
  return text;
}

// The rows a database at `from` has after the upgrade: its own and one per later chain step.
Rows VersionRows(int from) {
  // Each later row's num is that step's increase, so the nums add up to the last chain version.
  // With a chain of 100, 104, 105 and from = 100, this gives ("…1.00", 100), ("…1.04", 4) and
  // ("…1.05", 1), a sum of 105.
  Rows rows;
  int previous = 0;
  for (int v : kVersionChain) {
    if (v < from) continue;
    char text[64];
    std::snprintf(text, sizeof text, "KAVRA@Bramwick %d.%02d", v / 100, v % 100);
    rows.push_back({text, std::to_string(v - previous)});
    previous = v;
  }
  rows.front()[1] = std::to_string(from);
  return rows;
}

TEST_F(DbManagerTest, UpgradeRunsEveryLaterChainStepInOrder) {
  // Each start version lies on the chain. 95 does not, and
  // UpgradeRefusesWhatItCanNotOrNeedNotUpgrade shows it refused.
  for (int from : {90, 100, 108}) {
    SCOPED_TRACE(from);
    const std::string db = "dbm_up_" + std::to_string(from);
    Seed(db, true, {Seeded(from)});
    const int p = Position(db);
    ASSERT_EQ(mgr_->GetState(p), 1);
    ASSERT_EQ(mgr_->Record(p)->state, DB_STATE_OLDER);
    ASSERT_EQ(mgr_->Upgrade(p), 1) << mgr_->error();
    EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_CURRENT);
    EXPECT_EQ(mgr_->ListText(p), "KAVRA@Bramwick 1.10");
    // ORDER BY ver compares text. The two-digit minor keeps that in numeric order, so "0.90" sorts
    // before "1.00", which sorts before "1.08".
    EXPECT_EQ(In(db, "SELECT ver, num::text FROM pg_kavra_version WHERE ver LIKE 'KAVRA%' ORDER BY ver"),
              VersionRows(from));
  }
}

TEST_F(DbManagerTest, UpgradeIsOneTransaction) {
  const fs::path folder = CopyScripts("upgrade");
  // Starting from 1.00, the upgrade has to run the steps up to 1.04 before reaching this one.
  // Finding only the 1.00 row afterwards shows that those earlier steps were rolled back too.
  WriteText(folder / "Scripts/8308/8308kavra_up_104_to_105.sql", "SELECT 1/0;");
  SetInstallPath(folder);
  Connect();
  Seed("dbm_up_fail", true, {Seeded(100)});
  const int p = Position("dbm_up_fail");
  EXPECT_EQ(mgr_->Upgrade(p), 0);
  EXPECT_NE(mgr_->error().find("division by zero"), std::string::npos) << mgr_->error();
  EXPECT_EQ(In("dbm_up_fail", "SELECT ver, num FROM pg_kavra_version WHERE ver LIKE 'KAVRA%'"),
            (Rows{{"KAVRA@Bramwick 1.00", "100"}}));
  // a missing step file ends the upgrade as well, with nothing of the steps before it kept
  fs::remove(folder / "Scripts/8308/8308kavra_up_104_to_105.sql");
  EXPECT_EQ(mgr_->Upgrade(p), 0);
  EXPECT_EQ(mgr_->error(), "Error [UpdateDataBase]: can not open file " + (folder / "Scripts/").string() +
                               "8308/8308kavra_up_104_to_105.sql\n");
  EXPECT_EQ(In("dbm_up_fail", "SELECT count(*) FROM pg_kavra_version WHERE ver LIKE 'KAVRA%'"), Rows{{"1"}});
  // A failed upgrade leaves the record marked as older.
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_OLDER);
}

TEST_F(DbManagerTest, UpgradeRefusesWhatItCanNotOrNeedNotUpgrade) {
  // 95 is not on the version chain. The other two are a current database and one whose version
  // table has the wrong columns.
  Seed("dbm_up_95", true, {Seeded(95)});
  Seed("dbm_up_now", true);
  Seed("dbm_up_err", false, {"CREATE TABLE pg_kavra_version (x integer)"});
  EXPECT_EQ(mgr_->Upgrade(Position("dbm_up_95")), 0);
  EXPECT_EQ(mgr_->error(), "Error [UpdateDataBase]: unknown version Kavra in database\n");
  EXPECT_EQ(mgr_->Upgrade(Position("dbm_up_now")), 0);
  EXPECT_EQ(mgr_->error(), "Error [UpdateDataBase]: not need update\n");
  EXPECT_EQ(mgr_->Upgrade(Position("dbm_up_err")), 0);
  EXPECT_EQ(mgr_->error(), "Error [UpdateDataBase]: Can not update database with error\n");
  EXPECT_EQ(mgr_->Upgrade(-1), 0);
  EXPECT_EQ(mgr_->error(), "Error [UpdateDataBase]: database not found\n");
}

TEST_F(DbManagerTest, UpgradeBringsAnOlderPostgresLevelTo8308AndThenTheVersion) {
  Seed("dbm_up_pg", true,
       {"UPDATE pg_kavra_version SET ver = 'PostgreSQL 8.2.5', num = 8205 WHERE ver LIKE 'PostgreSQL%'", Seeded(107)});
  const int p = Position("dbm_up_pg");
  ASSERT_EQ(mgr_->GetState(p), 1);
  // Both flags are set, and one Upgrade call clears both, bringing the PostgreSQL row to 8308 with
  // level 0.
  ASSERT_EQ(mgr_->Record(p)->state, DB_STATE_OLDER | DB_STATE_OLD_POSTGRES);
  ASSERT_EQ(mgr_->Upgrade(p), 1) << mgr_->error();
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_CURRENT);
  EXPECT_EQ(mgr_->Record(p)->postgres_version, 8308);
  EXPECT_EQ(mgr_->Record(p)->postgres_level, 0);
}

TEST_F(DbManagerTest, RenameAndRemove) {
  Seed("dbm_old_name", true);
  int p = Position("dbm_old_name");
  const std::string exists = "Error [RenameDataBase]: DataBase already exist\n";
  // The same name after trimming is accepted and changes nothing.
  EXPECT_EQ(mgr_->Rename(p, " dbm_old_name "), 1);  // the same name
  EXPECT_EQ(mgr_->Rename(p, "postgres"), 0);
  EXPECT_EQ(mgr_->error(), exists);
  EXPECT_EQ(mgr_->Rename(p, "TEMPLATE1"), 0);
  EXPECT_EQ(mgr_->error(), "Error [RenameDataBase]: Can not create DataBase with system name\n");
  EXPECT_EQ(mgr_->Rename(p, "x]y"), 0);
  EXPECT_EQ(mgr_->error(), "Error [RenameDataBase]: Invalid DataBase name\n");
  // 99 is past the end of the list.
  EXPECT_EQ(mgr_->Rename(99, "x"), 0);
  EXPECT_EQ(mgr_->error(), "Error [RenameDataBase]: database not found\n");

  Track(kHostileLowered);
  ASSERT_EQ(mgr_->Rename(p, kHostile), 1) << mgr_->error();
  EXPECT_FALSE(Exists("dbm_old_name"));
  EXPECT_TRUE(Exists(kHostileLowered));
  EXPECT_TRUE(Exists("postgres"));
  // The list is read again because the new name can sort to another position.
  p = Position(kHostileLowered);
  ASSERT_GE(p, 0);
  ASSERT_EQ(mgr_->GetState(p), 1) << mgr_->error();
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_CURRENT);

  ASSERT_EQ(mgr_->Remove(p), 1) << mgr_->error();
  EXPECT_FALSE(Exists(kHostileLowered));
  EXPECT_TRUE(Exists("postgres"));
  EXPECT_EQ(Position(kHostileLowered), -1);
  EXPECT_EQ(mgr_->Remove(mgr_->Count()), 0);
  EXPECT_EQ(mgr_->error(), "Error [DeleteDataBase]: database not found\n");
}

// Only tables matching a pattern in pg_trigger_table_mask get row_id: 'ord%' matches orders but
// not other.
TEST_F(DbManagerTest, RenewCursorSupportAddsRowIdToMaskedTables) {
  Seed("dbm_cursor", true,
       {"CREATE TABLE orders (a integer)", "CREATE TABLE other (a integer)", "INSERT INTO pg_trigger_table_mask VALUES ('ord%')"});
  Seed("dbm_cursor_plain", false);
  const std::string has_row_id =
      "SELECT attrelid::regclass::text FROM pg_attribute WHERE attname = 'row_id' AND attrelid IN ('orders'::regclass, "
      "'other'::regclass)";
  EXPECT_EQ(In("dbm_cursor", has_row_id), Rows{});
  ASSERT_EQ(mgr_->RenewCursorSupport(Position("dbm_cursor")), 1) << mgr_->error();
  EXPECT_EQ(In("dbm_cursor", has_row_id), Rows{{"orders"}});
  const int p = Position("dbm_cursor_plain");
  ASSERT_EQ(mgr_->GetState(p), 1);
  // On a database without the support scripts the call fails, and the record is marked
  // DB_STATE_ERRORS even though GetState had read it successfully just before.
  EXPECT_EQ(mgr_->RenewCursorSupport(p), 0);
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_ERRORS);
}

TEST_F(DbManagerTest, DiagnosticsReport) {
  Seed(kHostileLowered, true);
  Seed("dbm_diag_nolang", false, {"DROP EXTENSION plpgsql"});
  // Each script has its own section, and all four lists are empty on these databases.
  const std::string sections = "\r\nTest funcs and types mchar.sql:\r\n" + kEmptyLists +
                               "\r\n\r\nTest funcs and types kavra_install.sql:\r\n" + kEmptyLists;
  ASSERT_EQ(mgr_->Diagnose(Position(kHostileLowered)), 1) << mgr_->error();
  EXPECT_EQ(mgr_->report(),
            "Diagnostics of database '" + kHostileLowered + "'\r\nLanguage pl/pgSQL is inited\r\n" + sections);
  ASSERT_EQ(mgr_->Diagnose(Position("dbm_diag_nolang")), 1) << mgr_->error();
  // Dropping plpgsql changes only the language line of the report.
  EXPECT_EQ(mgr_->report(), "Diagnostics of database 'dbm_diag_nolang'\r\nLanguage pl/pgSQL is not inited\r\n" + sections);
  // the connection is back on template1
  EXPECT_EQ(SessionDatabases(), Rows{{"template1"}});
  EXPECT_EQ(mgr_->Diagnose(mgr_->Count()), 0);
  EXPECT_EQ(mgr_->error(), "Error [DiagDataBase]: database not found\n");
}

// Without the procedural language, initiation creates it first (as the extension it is on every
// server since 9.1).
TEST_F(DbManagerTest, InitiationCreatesAMissingPlpgsql) {
  // plpgsql is dropped, so Initiate has to create it before running the scripts.
  Seed("dbm_nolang", false, {"DROP EXTENSION plpgsql"});
  const int p = Position("dbm_nolang");
  ASSERT_EQ(mgr_->Initiate(p), 1) << mgr_->error();
  EXPECT_EQ(In("dbm_nolang", "SELECT lanname FROM pg_language WHERE lanname = 'plpgsql'"), Rows{{"plpgsql"}});
  EXPECT_EQ(mgr_->Record(p)->state, DB_STATE_CURRENT);
}

TEST_F(DbManagerTest, ServerVersionRanksThisServerAbove8308) {
  const int num = std::stoi(*Admin().rows("SHOW server_version_num")[0][0]);
  // server_version_num 150004 gives 15 × 1000 + 4 = 15004, and 90624 gives 9 × 1000 + 624 = 9624.
  // This is the same numbering as ServerVersionOfVersionTexts.
  EXPECT_EQ(mgr_->server_version(), num / 10000 * 1000 + num % 10000);
  EXPECT_GT(mgr_->server_version(), kLowestServerVersion);
  EXPECT_EQ(mgr_->server_flags(), 0u);
}

TEST_F(DbManagerTest, ServerVersionOfVersionTexts) {
  // Before 10 the number is major × 1000 + minor × 100 + patch, so 8.3.10 gives 8310 and 8.4 gives
  // 8400. From 10 on it is major × 1000 + minor, so 15.20 gives 15020. devel and beta texts count
  // as minor 0, and a text not starting with PostgreSQL gives NULL, which is why the number is
  // optional.
  const struct {
    const char* text;
    std::optional<std::string> number;
  } cases[] = {
      {"PostgreSQL 8.3.10 on i686-pc-mingw32, compiled by GCC gcc.exe (GCC) 3.4.2 (mingw-special)", "8310"},
      {"PostgreSQL 8.3.8, compiled by Visual C++ build 1400", "8308"},
      {"PostgreSQL 8.3.7 on i486-pc-linux-gnu", "8307"},
      {"PostgreSQL 8.2.5 on i686-pc-linux-gnu", "8205"},
      {"PostgreSQL 8.4 on x86_64", "8400"},
      {"PostgreSQL 9.6.24 on x86_64-pc-linux-gnu", "9624"},
      {"PostgreSQL 10.0 on x86_64-pc-linux-gnu", "10000"},
      {"PostgreSQL 15.4 (Debian 15.4-1.pgdg120+1) on x86_64-pc-linux-gnu", "15004"},
      {"PostgreSQL 15.20 (Debian 15.20-0+deb12u1) on x86_64-pc-linux-gnu", "15020"},
      {"PostgreSQL 16devel on x86_64-pc-linux-gnu", "16000"},
      {"PostgreSQL 17beta1 on aarch64-unknown-linux-gnu", "17000"},
      {"EnterpriseDB 9.0.1.2", std::nullopt},
  };
  Session s = Admin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The version text is passed as a quoted literal into the SQL that ServerVersionQuery builds,
    // and the query is run on the cluster itself.
    EXPECT_EQ(s.rows(ServerVersionQuery(SqlLiteral(c.text))), Rows{{c.number}});
  }
}

TEST_F(DbManagerTest, ConnectionStringValuesCanNotAddPairs) {
  // a password that would select another database if its pair were not quoted
  Connect(User(), "p;DATABASE=postgres;x={y}}");
  // The manager still ends up on template1, so the semicolons and braces in the password stayed
  // inside one quoted value.
  EXPECT_EQ(SessionDatabases(), Rows{{"template1"}});
}

TEST_F(DbManagerTest, AFailedConnectionShowsNoPassword) {
  DbManager m;
  const std::string password = "secret-Пароль-42";
  EXPECT_EQ(m.Connect("127.0.0.1,1", User(), password), 0);
  EXPECT_FALSE(m.error().empty());
  // Not even the ASCII prefix of the password appears in the error text.
  EXPECT_EQ(m.error().find("secret"), std::string::npos) << m.error();
  EXPECT_FALSE(m.connected());
}

TEST_F(DbManagerTest, ALostConnectionEndsTheListing) {
  ASSERT_GE(mgr_->ListDatabases(), 1);
  // Terminating every 'CSVDump' backend cuts the manager's session from the server side.
  Admin().run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'CSVDump'");
  // The next listing fails with -1, marks the manager disconnected and leaves it with an empty
  // list.
  EXPECT_EQ(mgr_->ListDatabases(), -1);
  EXPECT_FALSE(mgr_->connected());
  EXPECT_EQ(mgr_->error(), kConnectionLost);
  EXPECT_EQ(mgr_->Count(), 0);
  Connect();
  // Disconnect on a freshly connected manager also leaves kConnectionLost as its error text.
  mgr_->Disconnect();
  EXPECT_EQ(mgr_->error(), kConnectionLost);
}

TEST_F(DbManagerTest, ServiceDatabaseAndTemplateChecks) {
  // CheckServiceDatabase gives 1 while no database named "master" exists, and 0 once one is
  // seeded.
  EXPECT_EQ(mgr_->CheckServiceDatabase(), 1);
  Seed("master", true);
  EXPECT_EQ(mgr_->CheckServiceDatabase(), 0);

  EXPECT_EQ(mgr_->CheckTemplateMchar(), 0);
  Session t = Admin("template1");
  // The destructor uninstalls MCHAR from template1 even when the ASSERT below ends the test early.
  // Without it, later tests would find the type in the template.
  struct Restore {
    Session& s;
    ~Restore() { s.run(pgtest::script_text("uninstall_mchar")); }
  } restore{t};
  // CheckTemplateMchar turns from 0 to 1 once template1 has the type.
  ASSERT_TRUE(t.run(pgtest::script_text("mchar")).ok);
  EXPECT_EQ(mgr_->CheckTemplateMchar(), 1);
}

TEST_F(DbManagerTest, AddonCheck) {
  // The expected result depends on whether kavrapgaddon.so is in the server's package library
  // folder: 1 if it is there, 2 if not.
  const std::string libdir = *Admin().rows("SELECT setting FROM pg_config WHERE name = 'PKGLIBDIR'")[0][0];
  struct stat st;
  const bool present = ::stat((libdir + "/kavrapgaddon.so").c_str(), &st) == 0;
  EXPECT_EQ(mgr_->CheckAddon(), present ? 1 : 2) << mgr_->error();
  // the creation is rolled back
  EXPECT_EQ(In("template1", "SELECT count(*) FROM pg_proc WHERE proname = 'host_name'"), Rows{{"0"}});
  // a role that may not create C functions
  Admin().run("DROP ROLE IF EXISTS dbm_plain");
  // The role may log in but is not a superuser, so creating a C function fails with 42501,
  // insufficient privilege. The DROP just before removes a role left behind by a run that ended
  // early.
  ASSERT_TRUE(Admin().run("CREATE ROLE dbm_plain LOGIN").ok);
  Connect("dbm_plain");
  EXPECT_EQ(mgr_->CheckAddon(), 3);
  EXPECT_NE(mgr_->error().find("SQL State: 42501"), std::string::npos) << mgr_->error();
  // The manager logged in as dbm_plain is destroyed before the role is dropped.
  mgr_.reset();
  Admin().run("DROP ROLE dbm_plain");
}

TEST_F(DbManagerTest, EncodingChecks) {
  // The C.UTF-8 cluster gives 0, and the C cluster below gives 4. The second half is skipped when
  // no C cluster is configured.
  EXPECT_EQ(mgr_->CheckEncodings(), 0);
  if (ClusterEnv("c").empty()) GTEST_SKIP();
  UseCluster("c");
  // This confirms that the "c" cluster really uses the C collation before its result is judged.
  ASSERT_EQ(Admin().rows("SHOW lc_collate"), Rows{{"C"}});
  Connect();
  EXPECT_EQ(mgr_->CheckEncodings(), 4);
}

// Every script of the installation fits the size that initiation and upgrade read, and every
// step of the version chain has its script.
TEST(DbManagerScripts, TheShippedScriptsAreComplete) {
  // Every entry of the 8308 folder is checked against the size that initiation and upgrade will
  // read.
  const fs::path folder = kSourceScripts + "8308";
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_LE(fs::file_size(entry.path()), kMaxScriptBytes);
  }
  // Each pair of neighbouring chain versions needs a step file, for example 104 and 105 need
  // 8308kavra_up_104_to_105.sql.
  for (size_t i = 1; i < std::size(kVersionChain); ++i) {
    const fs::path step =
        folder / ("8308kavra_up_" + std::to_string(kVersionChain[i - 1]) + "_to_" + std::to_string(kVersionChain[i]) + ".sql");
    EXPECT_TRUE(fs::exists(step)) << step;
  }
  // This is the step that brings an older PostgreSQL level to 8308, as used by
  // UpgradeBringsAnOlderPostgresLevelTo8308AndThenTheVersion.
  EXPECT_TRUE(fs::exists(folder / "8308postgre_up_0_to_8308.sql"));
  // These are the install and uninstall scripts, each checked under its 8308 prefix.
  for (const char* name : {"mchar", "kavra_install", "kavra_functions", "kavra_tables", "uninstall_kavra_functions", "kavra_uninstall",
                           "uninstall_mchar"})
    EXPECT_TRUE(fs::exists(folder / ("8308" + std::string(name) + ".sql"))) << name;
}

}  // namespace
}  // namespace kavra
