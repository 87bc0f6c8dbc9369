// The transfer tools end to end: kavracmd and the engines through unixODBC, the translating driver
// registered as "SQL Server" (and, standing in for the platform's SQL Server driver, as "MS SQL
// Server") in a private odbcinst.ini, psqlODBC and the private PostgreSQL cluster of these tests
// (pw_cluster.sh). The system
// directory is a folder of the test holding the built bulk-copy library as libodbcbcp.so and, in
// place of the platform's library, as libms_odbcbcp.so; IsActive is "active", so both take their
// own mode. Databases are seeded and checked straight through libpq.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CsvConverter.h"
#include "DumpUploader.h"
#include "support/pg_harness.h"
#include "tests/driver/odbc_util.h"

#include "tests/support/outside_leaks.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;
using pgtest::Rows;
using pgtest::Session;
using pgtest::TestDatabase;

test::OdbcSandbox* sandbox = nullptr;

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    if (!pgtest::cluster_conninfo()) return;
    sandbox = new test::OdbcSandbox();
    std::ofstream(sandbox->dir() / "odbcinst.ini", std::ios::app)
        << "\n[MS SQL Server]\nDriver=" << KAVRA_DRIVER_PATH << "\nSetup=" << KAVRA_DRIVER_PATH
        << "\nKavra=" << KAVRA_TRANSLATOR_PATH << "\n";
    std::ofstream(sandbox->dir() / "user.ini")
        << "[Software\\Bramwick\\KAVRA@Bramwick]\nIsActive=active\n[Software\\Bramwick\\KAVRA@Bramwick\\info]\nPath="
        << fs::path(KAVRA_TRANSLATOR_PATH).parent_path().string() << "/\n";
    const fs::path system = sandbox->dir() / "system";
    fs::create_directories(system);
    fs::copy_file(KAVRA_BCP_PATH, system / "libodbcbcp.so");
    fs::copy_file(KAVRA_BCP_PATH, system / "libms_odbcbcp.so");
    setenv("KAVRA_SYSTEM_DIR", system.c_str(), 1);
    // The bulk-copy library keeps its table of operations for the life of the process; kept
    // loaded, as in a program that loads it once, that table stays reachable for LeakSanitizer
    // when a converter unloads the library.
    for (const char* name : {"libodbcbcp.so", "libms_odbcbcp.so"})
      pinned_.push_back(dlopen((system / name).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  }
  void TearDown() override { delete sandbox; }

 private:
  std::vector<void*> pinned_;
};
const auto* const environment = testing::AddGlobalTestEnvironment(new Environment);

std::string Quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A script dump: the batches, each followed by a GO line with Windows line ends.
std::string Script(const std::vector<std::string>& batches) {
  std::string out;
  for (const auto& b : batches) out += b + "\r\nGO\r\n";
  return out;
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// kavracmd in `cwd` with the sandbox's environment, `input` on its standard input.
ToolRun Kavracmd(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "") {
  WriteText(cwd / "stdin.txt", input);
  std::string command = "cd " + Quoted(cwd.string()) + " && " + Quoted(KAVRACMD_PATH);
  for (const auto& a : args) command += " " + Quoted(a);
  command += " <stdin.txt >stdout.txt 2>stderr.txt";
  ToolRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadText(cwd / "stdout.txt");
  run.err = ReadText(cwd / "stderr.txt");
  return run;
}

std::string Server() {
  auto pg = test::PgSettings();
  return pg["KAVRA_PG_ADDR"] + "," + pg["PGPORT"];
}
std::string User() { return test::PgSettings()["PGUSER"]; }
// The cluster trusts its users; a password is still needed by the tools, and must never show.
const std::string kPassword = "Pw-that-never-shows_7";

// The application's schema and data as a script dump: texts with quotes, semicolons, line ends,
// backslashes, Cyrillic, empty strings and NULLs; an identity column with a gap; an empty table;
// a view.
const std::vector<std::string> kSchema = {
    "SET ANSI_NULLS ON",
    "CREATE TABLE customers (id int IDENTITY(1,1) NOT NULL PRIMARY KEY, name varchar(100) NOT NULL, note text NULL,"
    " city nvarchar(50) NULL)",
    "CREATE TABLE orders (id int NOT NULL PRIMARY KEY, customer_id int NOT NULL, amount decimal(12,2) NULL,"
    " made datetime NULL, paid bit NOT NULL, qty smallint NULL)",
    "CREATE TABLE empty_one (a int NULL, b varchar(10) NULL)",
    "CREATE TABLE notes (n int NOT NULL, body text NULL)",
    "CREATE VIEW big_orders AS SELECT id, amount FROM orders WHERE amount > 5",
};
const std::vector<std::string> kData = {
    "INSERT INTO customers (name, note, city) VALUES ('O''Neil; \"Q\"', 'line1\r\nline2\nline3', N'Москва')",
    "INSERT INTO customers (name, note, city) VALUES ('gone', NULL, NULL)",
    "INSERT INTO customers (name, note, city) VALUES ('back\\slash \\\\ \\', '', NULL)",
    "INSERT INTO customers (name, note, city) VALUES ('plain', NULL, 'Ёжик; \"ёлка\"')",
    "DELETE FROM customers WHERE name = 'gone'",
    "INSERT INTO orders VALUES (1, 1, 10.50, '2010-01-02 03:04:05', 1, 3)",
    "INSERT INTO orders VALUES (2, 3, NULL, NULL, 0, NULL)",
    "INSERT INTO orders VALUES (3, 4, -0.01, '1999-12-31 23:59:59', 1, -32768)",
    "INSERT INTO notes VALUES (1, '')",
};
// Tables that SQL Server names would not give, made straight on the server: a name that needs
// quoting everywhere, a Cyrillic name, and a value far longer than the 10,000-byte buffers.
const std::vector<std::string> kOwnTables = {
    "CREATE TABLE \"odd \"\"name\"\"; x\" (a int, b text)",
    "CREATE TABLE \"товары\" (\"код\" int, \"имя\" varchar(20))",
};
const std::vector<std::string> kOwnData = {
    "INSERT INTO \"odd \"\"name\"\"; x\" VALUES (1, 'a'), (2, NULL), (3, ';')",
    "INSERT INTO \"товары\" VALUES (1, 'чай'), (2, 'кофе')",
    "INSERT INTO notes VALUES (2, repeat('ж', 15000) || '\"' || repeat(';', 10) || E'\\n' || repeat('x', 5000))",
};
// How the dump writes the rows of orders: every value quoted, NULL as nothing.
const std::string kOrdersFile =
    "\"1\";\"1\";\"10.50\";\"2010-01-02 03:04:05\";\"1\";\"3\"\n\"2\";\"3\";;;\"0\";\n"
    "\"3\";\"4\";\"-0.01\";\"1999-12-31 23:59:59\";\"1\";\"-32768\"\n";
const std::vector<std::string> kUserTables = {"customers", "orders", "empty_one", "notes", "odd \"name\"; x", "товары"};

class Transfer : public testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox) GTEST_SKIP() << "KAVRA_PG_ENV is not set: no PostgreSQL cluster";
    folder_ = sandbox->dir() / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  // A fresh database with the support scripts, dropped at the end of the test.
  TestDatabase& NewDatabase() { return *databases_.emplace_back(std::make_unique<TestDatabase>()); }

  void Run(TestDatabase& db, const std::vector<std::string>& statements) {
    Session s = db.connect(false);
    for (const auto& sql : statements) {
      auto r = s.run(sql);
      ASSERT_TRUE(r.ok) << sql << ": " << r.message;
    }
  }
  Rows Query(TestDatabase& db, const std::string& sql) { return db.connect(false).rows(sql); }
  Rows Table(TestDatabase& db, const std::string& table) {
    return Query(db, "SELECT * FROM " + QuoteIdent(table) + " ORDER BY 1, 2");
  }

  ToolRun Upload(TestDatabase& db, const std::string& script, const std::string& password = kPassword) {
    WriteText(folder_ / "dump.sql", script);
    return Kavracmd({"-d", (folder_ / "dump.sql").string(), "-h", Server(), "-n", db.name(), "-u", User(), "-p", password},
                    folder_);
  }

  // The source database of the round trips: the script uploaded, plus the tables of our own.
  TestDatabase& Source() {
    TestDatabase& db = NewDatabase();
    std::vector<std::string> all = kSchema;
    all.insert(all.end(), kData.begin(), kData.end());
    const ToolRun up = Upload(db, Script(all));
    EXPECT_EQ(up.out, "ok\n") << up.err;
    Run(db, kOwnTables);
    Run(db, kOwnData);
    return db;
  }
  // A target with the same tables and no rows.
  TestDatabase& Target() {
    TestDatabase& db = NewDatabase();
    const ToolRun up = Upload(db, Script(kSchema));
    EXPECT_EQ(up.out, "ok\n") << up.err;
    Run(db, kOwnTables);
    return db;
  }

  ToolRun Convert(bool dump, bool sql_server, TestDatabase& db, const fs::path& path) {
    return Kavracmd({"-io", dump ? "y" : "n", "-s", sql_server ? "y" : "n", "-h", Server(), "-n", db.name(), "-u",
                     User(), "-p", kPassword, "-pt", path.string()},
                    folder_);
  }

  // The converter on the database, prepared; the test stops when that fails.
  std::unique_ptr<CsvConverter> Prepared(CsvConverter::Direction direction, TestDatabase& db, const fs::path& path,
                                         bool skip_missing = true) {
    auto c = std::make_unique<CsvConverter>(CsvConverter::ServerKind::PostgreSQL, direction);
    c->set_skip_missing(skip_missing);
    EXPECT_EQ(c->Connect(Server(), db.name(), User(), kPassword), CONVERT_OK) << c->error();
    c->SetBasePath(path.string());
    EXPECT_EQ(c->Prepare(), CONVERT_OK) << c->error();
    return c;
  }

  // Processes every table; the result of the first that fails, or CONVERT_OK.
  static int ProcessAll(CsvConverter& c) {
    std::string name;
    int index = 0;
    while (c.NextTable(name, index))
      if (const int r = c.ProcessTable(); r != CONVERT_OK) return r;
    return CONVERT_OK;
  }

  fs::path folder_;
  std::vector<std::unique_ptr<TestDatabase>> databases_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t at; (at = text.find('\n', pos)) != std::string::npos; pos = at + 1) out.push_back(text.substr(pos, at - pos));
  return out;
}

TEST_F(Transfer, ScriptDumpIsUploaded) {
  TestDatabase& db = Source();
  EXPECT_EQ(Table(db, "customers"),
            (Rows{{"1", "O'Neil; \"Q\"", "line1\r\nline2\nline3", "Москва"},
                  {"3", "back\\slash \\\\ \\", "", std::nullopt},
                  {"4", "plain", std::nullopt, "Ёжик; \"ёлка\""}}));
  EXPECT_EQ(Query(db, "SELECT id, amount FROM big_orders ORDER BY 1"), (Rows{{"1", "10.50"}}));
  // the log is where the tool ran; the password is in it nowhere
  const std::string log = ReadText(folder_ / "uploaddump.log");
  EXPECT_NE(log.find("SQLDriverConnect success\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(Transfer, ProceduresAreUploaded) {
  if (!pgtest::translate_tsql("CREATE PROCEDURE p_probe AS SELECT 1").ok())
    GTEST_SKIP() << "the translator does not translate procedures yet";
  TestDatabase& db = NewDatabase();
  const ToolRun up = Upload(db, Script({"CREATE TABLE t (a int NULL)",
                                        "CREATE PROCEDURE add_row @v int AS INSERT INTO t VALUES (@v)",
                                        "EXEC add_row 42"}));
  EXPECT_EQ(up.out, "ok\n") << up.err;
  EXPECT_EQ(Query(db, "SELECT a FROM t"), (Rows{{"42"}}));
}

TEST_F(Transfer, UploadStopsAtTheFailingBatch) {
  TestDatabase& db = NewDatabase();
  const ToolRun up = Upload(db, Script({"CREATE TABLE t (a int NULL)", "INSERT INTO t VALUES (1)",
                                        "INSERT INTO no_such_table VALUES (2)", "INSERT INTO t VALUES (3)"}));
  EXPECT_EQ(up.status, 0);
  EXPECT_TRUE(up.out.starts_with("Error while uploading dump:\nSQLSTATE: 42P01\nNative:")) << up.out;
  EXPECT_TRUE(up.out.ends_with("Aborting!\n")) << up.out;
  EXPECT_EQ(Query(db, "SELECT a FROM t"), (Rows{{"1"}}));
}

// The last batch of a script that does not end with a GO line is run, not dropped.
TEST_F(Transfer, LastBatchWithoutGoIsRun) {
  TestDatabase& db = NewDatabase();
  const ToolRun up = Upload(db, Script({"CREATE TABLE t (a int NULL)", "INSERT INTO t VALUES (1)"}) +
                                    "INSERT INTO t VALUES (2)");
  EXPECT_EQ(up.out, "ok\n") << up.err;
  EXPECT_EQ(Query(db, "SELECT a FROM t ORDER BY 1"), (Rows{{"1"}, {"2"}}));
}

// A dump cut off in the middle of a statement fails at that statement, after the ones before it.
TEST_F(Transfer, TruncatedScriptIsReported) {
  TestDatabase& db = NewDatabase();
  const std::string whole = Script({"CREATE TABLE t (a int NULL, b varchar(20) NULL)", "INSERT INTO t VALUES (1, 'x')",
                                    "INSERT INTO t VALUES (2, 'abcdef')"});
  const ToolRun up = Upload(db, whole.substr(0, whole.size() - 12));
  EXPECT_TRUE(up.out.starts_with("Error while uploading dump:\n")) << up.out;
  EXPECT_TRUE(up.out.ends_with("Aborting!\n")) << up.out;
  EXPECT_EQ(Query(db, "SELECT a FROM t"), (Rows{{"1"}}));
}

TEST_F(Transfer, UploadWithoutAPasswordSaysWhy) {
  TestDatabase& db = NewDatabase();
  const ToolRun up = Upload(db, Script({"CREATE TABLE t (a int NULL)"}), "");
  EXPECT_EQ(up.out, "Error while uploading dump:\nUnknown error!\nAborting!\n");
  EXPECT_NE(up.err.find("ERROR: Error param PostgreSQL server"), std::string::npos) << up.err;
  EXPECT_NE(ReadText(folder_ / "uploaddump.log").find("ERROR: Error param PostgreSQL server\n"), std::string::npos);
  EXPECT_EQ(Query(db, "SELECT to_regclass('t') IS NULL"), (Rows{{"t"}}));
}

// A database dumped with kavracmd -io y and loaded into a fresh one with -io n: the same rows.
TEST_F(Transfer, DumpAndLoadRoundTrip) {
  TestDatabase& source = Source();
  const ToolRun dump = Convert(true, false, source, folder_);
  const fs::path dumped = folder_ / source.name();
  const std::vector<std::string> listed = Lines(ReadText(dumped / "_list_tables.inf"));
  std::string want = "Connect is OK\nSet Path is OK\nPrepeare is OK\n";
  for (size_t i = 0; i < listed.size(); ++i)
    want += "Now table: " + listed[i] + ", table " + std::to_string(i + 1) + " of " + std::to_string(listed.size()) +
            ".\n";
  EXPECT_EQ(dump.out, want + "finish\nok\n") << dump.err;
  EXPECT_EQ(dump.status, 0);
  // every user table, none of the system's service tables or insert companions
  const std::set<std::string> names(listed.begin(), listed.end());
  for (const auto& t : kUserTables) EXPECT_TRUE(names.count(t)) << t;
  for (const auto& name : listed) {
    EXPECT_FALSE(name.starts_with("_insert_")) << name;
    EXPECT_TRUE(name != "pg_func_names" && name != "pg_indexes_name" && name != "pg_kavra_version") << name;
    EXPECT_TRUE(fs::is_regular_file(dumped / name)) << name;
  }
  EXPECT_EQ(ReadText(dumped / "orders"), kOrdersFile);
  EXPECT_EQ(ReadText(dumped / "empty_one"), "");

  TestDatabase& target = Target();
  const ToolRun load = Convert(false, false, target, dumped / "_list_tables.inf");
  EXPECT_EQ(load.out, want + "finish\nok\n") << load.err;
  for (const auto& t : kUserTables) EXPECT_EQ(Table(target, t), Table(source, t)) << t;
  // the identity column kept its values and goes on after the largest
  EXPECT_EQ(Query(target, "SELECT last_value FROM sec_customers_id"), (Rows{{"4"}}));
  EXPECT_EQ(Query(target, "SELECT pg_get_expr(adbin, adrelid) FROM pg_attrdef WHERE adrelid = 'customers'::regclass"),
            (Rows{{"nextval('sec_customers_id'::regclass)"}}));

  // loading again replaces the rows; the folder may be named instead of the list file
  const ToolRun again = Convert(false, false, target, dumped);
  EXPECT_TRUE(again.out.ends_with("finish\nok\n")) << again.out << again.err;
  for (const auto& t : kUserTables) EXPECT_EQ(Table(target, t), Table(source, t)) << t;
}

// The SQL Server side: the same flow through "MS SQL Server" and libms_odbcbcp.so, here the
// translating driver and our bulk-copy library standing in for the platform's.
TEST_F(Transfer, SqlServerSideThroughTheStandIn) {
  TestDatabase& source = Source();
  // A name that needs brackets goes to SQL Server's bulk-copy library delimited, which the
  // stand-in does not read.
  Run(source, {"DROP TABLE \"odd \"\"name\"\"; x\""});
  const ToolRun dump = Convert(true, true, source, folder_);
  EXPECT_TRUE(dump.out.ends_with("finish\nok\n")) << dump.out << dump.err;
  const fs::path dumped = folder_ / source.name();
  // SQL Server has no service tables of ours to leave out
  const std::vector<std::string> listed = Lines(ReadText(dumped / "_list_tables.inf"));
  EXPECT_NE(std::find(listed.begin(), listed.end(), "pg_kavra_version"), listed.end());
  EXPECT_EQ(ReadText(dumped / "orders"), kOrdersFile);

  TestDatabase& target = Target();
  const ToolRun load = Convert(false, true, target, dumped / "_list_tables.inf");
  EXPECT_TRUE(load.out.ends_with("finish\nok\n")) << load.out << load.err;
  // the stand-in takes sp_dboption (the translator reads it as nothing to do) but has no
  // keep-identity hint: that is said and does not stop the load
  EXPECT_EQ(load.err.find("sp_dboption"), std::string::npos) << load.err;
  EXPECT_NE(load.err.find("can't keep identity values"), std::string::npos) << load.err;
  for (const auto& t : {"orders", "empty_one", "notes", "товары"}) EXPECT_EQ(Table(target, t), Table(source, t)) << t;
  EXPECT_EQ(Query(target, "SELECT name, note, city FROM customers ORDER BY name"),
            Query(source, "SELECT name, note, city FROM customers ORDER BY name"));
}

TEST_F(Transfer, DumpIntoAnExistingFolderWritesNothing) {
  TestDatabase& db = Source();
  fs::create_directories(folder_ / db.name());
  WriteText(folder_ / db.name() / "keep", "mine");
  auto c = std::make_unique<CsvConverter>(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Dump);
  ASSERT_EQ(c->Connect(Server(), db.name(), User(), kPassword), CONVERT_OK) << c->error();
  c->SetBasePath(folder_.string() + "///");
  EXPECT_EQ(c->Prepare(), CONVERT_OWN_ERROR);
  EXPECT_EQ(c->error(), "Error! Directory '" + db.name() + "' in path '" + folder_.string() +
                            "' already exists!\nRemove it or select other path for save dump!");
  std::vector<fs::path> entries(fs::directory_iterator(folder_ / db.name()), {});
  EXPECT_EQ(entries, (std::vector<fs::path>{folder_ / db.name() / "keep"}));
}

TEST_F(Transfer, DumpIntoAFileInsteadOfAFolder) {
  TestDatabase& db = NewDatabase();
  WriteText(folder_ / "plain-file", "");
  auto c = std::make_unique<CsvConverter>(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Dump);
  ASSERT_EQ(c->Connect(Server(), db.name(), User(), kPassword), CONVERT_OK) << c->error();
  c->SetBasePath((folder_ / "plain-file").string());
  EXPECT_EQ(c->Prepare(), CONVERT_OWN_ERROR);
  EXPECT_TRUE(c->error().starts_with("Can not create directory for Dump: " + (folder_ / "plain-file").string() + "/" +
                                     db.name()))
      << c->error();
}

// The seeded target of the load failures: one row in orders that must survive them.
class LoadFailure : public Transfer {
 protected:
  void SetUp() override {
    Transfer::SetUp();
    if (IsSkipped()) return;
    target_ = &Target();
    Run(*target_, {"INSERT INTO orders VALUES (9, 9, 9.99, NULL, 1, 9)"});
    dump_ = folder_ / "dump";
    fs::create_directories(dump_);
  }
  void List(const std::string& text) { WriteText(dump_ / "_list_tables.inf", text); }
  Rows Orders() { return Table(*target_, "orders"); }
  const Rows kBefore{{"9", "9", "9.99", std::nullopt, "1", "9"}};

  TestDatabase* target_ = nullptr;
  fs::path dump_;
};

TEST_F(LoadFailure, MissingTableIsSkipped) {
  List("no_such_table\norders\n");
  WriteText(dump_ / "orders", "\"1\";\"1\";;;\"0\";\n");
  const ToolRun load = Convert(false, false, *target_, dump_);
  EXPECT_EQ(load.out, "Connect is OK\nSet Path is OK\nPrepeare is OK\nNow table: orders, table 1 of 1.\nfinish\nok\n");
  EXPECT_NE(load.err.find("the table no_such_table of the list is not in the database: skipped"), std::string::npos);
  EXPECT_EQ(Orders(), (Rows{{"1", "1", std::nullopt, std::nullopt, "0", std::nullopt}}));
}

TEST_F(LoadFailure, MissingTableFailsAtItsSelectWithoutSkipping) {
  List("no_such_table\norders\n");
  WriteText(dump_ / "no_such_table", "\"1\"\n");
  auto c = Prepared(CsvConverter::Direction::Load, *target_, dump_, false);
  EXPECT_EQ(c->table_count(), 2);
  EXPECT_EQ(ProcessAll(*c), CONVERT_ODBC_ERROR);
  EXPECT_NE(c->error().find("no_such_table"), std::string::npos) << c->error();
  EXPECT_EQ(Orders(), kBefore);
}

TEST_F(LoadFailure, DifferingValueCountsChangeNothing) {
  List("orders\n");
  WriteText(dump_ / "orders", "\"1\";\"1\";;;\"0\";\n\"2\";\"2\";;;\"0\"\n");
  auto c = Prepared(CsvConverter::Direction::Load, *target_, dump_);
  EXPECT_EQ(ProcessAll(*c), CONVERT_ODBC_ERROR);
  EXPECT_EQ(c->error(), (dump_ / "orders").string() + " Error file structure (row 2 has 5 values, the first row has 6)");
  EXPECT_EQ(Orders(), kBefore);
}

TEST_F(LoadFailure, TruncatedTableFileChangesNothing) {
  List("orders\n");
  WriteText(dump_ / "orders", "\"1\";\"1\";;;\"0\";\n\"2\";\"2\";\"3.5");
  auto c = Prepared(CsvConverter::Direction::Load, *target_, dump_);
  EXPECT_EQ(ProcessAll(*c), CONVERT_ODBC_ERROR);
  EXPECT_EQ(c->error(), (dump_ / "orders").string() + " Error file structure (the file ends inside a quoted value of row 2)");
  EXPECT_EQ(Orders(), kBefore);
}

TEST_F(LoadFailure, OtherColumnCountChangesNothing) {
  List("orders\n");
  WriteText(dump_ / "orders", "\"1\";\"1\";\"0\"\n");
  auto c = Prepared(CsvConverter::Direction::Load, *target_, dump_);
  EXPECT_EQ(ProcessAll(*c), CONVERT_ODBC_ERROR);
  EXPECT_EQ(c->error(), "Error! The number columns in PgSQL tables does not match number column in CSV." +
                            (dump_ / "orders").string() + "' (the table has 6 columns, the file 3 values a row)");
  EXPECT_EQ(Orders(), kBefore);
}

// A value the server refuses fails the load, and the table keeps the rows it had.
TEST_F(LoadFailure, RefusedValueChangesNothing) {
  List("orders\n");
  std::string rows;
  for (int i = 1; i <= 2500; ++i) rows += "\"" + std::to_string(i) + "\";\"1\";;;\"0\";\n";
  rows += "\"not a number\";\"1\";;;\"0\";\n";
  WriteText(dump_ / "orders", rows);
  auto c = Prepared(CsvConverter::Direction::Load, *target_, dump_);
  EXPECT_EQ(ProcessAll(*c), CONVERT_ODBC_ERROR);
  EXPECT_EQ(c->error(), "Error from BCP_DONE operations! " + (dump_ / "orders").string() + "' (rows 2003 to 2501)");
  EXPECT_EQ(Orders(), kBefore);
}

TEST_F(LoadFailure, UnreadableFolder) {
  for (const fs::path& path : {folder_ / "no-such-folder", dump_, dump_ / "other.inf"}) {
    CsvConverter c(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Load);
    ASSERT_EQ(c.Connect(Server(), target_->name(), User(), kPassword), CONVERT_OK) << c.error();
    c.SetBasePath(path.string());
    EXPECT_EQ(c.Prepare(), CONVERT_OWN_ERROR) << path;
    EXPECT_EQ(c.error(), "Error! Can not read file _list_table.inf, error path for Dump!");
  }
  List("\n\r\n");
  CsvConverter c(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Load);
  ASSERT_EQ(c.Connect(Server(), target_->name(), User(), kPassword), CONVERT_OK) << c.error();
  c.SetBasePath(dump_.string());
  EXPECT_EQ(c.Prepare(), CONVERT_OWN_ERROR);
  EXPECT_EQ(c.error(), "Error! Can not read tables names from file _list_tables.inf!");
}

// A list file can't reach files outside the dump folder.
TEST_F(LoadFailure, NamesOutsideTheFolderAreRefused) {
  WriteText(folder_ / "orders", "\"1\";\"1\";;;\"0\";\n");
  List("orders\n../orders\n");
  CsvConverter c(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Load);
  ASSERT_EQ(c.Connect(Server(), target_->name(), User(), kPassword), CONVERT_OK) << c.error();
  c.SetBasePath(dump_.string());
  EXPECT_EQ(c.Prepare(), CONVERT_OWN_ERROR);
  EXPECT_EQ(c.error(), "Error! The table name '../orders' in '" + (dump_ / "_list_tables.inf").string() +
                           "' can not be a file name of the dump folder.");
  EXPECT_EQ(Orders(), kBefore);
}

// The role tools_pw of the cluster must give its password (see pw_cluster.sh).
TEST_F(Transfer, WrongPassword) {
  if (test::PgSettings().count("KAVRA_TOOLS_PW") == 0) GTEST_SKIP() << "the cluster has no role tools_pw";
  const std::string server = Server();
  const std::string wrong = "Wrong-pw_2", right = "Right-pw_1";

  CsvConverter ok(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Dump);
  EXPECT_EQ(ok.Connect(server, "postgres", "tools_pw", right), CONVERT_OK) << ok.error();
  CsvConverter c(CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Dump);
  EXPECT_EQ(c.Connect(server, "postgres", "tools_pw", wrong), CONVERT_CONNECT_ERROR);
  EXPECT_NE(c.error().find("password authentication failed"), std::string::npos) << c.error();
  EXPECT_EQ(c.error().find(wrong), std::string::npos);

  const ToolRun convert = Kavracmd({"-io", "y", "-s", "n", "-h", server, "-n", "postgres", "-u", "tools_pw", "-p", wrong,
                                    "-pt", folder_.string()},
                                   folder_);
  EXPECT_TRUE(convert.out.starts_with("Connect Error: ")) << convert.out;
  EXPECT_TRUE(convert.out.ends_with("ok\n")) << convert.out;
  EXPECT_EQ(convert.status, 0);

  WriteText(folder_ / "dump.sql", Script({"CREATE TABLE t (a int NULL)"}));
  const ToolRun up = Kavracmd({"-d", (folder_ / "dump.sql").string(), "-h", server, "-n", "postgres", "-u", "tools_pw"},
                              folder_, wrong + "\n");
  EXPECT_TRUE(up.out.starts_with("enter Password.:Error while uploading dump:\nSQLSTATE: 08001\n")) << up.out;
  EXPECT_TRUE(up.out.ends_with("Aborting!\n")) << up.out;
  for (const std::string& text : {convert.out, convert.err, up.out, up.err, ReadText(folder_ / "uploaddump.log")})
    EXPECT_EQ(text.find(wrong), std::string::npos) << text;
  EXPECT_EQ(fs::exists(folder_ / "postgres"), false);
}

}  // namespace
}  // namespace kavra
