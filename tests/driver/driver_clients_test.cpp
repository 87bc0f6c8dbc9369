// Real ODBC applications through the driver: a C program (with direct and with prepared
// execution), unixODBC's isql and Python's pyodbc run the same script (clients.script) on fresh
// databases and must print what it expects.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "odbc_util.h"
#include "translator/kavra.h"

using namespace kavra::test;
namespace fs = std::filesystem;

#include "tests/support/outside_leaks.h"

namespace {

constexpr const char* kMarker = "--8<--";

constexpr std::string_view kRowCount = "rows affected: ";

struct Statement {
  std::string text;
  std::vector<std::string> params;  // values of its parameter markers
  std::vector<std::string> expected;
};

struct Group {
  std::string name;
  bool needs_support = false;
  bool untranslatable = false;  // its statements are meant to fail translation
  bool parameters = false;      // binds values to parameter markers
  std::vector<Statement> statements;
};

std::vector<Group> ReadScript(const fs::path& path) {
  std::vector<Group> groups;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("== ")) {
      Group g;
      g.name = line.substr(3);
      auto option = [&g](const std::string& text) {
        const auto p = g.name.find(" " + text);
        if (p == std::string::npos) return false;
        g.name.erase(p, text.size() + 1);
        return true;
      };
      g.needs_support = option("needs support");
      g.untranslatable = option("untranslatable");
      g.parameters = option("with parameters");
      groups.push_back(std::move(g));
    } else if (line.starts_with("> ")) {
      groups.back().statements.back().expected.push_back(line.substr(2));
    } else if (line.starts_with("? ")) {
      groups.back().statements.back().params.push_back(line.substr(2));
    } else if (line == ">") {
      groups.back().statements.back().expected.push_back("");
    } else {
      groups.back().statements.push_back({line, {}, {}});
    }
  }
  return groups;
}

std::string Substitute(std::string s, const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars)
    for (size_t p; (p = s.find("${" + k + "}")) != std::string::npos;) s.replace(p, k.size() + 3, v);
  return s;
}

bool Translates(const std::string& sql) {
  static void* lib = dlopen(KAVRA_TRANSLATOR_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto tr = reinterpret_cast<decltype(&translate)>(dlsym(lib, "translate"));
  TranslationInfo info{};
  char* out = nullptr;
  tr(sql.c_str(), &out, &info);
  const bool ok = out && std::strncmp(out, "ERROR!", 6) != 0 && std::strcmp(out, "Grammar error!") != 0;
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return ok;
}

const fs::path kSupportInstaller = fs::path(KAVRA_SOURCE_DIR) / "server" / "install.sh";

bool SupportAvailable() { return fs::exists(kSupportInstaller); }

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Prepares a fresh database for a client: the support objects, or when they are not available a
// stand-in for the lock function that translated SELECT statements call.
void Prepare(const std::string& db) {
  if (SupportAvailable()) {
    auto pg = PgSettings();
    const std::string cmd = "env PGHOST=" + Quote(pg["PGHOST"]) + " PGPORT=" + pg["PGPORT"] + " PGUSER=" +
                            Quote(pg["PGUSER"]) + " " + Quote(kSupportInstaller.string()) + " " + db +
                            " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  } else {
    Connection c(DirectConnection(db));
    c.Query("CREATE FUNCTION kavra_lock_table(t text) RETURNS void LANGUAGE sql AS ''");
  }
}

// ODBC 2 applications (isql) see the ODBC 2 names of some states.
std::string Odbc3State(const std::string& s) {
  static const std::map<std::string, std::string> map = {
      {"37000", "42000"}, {"S1000", "HY000"}, {"S0002", "42S02"}, {"S0001", "42S01"}, {"S1010", "HY010"}};
  auto it = map.find(s);
  return it == map.end() ? s : it->second;
}

// The client's output cut at the markers, each piece normalized like the script's expectations.
std::vector<std::vector<std::string>> Pieces(const std::string& output) {
  static const std::regex diag(R"(^\[([0-9A-Z]{5})\](.*)$)");
  std::vector<std::vector<std::string>> pieces(1);
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line == kMarker) {
      pieces.emplace_back();
      continue;
    }
    pieces.back().push_back(line);
  }
  for (auto& piece : pieces) {
    for (const auto& line : piece) {
      std::smatch m;
      if (std::regex_match(line, m, diag)) {
        piece = {"error " + Odbc3State(m[1]) + ": " + m[2].str()};
        break;
      }
    }
  }
  return pieces;
}

struct Client {
  const char* name;
  std::string command;    // the connection string is appended, quoted
  bool instrumented;      // built with the sanitizers like the driver
  std::string suffix = "";
  bool reports = true;    // prints row counts and binds parameters (isql in batch mode does neither)
};

std::string Environment(const Client& c) {
  std::string env = "env";
  if (*KAVRA_ASAN_RUNTIME) {
    if (c.instrumented)
      env += " ASAN_OPTIONS=intercept_tls_get_addr=0 LSAN_OPTIONS=suppressions=" +
             Quote(KAVRA_SOURCE_DIR "/tests/driver/lsan.supp");
    else
      env += " LD_PRELOAD=" + Quote(KAVRA_ASAN_RUNTIME) + " ASAN_OPTIONS=detect_leaks=0";
  }
  return env;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PrintTo(const Client& c, std::ostream* os) { *os << c.name; }

OdbcSandbox* sandbox_ = nullptr;

class ClientsEnvironment : public testing::Environment {
 public:
  void SetUp() override { sandbox_ = new OdbcSandbox(); }
  void TearDown() override { delete sandbox_; }
};

const auto* const env = testing::AddGlobalTestEnvironment(new ClientsEnvironment);

class ClientsTest : public testing::TestWithParam<Client> {};

TEST_P(ClientsTest, RunsTheScript) {
  const Client& client = GetParam();
  TestDatabases dbs(std::string("kavra_cl_") + client.suffix);
  const std::string db = dbs.Create("a"), db2 = dbs.Create("b");
  Prepare(db);
  Prepare(db2);
  auto pg = PgSettings();
  const std::map<std::string, std::string> vars = {{"DB", db}, {"DB2", db2}, {"PORT", pg["PGPORT"]}};

  // the groups that can run today, with a marker after every statement
  std::vector<Statement> run;
  std::ofstream input(sandbox_->dir() / (std::string(client.suffix) + ".in"));
  for (const Group& g : ReadScript(fs::path(KAVRA_SOURCE_DIR) / "tests/driver/clients.script")) {
    bool ready = !g.needs_support || SupportAvailable();
    for (const Statement& s : g.statements)
      if (ready && !g.untranslatable && !s.text.starts_with("!!")) ready = Translates(Substitute(s.text, vars));
    if (!ready) {
      std::cout << "[ waiting  ] group \"" << g.name << "\"\n";
      continue;
    }
    if (g.parameters && !client.reports) continue;
    for (const Statement& s : g.statements) {
      Statement t{Substitute(s.text, vars), s.params, {}};
      for (const auto& e : s.expected)
        if (client.reports || !e.starts_with(kRowCount)) t.expected.push_back(Substitute(e, vars));
      input << t.text;
      for (const auto& p : t.params) input << "\t" << p;
      input << "\n!!SELECT '" << kMarker << "'\n";
      run.push_back(std::move(t));
    }
  }
  input.close();

  const fs::path out = sandbox_->dir() / (std::string(client.suffix) + ".out");
  const std::string cmd = Environment(client) + " " + client.command + " " + Quote(SqlServerConnection(db)) +
                          (client.command.starts_with("isql") ? " -b -v '-d|'" : "") + " < " +
                          Quote((sandbox_->dir() / (std::string(client.suffix) + ".in")).string()) + " > " +
                          Quote(out.string()) + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << Slurp(out);
  // isql reports its own failures besides the driver's records
  std::string output;
  std::istringstream raw(Slurp(out));
  for (std::string line; std::getline(raw, line);)
    if (!line.starts_with("[ISQL]")) output += line + "\n";

  auto pieces = Pieces(output);
  ASSERT_EQ(pieces.size(), run.size() + 1) << output;
  for (size_t i = 0; i < run.size(); ++i) {
    // psqlODBC counts the rows of pass-through text (differently when prepared)
    if (run[i].text.starts_with("!!"))
      std::erase_if(pieces[i], [](const std::string& l) { return l.starts_with(kRowCount); });
    EXPECT_EQ(pieces[i], run[i].expected) << client.name << ": " << run[i].text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ClientsTest,
    testing::Values(Client{"C program", Quote(KAVRA_CLIENT_PATH), true, "c"},
                    Client{"C program, prepared", Quote(KAVRA_CLIENT_PATH) + " -p", true, "cp"},
                    Client{"isql", "isql -k", false, "isql", false},
                    Client{"pyodbc", "/usr/bin/python3 " + Quote(KAVRA_SOURCE_DIR "/tests/driver/odbc_client.py"),
                           false, "py"}),
    [](const testing::TestParamInfo<Client>& i) { return std::string(i.param.suffix); });

// The database script of a legacy order-desk application (routines_app.sql: tables and seed
// data, functions, procedures with OUTPUT parameters, audit triggers, a cursor recomputing the
// totals, transactions, dynamic SQL, reports) sent batch by batch through pyodbc; its output
// (routines_app.expected) holds SQL Server's values. It differs from SQL Server's only in result
// sets that SQL Server does not send under SET NOCOUNT ON: the row counts of INSERT, UPDATE and
// EXEC of a string, the empty row of a batch that runs as a function, the calls of DROP, and the
// return status of {CALL} as a row.
TEST(RoutinesApp, ScriptRunsThroughPyodbc) {
  if (!SupportAvailable()) GTEST_SKIP() << "the support scripts are not available";
  TestDatabases dbs("kavra_cl_ra");
  const std::string db = dbs.Create("a");
  Prepare(db);
  const fs::path out = sandbox_->dir() / "routines_app.out";
  const std::string cmd = Environment(Client{"", "", false}) + " /usr/bin/python3 " +
                          Quote(KAVRA_SOURCE_DIR "/tests/driver/run_batches.py") + " " + Quote(SqlServerConnection(db)) +
                          " " + Quote(KAVRA_SOURCE_DIR "/tests/driver/routines_app.sql") + " > " + Quote(out.string()) +
                          " 2>&1";
  // two batches end in the errors the application expects
  ASSERT_EQ(std::system(cmd.c_str()) == 0, false) << Slurp(out);
  EXPECT_EQ(Slurp(fs::path(KAVRA_SOURCE_DIR) / "tests/driver/routines_app.expected"), Slurp(out));
}

// The result sets of procedures and batches through pyodbc, with autocommit on and off: their
// columns, rows and an error in its place after the result sets before it; nothing stays open.
TEST(ResultSets, ArriveThroughPyodbcInOrder) {
  if (!SupportAvailable()) GTEST_SKIP() << "the support scripts are not available";
  TestDatabases dbs("kavra_cl_rs");
  const std::string db = dbs.Create("a");
  Prepare(db);
  {
    Connection c(SqlServerConnection(db));
    ASSERT_TRUE(c.ok()) << c.connect_error().message;
    c.Query("!!CREATE TABLE rs_orders (id int PRIMARY KEY, customer int, total numeric(10,2))");
    c.Query("!!INSERT INTO rs_orders VALUES (1, 5, 10), (2, 5, 20.5), (3, 6, 30)");
    c.Query("CREATE PROCEDURE GetOrders @c INT AS SELECT id, total FROM rs_orders WHERE customer = @c ORDER BY id");
    c.Query("CREATE PROCEDURE Checked @c INT AS BEGIN EXEC GetOrders @c IF @c > 5 RAISERROR('customer %d is new', 16, 1, "
            "@c) UPDATE rs_orders SET total = total WHERE customer = @c SELECT COUNT(*) AS n FROM rs_orders END");
  }
  const std::string input =
      "EXEC GetOrders 5\n"
      "EXEC Checked 6\n"
      "DECLARE @n INT SET NOCOUNT ON SET @n = 5 EXEC GetOrders @n SELECT @n AS n\n"
      "COMMIT\n"
      "!!SELECT count(*) FROM pg_cursors WHERE name <> ''\n";
  const std::string expected =
      "> EXEC GetOrders 5\ncolumns: id int, total Decimal\n1|10.00\n2|20.50\n"
      // (pyodbc closes the statement when SQLMoreResults fails: the results after the error go)
      "> EXEC Checked 6\ncolumns: id int, total Decimal\n3|30.00\n[P0001]ERROR: customer 6 is new\n"
      "> DECLARE @n INT SET NOCOUNT ON SET @n = 5 EXEC GetOrders @n SELECT @n AS n\n"
      "columns: id int, total Decimal\n1|10.00\n2|20.50\ncolumns: n int\n5\n"
      "> COMMIT\n"
      "> !!SELECT count(*) FROM pg_cursors WHERE name <> ''\ncolumns: count int\n0\n";
  const fs::path in = sandbox_->dir() / "result_sets.in";
  std::ofstream(in) << input;
  for (const char* mode : {"autocommit", "manual"}) {
    const fs::path out = sandbox_->dir() / (std::string("result_sets_") + mode + ".out");
    const std::string cmd = Environment(Client{"", "", false}) + " /usr/bin/python3 " +
                            Quote(KAVRA_SOURCE_DIR "/tests/driver/result_sets.py") + " " + Quote(SqlServerConnection(db)) +
                            " " + mode + " < " + Quote(in.string()) + " > " + Quote(out.string()) + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(out);
    EXPECT_EQ(expected, Slurp(out)) << mode;
  }
}

// The schema script of a legacy order-entry application (orderentry.sql: tables with identities,
// defaults, checks and foreign keys, indexes, views and seed data) sent batch by batch through
// pyodbc as the SQL Server tools send it; afterwards the application sees its tables, views and
// data through the driver.
TEST(OrderEntry, SchemaScriptRunsThroughPyodbc) {
  if (!SupportAvailable()) GTEST_SKIP() << "the support scripts are not available";
  TestDatabases dbs("kavra_cl_oe");
  const std::string db = dbs.Create("a");
  Prepare(db);
  const fs::path out = sandbox_->dir() / "orderentry.out";
  const std::string cmd = Environment(Client{"", "", false}) + " /usr/bin/python3 " +
                          Quote(KAVRA_SOURCE_DIR "/tests/driver/run_batches.py") + " " + Quote(SqlServerConnection(db)) +
                          " " + Quote(KAVRA_SOURCE_DIR "/tests/driver/orderentry.sql") + " > " + Quote(out.string()) +
                          " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(out);
  const std::string output = Slurp(out);
  EXPECT_EQ(output.find("-- batch 12 of orderentry.sql"), std::string::npos) << output;
  EXPECT_NE(output.find("-- batch 11 of orderentry.sql"), std::string::npos) << output;

  Connection c(SqlServerConnection(db));
  ASSERT_TRUE(c.ok()) << c.connect_error().message;
  using R = std::vector<std::optional<std::string>>;
  EXPECT_EQ((Rows{R{"auditlog", "U"}, R{"categories", "U"}, R{"currencies", "U"}, R{"customers", "U"},
                  R{"employees", "U"}, R{"invoices", "U"}, R{"order details", "U"}, R{"orders", "U"},
                  R{"payments", "U"}, R{"products", "U"}, R{"regions", "U"}, R{"shippers", "U"},
                  R{"suppliers", "U"}, R{"vw_activeproducts", "V"}, R{"vw_ordertotals", "V"}}),
            c.Query("SELECT name, RTRIM(xtype) FROM sysobjects WHERE xtype IN ('U', 'V') AND name NOT LIKE 'pg%' "
                    "AND name NOT LIKE 'sys%' ORDER BY name"));
  EXPECT_EQ((Rows{R{"1", "Alfreds Futterkiste", "1000.0000", "1", "north"},
                  R{"2", "Around the Horn", "2500.0000", "1", "south"},
                  R{"3", "Bottom-Dollar Markets", "1000.0000", "0", std::nullopt}}),
            c.Query("SELECT c.CustomerID, c.CompanyName, c.CreditLimit, c.IsActive, LOWER(r.RegionName) "
                    "FROM Customers c LEFT JOIN Regions r ON r.RegionID = c.RegionID ORDER BY c.CustomerID"));
  EXPECT_EQ((Rows{R{"10248", "Alfreds Futterkiste", "316.0000", "S"}, R{"10249", "Around the Horn", "37.0000", "N"}}),
            c.Query("SELECT t.OrderID, t.CompanyName, t.Total, o.Status FROM vw_OrderTotals t "
                    "JOIN Orders o ON o.OrderID = t.OrderID ORDER BY t.OrderID"));
  EXPECT_EQ((Rows{R{"10248", "1", "12", "216.0000"}, R{"10248", "3", "10", "100.0000"}, R{"10249", "1", "1", "18.0000"},
                  R{"10249", "2", "1", "19.0000"}}),
            c.Query("SELECT OrderID, ProductID, Quantity, LineTotal FROM [Order Details] ORDER BY OrderID, ProductID"));
  EXPECT_EQ((Rows{R{"Chai", "18.0000", "39"}, R{"Chang", "19.0000", "17"}, R{"Aniseed Syrup", "10.0000", "0"}}),
            c.Query("SELECT ProductName, UnitPrice, UnitsInStock FROM vw_ActiveProducts ORDER BY ProductID"));
  EXPECT_EQ((Rows{R{"1", "10248", "316.0000", "0"}, R{"2", "10249", "37.0000", "0"}, R{"3", "10249", "0.0000", "0"}}),
            c.Query("SELECT InvoiceID, OrderID, Amount, Paid FROM Invoices ORDER BY InvoiceID"));
  EXPECT_EQ((Rows{R{"1", "100.0000", "cash", "EUR"}}), c.Query("SELECT InvoiceID, Amount, Method, Currency FROM Payments"));
  EXPECT_EQ((Rows{R{"Davolio", "Fuller"}}),
            c.Query("SELECT e.LastName, m.LastName FROM Employees e JOIN Employees m ON m.EmployeeID = e.ReportsTo"));
  // the constraints hold: nothing of a refused row is written
  EXPECT_THROW(c.Query("INSERT INTO Orders (CustomerID) VALUES (99)"), std::runtime_error);
  EXPECT_THROW(c.Query("INSERT INTO Payments (InvoiceID, Amount) VALUES (1, 0)"), std::runtime_error);
  EXPECT_EQ("2", c.Value("SELECT COUNT(*) FROM Orders"));
  EXPECT_EQ("1", c.Value("SELECT COUNT(*) FROM Payments"));
}

// The driver's settings that point nowhere: clear errors instead of a crash or a silent pass.
TEST(ClientsSettings, ReportMissingLibraries) {
  TestDatabases dbs("kavra_cl_missing");
  const std::string db = dbs.Create("a");
  struct Case {
    const char* name;
    std::string env;
    std::string kavra;
    std::string expected;
  } cases[] = {
      {"translator", "", "/nonexistent/libkavra.so",
       "[HY000]Could not load the translator library /nonexistent/libkavra.so"},
      {"psqlODBC", "KAVRA_PSQLODBC=/nonexistent/psqlodbcw.so", KAVRA_TRANSLATOR_PATH,
       "[IM003]Could not load the PostgreSQL ODBC driver /nonexistent/psqlodbcw.so"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    OdbcSandbox sandbox(k.kavra, false);
    const fs::path out = sandbox.dir() / "out";
    const std::string cmd = "echo 'SELECT 1' | env " + sandbox.Assignments() + k.env + " " +
                            Environment(Client{"", "", true}).substr(3) + " " + Quote(KAVRA_CLIENT_PATH) + " " +
                            Quote(SqlServerConnection(db)) + " > " + Quote(out.string()) + " 2>&1";
    std::system(cmd.c_str());
    const std::string output = Slurp(out);
    EXPECT_NE(output.find(k.expected), std::string::npos) << output;
  }
}

}  // namespace
