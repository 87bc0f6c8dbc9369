// Helpers of the driver's end-to-end tests: a private unixODBC configuration that registers the
// built driver as "SQL Server", the private PostgreSQL cluster, and small RAII wrappers over the
// ODBC API as an application uses it.
#ifndef KAVRA_TESTS_DRIVER_ODBC_UTIL_H
#define KAVRA_TESTS_DRIVER_ODBC_UTIL_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavra::test {

// The private cluster's settings from $KAVRA_PG_ENV (PGHOST, PGPORT, PGUSER, KAVRA_PG_ADDR).
inline std::map<std::string, std::string> PgSettings() {
  std::map<std::string, std::string> out;
  const char* path = std::getenv("KAVRA_PG_ENV");
  if (!path) throw std::runtime_error("KAVRA_PG_ENV is not set");
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

// A temporary folder holding odbcinst.ini, odbc.ini and empty registry hives, named by the
// environment of this process (and so of every program it starts).
class OdbcSandbox {
 public:
  // `kavra` is the value `Kavra` of the "SQL Server" registration.
  // With `activate` false the folder is only written, for programs started with Assignments().
  explicit OdbcSandbox(const std::string& kavra = KAVRA_TRANSLATOR_PATH, bool activate = true) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavra-odbc-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::ofstream(dir_ / "odbcinst.ini") << "[SQL Server]\nDriver=" << KAVRA_DRIVER_PATH << "\nSetup=" << KAVRA_DRIVER_PATH
                                         << "\nKavra=" << kavra << "\n\n[PG Direct]\nDriver=" << KAVRA_PSQLODBC_PATH
                                         << "\n";
    std::ofstream(dir_ / "odbc.ini");
    if (activate)
      for (const auto& [k, v] : Variables()) setenv(k.c_str(), v.c_str(), 1);
  }
  // The environment that selects this configuration.
  std::map<std::string, std::string> Variables() const {
    return {{"ODBCSYSINI", dir_.string()},
            {"ODBCINSTINI", "odbcinst.ini"},
            {"ODBCINI", (dir_ / "odbc.ini").string()},
            {"KAVRA_USER_REGISTRY", (dir_ / "user.ini").string()},
            {"KAVRA_MACHINE_REGISTRY", (dir_ / "machine.ini").string()}};
  }
  // The same as "NAME=value ..." for a shell command (the paths hold no quotes).
  std::string Assignments() const {
    std::string out;
    for (const auto& [k, v] : Variables()) out += k + "='" + v + "' ";
    return out;
  }
  ~OdbcSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OdbcSandbox(const OdbcSandbox&) = delete;
  OdbcSandbox& operator=(const OdbcSandbox&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

  // Adds a data source to odbc.ini.
  void AddDsn(const std::string& name, const std::map<std::string, std::string>& values) const {
    std::ofstream out(dir_ / "odbc.ini", std::ios::app);
    out << "[" << name << "]\n";
    for (const auto& [k, v] : values) out << k << "=" << v << "\n";
    out << "\n";
  }

 private:
  std::filesystem::path dir_;
};

// The connection string of an application: DRIVER={SQL Server} and the tools' keywords.
inline std::string SqlServerConnection(const std::string& database, const std::string& extra = "") {
  auto pg = PgSettings();
  return "DRIVER={SQL Server};SERVER=" + pg["KAVRA_PG_ADDR"] + ";Port=" + pg["PGPORT"] + ";DATABASE=" + database +
         ";UID=" + pg["PGUSER"] + ";PWD=unused;" + extra;
}

// The same database straight through psqlODBC.
inline std::string DirectConnection(const std::string& database) {
  auto pg = PgSettings();
  return "DRIVER={PG Direct};Servername=" + pg["KAVRA_PG_ADDR"] + ";Port=" + pg["PGPORT"] + ";Database=" + database +
         ";UID=" + pg["PGUSER"] + ";PWD=unused;";
}

struct Diag {
  std::string state;
  std::string message;
};

inline Diag FirstDiag(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {};
  SQLCHAR text[4096] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return {};
  return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)};
}

class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE h) : type_(type), h_(h) {}
  ~Handle() {
    if (h_) SQLFreeHandle(type_, h_);
  }
  Handle(Handle&& o) noexcept : type_(o.type_), h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    std::swap(type_, o.type_);
    std::swap(h_, o.h_);
    return *this;
  }
  SQLHANDLE get() const { return h_; }
  operator SQLHANDLE() const { return h_; }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE h_ = nullptr;
};

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// The rows of the current result set, every column read as text.
inline Rows FetchAll(SQLHSTMT st) {
  Rows rows;
  SQLSMALLINT cols = 0;
  SQLNumResultCols(st, &cols);
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    auto& row = rows.emplace_back();
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      char buf[4096];
      SQLLEN ind = 0;
      SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind);
      row.push_back(ind == SQL_NULL_DATA ? std::nullopt : std::optional<std::string>(buf));
    }
  }
  return rows;
}

class Connection {
 public:
  explicit Connection(const std::string& cs) {
    SQLHANDLE env = nullptr, dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    Connect(cs, env, dbc);
  }
  // Connects `dbc`, allocated on `env` (an ODBC 3 environment); takes both.
  Connection(const std::string& cs, SQLHENV env, SQLHDBC dbc) { Connect(cs, env, dbc); }
  ~Connection() {
    if (connected_) SQLDisconnect(dbc_);
  }
  bool ok() const { return connected_; }
  // Ends the session and connects the same handle again (a new session at the same address).
  bool Reconnect(const std::string& cs) {
    if (connected_) SQLDisconnect(dbc_);
    connected_ = false;
    std::string text = cs;
    connect_rc_ = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                   nullptr, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(connect_rc_)) connected_ = true;
    else connect_error_ = FirstDiag(SQL_HANDLE_DBC, dbc_);
    return connected_;
  }
  const Diag& connect_error() const { return connect_error_; }
  SQLHDBC dbc() const { return dbc_; }

  Handle NewStmt() const {
    SQLHANDLE st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    return Handle(SQL_HANDLE_STMT, st);
  }

  // Rows of the first result set; throws with the diagnostics when the statement fails.
  Rows Query(const std::string& sql) const {
    Handle st = NewStmt();
    std::string text = sql;
    const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      Diag d = FirstDiag(SQL_HANDLE_STMT, st);
      throw std::runtime_error(sql + ": [" + d.state + "] " + d.message);
    }
    return FetchAll(st);
  }
  std::string Value(const std::string& sql) const {
    Rows r = Query(sql);
    if (r.empty() || r[0].empty() || !r[0][0]) throw std::runtime_error(sql + ": no value");
    return *r[0][0];
  }

 private:
  void Connect(const std::string& cs, SQLHENV env, SQLHDBC dbc) {
    env_ = Handle(SQL_HANDLE_ENV, env);
    dbc_ = Handle(SQL_HANDLE_DBC, dbc);
    Reconnect(cs);
  }

  Handle env_, dbc_;
  SQLRETURN connect_rc_ = SQL_ERROR;
  bool connected_ = false;
  Diag connect_error_;
};

// Databases of one test program, created straight through psqlODBC and dropped at the end.
class TestDatabases {
 public:
  explicit TestDatabases(const std::string& prefix) : prefix_(prefix + "_" + std::to_string(getpid())) {}
  ~TestDatabases() {
    Connection admin(DirectConnection("postgres"));
    for (const auto& db : created_) {
      try {
        admin.Query("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
      } catch (...) {
      }
    }
  }
  std::string Create(const std::string& suffix) {
    const std::string name = prefix_ + "_" + suffix;
    Connection admin(DirectConnection("postgres"));
    if (!admin.ok()) throw std::runtime_error("cannot reach the test cluster: " + admin.connect_error().message);
    admin.Query("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    admin.Query("CREATE DATABASE " + name);
    created_.push_back(name);
    return name;
  }

 private:
  std::string prefix_;
  std::vector<std::string> created_;
};

}  // namespace kavra::test

#endif
