/*
 * Moves the user tables of a database into a folder of CSV files (dump) or loads such a folder
 * back into a database (load), over ODBC. Connect opens the environment, the connection and one
 * statement handle that most later queries share. Prepare then builds the table list: a dump reads
 * it from the catalog and writes it as the list file into a new folder named after the database,
 * while a load reads that file, matches each name against the catalog and loads the bulk-copy
 * entries from a shared library. Each ProcessTable call then handles the table at index_. Failures
 * keep their text in error_ and return a result code.
 */
#include "CsvConverter.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "CsvFormat.h"
#include "TransferOdbc.h"
#include "activation.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/unique_fd.h"

namespace kavra {

namespace {

using transfer::AllDiagnostics;
using transfer::BracketIdentifier;
using transfer::OdbcHandle;
using transfer::OwnHandle;
using transfer::QuoteIdentifier;

// The user tables of the database, in SQL Server's catalog (and in the view of the support
// scripts that stands for it on PostgreSQL).
constexpr const char* kCountTables = "select count(*) from sysobjects where sysstat & 0xf = 3";
// Uses the same filter as kCountTables, so PrepareDump can check the listed rows against the count
// taken just before.
constexpr const char* kListTables = "select name from sysobjects where sysstat & 0xf = 3";
// Service tables of the system on PostgreSQL, never dumped (nor their "_insert_" companions).
constexpr const char* kServiceTables[] = {"pg_func_names", "pg_indexes_name", "pg_kavra_version"};
// On PostgreSQL, PrepareDump skips any table whose name starts with this prefix, as well as the
// names in kServiceTables.
constexpr const char* kInsertCompanion = "_insert_";

// A PostgreSQL dump reads its table through a cursor, so many rows at a time.
constexpr const char* kDumpCursor = "kavra_csv_dump";
// Each FETCH FORWARD returns at most this many rows. DumpTable keeps fetching until one returns
// none.
constexpr int kFetchRows = 10000;
// Bytes gathered before the table file is written.
constexpr size_t kWriteChunk = 1 << 20;

// SQL Server's connection attribute that switches bulk copy on (SQL_COPT_SS_BCP).
constexpr SQLINTEGER kBcpAttribute = 1219;

constexpr const char* kCantReadList = "Error! Can not read file _list_table.inf, error path for Dump!";
constexpr const char* kCantLoadLibrary = "Error! Can not load library ms_odbcbcp.dll!";

// The bulk-copy entries the load uses.
using BcpInitA = short (*)(SQLHDBC, const char*, const char*, const char*, int);
using BcpBind = short (*)(SQLHDBC, const unsigned char*, int, int, const unsigned char*, int, int, int);
using BcpSendRow = short (*)(SQLHDBC);
using BcpDone = int (*)(SQLHDBC);
using BcpCollen = short (*)(SQLHDBC, int, int);
using BcpBatch = int (*)(SQLHDBC);
using BcpControl = short (*)(SQLHDBC, int, void*);

// These match DB_IN, SQL_VARLEN_DATA and SQLCHARACTER of bulkcopy/odbcbcp.h.
constexpr int kBcpIn = 1;
// bcp_control option: the values given for identity columns are kept.
constexpr int kBcpKeepIdentity = 8;
// Used with the one-byte zero terminator bound in LoadTable, so each value ends at its first NUL.
// That is why the first pass rejects values that hold a NUL byte.
constexpr int kBcpVarLenData = -10;
constexpr int kBcpCharacter = 0x2f;

// Takes the errno value captured at the failing call and returns its strerror text.
std::string Errno(int error) { return std::strerror(error); }

// A name in lower case, the way the translator lowers names.
std::string LowerName(const std::string& name) {
  // Goes through wide text so that LowerNameChar sees whole characters rather than single bytes,
  // then converts back.
  std::wstring w = platform::ToWide(name);
  for (wchar_t& c : w) c = platform::LowerNameChar(c);
  return platform::FromWide(w);
}

// A name as SQL Server's bulk-copy library takes it: as it is when it is a regular identifier
// (letters, also outside ASCII, digits, "_", "@", "#", "$"), else delimited.
std::string BcpTableName(const std::string& name) {
  // An empty name, or one that starts with a digit or "$", is never regular. For example "order_2"
  // is returned as it is, while "2nd" or "a-b" go through BracketIdentifier.
  bool regular = !name.empty() && !(name[0] >= '0' && name[0] <= '9') && name[0] != '$';
  for (char c : name) {
    // Every byte of 0x80 and above is accepted on its own, so UTF-8 letters pass without being
    // decoded. Any other byte, such as a space or "-", makes the name delimited.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '@' || c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    if (!ok) regular = false;
  }
  return regular ? name : BracketIdentifier(name);
}

// A PostgreSQL string literal that reads the same whatever standard_conforming_strings says.
std::string EscapeLiteral(std::string_view text) {
  // The E prefix makes a backslash always an escape, and both apostrophes and backslashes are
  // doubled. For example a'b\c becomes E'a''b\\c'.
  std::string out = "E'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

// write may take fewer bytes than asked, so the loop carries on from where it stopped and retries
// after EINTR. A failed write or a write of zero bytes returns false.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Members are destroyed in reverse order of declaration, so reader and stmt go before connection,
// then dbc, then env.
struct CsvConverter::Odbc {
  OdbcHandle env;
  OdbcHandle dbc;
  transfer::OdbcConnection connection;
  OdbcHandle stmt;
  transfer::TextReader reader;
};

// The entry pointers come from `library` and are kept beside it in one object that bcp_ owns. Only
// `control` may stay null, and LoadTable checks it before calling it.
struct CsvConverter::BulkCopy {
  std::unique_ptr<platform::Library> library;
  BcpInitA init = nullptr;
  BcpBind bind = nullptr;
  BcpSendRow sendrow = nullptr;
  BcpDone done = nullptr;
  BcpCollen collen = nullptr;
  BcpBatch batch = nullptr;
  BcpControl control = nullptr;  // optional
};

// Only records the server kind and direction; nothing is opened until Connect.
CsvConverter::CsvConverter(ServerKind kind, Direction direction) : kind_(kind), direction_(direction) {}

CsvConverter::~CsvConverter() { TearDown(); }

// Keeps the text for the caller and passes the result through, so failure paths can end with
// `return Fail(...)`.
int CsvConverter::Fail(int result, std::string text) {
  error_ = std::move(text);
  return result;
}

// Takes the diagnostics of the statement, then those of the connection, then a fixed text, in that
// order. The first one that is not empty is used, with `prefix` put in front.
int CsvConverter::StatementFailure(const std::string& prefix) {
  std::string text = AllDiagnostics(SQL_HANDLE_STMT, odbc_->stmt.get());
  if (text.empty()) text = AllDiagnostics(SQL_HANDLE_DBC, odbc_->dbc.get());
  if (text.empty()) text = "Error of ODBC\n";
  return Fail(CONVERT_ODBC_ERROR, prefix + text);
}

// Closes any result set still open on the shared statement before running the next one.
// `accept_no_data` lets SQL_NO_DATA count as success, as a DELETE or an EXEC that touches no rows
// may return it. The text is copied because SQLExecDirect takes a non-const pointer.
bool CsvConverter::Exec(const std::string& sql, bool accept_no_data) {
  SQLHSTMT st = odbc_->stmt.get();
  SQLFreeStmt(st, SQL_CLOSE);
  std::string text = sql;
  const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  return SQL_SUCCEEDED(rc) || (accept_no_data && rc == SQL_NO_DATA);
}

bool CsvConverter::SetAutocommit(bool on) {
  return SQL_SUCCEEDED(SQLSetConnectAttr(odbc_->dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                                         SQL_IS_UINTEGER));
}

// Commits or rolls back the open transaction of the connection. It only matters while autocommit
// is off.
bool CsvConverter::EndTransaction(bool commit) {
  return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, odbc_->dbc.get(), commit ? SQL_COMMIT : SQL_ROLLBACK));
}

// Drops any earlier connection and error first. The handles are built in a local object, so a
// failure at any step leaves odbc_ null and releases whatever was built so far.
int CsvConverter::Connect(const std::string& server, const std::string& database, const std::string& user,
                          const std::string& password) {
  odbc_.reset();
  error_.clear();
  auto o = std::make_unique<Odbc>();
  SQLHANDLE h = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
    return Fail(CONVERT_NO_HANDLE, "Error of ODBC: can not allocate the environment handle");
  o->env = OwnHandle(SQL_HANDLE_ENV, h);
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    return Fail(CONVERT_NO_HANDLE, "Error of ODBC: can not set the ODBC version");
  h = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, o->env.get(), &h)))
    return Fail(CONVERT_NO_HANDLE, "Error of ODBC: can not allocate the connection handle");
  o->dbc = OwnHandle(SQL_HANDLE_DBC, h);

  // For SqlServer the bulk-copy attribute is set on the connection handle before SQLDriverConnect;
  // if that fails, the connection is never attempted.
  const char* driver = "SQL Server";
  if (kind_ == ServerKind::SqlServer) {
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(o->dbc.get(), kBcpAttribute, reinterpret_cast<SQLPOINTER>(1), SQL_IS_INTEGER)))
      return Fail(CONVERT_OWN_ERROR, "Error! Can not switch on BCP on the SQL Server");
    driver = "MS SQL Server";
  }
  std::string cs;
  cs.reserve(160 + 2 * (server.size() + database.size() + user.size() + password.size()));  // one buffer, wiped below
  cs.append("DRIVER={").append(driver).append("};UID=").append(transfer::ConnectionValue(user));
  cs.append(";PWD=").append(transfer::ConnectionValue(password));
  cs.append(";SERVER=").append(transfer::ConnectionValue(server));
  cs.append(";DATABASE=").append(transfer::ConnectionValue(database));
  cs.append(";APP=CSVDump;UseProcForPrepare=0;");
  const SQLRETURN rc = SQLDriverConnect(o->dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                        static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The connection string holds the password, so it is wiped right after the call, whether or not
  // the call succeeded.
  explicit_bzero(cs.data(), cs.size());
  if (!SQL_SUCCEEDED(rc)) {
    std::string text = AllDiagnostics(SQL_HANDLE_DBC, o->dbc.get());
    return Fail(CONVERT_CONNECT_ERROR, text.empty() ? "Error: can not connect\n" : text);
  }
  // Only a connection that actually opened is handed to `connection`.
  o->connection.reset(o->dbc.get());
  h = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, o->dbc.get(), &h)))
    return Fail(CONVERT_NO_HANDLE, "Error of ODBC: can not allocate a statement handle");
  o->stmt = OwnHandle(SQL_HANDLE_STMT, h);
  odbc_ = std::move(o);
  database_ = database;
  server_ = server;
  return CONVERT_OK;
}

// Trailing slashes are stripped so that folder_ can be joined with exactly one "/". A base of "/"
// becomes empty, and PrepareLoad then looks at "/" itself.
void CsvConverter::SetBasePath(const std::string& path) {
  base_path_ = path;
  while (!base_path_.empty() && base_path_.back() == '/') base_path_.pop_back();
}

// Requires Connect. It clears the list, the resolved names, the skipped names, the warnings and
// the index before building a new list for the direction.
int CsvConverter::Prepare() {
  error_.clear();
  if (!odbc_) return Fail(CONVERT_NO_HANDLE, "Error of ODBC: not connected");
  tables_.clear();
  sql_names_.clear();
  skipped_.clear();
  warnings_.clear();
  index_ = 0;
  return direction_ == Direction::Dump ? PrepareDump() : PrepareLoad();
}

// An ODBC failure here tears down the whole connection. Failures about names, the folder or the
// list file leave the connection open.
int CsvConverter::PrepareDump() {
  SQLHSTMT st = odbc_->stmt.get();
  auto odbc_failure = [this] {
    const int r = StatementFailure();
    TearDown();
    return r;
  };
  // the number of tables, then their names
  if (!Exec(kCountTables) || !SQL_SUCCEEDED(SQLFetch(st))) return odbc_failure();
  std::string text;
  bool is_null = false;
  // The count arrives as text. If from_chars cannot parse it, counted stays 0, and the first
  // listed table then fails with "Error of Number Tables".
  if (!SQL_SUCCEEDED(odbc_->reader.Read(st, 1, text, is_null))) return odbc_failure();
  long long counted = 0;
  std::from_chars(text.data(), text.data() + text.size(), counted);
  if (!Exec(kListTables)) return odbc_failure();
  std::vector<std::string> names;
  long long listed = 0;
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
    std::string name;
    if (!SQL_SUCCEEDED(odbc_->reader.Read(st, 1, name, is_null))) return odbc_failure();
    // Service tables count here too, before they are skipped, because the count query includes
    // them.
    if (++listed > counted) {
      TearDown();
      return Fail(CONVERT_ODBC_ERROR, "Error of Number Tables");
    }
    if (kind_ == ServerKind::PostgreSQL) {
      bool service = name.starts_with(kInsertCompanion);
      for (const char* s : kServiceTables) service = service || name == s;
      if (service) continue;
    }
    names.push_back(std::move(name));
  }
  // The fetch loop may only end with SQL_NO_DATA; anything else is a fetch error.
  if (rc != SQL_NO_DATA) return odbc_failure();
  SQLFreeStmt(st, SQL_CLOSE);
  // Every name is checked before the folder is created, so a name that cannot be a file name
  // leaves nothing on disk.
  for (const std::string& name : names)
    if (!transfer::UsableAsFileName(name))
      return Fail(CONVERT_OWN_ERROR, "Error! The table name '" + name +
                                         "' can not be used as a file name (it holds '/' or a line end, or is longer "
                                         "than 255 bytes); nothing was dumped.");

  if (!transfer::UsableAsFileName(database_))
    return Fail(CONVERT_OWN_ERROR, "Error! The database name '" + database_ + "' can not be used as a folder name.");
  folder_ = base_path_ + "/" + database_;
  // An existing folder is refused rather than merged into. mkdir's mode is further reduced by the
  // process umask.
  if (platform::FileExists(folder_))
    return Fail(CONVERT_OWN_ERROR, "Error! Directory '" + database_ + "' in path '" + base_path_ +
                                       "' already exists!\nRemove it or select other path for save dump!");
  if (::mkdir(folder_.c_str(), 0777) != 0)
    return Fail(CONVERT_OWN_ERROR, "Can not create directory for Dump: " + folder_ + " (" + Errno(errno) + ")");

  const std::string list = folder_ + "/" + kListFile;
  // O_EXCL makes a list file that appears in the meantime an error instead of overwriting it.
  platform::UniqueFd fd(::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return Fail(CONVERT_OWN_ERROR, "Error! Can not create file '" + list + "'");
  std::string out;
  for (const std::string& name : names) out.append(name).append("\n");
  // The list is flushed with fsync and closed with its result checked before success is reported.
  if (!WriteAll(fd.get(), out.data(), out.size()) || ::fsync(fd.get()) != 0 || fd.Close() != 0)
    return Fail(CONVERT_OWN_ERROR, "Error! Can not write data to file '" + list + "'");
  tables_ = std::move(names);
  return CONVERT_OK;
}

// Each listed name gets its own statement handle, released at the end of its iteration, and
// SQLTables column 3 holds the table name. Names that are kept go into tables_ and sql_names_ at
// the same index. Skipped names go only into skipped_, so the indexes of the two lists stay
// aligned. For example, with "Orders" listed and the catalog answering "orders" and "Orders", the
// exact "Orders" wins; with only "orders", that one is used.
int CsvConverter::ResolveTables(std::vector<std::string>& names) {
  for (const std::string& name : names) {
    OdbcHandle st;
    SQLHANDLE h = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, odbc_->dbc.get(), &h)))
      return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_DBC, odbc_->dbc.get()));
    st = OwnHandle(SQL_HANDLE_STMT, h);
    std::string pattern = name;
    SQLRETURN rc = SQLTables(h, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(pattern.data()),
                             static_cast<SQLSMALLINT>(pattern.size()), nullptr, 0);
    if (!SQL_SUCCEEDED(rc)) return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_STMT, h));
    // The catalog takes the name as a pattern ("_" is any character) and may answer in another
    // letter case: the exact name wins, then one that differs in case only.
    std::string exact, folded;
    const std::string lower = LowerName(name);
    while (SQL_SUCCEEDED(rc = SQLFetch(h))) {
      std::string found;
      bool is_null = false;
      if (!SQL_SUCCEEDED(odbc_->reader.Read(h, 3, found, is_null)))
        return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_STMT, h));
      // A later exact match replaces an earlier one, while only the first case-folded match is
      // kept. A pattern hit such as "axb" for "a_b" matches neither.
      if (found == name) exact = found;
      else if (folded.empty() && LowerName(found) == lower) folded = found;
    }
    if (rc != SQL_NO_DATA) return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_STMT, h));
    const std::string& known = !exact.empty() ? exact : folded;
    if (!known.empty()) {
      tables_.push_back(name);
      sql_names_.push_back(known);
    } else if (skip_missing_) {
      skipped_.push_back(name);
    } else {
      tables_.push_back(name);
      sql_names_.push_back(name);  // fails at its SELECT
    }
  }
  return CONVERT_OK;
}

// The list file is located, read and checked, and its names are resolved. Only then are the
// library and its entries loaded; a failure before that point leaves bcp_ as it was.
int CsvConverter::PrepareLoad() {
  // The base path names the list file, or the folder that holds it.
  std::string list;
  struct stat st{};
  const std::string_view list_name(kListFile);
  // A directory base gives folder_ a trailing "/", which LoadTable relies on when it appends the
  // table name without a separator.
  if (::stat(base_path_.empty() ? "/" : base_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    folder_ = base_path_ + "/";
    list = folder_ + kListFile;
  } else if (base_path_.ends_with(list_name) &&
             (base_path_.size() == list_name.size() || base_path_[base_path_.size() - list_name.size() - 1] == '/')) {
    list = base_path_;
    folder_ = base_path_.substr(0, base_path_.size() - list_name.size());
  } else {
    return Fail(CONVERT_OWN_ERROR, kCantReadList);
  }
  std::string text;
  if (platform::ReadWholeFile(list, text) != 0) return Fail(CONVERT_OWN_ERROR, kCantReadList);

  std::vector<std::string> names;
  size_t line_number = 0;
  // A final line without "\n" is still read. A trailing "\r" is dropped and blank lines are
  // skipped, while line_number still counts them for the messages.
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() > 255)
      return Fail(CONVERT_OWN_ERROR, "Error! Line " + std::to_string(line_number) + " of '" + list +
                                         "' is longer than 255 characters: it can't be a table name.");
    if (!transfer::UsableAsFileName(line))
      return Fail(CONVERT_OWN_ERROR, "Error! The table name '" + line + "' in '" + list +
                                         "' can not be a file name of the dump folder.");
    names.push_back(std::move(line));
  }
  // A file with only blank lines gives no names and fails here.
  if (names.empty()) return Fail(CONVERT_OWN_ERROR, "Error! Can not read tables names from file _list_tables.inf!");
  if (const int r = ResolveTables(names); r != CONVERT_OK) return r;

  // the bulk-copy library of the target server
  auto b = std::make_unique<BulkCopy>();
  // SqlServer uses kPlatformBulkCopyLibrary and PostgreSQL uses kBulkCopyLibrary, both resolved
  // through platform::SystemFile.
  const std::string library =
      platform::SystemFile(kind_ == ServerKind::SqlServer ? kPlatformBulkCopyLibrary : kBulkCopyLibrary);
  std::string why;
  b->library = platform::Library::Open(library, &why);
  if (!b->library) return Fail(CONVERT_OWN_ERROR, std::string(kCantLoadLibrary) + "\n" + why);
  struct Entry {
    const char* name;
    void** slot;
  };
  // All six entries are required. A missing one fails before bcp_ is set, so the library is
  // released together with `b`.
  const Entry entries[] = {{"bcp_initA", reinterpret_cast<void**>(&b->init)},
                           {"bcp_bind", reinterpret_cast<void**>(&b->bind)},
                           {"bcp_sendrow", reinterpret_cast<void**>(&b->sendrow)},
                           {"bcp_done", reinterpret_cast<void**>(&b->done)},
                           {"bcp_collen", reinterpret_cast<void**>(&b->collen)},
                           {"bcp_batch", reinterpret_cast<void**>(&b->batch)}};
  for (const Entry& e : entries) {
    *e.slot = b->library->Symbol(e.name);
    if (!*e.slot)
      return Fail(CONVERT_OWN_ERROR, std::string("Error! Can not load function ") + e.name + " from ms_odbcbcp.dll!");
  }
  // bcp_control is looked up but not required; a null pointer later only produces a warning.
  b->control = reinterpret_cast<BcpControl>(b->library->Symbol("bcp_control"));
  bcp_ = std::move(b);

  // SQL_NO_DATA is accepted, and any failure of the option becomes a warning in warnings_, not an
  // error.
  if (kind_ == ServerKind::SqlServer &&
      !Exec("EXEC sp_dboption " + transfer::StringLiteral(database_) + ", 'select into/bulkcopy', 'true'", true)) {
    // The option only lets the server log bulk loads minimally; SQL Server 2012 and later have no
    // sp_dboption at all. The load works without it.
    std::string why = AllDiagnostics(SQL_HANDLE_STMT, odbc_->stmt.get());
    while (!why.empty() && why.back() == '\n') why.pop_back();
    warnings_.push_back("sp_dboption 'select into/bulkcopy' could not be set, the rows are loaded with full logging: " +
                        why);
  }
  // Closes the cursor that the option statement may have left open.
  SQLFreeStmt(odbc_->stmt.get(), SQL_CLOSE);
  return CONVERT_OK;
}

// Reports no table once index_ has passed the list, and also when the name at index_ is empty.
bool CsvConverter::NextTable(std::string& name, int& index) const {
  if (index_ >= table_count() || tables_[static_cast<size_t>(index_)].empty()) return false;
  name = tables_[static_cast<size_t>(index_)];
  index = index_;
  return true;
}

// index_ advances only when the table succeeds, so after a failure the next call works on the same
// table again.
int CsvConverter::ProcessTable() {
  error_.clear();
  std::string name;
  int index = 0;
  if (!odbc_ || !NextTable(name, index)) return Fail(CONVERT_OWN_ERROR, "Error! No table left to process.");
  // sql_names_ is read only when loading; a dump never fills it.
  const int r = direction_ == Direction::Dump ? DumpTable(name) : LoadTable(name, sql_names_[static_cast<size_t>(index)]);
  if (r == CONVERT_OK) ++index_;
  return r;
}

// Does nothing when no progress callback is set.
void CsvConverter::Report(const std::string& table, long long rows, long long bytes, long long total,
                          bool finished) const {
  if (progress_) progress_(Progress{table, index_, table_count(), rows, bytes, total, finished});
}

// Statements sent to PostgreSQL carry the "!!" prefix here, as everywhere in this converter.
std::string CsvConverter::SelectAll(const std::string& table) const {
  return kind_ == ServerKind::PostgreSQL ? "!!SELECT * FROM " + QuoteIdentifier(table)
                                         : "select * from " + BracketIdentifier(table);
}

// On PostgreSQL autocommit is switched off and the rows come through a cursor, kFetchRows at a
// time, inside that transaction. On SqlServer one select returns all rows.
int CsvConverter::DumpTable(const std::string& name) {
  SQLHSTMT st = odbc_->stmt.get();
  const bool pg = kind_ == ServerKind::PostgreSQL;
  const std::string path = folder_ + "/" + name;
  platform::UniqueFd fd;
  bool in_transaction = false;
  // Whatever fails leaves no table file behind (a load would take a part for the whole) and no
  // transaction open.
  auto abandon = [&](int result) {
    // The descriptor is closed before the partial file is unlinked.
    if (fd) {
      fd.Reset();
      ::unlink(path.c_str());
    }
    // Any open result is closed, then an open PostgreSQL transaction is rolled back and autocommit
    // switched on again.
    SQLFreeStmt(st, SQL_CLOSE);
    if (in_transaction) {
      EndTransaction(false);
      SetAutocommit(true);
    }
    return result;
  };
  auto odbc_failure = [&] { return abandon(StatementFailure()); };

  if (pg) {
    if (!SetAutocommit(false)) return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_DBC, odbc_->dbc.get()));
    in_transaction = true;
    if (!Exec(std::string("!!DECLARE ") + kDumpCursor + " NO SCROLL CURSOR FOR SELECT * FROM " + QuoteIdentifier(name)))
      return odbc_failure();
  } else if (!Exec(SelectAll(name))) {
    return odbc_failure();
  }
  // O_EXCL turns a table file that already exists into an error.
  fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return abandon(Fail(CONVERT_OWN_ERROR, "Error! Can not create file '" + path + "'"));

  const std::string fetch = std::string("!!FETCH FORWARD ") + std::to_string(kFetchRows) + " FROM " + kDumpCursor;
  std::string out, value;
  out.reserve(kWriteChunk + 65536);
  long long rows = 0, written = 0;
  for (;;) {
    if (pg && !Exec(fetch)) return odbc_failure();
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(st, &columns))) return odbc_failure();
    long long got = 0;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
      // Values are separated by ";" and each row ends with "\n". A NULL writes nothing, so a
      // three-value row whose middle value is NULL has two adjacent separators.
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        bool is_null = false;
        if (!SQL_SUCCEEDED(odbc_->reader.Read(st, static_cast<SQLUSMALLINT>(c), value, is_null))) return odbc_failure();
        if (!is_null) AppendCsvValue(out, value);
        out += c < columns ? ';' : '\n';
      }
      ++got;
      ++rows;
      // Rows gather in `out` until at least kWriteChunk bytes, then go to the file in one write.
      if (out.size() >= kWriteChunk) {
        if (!WriteAll(fd.get(), out.data(), out.size()))
          return abandon(Fail(CONVERT_OWN_ERROR, "Error! Can not write data to file '" + path + "' (" + Errno(errno) + ")"));
        written += static_cast<long long>(out.size());
        out.clear();
      }
      // Progress is reported every kProgressRows rows with the bytes written so far; the total is
      // 0, as a dump has none.
      if (rows % kProgressRows == 0) Report(name, rows, written, 0, false);
    }
    if (rc != SQL_NO_DATA) return odbc_failure();
    // SqlServer makes a single pass. PostgreSQL ends on the first fetch that returns no rows.
    if (!pg || got == 0) break;
  }
  // The remainder is written, then fsync and a checked close make the file complete before the
  // cursor is closed and the commit is made.
  if (!WriteAll(fd.get(), out.data(), out.size()) || ::fsync(fd.get()) != 0 || fd.Close() != 0)
    return abandon(Fail(CONVERT_OWN_ERROR, "Error! Can not write data to file '" + path + "' (" + Errno(errno) + ")"));
  written += static_cast<long long>(out.size());
  if (pg) {
    if (!Exec(std::string("!!CLOSE ") + kDumpCursor)) return odbc_failure();
    // If the commit fails, the file that was just written is deleted, so a dump leaves no table
    // file without a finished read.
    if (!EndTransaction(true)) {
      ::unlink(path.c_str());
      in_transaction = false;
      SetAutocommit(true);
      return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_DBC, odbc_->dbc.get()));
    }
    in_transaction = false;
    SetAutocommit(true);
  }
  // Closes the result, resets parameters and unbinds columns, so the shared statement starts clean
  // for the next table.
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  SQLFreeStmt(st, SQL_UNBIND);
  Report(name, rows, written, 0, true);
  return CONVERT_OK;
}

// The file is read twice. The first pass checks its structure and measures the values before the
// table is touched; the second sends the rows through bulk copy.
int CsvConverter::LoadTable(const std::string& name, const std::string& sql_name) {
  SQLHSTMT st = odbc_->stmt.get();
  SQLHDBC dbc = odbc_->dbc.get();
  const bool pg = kind_ == ServerKind::PostgreSQL;
  const std::string path = folder_ + name;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(CONVERT_OWN_ERROR, "Error! Can not open file ' " + path + "'");
  struct stat info{};
  // If fstat fails the size is 0; it is used only for progress.
  const long long size = ::fstat(fd.get(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;

  auto reader_failure = [&](CsvRowReader::Result r, const std::string& detail) {
    const char* message = r == CsvRowReader::kReadError ? "Error open file " : "Error file structure ";
    return Fail(CONVERT_ODBC_ERROR, path + " " + message + detail);
  };

  // The whole file is read once before the table is touched: its structure, the longest value of
  // each column, and no value that a zero-terminated buffer would cut.
  std::vector<size_t> longest;
  size_t columns = 0;
  {
    CsvRowReader scan(fd.get());
    CsvRowReader::Result r;
    while ((r = scan.Next()) == CsvRowReader::kRow) {
      // longest grows to the widest row seen, and each entry keeps the largest byte length of its
      // column.
      if (longest.size() < scan.count()) longest.resize(scan.count(), 0);
      for (size_t i = 0; i < scan.count(); ++i) {
        const CsvField& f = scan.fields()[i];
        if (f.text.find('\0') != std::string::npos)
          return reader_failure(CsvRowReader::kStructureError, "(row " + std::to_string(scan.rows()) + ", value " +
                                                                   std::to_string(i + 1) + " holds a NUL byte)");
        longest[i] = std::max(longest[i], f.text.size());
      }
    }
    if (r != CsvRowReader::kEnd) return reader_failure(r, "(" + scan.detail() + ")");
    columns = scan.columns();
  }

  // the table's columns against the file's
  if (!Exec(pg ? "!!SELECT * FROM " + QuoteIdentifier(sql_name) + " LIMIT 0"
               : "SELECT * FROM " + BracketIdentifier(sql_name) + " WHERE 1 = 0"))
    return StatementFailure();
  SQLSMALLINT table_columns = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(st, &table_columns))) return StatementFailure();
  SQLFreeStmt(st, SQL_CLOSE);
  // When columns is 0, this check, the sequence handling and the bulk copy are skipped, but the
  // DELETE below still runs.
  if (columns > 0 && static_cast<size_t>(table_columns) != columns)
    return Fail(CONVERT_ODBC_ERROR, "Error! The number columns in PgSQL tables does not match number column in CSV." +
                                        path + "' (the table has " + std::to_string(table_columns) +
                                        " columns, the file " + std::to_string(columns) + " values a row)");

  // On PostgreSQL the table is emptied and filled in one transaction: a failure leaves it as it was.
  bool in_transaction = false;
  // A bulk-copy operation whose bcp_done failed stays on the connection, kept by the library for
  // another try; a new operation replaces it, and ending that empty one leaves nothing behind.
  enum class Bcp { None, Open, Kept } bcp = Bcp::None;
  const std::string bcp_name = pg ? sql_name : BcpTableName(sql_name);
  // A bulk-copy operation is ended before the rollback. An operation the library kept is replaced
  // after the rollback by an empty one, which is then ended.
  auto abandon = [&](int result) {
    if (bcp == Bcp::Open && bcp_->done(dbc) == 0) bcp = Bcp::Kept;  // its rows go with the rollback
    SQLFreeStmt(st, SQL_CLOSE);
    if (in_transaction) {
      EndTransaction(false);
      SetAutocommit(true);
    }
    if (bcp == Bcp::Kept && bcp_->init(dbc, bcp_name.c_str(), nullptr, nullptr, kBcpIn) != 0) bcp_->done(dbc);
    return result;
  };
  if (pg) {
    if (!SetAutocommit(false)) return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_DBC, dbc));
    in_transaction = true;
  }
  // SQL_NO_DATA is accepted, as deleting from an empty table may return it.
  if (!Exec(pg ? "!!DELETE FROM " + QuoteIdentifier(sql_name) : "DELETE FROM " + BracketIdentifier(sql_name), true))
    return abandon(StatementFailure());
  SQLFreeStmt(st, SQL_CLOSE);

  // Identity values travel with the rows. On PostgreSQL an identity column is an integer column
  // whose default draws from a sequence; the bulk-copy library leaves such a column to its
  // default, so the default is taken away during the load and put back after it, with the
  // sequence moved on past the largest value loaded.
  struct SequenceDefault {
    std::string column, expression;
  };
  std::vector<SequenceDefault> defaults;
  if (pg && columns > 0) {
    // Selects the int2, int4 and int8 columns that are not identity columns and whose default
    // starts with nextval(, in column order. The quoted name is resolved with to_regclass, passed
    // as an escaped literal.
    const std::string query =
        "!!SELECT a.attname, pg_get_expr(d.adbin, d.adrelid) FROM pg_attribute a"
        " JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
        " WHERE a.attrelid = to_regclass(" + EscapeLiteral(QuoteIdentifier(sql_name)) + ")"
        " AND a.attnum > 0 AND NOT a.attisdropped AND a.attidentity = ''"
        " AND a.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype)"
        " AND pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%' ORDER BY a.attnum";
    if (!Exec(query)) return abandon(StatementFailure());
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
      SequenceDefault d;
      bool is_null = false;
      if (!SQL_SUCCEEDED(odbc_->reader.Read(st, 1, d.column, is_null)) ||
          !SQL_SUCCEEDED(odbc_->reader.Read(st, 2, d.expression, is_null)))
        return abandon(StatementFailure());
      defaults.push_back(std::move(d));
    }
    if (rc != SQL_NO_DATA) return abandon(StatementFailure());
    // The defaults are dropped inside the load transaction, so a rollback puts them back as well.
    for (const SequenceDefault& d : defaults)
      if (!Exec("!!ALTER TABLE " + QuoteIdentifier(sql_name) + " ALTER COLUMN " + QuoteIdentifier(d.column) +
                " DROP DEFAULT"))
        return abandon(StatementFailure());
    SQLFreeStmt(st, SQL_CLOSE);
  }

  long long rows = 0;
  if (columns > 0) {
    // one buffer per column, large enough for its longest value
    std::vector<std::vector<unsigned char>> buffers(columns);
    // Each buffer holds the longest value plus its terminator, and is never smaller than
    // kValueBuffer.
    for (size_t i = 0; i < columns; ++i) buffers[i].assign(std::max(kValueBuffer, longest[i] + 1), 0);
    if (bcp_->init(dbc, bcp_name.c_str(), nullptr, nullptr, kBcpIn) == 0)
      return abandon(Fail(CONVERT_ODBC_ERROR, "Error from BCP_INIT operations! " + path + "'\n" +
                                                  AllDiagnostics(SQL_HANDLE_DBC, dbc)));
    bcp = Bcp::Open;
    // Only for SqlServer. The warning is added once per converter, because keep_identity_warned_
    // is never cleared here.
    if (!pg && (!bcp_->control || bcp_->control(dbc, kBcpKeepIdentity, reinterpret_cast<void*>(1)) == 0) &&
        !keep_identity_warned_) {
      keep_identity_warned_ = true;
      warnings_.push_back("the bulk-copy library can't keep identity values: the server numbers identity columns anew");
    }
    static const unsigned char kTerminator[1] = {0};
    // Each buffer is bound by its 1-based column number as character data ending at the zero byte,
    // with no length prefix.
    for (size_t i = 0; i < columns; ++i)
      if (bcp_->bind(dbc, buffers[i].data(), 0, kBcpVarLenData, kTerminator, 1, kBcpCharacter, static_cast<int>(i + 1)) == 0)
        return abandon(Fail(CONVERT_ODBC_ERROR, "Error from BCP_BIND operations! " + path + "'"));

    // Goes back to the start of the file for the second pass over the same descriptor.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return abandon(reader_failure(CsvRowReader::kReadError, Errno(errno)));
    CsvRowReader reader(fd.get());
    std::vector<char> is_null(columns, 0);
    int in_batch = 0;
    long long batch_first = 1;
    CsvRowReader::Result r;
    while ((r = reader.Next()) == CsvRowReader::kRow) {
      // Every row must have as many values as the first pass found. A difference means the file
      // changed between the passes.
      if (reader.count() != columns) return abandon(reader_failure(CsvRowReader::kStructureError, "(the file changed)"));
      for (size_t i = 0; i < columns; ++i) {
        const CsvField& f = reader.fields()[i];
        const int column = static_cast<int>(i + 1);
        // bcp_collen is called only when a column switches between NULL and a value. is_null
        // starts with every column non-NULL, which matches how the columns were bound.
        if (f.null != static_cast<bool>(is_null[i])) {
          if (bcp_->collen(dbc, f.null ? SQL_NULL_DATA : kBcpVarLenData, column) == 0)
            return abandon(Fail(CONVERT_ODBC_ERROR, "Error from BCP_COLLEN operations! " + path + "'"));
          is_null[i] = f.null;
        }
        // The check uses ">=" because the terminator needs one byte after the value.
        if (f.text.size() >= buffers[i].size())
          return abandon(reader_failure(CsvRowReader::kStructureError, "(the file changed)"));
        std::memcpy(buffers[i].data(), f.text.data(), f.text.size());
        buffers[i][f.text.size()] = 0;
      }
      ++in_batch;
      ++rows;
      if (bcp_->sendrow(dbc) == 0)
        return abandon(Fail(CONVERT_ODBC_ERROR, "Error from BCP_SENDROW operations! " + path + "' (row " +
                                                    std::to_string(rows) + ")"));
      // Commits a batch after every kBatchRows rows sent. A result whose low 16 bits are zero
      // counts as a failure. After the first batch, batch_first becomes kBatchRows + 1, so
      // messages name the rows of the failing batch.
      if (in_batch > kBatchRows - 1) {
        if ((bcp_->batch(dbc) & 0xFFFF) == 0)
          return abandon(Fail(CONVERT_ODBC_ERROR, "Error from BCP_BATCH operations! " + path + "' (rows " +
                                                      std::to_string(batch_first) + " to " + std::to_string(rows) + ")"));
        in_batch = 0;
        batch_first = rows + 1;
      }
      if (rows % kProgressRows == 0) Report(name, rows, reader.offset(), size, false);
    }
    if (r != CsvRowReader::kEnd) return abandon(reader_failure(r, "(" + reader.detail() + ")"));
    // A failed bcp_done leaves the operation kept, which abandon then replaces and ends.
    if (bcp_->done(dbc) == 0) {
      bcp = Bcp::Kept;
      return abandon(Fail(CONVERT_ODBC_ERROR, "Error from BCP_DONE operations! " + path + "' (rows " +
                                                  std::to_string(batch_first) + " to " + std::to_string(rows) + ")"));
    }
    bcp = Bcp::None;
  }
  // Each dropped default is put back, and setval moves its sequence to the largest loaded value.
  // The WHERE clause skips expressions that are not in the plain nextval('...'::regclass) form,
  // and tables where max is NULL because they are empty.
  for (const SequenceDefault& d : defaults) {
    const std::string table = QuoteIdentifier(sql_name), column = QuoteIdentifier(d.column);
    if (!Exec("!!ALTER TABLE " + table + " ALTER COLUMN " + column + " SET DEFAULT " + d.expression) ||
        !Exec("!!SELECT setval(x.s::regclass, x.m) FROM (SELECT substring(" + EscapeLiteral(d.expression) +
              " FROM '^nextval[(]''(.*)''::regclass[)]$') AS s, (SELECT max(" + column + ") FROM " + table +
              ") AS m) x WHERE x.s IS NOT NULL AND x.m IS NOT NULL"))
      return abandon(StatementFailure());
    SQLFreeStmt(st, SQL_CLOSE);
  }
  // A failed commit is followed by a rollback, and autocommit is restored in both cases.
  if (pg) {
    in_transaction = false;
    const bool committed = EndTransaction(true);
    if (!committed) EndTransaction(false);
    SetAutocommit(true);
    if (!committed) return Fail(CONVERT_ODBC_ERROR, AllDiagnostics(SQL_HANDLE_DBC, dbc));
  }
  // The finished report gives the file size as both the bytes done and the total.
  Report(name, rows, size, size, true);
  return CONVERT_OK;
}

// Called by the destructor and by PrepareDump on ODBC failures. It clears the list and index, then
// releases the connection handles and the bulk-copy library.
void CsvConverter::TearDown() {
  tables_.clear();
  sql_names_.clear();
  index_ = 0;
  odbc_.reset();
  bcp_.reset();
}

}  // namespace kavra
