/*
 * Manages PostgreSQL databases through ODBC and the translating driver. Connect logs into
 * template1 and reads the server version. ListDatabases fills list_, and every position-based call
 * indexes it, so it must run first. ReadState reads a database's pg_kavra_version into its
 * DbRecord, which Create, Rename, Remove, Initiate, Uninitiate and Upgrade check before they act;
 * the scripts they run go through RunScripts in one transaction. All statements share one
 * statement handle, so each Exec closes the cursor of the one before. Failures leave their text in
 * error_, cut to kMaxErrorText bytes.
 */
#include "DbManager.h"

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

#include "LibWorkRegDoubleLite.h"
#include "platform/codepage.h"
#include "platform/unique_fd.h"

namespace kavra {

namespace {

// The support scripts, in the order in which initiation runs them and uninitiation removes them.
constexpr const char* kInstallScripts[] = {"mchar.sql", "kavra_install.sql", "kavra_functions.sql",
                                           "kavra_tables.sql"};
constexpr const char* kUninstallScripts[] = {"uninstall_kavra_functions.sql", "kavra_uninstall.sql",
                                             "uninstall_mchar.sql"};


constexpr const char* kScriptsFolder = "Scripts/";
// The folder and name prefix of the scripts for servers of level 8308 and later.
constexpr const char* kScriptsLevel = "8308/8308";
// Upgrade indexes this by level from a database's postgres_level + 1 up to the server's level;
// both levels are 0 or -1 here, so only index 0 is used.
constexpr int kServerLevels[] = {8308};  // version of each PostgreSQL level, level 0 first

constexpr const char* kQueryDatabases = "!!select datname from pg_database ORDER BY datname";
constexpr const char* kQueryVersionTable =
    "!!SELECT tablename   FROM pg_tables      WHERE tablename='pg_kavra_version'; ";
// Yields one row even without matching rows: the sum of num over versions starting with KAVRA, the
// same for PostgreSQL, and the largest text containing KAVRA, with coalesce turning no match into
// 0 or ''.
constexpr const char* kQueryVersions =
    "!!SELECT coalesce(sum(CASE WHEN ver LIKE 'KAVRA%' THEN num END), 0),"
    " coalesce(sum(CASE WHEN ver LIKE 'PostgreSQL%' THEN num END), 0),"
    " coalesce(max(CASE WHEN ver LIKE '%KAVRA%' THEN ver END), '') FROM pg_kavra_version";
constexpr const char* kQueryPlpgsql = "!!select lanname from pg_language where lanname='plpgsql'";
// plpgsql for servers before extensions (9.1); later servers install it as an extension
constexpr const char* kCreatePlpgsqlOld =
    "!!BEGIN; create function plpgsql_call_handler() returns OPAQUE as '$libdir/plpgsql.so' LANGUAGE 'C'; "
    "CREATE LANGUAGE 'plpgsql' HANDLER plpgsql_call_handler LANCOMPILER 'PL/pgSQL'; COMMIT";
constexpr const char* kCreatePlpgsql = "!!CREATE EXTENSION plpgsql";
// In the numbering of ServerVersionQuery: "PostgreSQL 9.1" matches only the third pattern and
// gives '9' || '1' || '00' = 9100.
constexpr int kExtensionsVersion = 9100;

constexpr const char* kTemplate0 = "template0";
constexpr const char* kTemplate1 = "template1";

// Objects that the diagnostics look for, per script.
struct DiagLists {
  std::span<const char* const> funcs, types, domains, tables;
};
// Both lists are empty, so Diagnose prints only the headings of their sections.
constexpr DiagLists kDiagMchar{};
constexpr DiagLists kDiagInstall{};

// The characters that "USE [name]" carries into a name (the bracketed identifier of the
// Transact-SQL grammar): printable ASCII but the brackets, the no-break space and Cyrillic.
bool BracketChar(wchar_t c) {
  // 0xA0 is the no-break space and 0x400 to 0x4FF the Cyrillic block.
  return (c >= 0x20 && c <= 0x7E && c != L'[' && c != L']') || c == 0xA0 || (c >= 0x400 && c <= 0x4FF);
}


// Counts the bytes of the UTF-8 form, one code unit at a time: L"db" gives 2, and two Cyrillic
// letters give 4.
size_t Utf8Length(std::wstring_view text) {
  size_t n = 0;
  for (wchar_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

// Only spaces and tabs are trimmed; an all-blank text gives the empty string.
std::string Trim(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

// A PostgreSQL quoted identifier.
std::string QuoteIdent(const std::string& name) {
  // Every double quote is doubled, so my"db becomes "my""db" and the name can't end the identifier
  // early.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A value ready to stand after "KEY=" in a connection string: unchanged when it is plain,
// otherwise in braces with every "}" doubled, so that it can't end its pair or add pairs.
std::string ConnValue(const std::string& value) {
  // Leading or trailing white space, ";", "{" or "}" call for braces: "p;w" becomes {p;w} and
  // "a}b" becomes {a}}b}.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const bool plain = value.find_first_of(";{}") == std::string::npos &&
                     (value.empty() || (!space(value.front()) && !space(value.back())));
  if (plain) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
void CutUtf8(std::string& text, size_t limit) {
  // Steps back from the limit over UTF-8 continuation bytes: "aб" with a limit of 2 has a
  // continuation byte at index 2, so it becomes "a".
  if (text.size() <= limit) return;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// Parses the leading digits only: "12abc" gives 12, while a text that doesn't start with a number,
// or one out of range, leaves 0.
long long ToNumber(const std::string& text) {
  long long v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

enum class ReadResult { Ok, CantOpen, CantRead, TooLong };

// The whole file, when it has at most kMaxScriptBytes bytes.
ReadResult ReadScriptFile(const std::string& path, std::string& text) {
  // Asks for one byte more than the limit, so a file that is too long shows as got >
  // kMaxScriptBytes without being read further.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ReadResult::CantOpen;
  text.assign(kMaxScriptBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::CantRead;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxScriptBytes) return ReadResult::TooLong;
  text.resize(got);
  return ReadResult::Ok;
}

// The first snprintf only measures; the second writes into a buffer one byte larger for the
// terminator, which resize then drops. The format takes exactly one %s.
std::string Format(const char* format, const std::string& a) {
  const int n = std::snprintf(nullptr, 0, format, a.c_str());
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, a.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}


bool AcceptedEncoding(const std::string& v) { return v == "UTF8" || v == "utf8" || v == "UTF-8" || v == "utf-8"; }

// Accepted by suffix, so a locale name such as one ending in ".UTF-8" or "_Russia.1251" passes.
bool AcceptedLocale(const std::string& v) {
  for (const char* end : {"UTF8", "utf8", "UTF-8", "utf-8", "1251", "Russian_Russia"})
    if (v.ends_with(end)) return true;
  return false;
}

}  // namespace

// Worked values: "PostgreSQL 8.3.8" matches only m2 and gives 8308; "8.4.12" matches m1 and gives
// 8412; "15.3" matches m0 and gives 15 * 1000 + 3 = 15003. No match gives NULL.
std::string ServerVersionQuery(std::string_view version_sql) {
  // The 8.x patterns join their digits; a major version of two or more digits (10 and later)
  // gives major * 1000 + minor. No "?" in the text: it would be a parameter marker.
  const std::string v(version_sql);
  return "SELECT CAST(CASE"
         " WHEN m0 IS NOT NULL THEN (m0[1]::integer * 1000 + least(coalesce(m0m[1]::integer, 0), 999))::text"
         " WHEN m1 IS NOT NULL THEN m1[2] || m1[3] || m1[4]"
         " WHEN m2 IS NOT NULL THEN m2[2] || m2[3] || '0' || m2[4]"
         " WHEN m3 IS NOT NULL THEN m3[2] || m3[3] || '00' END AS integer)"
         " FROM (SELECT regexp_match(v, 'PostgreSQL ([0-9][0-9]+)') AS m0,"
         " regexp_match(v, 'PostgreSQL [0-9][0-9]+[.]([0-9]+)') AS m0m,"
         " regexp_match(v, 'PostgreSQL (([0-9]).([0-9]).([0-9][0-9]))') AS m1,"
         " regexp_match(v, 'PostgreSQL (([0-9]).([0-9]).([0-9]))') AS m2,"
         " regexp_match(v, 'PostgreSQL (([0-9]).([0-9]))') AS m3"
         " FROM (SELECT (" +
         v + ")::text AS v) AS s) AS m";
}

// connection holds the same handle as dbc, but only from a successful SQLDriverConnect on, so only
// a connection that was opened is ever disconnected.
struct DbManager::Handles {
  struct Free {
    SQLSMALLINT type;
    void operator()(SQLHANDLE h) const { SQLFreeHandle(type, h); }
  };
  struct Disconnect {
    void operator()(SQLHDBC h) const { SQLDisconnect(h); }
  };
  using Handle = std::unique_ptr<void, Free>;
  // declared in the order of making: freed statement first, environment last
  Handle env{nullptr, Free{SQL_HANDLE_ENV}};
  Handle dbc{nullptr, Free{SQL_HANDLE_DBC}};
  std::unique_ptr<void, Disconnect> connection;
  Handle stmt{nullptr, Free{SQL_HANDLE_STMT}};
  // CheckAddon reads this to tell one SQLSTATE from the others.
  std::string last_sqlstate;  // of the last failed statement
};

namespace {
// RegWorkRead's text is released with free; without it the base is the relative "Scripts/".
std::string ScriptsBaseFromConfiguration() {
  std::unique_ptr<char, decltype(&std::free)> path(RegWorkRead(REG_PATH), &std::free);
  return std::string(path ? path.get() : "") + kScriptsFolder;
}
}  // namespace

DbManager::DbManager() : DbManager(ScriptsBaseFromConfiguration()) {}
DbManager::DbManager(std::string scripts_base) : scripts_base_(std::move(scripts_base)) {}
DbManager::~DbManager() = default;

// The statement handle is set only after a successful connect, and handles_ is reset on any later
// failure of Connect.
bool DbManager::connected() const { return handles_ && handles_->stmt; }

std::string DbManager::ScriptsFolder() const { return scripts_base_ + kScriptsLevel; }

void DbManager::SetError(std::string text) {
  CutUtf8(text, kMaxErrorText);
  error_ = std::move(text);
}

// The text holds every diagnostic record's message, each ending in a line feed; the SQL State and
// native error are those of the last record.
void DbManager::StatementError() {
  std::string text, state;
  SQLINTEGER native = 0;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR st[6] = {};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    SQLINTEGER nat = 0;
    SQLSMALLINT len = 0;
    const SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, handles_->stmt.get(), i, st, &nat, message,
                                       sizeof message, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    std::string m(reinterpret_cast<char*>(message));
    if (!m.empty() && m.back() != '\n') m += '\n';
    text += m;
    state = reinterpret_cast<char*>(st);
    native = nat;
  }
  handles_->last_sqlstate = state;
  char tail[96];
  std::snprintf(tail, sizeof tail, "SQL State: %s\r\nNativeError: %ld\r\n", state.c_str(), static_cast<long>(native));
  SetError(text + tail);
}

void DbManager::ConnectionError() {
  std::string text;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR st[6] = {};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    SQLINTEGER nat = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, handles_->dbc.get(), i, st, &nat, message, sizeof message, &len)))
      break;
    std::string m(reinterpret_cast<char*>(message));
    if (!m.empty() && m.back() != '\n') m += '\n';
    text += m;
  }
  SetError(text.empty() ? "Error: can not connect\n" : text);
}

// Returns 1 on success, 0 on failure with error_ set. Failures before the connection handle exists
// leave handles_ empty, because the handles are built in a local until then.
int DbManager::Connect(const std::string& server, const std::string& user, const std::string& password) {
  Disconnect();
  error_.clear();
  auto h = std::make_unique<Handles>();
  SQLHANDLE handle = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
    SetError("Error: can not init SQL_HANDLE_ENV\n");
    return 0;
  }
  h->env.reset(handle);
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(h->env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    SetError("Error: can not set ODBC version\n");
    return 0;
  }
  handle = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h->env.get(), &handle))) {
    SetError("Error: can not init SQL_HANDLE_DBC\n");
    return 0;
  }
  h->dbc.reset(handle);
  // handles_ is set before connecting so that ConnectionError can read the diagnostics of the
  // connection handle.
  handles_ = std::move(h);

  const std::string uid = ConnValue(user), pwd = ConnValue(password), srv = ConnValue(server);
  std::string cs;
  // The fixed parts of the string stay under 128 bytes, so the appends below fit the reserved
  // capacity and the wipe covers the only buffer that held the password.
  cs.reserve(128 + uid.size() + pwd.size() + srv.size());  // one buffer, wiped below
  cs.append("DRIVER={SQL Server};UID=").append(uid).append(";PWD=").append(pwd).append(";SERVER=").append(srv);
  cs.append(";DATABASE=template1;APP=CSVDump;UseProcForPrepare=0;");
  const SQLRETURN rc = SQLDriverConnect(handles_->dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                        static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // Wiped at once, before any path that returns.
  explicit_bzero(cs.data(), cs.size());
  if (!SQL_SUCCEEDED(rc)) {
    ConnectionError();
    handles_.reset();
    return 0;
  }
  handles_->connection.reset(handles_->dbc.get());
  handle = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, handles_->dbc.get(), &handle))) {
    SetError("Error: can not init SQL_HANDLE_STMT\n");
    handles_.reset();
    return 0;
  }
  handles_->stmt.reset(handle);
  // A failed version read drops the connection, and its error text stays the result.
  if (!ReadServerVersion()) {
    const std::string why = error_;
    handles_.reset();
    SetError(why);
    return 0;
  }
  return 1;
}

void DbManager::Disconnect() {
  handles_.reset();
  // After Disconnect, error() reads kConnectionLost, also when a failure path such as that of
  // ListDatabases calls it, where it takes the place of the driver's text.
  error_ = kConnectionLost;
}

// A version text that none of the patterns match gives NULL and so version 0; it is then flagged
// against kLowestServerVersion like any other value.
bool DbManager::ReadServerVersion() {
  if (!ExecQuery("!!" + ServerVersionQuery("version()"))) return false;
  const int f = Fetch();
  if (f == 0) SetError("Error: can not read the server version\n");
  if (f != 1) return false;
  std::string v;
  bool is_null = false;
  if (!GetText(1, v, &is_null)) return false;
  server_version_ = is_null ? 0 : static_cast<int>(ToNumber(v));
  server_flags_ = server_version_ < kLowestServerVersion ? kServerTooOld : 0;
  return true;
}

// Closes the previous cursor first, since every statement shares one handle. SQL_NO_DATA, as from
// a statement that touches no rows, counts as success.
bool DbManager::Exec(std::string_view sql, bool drain) {
  if (!connected()) {
    SetError(kConnectionLost);
    return false;
  }
  SQLHSTMT st = handles_->stmt.get();
  SQLFreeStmt(st, SQL_CLOSE);
  std::string text(sql);
  SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (rc == SQL_NO_DATA) return true;
  if (!SQL_SUCCEEDED(rc)) {
    StatementError();
    return false;
  }
  // a text of several statements: a failure of a later one shows on its result
  while (drain && (rc = SQLMoreResults(st)) != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(rc)) {
      StatementError();
      return false;
    }
  }
  return true;
}

// No draining, so the first result set stays open for Fetch and GetText.
bool DbManager::ExecQuery(std::string_view sql) { return Exec(sql, false); }

// 1 for a row, 0 when the rows are done, -1 on failure with error_ set.
int DbManager::Fetch() {
  const SQLRETURN rc = SQLFetch(handles_->stmt.get());
  if (rc == SQL_NO_DATA) return 0;
  if (SQL_SUCCEEDED(rc)) return 1;
  StatementError();
  return -1;
}

// Reads the value in pieces of up to 255 characters: SQL_SUCCESS_WITH_INFO means more remains,
// SQL_SUCCESS or SQL_NO_DATA ends it. A 600-character value arrives as 255, 255 and 90. The text
// is turned from UTF-16 into the code page.
bool DbManager::GetText(int column, std::string& out, bool* is_null) {
  std::u16string acc;
  SQLWCHAR buffer[256];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(handles_->stmt.get(), static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, buffer,
                                    sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      StatementError();
      return false;
    }
    if (indicator == SQL_NULL_DATA) {
      if (is_null) *is_null = true;
      out.clear();
      return true;
    }
    // One place is kept for the terminator the driver writes; the indicator gives the bytes still
    // left, or SQL_NO_TOTAL when unknown.
    const size_t capacity = sizeof buffer / sizeof buffer[0] - 1;
    const size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > capacity)
                           ? capacity
                           : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
    for (size_t i = 0; i < got; ++i) acc += static_cast<char16_t>(buffer[i]);
    if (rc == SQL_SUCCESS) break;
  }
  if (is_null) *is_null = false;
  out = platform::Utf16ToCodePage(acc);
  return true;
}

// All scripts run in one transaction; the first failure stops the rest and rolls back, keeping
// that failure's text.
bool DbManager::RunScripts(const std::vector<Script>& scripts, std::string_view prefix) {
  bool ok = Exec("!!BEGIN");
  for (size_t i = 0; ok && i < scripts.size(); ++i) ok = RunScript(scripts[i].path, prefix, scripts[i].shown);
  if (ok && Exec("!!COMMIT")) return true;
  Rollback();
  return false;
}

// error_ is kept so that the cause of the rollback survives whatever the ROLLBACK itself reports.
void DbManager::Rollback() {
  const std::string keep = error_;
  Exec("!!ROLLBACK");
  error_ = keep;
}

// Trims, bounds the UTF-8 length by kMaxNameBytes, requires every character to be a BracketChar
// and lowers it; any failure gives the empty string. " Sales " becomes "sales".
std::string DbManager::NormalizeName(const std::string& name) {
  std::wstring wide = platform::ToWide(Trim(name));
  if (wide.empty() || Utf8Length(wide) > kMaxNameBytes) return {};
  for (wchar_t& c : wide) {
    if (!BracketChar(c)) return {};
    c = platform::LowerNameChar(c);
  }
  return platform::FromWide(wide);
}

// Accepts only names already in normalized form that come back unchanged from the code page.
bool DbManager::Reachable(const std::string& name) {
  const std::wstring wide = platform::ToWide(name);
  if (wide.empty() || Utf8Length(wide) > kMaxNameBytes) return false;
  for (wchar_t c : wide)
    if (!BracketChar(c) || platform::LowerNameChar(c) != c) return false;
  return platform::FromWide(wide) == name;  // no character lost to the code page
}

// BracketChar excludes "[" and "]", so a name that passes Reachable can't close the bracket around
// it.
bool DbManager::Use(const std::string& name) {
  if (!Reachable(name)) {
    SetError("Error: can not switch to database '" + name + "': the name can not be given to USE\n");
    return false;
  }
  return Exec("USE [" + name + "]");
}

bool DbManager::CheckPosition(int position, const char* not_found) {
  if (position < 0 || position >= Count()) {
    SetError(not_found);
    return false;
  }
  return true;
}

// Exact comparison against the names as last listed.
int DbManager::FindName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (list_[static_cast<size_t>(i)].name == name) return i;
  return -1;
}

const DbRecord* DbManager::Record(int position) const {
  if (position < 0 || position >= Count()) return nullptr;
  return &list_[static_cast<size_t>(position)];
}

std::string DbManager::Name(int position) {
  if (!CheckPosition(position, "Error [GetName]: table not found\n")) return {};
  return list_[static_cast<size_t>(position)].name;
}

// Errors take precedence over the uninitiated state, which takes precedence over the version text.
std::string DbManager::ListText(int position) const {
  const DbRecord* r = Record(position);
  if (!r) return {};
  if (r->state & DB_STATE_ERRORS) return kTextContainErrors;
  if (r->state & DB_STATE_NOT_INITIATED) return kTextUninitiated;
  return r->version_text;
}

// At most kMaxDatabases rows are read, the two templates counted among them but not listed. Any
// failure disconnects and returns -1; otherwise the number listed.
int DbManager::ListDatabases() {
  list_.clear();
  auto lost = [this] {
    Disconnect();
    return -1;
  };
  if (!ExecQuery(kQueryDatabases)) return lost();
  int read = 0;
  while (read < kMaxDatabases) {
    const int f = Fetch();
    if (f < 0) return lost();
    if (f == 0) break;
    std::string name;
    if (!GetText(1, name)) return lost();
    ++read;
    if (name == kTemplate1 || name == kTemplate0) continue;
    DbRecord r;
    r.name = std::move(name);
    list_.push_back(std::move(r));
  }
  return Count();
}

// Clears the record first, so a failure leaves only DB_STATE_ERRORS. No pg_kavra_version table
// means not initiated; a database's postgres_level is 0 at or above kLowestServerVersion and -1
// below.
bool DbManager::ReadState(DbRecord& r) {
  r.state = 0;
  r.kavra_version = r.postgres_version = r.postgres_level = 0;
  r.version_text.clear();
  auto failed = [&r] {
    r.state = DB_STATE_ERRORS;
    return false;
  };
  if (!Use(r.name)) return failed();
  if (!ExecQuery(kQueryVersionTable)) return failed();
  const int f = Fetch();
  if (f < 0) return failed();
  if (f == 0) {
    r.state = DB_STATE_NOT_INITIATED;
    return true;
  }
  if (!ExecQuery(kQueryVersions) || Fetch() != 1) return failed();
  std::string kavra, postgres, text;
  if (!GetText(1, kavra) || !GetText(2, postgres) || !GetText(3, text)) return failed();
  r.kavra_version = static_cast<int>(ToNumber(kavra));
  r.postgres_version = static_cast<int>(ToNumber(postgres));
  CutUtf8(text, kMaxVersionText);
  r.version_text = text;
  if (r.kavra_version < kCurrentVersion) r.state |= DB_STATE_OLDER;
  if (r.kavra_version > kCurrentVersion) r.state |= DB_STATE_NEWER;
  r.postgres_level = r.postgres_version >= kLowestServerVersion ? 0 : -1;
  if (r.postgres_level < 0) r.state |= DB_STATE_OLD_POSTGRES;
  // An assignment, not an OR: a version text starting with "master" replaces every other flag.
  if (r.version_text.starts_with("master")) r.state = DB_STATE_SERVICE;
  return true;
}

int DbManager::GetState(int position) {
  if (!CheckPosition(position, "Error [GetStatus]: database not found\n")) return 0;
  return ReadState(list_[static_cast<size_t>(position)]) ? 1 : 0;
}

bool DbManager::RunScript(const std::string& path, std::string_view prefix, std::string_view shown) {
  std::string text;
  switch (ReadScriptFile(path, text)) {
    case ReadResult::CantOpen:
      SetError(std::string(prefix) + "can not open file " + std::string(shown) + "\n");
      return false;
    case ReadResult::CantRead:
      SetError(std::string(prefix) + "can not read file " + std::string(shown) + "\n");
      return false;
    case ReadResult::TooLong:
      SetError(std::string(prefix) + "too long file " + std::string(shown) + "\n");
      return false;
    case ReadResult::Ok:
      break;
  }
  return Exec("!!" + text);
}

int DbManager::Create(const std::string& name) {
  constexpr const char* kHead = "Error [CreateDataBase]: ";
  const std::string lowered = NormalizeName(name);
  // The check for a system name falls back to the trimmed raw name, so a name that fails
  // normalization still gets the system-name message when it equals a template name.
  const std::string checked = lowered.empty() ? Trim(name) : lowered;
  if (checked == kTemplate1 || checked == kTemplate0) {
    SetError(std::string(kHead) + "Can not create DataBase with system name\n");
    return 0;
  }
  if (lowered.empty()) {
    SetError(std::string(kHead) + "Invalid DataBase name\n");
    return 0;
  }
  // The duplicate test runs against list_ as last listed, not against the server.
  if (FindName(lowered) >= 0) {
    SetError(std::string(kHead) + "DataBase already exist\n");
    return 0;
  }
  if (!Exec("!!CREATE DATABASE " + QuoteIdent(lowered) + " ENCODING = 'UTF8'")) return 0;
  DbRecord r;
  r.name = lowered;
  list_.push_back(std::move(r));
  const int position = Count() - 1;
  // The new record's state must say not initiated for Initiate to proceed.
  ReadState(list_.back());
  if (!Initiate(position)) {
    const std::string why = error_ + "\n" + kHead + "Can not create database.\n";
    Use(kTemplate1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The list entry goes only when the drop succeeds, so list_ keeps a database that still
    // exists; error_ then takes the combined text.
    if (Exec("!!drop database " + QuoteIdent(lowered))) list_.erase(list_.begin() + position);
    SetError(why);
    return 0;
  }
  return 1;
}

int DbManager::Rename(int position, const std::string& new_name) {
  constexpr const char* kHead = "Error [RenameDataBase]: ";
  if (!CheckPosition(position, "Error [RenameDataBase]: database not found\n")) return 0;
  DbRecord& r = list_[static_cast<size_t>(position)];
  const std::string lowered = NormalizeName(new_name);
  const std::string checked = lowered.empty() ? Trim(new_name) : lowered;
  // Renaming to the current name succeeds without touching the server.
  if (checked == r.name) return 1;
  if (checked == kTemplate1 || checked == kTemplate0) {
    SetError(std::string(kHead) + "Can not create DataBase with system name\n");
    return 0;
  }
  if (lowered.empty()) {
    SetError(std::string(kHead) + "Invalid DataBase name\n");
    return 0;
  }
  if (FindName(lowered) >= 0) {
    SetError(std::string(kHead) + "DataBase already exist\n");
    return 0;
  }
  // Moves this session to template1 before the ALTER, then waits a second.
  if (!Use(kTemplate1)) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!Exec("!!ALTER DATABASE " + QuoteIdent(r.name) + " RENAME TO " + QuoteIdent(lowered) + " ")) return 0;
  r.name = lowered;
  return 1;
}

// The name is copied before erasing, since the erase invalidates references into list_.
int DbManager::Remove(int position) {
  if (!CheckPosition(position, "Error [DeleteDataBase]: database not found\n")) return 0;
  const std::string name = list_[static_cast<size_t>(position)].name;
  if (!Use(kTemplate1)) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (!Exec("!!drop database " + QuoteIdent(name))) return 0;
  list_.erase(list_.begin() + position);
  return 1;
}

// Refreshes the state and requires a database without errors that is not initiated. plpgsql is
// created only when pg_language lacks it, then the install scripts run in one transaction and the
// state is read again.
int DbManager::Initiate(int position) {
  constexpr const char* kHead = "Error [InitDataBase]: ";
  if (!CheckPosition(position, "Error [InitDataBase]: database not found\n")) return 0;
  DbRecord& r = list_[static_cast<size_t>(position)];
  ReadState(r);
  if (r.state & DB_STATE_ERRORS) {
    SetError(std::string(kHead) + "Can not init database with error\n");
    return 0;
  }
  if (!(r.state & DB_STATE_NOT_INITIATED)) {
    SetError(std::string(kHead) + "database already init\n");
    return 0;
  }
  auto failed = [this] {
    Rollback();
    return 0;
  };
  if (!Use(r.name)) return failed();
  if (!ExecQuery(kQueryPlpgsql)) return failed();
  const int f = Fetch();
  if (f < 0) return failed();
  // A server of 9100 or later gets CREATE EXTENSION; an 8.3.8 server (8308) gets the
  // handler-and-language script.
  if (f == 0 && !Exec(server_version_ >= kExtensionsVersion ? kCreatePlpgsql : kCreatePlpgsqlOld)) return failed();
  if (!RunScripts(FolderScripts(ScriptsFolder(), kInstallScripts), kHead)) return 0;
  ReadState(r);
  return 1;
}

// Refuses databases with errors, uninitiated ones and those with an older Kavra version.
int DbManager::Uninitiate(int position) {
  constexpr const char* kHead = "Error [DeInitDataBase]: ";
  if (!CheckPosition(position, "Error [DeInitDataBase]: database not found\n")) return 0;
  DbRecord& r = list_[static_cast<size_t>(position)];
  ReadState(r);
  if (r.state & DB_STATE_ERRORS) {
    SetError(std::string(kHead) + "Can not cleaned database with error\n");
    return 0;
  }
  if (r.state & DB_STATE_NOT_INITIATED) {
    SetError(std::string(kHead) + "database already cleaned\n");
    return 0;
  }
  if (r.state & DB_STATE_OLDER) {
    SetError(std::string(kHead) + "Can not cleaned database with it version\n");
    return 0;
  }
  // databases of an older PostgreSQL level are cleaned with the same scripts
  if (!Use(r.name)) {
    Rollback();
    return 0;
  }
  if (!RunScripts(FolderScripts(ScriptsFolder(), kUninstallScripts), kHead)) return 0;
  ReadState(r);
  return 1;
}

// Runs up to two stages, each in its own transaction: server-level scripts, then the Kavra version
// chain. The state is reread between them, so the second stage sees the record as the first left
// it.
int DbManager::Upgrade(int position) {
  constexpr const char* kHead = "Error [UpdateDataBase]: ";
  if (!CheckPosition(position, "Error [UpdateDataBase]: database not found\n")) return 0;
  DbRecord& r = list_[static_cast<size_t>(position)];
  ReadState(r);
  if (r.state & DB_STATE_ERRORS) {
    SetError(std::string(kHead) + "Can not update database with error\n");
    return 0;
  }
  if (!(r.state & (DB_STATE_OLDER | DB_STATE_OLD_POSTGRES))) {
    SetError(std::string(kHead) + "not need update\n");
    return 0;
  }
  auto failed = [this] {
    Rollback();
    return 0;
  };
  if (r.state & DB_STATE_OLD_POSTGRES) {
    const int server_level = server_version_ >= kLowestServerVersion ? 0 : -1;
    std::vector<Script> scripts;
    for (int level = r.postgres_level + 1; level <= server_level; ++level) {
      const int version = kServerLevels[level];
      const int previous = level > 0 ? kServerLevels[level - 1] : 0;
      char path[64];
      // From level -1 to 0: version 8308, previous 0, giving "8308/8308postgre_up_0_to_8308.sql"
      // under the scripts base.
      std::snprintf(path, sizeof path, "%d/%dpostgre_up_%d_to_%d.sql", version, version, previous, version);
      scripts.push_back({scripts_base_ + path, scripts_base_ + path});
    }
    if (!Use(r.name)) return failed();
    if (!RunScripts(scripts, kHead)) return 0;
    ReadState(r);
  }
  if (r.state & DB_STATE_OLDER) {
    // Finds the database's version in kVersionChain, the last match winning; with a chain a, b, c
    // and version a, the scripts are kavra_up_a_to_b and kavra_up_b_to_c.
    size_t at = std::size(kVersionChain);
    for (size_t i = 0; i < std::size(kVersionChain); ++i)
      if (kVersionChain[i] == r.kavra_version) at = i;
    if (at == std::size(kVersionChain)) {
      SetError(std::string(kHead) + "unknown version Kavra in database\n");
      return 0;
    }
    const std::string folder = ScriptsFolder();
    std::vector<Script> scripts;
    for (size_t i = at + 1; i < std::size(kVersionChain); ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "kavra_up_%d_to_%d.sql", kVersionChain[i - 1], kVersionChain[i]);
      scripts.push_back({folder + name, folder + name});
    }
    if (!Use(r.name)) return failed();
    if (!RunScripts(scripts, kHead)) return 0;
    ReadState(r);
  }
  return 1;
}

int DbManager::RenewCursorSupport(int position) {
  if (!CheckPosition(position, "Error [RenewCursorSupport]: database not found\n")) return 0;
  DbRecord& r = list_[static_cast<size_t>(position)];
  // A failure marks the record as having errors, which blocks Initiate, Uninitiate and Upgrade
  // until ReadState runs again.
  if (!Use(r.name) || !Exec("!!SELECT pg_create_delete_trigger_from_mask()")) {
    r.state = DB_STATE_ERRORS;
    return 0;
  }
  return 1;
}

// On any failure the report is replaced by a single ODBC error line, and the session goes back to
// template1 with error_ kept.
int DbManager::Diagnose(int position) {
  if (!CheckPosition(position, "Error [DiagDataBase]: database not found\n")) return 0;
  const std::string name = list_[static_cast<size_t>(position)].name;
  auto failed = [&] {
    report_ = Format("ODBC driver error while performing diagnostics of '%s' \r\n", name);
    const std::string keep = error_;
    Use(kTemplate1);
    error_ = keep;
    return 0;
  };
  // Each name of a list is looked up with its query; the report names it with what was found.
  auto check = [&](const char* heading, std::span<const char* const> names, const char* query_head) {
    report_ += heading;
    for (const char* object : names) {
      if (!ExecQuery(std::string(query_head) + object + "')")) return false;
      const int f = Fetch();
      if (f < 0) return false;
      report_ += std::string(object) + (f ? " - ok\r\n" : " - NOT FOUND\r\n");
    }
    return true;
  };
  auto section = [&](const char* heading, const DiagLists& lists) {
    report_ += heading;
    return check("Test funcs:\r\n", lists.funcs, "!!select proargtypes, prorettype from pg_proc where proname=lower('") &&
           check("\r\nTest types:\r\n", lists.types, "!!select prorettype from pg_proc where proname=lower('") &&
           check("\r\nTest domains:\r\n", lists.domains, "!!select typname from pg_type where typname=lower('") &&
           check("\r\nTest tables:\r\n", lists.tables, "!!select schemaname from pg_tables where tablename=lower('");
  };
  report_.clear();
  if (!Use(name)) return failed();
  report_ = Format("Diagnostics of database '%s'\r\n", name);
  if (!ExecQuery(kQueryPlpgsql)) return failed();
  const int f = Fetch();
  if (f < 0) return failed();
  report_ += f ? "Language pl/pgSQL is inited\r\n" : "Language pl/pgSQL is not inited\r\n";
  if (!section("\r\nTest funcs and types mchar.sql:\r\n", kDiagMchar)) return failed();
  if (!section("\r\n\r\nTest funcs and types kavra_install.sql:\r\n", kDiagInstall)) return failed();
  if (!Use(kTemplate1)) return failed();
  return 1;
}

// 1 when the add-on function can be created, 2 when its creation fails with SQLSTATE 58P01, 3 for
// any other failure, including a failed BEGIN. The transaction is always rolled back, so nothing
// is left behind.
int DbManager::CheckAddon() {
  if (!Exec("!!BEGIN;")) return 3;
  const bool made = Exec(
      "!!CREATE OR REPLACE FUNCTION host_name() RETURNS text AS '$libdir/kavrapgaddon', 'getserverhostname' "
      "LANGUAGE c immutable;");
  // Taken before Rollback, whose own Exec could replace last_sqlstate.
  const std::string state = made ? std::string() : handles_->last_sqlstate;
  Rollback();
  if (made) {
    error_.clear();
    return 1;
  }
  return state == "58P01" ? 2 : 3;
}

// 0 when a database named master exists, 1 when none does, -1 on failure.
int DbManager::CheckServiceDatabase() {
  if (!ExecQuery("!!select datname from pg_database where datname='master'")) return -1;
  const int f = Fetch();
  return f < 0 ? -1 : f == 1 ? 0 : 1;
}

// 1 when mchar can be called in template1, 0 when the switch, the query or its row fails, 2 on a
// fetch error.
int DbManager::CheckTemplateMchar() {
  if (!Use(kTemplate1)) return 0;
  if (!ExecQuery("!!SELECT mchar('0','0','0')")) return 0;
  const int f = Fetch();
  return f < 0 ? 2 : f;
}

// 0 when all four settings are accepted, 1 when one can't be read, otherwise the code of the first
// rejected setting, from 2 to 5.
int DbManager::CheckEncodings() {
  struct Check {
    int code;
    const char* query;
    bool (*accepted)(const std::string&);
  };
  const Check checks[] = {{2, "!!show server_encoding;", AcceptedEncoding},
                          {3, "!!show client_encoding;", AcceptedEncoding},
                          {4, "!!show lc_collate;", AcceptedLocale},
                          {5, "!!show lc_ctype;", AcceptedLocale}};
  for (const Check& c : checks) {
    std::string value;
    if (!ExecQuery(c.query) || Fetch() != 1 || !GetText(1, value)) return 1;
    if (!c.accepted(value)) return c.code;
  }
  return 0;
}

}  // namespace kavra
