#include "driver/handles.h"

#include <algorithm>

#include "driver/translation.h"
#include "platform/codepage.h"

namespace kavra::driver {

namespace {

constexpr std::array<SQLINTEGER, 4> kDescAttrs = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC,
                                                  SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC};

template <typename T>
void EraseOwned(std::vector<std::unique_ptr<T>>& v, const T* p) {
  std::erase_if(v, [p](const std::unique_ptr<T>& e) { return e.get() == p; });
}

bool StartsWithBang(const SqlText& t) {
  return t.wide ? t.utf16.starts_with(u"!!") : t.narrow.starts_with("!!");
}

// Runs a one-value query on a private psqlODBC statement of `conn`. False with the statement's
// records in *records when it fails.
bool QueryNumber(const PsqlOdbc& psql, SQLHDBC conn, const char* sql, SQLUBIGINT* value,
                 std::vector<DiagRecord>* records) {
  InnerHandle stmt = AllocInner(psql, SQL_HANDLE_STMT, conn);
  if (!stmt) {
    if (records) *records = CollectDiagnostics(psql, SQL_HANDLE_DBC, conn);
    return false;
  }
  SQLLEN ind = 0;
  SQLRETURN rc = psql.SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = psql.SQLFetch(stmt.get());
  if (SQL_SUCCEEDED(rc)) rc = psql.SQLGetData(stmt.get(), 1, SQL_C_UBIGINT, value, sizeof *value, &ind);
  if (SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA) return true;
  if (records) {
    *records = CollectDiagnostics(psql, SQL_HANDLE_STMT, stmt.get());
    if (records->empty()) records->push_back({"HY000", std::string("No result for ") + sql, 0});
  }
  return false;
}

// Reads the current result of a psqlODBC statement through a row descriptor of the driver's own
// and without the fetch counters, so that the application's bound columns, row arrays and status
// arrays see nothing of it; puts the application's back when it goes.
class PrivateRead {
 public:
  PrivateRead(const PsqlOdbc& p, SQLHDBC dbc, SQLHSTMT h, SQLHDESC app_ard)
      : p_(p), h_(h), app_ard_(app_ard), ard_(AllocInner(p, SQL_HANDLE_DESC, dbc)) {
    p_.SQLGetStmtAttr(h_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0, nullptr);
    p_.SQLGetStmtAttr(h_, SQL_ATTR_ROW_STATUS_PTR, &status_, 0, nullptr);
    p_.SQLSetStmtAttr(h_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    p_.SQLSetStmtAttr(h_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    ready_ = ard_ ? p_.SQLSetStmtAttr(h_, SQL_ATTR_APP_ROW_DESC, ard_.get(), 0) : SQLRETURN{SQL_ERROR};
    // one row at a time (psqlODBC's new descriptor says none, and a fetch would not move on)
    if (SQL_SUCCEEDED(ready_))
      ready_ = p_.SQLSetStmtAttr(h_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  }
  ~PrivateRead() {
    p_.SQLSetStmtAttr(h_, SQL_ATTR_APP_ROW_DESC, app_ard_, 0);
    p_.SQLSetStmtAttr(h_, SQL_ATTR_ROWS_FETCHED_PTR, fetched_, 0);
    p_.SQLSetStmtAttr(h_, SQL_ATTR_ROW_STATUS_PTR, status_, 0);
  }
  PrivateRead(const PrivateRead&) = delete;
  PrivateRead& operator=(const PrivateRead&) = delete;
  // The outcome of putting the driver's descriptor in place.
  SQLRETURN ready() const { return ready_; }

 private:
  const PsqlOdbc& p_;
  SQLHSTMT h_;
  SQLHDESC app_ard_;
  InnerHandle ard_;
  SQLPOINTER fetched_ = nullptr, status_ = nullptr;
  SQLRETURN ready_;
};

// The message for statement text that is no text of the boundary code page at byte `at`.
std::string InvalidTextMessage(std::string_view text, size_t at) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes;
  for (size_t i = at; i < text.size() && i < at + 4; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    bytes += std::string(bytes.empty() ? "" : " ") + "0x" + kHex[b >> 4] + kHex[b & 15];
  }
  return "Invalid byte sequence for the code page " + platform::CodePage() + " in the statement text at byte " +
         std::to_string(at) + ": " + bytes;
}

}  // namespace

InnerHandle& InnerHandle::operator=(InnerHandle&& o) noexcept {
  if (this != &o) {
    reset();
    psql_ = o.psql_;
    type_ = o.type_;
    handle_ = o.handle_;
    connected_ = o.connected_;
    o.handle_ = nullptr;
    o.connected_ = false;
  }
  return *this;
}

void InnerHandle::reset() {
  if (!handle_) return;
  if (connected_) psql_->SQLDisconnect(handle_);
  psql_->SQLFreeHandle(type_, handle_);
  handle_ = nullptr;
  connected_ = false;
}

InnerHandle AllocInner(const PsqlOdbc& psql, SQLSMALLINT type, SQLHANDLE parent) {
  SQLHANDLE h = nullptr;
  if (!SQL_SUCCEEDED(psql.SQLAllocHandle(type, parent, &h)) || !h) return {};
  return InnerHandle(&psql, type, h);
}

std::vector<DiagRecord> CollectDiagnostics(const PsqlOdbc& psql, SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = psql.SQLGetDiagRec(type, handle, rec, state, &native, nullptr, 0, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    rc = psql.SQLGetDiagRec(type, handle, rec, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                            static_cast<SQLSMALLINT>(text.size()), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    text.resize(std::min(text.size() - 1, static_cast<size_t>(std::max<SQLSMALLINT>(length, 0))));
    out.push_back({reinterpret_cast<char*>(state), std::move(text), native});
  }
  return out;
}

// ---- Env

std::unique_ptr<Env> Env::Create() {
  std::string error;
  const PsqlOdbc* psql = LoadPsqlOdbc(&error);
  InnerHandle inner;
  if (psql) {
    inner = AllocInner(*psql, SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!inner) return nullptr;
  }
  return std::unique_ptr<Env>(new Env(psql, std::move(inner), std::move(error)));
}

Dbc* Env::AddDbc(std::unique_ptr<Dbc> dbc) {
  std::lock_guard guard(lock_);
  dbcs_.push_back(std::move(dbc));
  return dbcs_.back().get();
}

void Env::RemoveDbc(Dbc* dbc) {
  std::unique_ptr<Dbc> gone;  // destroyed outside the lock
  std::lock_guard guard(lock_);
  for (auto& d : dbcs_)
    if (d.get() == dbc) gone = std::move(d);
  std::erase(dbcs_, nullptr);
}

bool Env::has_dbcs() {
  std::lock_guard guard(lock_);
  return !dbcs_.empty();
}

// ---- Dbc

Dbc::~Dbc() {
  stmts_.clear();
  descs_.clear();
}

SQLRETURN Dbc::ConnectInner(const InnerHandle& conn, const std::optional<std::string>& database) {
  const std::string cs = PsqlOdbcConnectionString(attrs_, database ? database : database_);
  if (wide_) {
    std::u16string w = CodePageToUtf16(cs);
    return psql_->SQLDriverConnectW(conn.get(), nullptr, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
  }
  std::string n = cs;
  return psql_->SQLDriverConnect(conn.get(), nullptr, reinterpret_cast<SQLCHAR*>(n.data()), SQL_NTS, nullptr, 0,
                                 nullptr, SQL_DRIVER_NOPROMPT);
}

bool Dbc::ReadSession(SQLHDBC conn, unsigned long* session) {
  SQLUBIGINT pid = 0;
  if (!QueryNumber(*psql_, conn, "SELECT pg_backend_pid()", &pid, nullptr)) return false;
  *session = static_cast<unsigned long>(pid);
  return true;
}

SQLRETURN Dbc::Connect(std::vector<Attribute> attrs, bool wide) {
  if (!psql_ || !inner_) return diag_.Raise("IM003", env_.load_error());
  if (connected_) return diag_.Raise("08002", "Connection name in use");
  attrs_ = std::move(attrs);
  wide_ = wide;
  database_.reset();
  SQLRETURN rc = ConnectInner(inner_, std::nullopt);
  if (!SQL_SUCCEEDED(rc)) {
    attrs_.clear();
    return rc;
  }
  inner_.set_connected(true);
  connected_ = true;
  if (!ReadSession(inner_.get(), &session_)) {
    Disconnect();
    return diag_.Raise("08001", "Could not read the session number of the new connection");
  }
  StartSession(session_);
  return rc;
}

SQLRETURN Dbc::Disconnect() {
  if (!psql_ || !connected_) return diag_.Raise("08003", "Connection not open");
  FinishResultCursors();  // and the driver's own transaction
  const SQLRETURN rc = psql_->SQLDisconnect(inner_.get());
  if (!SQL_SUCCEEDED(rc)) return rc;
  // psqlODBC has freed the statements and descriptors of the connection itself
  for (auto& s : stmts_) s->ReleaseInner();
  for (auto& d : descs_) d->ReleaseInner();
  stmts_.clear();
  descs_.clear();
  inner_.set_connected(false);
  connected_ = false;
  attrs_.clear();
  database_.reset();
  session_ = 0;
  return rc;
}

int Dbc::HasUncommittedChanges(std::vector<DiagRecord>* records) {
  SQLUBIGINT changes = 0;
  if (!QueryNumber(*psql_, inner_.get(),
                   "SELECT CASE WHEN txid_current_if_assigned() IS NULL THEN 0 ELSE 1 END", &changes, records))
    return -1;
  return changes ? 1 : 0;
}

SQLRETURN Dbc::SwitchDatabase(const std::string& name, Diagnostics& report) {
  if (!psql_ || !connected_) return report.Raise("08003", "Connection not open");
  FinishResultCursors();  // they stay with the old connection
  std::vector<DiagRecord> records;
  // a new connection would drop the open transaction with it
  switch (HasUncommittedChanges(&records)) {
    case -1:
      return report.Raise(std::move(records), SQL_ERROR);
    case 1:
      return report.Raise("25000", "Cannot switch to database \"" + name +
                                       "\": the current transaction has uncommitted changes; commit or roll back first");
    default:
      break;
  }
  InnerHandle conn = AllocInner(*psql_, SQL_HANDLE_DBC, env_.inner());
  if (!conn) return report.Raise("HY001", "Could not allocate a connection for database \"" + name + "\"");
  for (const ConnAttr& a : conn_attrs_) psql_->SQLSetConnectAttr(conn.get(), a.attr, a.value, 0);
  SQLRETURN rc = ConnectInner(conn, name);
  if (!SQL_SUCCEEDED(rc)) return report.Raise(CollectDiagnostics(*psql_, SQL_HANDLE_DBC, conn.get()), SQL_ERROR);
  conn.set_connected(true);
  unsigned long session = 0;
  if (!ReadSession(conn.get(), &session))
    return report.Raise("08001", "Could not read the session number of the connection to \"" + name + "\"");
  // (a new server session: the settings of SET statements start again from the defaults there)
  StartSession(session);

  // new psqlODBC handles for every statement and descriptor, all or nothing
  std::vector<InnerHandle> stmts, descs;
  for (size_t i = 0; i < stmts_.size(); ++i) {
    stmts.push_back(AllocInner(*psql_, SQL_HANDLE_STMT, conn.get()));
    if (!stmts.back()) return report.Raise(CollectDiagnostics(*psql_, SQL_HANDLE_DBC, conn.get()), SQL_ERROR);
  }
  for (size_t i = 0; i < descs_.size(); ++i) {
    descs.push_back(AllocInner(*psql_, SQL_HANDLE_DESC, conn.get()));
    if (!descs.back()) return report.Raise(CollectDiagnostics(*psql_, SQL_HANDLE_DBC, conn.get()), SQL_ERROR);
  }
  for (size_t i = 0; i < stmts_.size(); ++i) stmts_[i]->Adopt(std::move(stmts[i]));
  for (size_t i = 0; i < descs_.size(); ++i) descs_[i]->Adopt(std::move(descs[i]));
  std::swap(inner_, conn);
  conn.reset();  // the old connection: disconnected and freed
  database_ = name;
  session_ = session;
  for (auto& s : stmts_) s->Replay();
  return SQL_SUCCESS;
}

void Dbc::RememberAttr(SQLINTEGER attr, SQLPOINTER value) {
  // text-valued attributes are not kept: the database follows USE, tracing is the manager's
  if (attr == SQL_ATTR_CURRENT_CATALOG || attr == SQL_ATTR_TRACEFILE || attr == SQL_ATTR_TRANSLATE_LIB) return;
  for (ConnAttr& a : conn_attrs_)
    if (a.attr == attr) {
      a.value = value;
      return;
    }
  conn_attrs_.push_back({attr, value});
}

Stmt* Dbc::AddStmt(std::unique_ptr<Stmt> stmt) {
  stmts_.push_back(std::move(stmt));
  return stmts_.back().get();
}

void Dbc::RemoveStmt(Stmt* stmt) { EraseOwned(stmts_, stmt); }

Desc* Dbc::AddDesc(std::unique_ptr<Desc> desc) {
  descs_.push_back(std::move(desc));
  return descs_.back().get();
}

void Dbc::RemoveDesc(Desc* desc) {
  for (auto& s : stmts_) s->ForgetDesc(desc);
  EraseOwned(descs_, desc);
}

// ---- Desc

SQLHANDLE Desc::inner() const { return owner_ ? owner_->implicit_inner(which_) : inner_.get(); }

// ---- Stmt

Stmt::Stmt(Dbc& dbc, InnerHandle inner) : Handle(dbc.psql()), dbc_(dbc), inner_(std::move(inner)) {
  for (int i = 0; i < 4; ++i) implicit_[static_cast<size_t>(i)] = std::make_unique<Desc>(dbc, *this, i);
  ReadImplicit();
}

Stmt::~Stmt() { FinishResultCursors(); }

void Dbc::ForgetResultCursors() {
  for (auto& s : stmts_) s->ForgetResultCursors();
}

void Dbc::FinishResultCursors() {
  for (auto& s : stmts_) s->FinishResultCursors();
}

namespace {

// The cursors of the session: among them those that procedures leave for the client, kavra_p<n>
// for rows, kavra_p<n>_<count> (empty) for the row count of a change, kavra_p<n>_e for an error
// the batch went on after, kavra_p<n>_f for the error that ended it (ResultCursorOrder). The
// driver picks them out and puts them in the order they were opened itself: a filter and an
// ORDER BY here would cost the server more than the query does.
constexpr char kListResultCursors[] = "SELECT name FROM pg_catalog.pg_cursor()";

// The result cursors among `names`, in the order they were opened.
std::vector<std::string> ResultCursorsAmong(std::vector<std::string> names) {
  std::vector<std::pair<unsigned long long, std::string>> found;
  for (std::string& n : names)
    if (const auto order = ResultCursorOrder(n)) found.emplace_back(*order, std::move(n));
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// The cursor in which a text that is one call runs the call, so that the look-up of the result
// cursors can follow in the same round trip and the call's own rows can still be read when there
// are none (not a name of the look-up).
constexpr char kCallCursor[] = "kavra_call";
constexpr char kCallHead[] = "DECLARE kavra_call SCROLL CURSOR FOR ";
constexpr char kCallTail[] = "\n;\nMOVE FORWARD ALL IN kavra_call;\n";

// A result cursor's name as the server read it (kavra_p and digits: nothing to escape).
std::string CursorName(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

bool Stmt::HoldsResultCursor(const std::string& name) const {
  if (name == open_cursor_) return true;
  for (const std::string& n : dropped_cursors_)
    if (n == name) return true;
  for (size_t i = next_cursor_; i < result_cursors_.size(); ++i)
    if (result_cursors_[i] == name) return true;
  return false;
}

void Stmt::BeginResultCursors(ResultCursors mode) {
  if (mode == ResultCursors::kNone) return;
  cursors_pending_ = true;
  append_cursors_ = mode == ResultCursors::kAppend;
  if (own_transaction_) return;
  const PsqlOdbc& p = *psql_;
  if (dbc_.cursor_transaction_users == 0) {
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
    if (!SQL_SUCCEEDED(p.SQLGetConnectAttr(dbc_.inner(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)) ||
        autocommit != SQL_AUTOCOMMIT_ON)
      return;  // the application's transaction holds them
    if (!SQL_SUCCEEDED(p.SQLSetConnectAttr(dbc_.inner(), SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      return;
  }
  ++dbc_.cursor_transaction_users;
  own_transaction_ = true;
}

void Stmt::LeaveOwnTransaction(bool commit) {
  if (!own_transaction_) return;
  own_transaction_ = false;
  if (dbc_.cursor_transaction_users > 0 && --dbc_.cursor_transaction_users > 0) return;
  if (!dbc_.connected()) return;
  const PsqlOdbc& p = *psql_;
  p.SQLEndTran(SQL_HANDLE_DBC, dbc_.inner(), commit ? SQL_COMMIT : SQL_ROLLBACK);
  p.SQLSetConnectAttr(dbc_.inner(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

void Stmt::ForgetResultCursors() {
  dropped_cursors_.clear();
  call_open_ = false;
  call_pending_ = false;
  result_cursors_.clear();
  next_cursor_ = 0;
  open_cursor_.clear();
  cursors_pending_ = false;
  // the transaction has ended: autocommit comes back once no statement holds it
  LeaveOwnTransaction(true);
}

SQLRETURN Stmt::TakeResultCursors(SQLRETURN rc, std::vector<DiagRecord> info) {
  cursors_pending_ = false;
  const bool call = call_pending_;
  call_pending_ = false;
  if (rc == SQL_ERROR || rc == SQL_NEED_DATA || rc == SQL_STILL_EXECUTING) {
    // (a failed call's cursor kavra_call goes with the statement's rollback)
    if (rc == SQL_ERROR) LeaveOwnTransaction(false);
    return rc;
  }
  const PsqlOdbc& p = *psql_;
  std::vector<std::string> listed;  // the cursors of the session
  if (call) {
    // the call ran in kavra_call and the look-up of the result cursors is the current result
    call_open_ = true;
    if (ReadNames(&listed) == SQL_ERROR) {
      FinishResultCursors(false);
      return SQL_ERROR;
    }
  } else {
    InnerHandle list = AllocInner(p, SQL_HANDLE_STMT, dbc_.inner());
    if (!list) {
      LeaveOwnTransaction(true);
      return rc;
    }
    SQLRETURN q = p.SQLExecDirect(list.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(kListResultCursors)), SQL_NTS);
    while (SQL_SUCCEEDED(q) && SQL_SUCCEEDED(q = p.SQLFetch(list.get()))) {
      char name[64];
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(p.SQLGetData(list.get(), 1, SQL_C_CHAR, name, sizeof name, &ind)) && ind != SQL_NULL_DATA)
        listed.emplace_back(name);
    }
    if (q == SQL_ERROR) {
      std::vector<DiagRecord> records = CollectDiagnostics(p, SQL_HANDLE_STMT, list.get());
      LeaveOwnTransaction(false);
      return diag_.Raise(std::move(records), SQL_ERROR);
    }
  }
  std::vector<std::string> names;
  for (std::string& name : ResultCursorsAmong(std::move(listed))) {
    bool other = false;  // presented by another statement of the connection
    for (const auto& s : dbc_.stmts()) other = other || (s.get() != this && s->HoldsResultCursor(name));
    if (!other) names.push_back(std::move(name));
  }
  // under the session's SET NOCOUNT ON the changes' counts are not shown (their cursors close
  // with the others)
  if (SessionNoCount(dbc_.session())) {
    std::vector<std::string> shown;
    for (std::string& n : names) {
      if (ResultCursorCount(n) >= 0)
        dropped_cursors_.push_back(std::move(n));
      else
        shown.push_back(std::move(n));
    }
    names = std::move(shown);
  }
  if (names.empty()) {
    if (call) return PresentCallRows(std::move(info));
    FinishResultCursors();
    return rc;
  }
  result_cursors_ = std::move(names);
  next_cursor_ = 0;
  open_cursor_.clear();
  // after the text's own results, when it has statements besides the calls
  if (append_cursors_) {
    own_results_pending_ = true;
    return rc;
  }
  // else they are the results: the rows of the calls themselves are stepped over
  return PresentNextCursor();
}

SQLRETURN Stmt::PresentNextCursor() {
  const PsqlOdbc& p = *psql_;
  const bool closes = !open_cursor_.empty();
  // The last cursor of rows in the driver's own transaction: the same text commits (saving a
  // round trip at the end), which closes every cursor; its rows are read already.
  const std::string& next = result_cursors_[next_cursor_];
  const bool commits = ResultCursorCount(next) < 0 && !ResultCursorError(next) &&
                       next_cursor_ + 1 == result_cursors_.size() &&
                       own_transaction_ && dbc_.cursor_transaction_users == 1;
  // the results of the CLOSE statements in front of the FETCH
  const int closing = commits ? 0 : (closes ? 1 : 0) + (call_open_ ? 1 : 0);
  std::string text = closes && !commits ? "CLOSE " + CursorName(open_cursor_) + "; " : std::string();
  if (call_open_ && !commits) text += std::string("CLOSE ") + kCallCursor + "; ";
  // (kavra_call stays to be closed by FinishResultCursors until a text that closes it has run: a
  // failure in the application's transaction takes the CLOSE back with it)
  const bool call_open = call_open_;
  const std::string& name = result_cursors_[next_cursor_++];
  const SQLLEN count = ResultCursorCount(name);
  count_result_ = false;
  error_result_ = false;
  row_count_.reset();
  if (ResultCursorError(name)) {
    // an error: its state and message, read on a statement of the driver's own; one that ended
    // the batch ends its results too and undoes the driver's own transaction (as when the call
    // itself fails); in the application's transaction the work before it stays pending, as on
    // SQL Server, for the application to commit or roll back
    error_result_ = true;
    text = "FETCH ALL FROM " + CursorName(name) + "; CLOSE " + CursorName(name) +
           (closes ? "; CLOSE " + CursorName(open_cursor_) : std::string()) +
           (call_open ? std::string("; CLOSE ") + kCallCursor : std::string());
    open_cursor_.clear();
    p.SQLFreeStmt(inner_.get(), SQL_CLOSE);
    DiagRecord record{"HY000", "Unknown error of the batch", 0};
    InnerHandle read = AllocInner(p, SQL_HANDLE_STMT, dbc_.inner());
    const bool ran = read && SQL_SUCCEEDED(p.SQLExecDirect(read.get(), reinterpret_cast<SQLCHAR*>(text.data()),
                                                           static_cast<SQLINTEGER>(text.size())));
    if (ran) call_open_ = false;
    if (ran && SQL_SUCCEEDED(p.SQLFetch(read.get()))) {
      char state[16], message[4096];
      SQLLEN state_ind = 0, message_ind = 0;
      if (SQL_SUCCEEDED(p.SQLGetData(read.get(), 1, SQL_C_CHAR, state, sizeof state, &state_ind)) &&
          state_ind != SQL_NULL_DATA)
        record.sqlstate = state;
      if (SQL_SUCCEEDED(p.SQLGetData(read.get(), 2, SQL_C_CHAR, message, sizeof message, &message_ind)) &&
          message_ind != SQL_NULL_DATA)
        record.message = std::string("ERROR: ") + message;
    }
    if (ResultCursorError(name) == 'f') FinishResultCursors(false);
    return diag_.Raise({record}, SQL_ERROR);
  }
  if (count >= 0) {
    // a change's row count: a result without columns (see counted()), its cursor closed at once
    text += "CLOSE " + CursorName(name);
    open_cursor_.clear();
  } else {
    text += "FETCH ALL FROM " + CursorName(name);
    open_cursor_ = name;
    if (commits) {
      text += "; COMMIT";
      commit_follows_ = true;
    }
  }
  p.SQLFreeStmt(inner_.get(), SQL_CLOSE);
  SQLRETURN rc = p.SQLExecDirect(inner_.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (SQL_SUCCEEDED(rc)) call_open_ = false;
  rc = SkipLockResults(rc, closing);
  if (count >= 0 && SQL_SUCCEEDED(rc)) {
    count_result_ = true;
    row_count_ = count;
  }
  if (commit_follows_ && rc == SQL_ERROR) commit_follows_ = false;  // the transaction failed
  if (rc == SQL_ERROR) {
    std::vector<DiagRecord> records = CollectDiagnostics(p, SQL_HANDLE_STMT, inner_.get());
    FinishResultCursors(false);
    return diag_.Raise(std::move(records), SQL_ERROR);
  }
  return rc;
}

bool Stmt::ReadsPlainResults() const {
  const PsqlOdbc& p = *psql_;
  SQLHSTMT h = inner_.get();
  SQLULEN max_rows = 1, cursor = SQL_CURSOR_STATIC, retrieve = SQL_RD_OFF, bookmarks = SQL_UB_ON;
  return SQL_SUCCEEDED(p.SQLGetStmtAttr(h, SQL_ATTR_MAX_ROWS, &max_rows, 0, nullptr)) && max_rows == 0 &&
         SQL_SUCCEEDED(p.SQLGetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, &cursor, 0, nullptr)) &&
         cursor == SQL_CURSOR_FORWARD_ONLY &&
         SQL_SUCCEEDED(p.SQLGetStmtAttr(h, SQL_ATTR_RETRIEVE_DATA, &retrieve, 0, nullptr)) && retrieve == SQL_RD_ON &&
         SQL_SUCCEEDED(p.SQLGetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS, &bookmarks, 0, nullptr)) && bookmarks == SQL_UB_OFF;
}

SQLRETURN Stmt::ReadNames(std::vector<std::string>* names) {
  const PsqlOdbc& p = *psql_;
  SQLHSTMT h = inner_.get();
  std::vector<DiagRecord> failure;
  {
    PrivateRead reader(p, dbc_.inner(), h, explicit_ard_ ? explicit_ard_->inner() : implicit_inner_[0]);
    char name[64];
    SQLLEN ind = 0;
    SQLRETURN rc = reader.ready();
    if (SQL_SUCCEEDED(rc)) rc = p.SQLBindCol(h, 1, SQL_C_CHAR, name, sizeof name, &ind);
    while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = p.SQLFetch(h)))
      if (ind != SQL_NULL_DATA) names->emplace_back(name);
    if (rc != SQL_ERROR) return SQL_SUCCESS;
    failure = CollectDiagnostics(p, SQL_HANDLE_STMT, h);
  }
  if (failure.empty()) failure.push_back({"HY000", "Could not read the result cursors of the call", 0});
  return diag_.Raise(std::move(failure), SQL_ERROR);
}

SQLRETURN Stmt::PresentCallRows(std::vector<DiagRecord> info) {
  const PsqlOdbc& p = *psql_;
  // the call's rows from the start, then the driver's own statements, whose results stay hidden
  std::string text = std::string("MOVE ABSOLUTE 0 IN ") + kCallCursor + "; FETCH ALL FROM " + kCallCursor +
                     "; CLOSE " + kCallCursor;
  for (const std::string& n : dropped_cursors_) text += "; CLOSE " + CursorName(n);
  dropped_cursors_.clear();
  // the driver's own transaction ends in the same round trip
  if (own_transaction_ && dbc_.cursor_transaction_users == 1) text += "; COMMIT";
  p.SQLFreeStmt(inner_.get(), SQL_CLOSE);
  SQLRETURN rc =
      p.SQLExecDirect(inner_.get(), reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (SQL_SUCCEEDED(rc)) call_open_ = false;
  rc = SkipLockResults(rc, 1);
  if (rc == SQL_ERROR) {
    std::vector<DiagRecord> records = CollectDiagnostics(p, SQL_HANDLE_STMT, inner_.get());
    FinishResultCursors(false);
    return diag_.Raise(std::move(records), SQL_ERROR);
  }
  hidden_tail_ = true;
  LeaveOwnTransaction(true);
  if (rc == SQL_SUCCESS_WITH_INFO)
    for (DiagRecord& r : CollectDiagnostics(p, SQL_HANDLE_STMT, inner_.get())) info.push_back(std::move(r));
  if (!info.empty()) return diag_.Raise(std::move(info), SQL_SUCCESS_WITH_INFO);
  return rc;
}

SQLRETURN Stmt::StepOverEmpty(SQLRETURN rc, SQLRETURN at_end) {
  const PsqlOdbc& p = *psql_;
  while (SQL_SUCCEEDED(rc)) {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(p.SQLNumResultCols(inner_.get(), &columns)) || columns > 0) return rc;
    const SQLRETURN more = p.SQLMoreResults(inner_.get());
    if (more == SQL_NO_DATA) {
      fetches_ = false;  // nothing more: psqlODBC's answers stand
      return at_end;
    }
    rc = more;
  }
  return rc;
}

void Stmt::FinishResultCursors(bool commit) {
  std::string names;
  auto add = [&names](const std::string& n) { names += (names.empty() ? "'" : ", '") + n + "'"; };
  for (const std::string& n : dropped_cursors_) add(n);
  dropped_cursors_.clear();
  if (call_open_) add(kCallCursor);
  call_open_ = false;
  call_pending_ = false;
  hidden_tail_ = false;
  if (commit_follows_) open_cursor_.clear();  // closed by its own text
  if (!open_cursor_.empty()) add(open_cursor_);
  for (size_t i = next_cursor_; i < result_cursors_.size(); ++i) add(result_cursors_[i]);
  const bool counted = count_result_;
  commit_follows_ = false;
  own_results_pending_ = false;
  result_cursors_.clear();
  next_cursor_ = 0;
  open_cursor_.clear();
  cursors_pending_ = false;
  count_result_ = false;
  error_result_ = false;
  if (counted) row_count_.reset();
  if (own_transaction_ && dbc_.cursor_transaction_users == 1) {
    LeaveOwnTransaction(commit);  // the end of the transaction closes them
    return;
  }
  if (!names.empty() && dbc_.connected()) {
    // only those still open: a statement that fails here would break the application's transaction
    const std::string text =
        "DO $kavra$DECLARE c refcursor; BEGIN FOR c IN SELECT name FROM pg_cursors WHERE name IN (" + names +
        ") LOOP CLOSE c; END LOOP; END$kavra$";
    InnerHandle close = AllocInner(*psql_, SQL_HANDLE_STMT, dbc_.inner());
    if (close)
      psql_->SQLExecDirect(close.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
  }
  LeaveOwnTransaction(commit);
}

void Stmt::ReadImplicit() {
  for (size_t i = 0; i < kDescAttrs.size(); ++i) {
    implicit_inner_[i] = nullptr;
    psql_->SQLGetStmtAttr(inner_.get(), kDescAttrs[i], &implicit_inner_[i], 0, nullptr);
  }
}

void Stmt::Adopt(InnerHandle inner) {
  // the result cursors went with the old connection
  result_cursors_.clear();
  call_open_ = false;
  hidden_tail_ = false;
  next_cursor_ = 0;
  open_cursor_.clear();
  inner_ = std::move(inner);
  row_count_.reset();  // the result went with the old psqlODBC statement
  ReadImplicit();
}

void Stmt::Replay() {
  const PsqlOdbc& p = *psql_;
  SQLHSTMT h = inner_.get();
  for (const auto& [attr, value] : attrs_) p.SQLSetStmtAttr(h, attr, value, 0);
  if (explicit_ard_) p.SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, explicit_ard_->inner(), 0);
  if (explicit_apd_) p.SQLSetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, explicit_apd_->inner(), 0);
  if (cursor_name_) {
    SqlText n = *cursor_name_;
    if (n.wide)
      p.SQLSetCursorNameW(h, reinterpret_cast<SQLWCHAR*>(n.utf16.data()), SQL_NTS);
    else
      p.SQLSetCursorName(h, reinterpret_cast<SQLCHAR*>(n.narrow.data()), SQL_NTS);
  }
  for (const auto& [col, b] : cols_) p.SQLBindCol(h, col, b.type, b.value, b.capacity, b.indicator);
  for (const auto& [n, b] : params_)
    p.SQLBindParameter(h, n, b.io, b.c_type, b.sql_type, b.size, b.digits, b.value, b.capacity, b.indicator);
  if (prepared_ && prepared_->plan == Plan::Send) PrepareInner(Typed(*prepared_, prepared_binary_));
}

void Stmt::BindCol(SQLUSMALLINT col, const ColBinding& b) {
  if (!b.value && !b.indicator)
    cols_.erase(col);
  else
    cols_[col] = b;
}

void Stmt::BindParam(SQLUSMALLINT param, const ParamBinding& b) { params_[param] = b; }

void Stmt::FreeStmt(SQLUSMALLINT option) {
  if (option == SQL_CLOSE) {
    row_count_.reset();
    FinishResultCursors();
  }
  if (option == SQL_UNBIND) cols_.clear();
  if (option == SQL_RESET_PARAMS) params_.clear();
}

void Stmt::ForgetDesc(const Desc* desc) {
  if (explicit_ard_ == desc) explicit_ard_ = nullptr;
  if (explicit_apd_ == desc) explicit_apd_ = nullptr;
}

SQLRETURN Stmt::SetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length, bool wide) {
  const PsqlOdbc& p = *psql_;
  if (attr == SQL_ATTR_APP_ROW_DESC || attr == SQL_ATTR_APP_PARAM_DESC) {
    const size_t which = attr == SQL_ATTR_APP_ROW_DESC ? 0 : 1;
    auto* d = static_cast<Desc*>(value);
    if (d == implicit_[which].get()) d = nullptr;  // back to the implicit descriptor
    if (d && (d->is_implicit() || &d->dbc() != &dbc_))
      return diag_.Raise("HY017", "Invalid use of an automatically allocated descriptor handle");
    const SQLRETURN rc = p.SQLSetStmtAttr(inner_.get(), attr, d ? d->inner() : nullptr, length);
    if (SQL_SUCCEEDED(rc)) (which == 0 ? explicit_ard_ : explicit_apd_) = d;
    return rc;
  }
  if (attr == SQL_ATTR_IMP_ROW_DESC || attr == SQL_ATTR_IMP_PARAM_DESC)
    return diag_.Raise("HY017", "Invalid use of an automatically allocated descriptor handle");
  const SQLRETURN rc = wide ? p.SQLSetStmtAttrW(inner_.get(), attr, value, length)
                            : p.SQLSetStmtAttr(inner_.get(), attr, value, length);
  if (SQL_SUCCEEDED(rc)) {
    auto it = std::find_if(attrs_.begin(), attrs_.end(), [attr](const auto& a) { return a.first == attr; });
    if (it != attrs_.end())
      it->second = value;
    else
      attrs_.emplace_back(attr, value);
  }
  return rc;
}

SQLRETURN Stmt::GetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER capacity, SQLINTEGER* length, bool wide) {
  for (size_t i = 0; i < kDescAttrs.size(); ++i) {
    if (attr != kDescAttrs[i]) continue;
    Desc* d = implicit_[i].get();
    if (i == 0 && explicit_ard_) d = explicit_ard_;
    if (i == 1 && explicit_apd_) d = explicit_apd_;
    if (value) *static_cast<SQLHDESC*>(value) = d;
    if (length) *length = sizeof(SQLHDESC);
    return SQL_SUCCESS;
  }
  return wide ? psql_->SQLGetStmtAttrW(inner_.get(), attr, value, capacity, length)
              : psql_->SQLGetStmtAttr(inner_.get(), attr, value, capacity, length);
}

Stmt::Rewritten Stmt::RewriteText(Dbc& dbc, const SqlText& text, Diagnostics& report) {
  Rewritten r;
  if (StartsWithBang(text)) {
    r.text.wide = text.wide;
    if (text.wide)
      r.text.utf16 = text.utf16.substr(2);
    else
      r.text.narrow = text.narrow.substr(2);
    return r;
  }
  if (!text.wide) {
    // the translator would read a byte that begins no character as "?"
    const size_t bad = platform::FirstUndecodable(text.narrow);
    if (bad != std::string::npos) {
      report.Raise("22021", InvalidTextMessage(text.narrow, bad));
      r.plan = Plan::Failed;
      return r;
    }
  }
  std::string error;
  const auto t =
      Translate(text.wide ? Utf16ToCodePage(text.utf16) : text.narrow, dbc.session(), &error, &dbc.translations());
  if (!t) {
    report.Raise("HY000", error);
    r.plan = Plan::Failed;
    return r;
  }
  if (t->kind == Translation::Kind::Error) {
    report.Raise("42000", t->text);
    r.plan = Plan::Failed;
    return r;
  }
  if (t->kind == Translation::Kind::UseDatabase) {
    r.plan = Plan::Use;
    r.database = t->database;
  }
  std::string body = t->text;
  r.counted = IsRowCountQuery(body);
  r.fetches = r.plan == Plan::Send && FetchesBatchCursors(body);
  // a batch that fetches its own cursors calls no procedure (one that does opens its cursors as
  // procedures do)
  r.cursors = r.plan == Plan::Send && !r.fetches ? ResultCursorsOf(body) : ResultCursors::kNone;
  std::string call;
  if (r.cursors == ResultCursors::kReplace)
    if (const auto one = OneCall(body); one && FindMarkers(*one).empty())
      call = kCallHead + std::string(*one) + kCallTail + kListResultCursors;
  if (!t->lock_text.empty() && !body.empty()) {
    body = t->lock_text + body;
    if (!call.empty()) call = t->lock_text + call;
    r.skip = CountLockStatements(t->lock_text);
  }
  r.text.wide = text.wide;
  r.call_text.wide = text.wide;
  if (text.wide) {
    r.text.utf16 = CodePageToUtf16(body);
    if (!call.empty()) r.call_text.utf16 = CodePageToUtf16(call);
  } else {
    r.text.narrow = std::move(body);
    r.call_text.narrow = std::move(call);
  }
  for (const Marker& m : r.text.wide ? FindMarkers(r.text.utf16) : FindMarkers(r.text.narrow))
    if (m.embedded) r.embedded.push_back(m);
  return r;
}

std::vector<SQLUSMALLINT> Stmt::BinaryMarkers(const Rewritten& r) const {
  std::vector<SQLUSMALLINT> out;
  if (r.embedded.empty()) return out;
  // the IPD holds the types however the application set them (SQLBindParameter, SQLSetDescField)
  SQLHDESC ipd = implicit_inner_[3];
  SQLSMALLINT count = 0;
  if (!ipd || !SQL_SUCCEEDED(psql_->SQLGetDescField(ipd, 0, SQL_DESC_COUNT, &count, 0, nullptr))) return out;
  for (const Marker& m : r.embedded) {
    if (m.number > count) continue;
    SQLSMALLINT type = 0;
    if (!SQL_SUCCEEDED(psql_->SQLGetDescField(ipd, static_cast<SQLSMALLINT>(m.number), SQL_DESC_CONCISE_TYPE, &type,
                                              0, nullptr)))
      continue;
    if (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY) out.push_back(m.number);
  }
  return out;
}

SqlText Stmt::Typed(const Rewritten& r, const std::vector<SQLUSMALLINT>& binary) {
  SqlText t = r.text;
  // from the end, so that the offsets before stay right
  for (auto m = r.embedded.rbegin(); m != r.embedded.rend(); ++m) {
    if (std::find(binary.begin(), binary.end(), m->number) == binary.end()) continue;
    if (t.wide)
      t.utf16.insert(m->offset + 1, u"::bytea");
    else
      t.narrow.insert(m->offset + 1, "::bytea");
  }
  return t;
}

bool Stmt::Rewrite(Dbc& dbc, const SqlText& text, Diagnostics& report, SqlText* out) {
  Rewritten r = RewriteText(dbc, text, report);
  if (r.plan == Plan::Failed) return false;
  *out = r.text;
  if (r.plan == Plan::Use) {
    const std::string head = "USE " + r.database;
    const std::string sep = r.text.wide ? (r.text.utf16.empty() ? "" : ";\n") : (r.text.narrow.empty() ? "" : ";\n");
    if (out->wide)
      out->utf16 = CodePageToUtf16(head + sep) + out->utf16;
    else
      out->narrow = head + sep + out->narrow;
  }
  return true;
}

SQLRETURN Stmt::AfterExecution(SQLRETURN rc, int skip) {
  if (call_pending_) {
    std::vector<DiagRecord> info;
    rc = SkipLockResults(rc, skip, &info);
    return TakeResultCursors(rc, std::move(info));
  }
  rc = SkipLockResults(rc, skip);
  if (cursors_pending_) return TakeResultCursors(rc);
  if (fetches_) return StepOverEmpty(rc, SQL_SUCCESS);
  if (!counted_) return rc;
  if (SQL_SUCCEEDED(rc)) rc = TakeRowCount(rc);
  failed_ = rc == SQL_ERROR;
  // psqlODBC answers an UPDATE that changed no row with SQL_NO_DATA unless the application speaks
  // ODBC 2 or runs several parameter sets
  if (rc == SQL_SUCCESS && row_count_ == 0) {
    SQLINTEGER version = SQL_OV_ODBC3;
    SQLULEN sets = 1;
    psql_->SQLGetEnvAttr(dbc_.env().inner(), SQL_ATTR_ODBC_VERSION, &version, 0, nullptr);
    psql_->SQLGetStmtAttr(inner_.get(), SQL_ATTR_PARAMSET_SIZE, &sets, 0, nullptr);
    if (version != static_cast<SQLINTEGER>(SQL_OV_ODBC2) && sets <= 1) rc = SQL_NO_DATA;
  }
  return rc;
}

SQLRETURN Stmt::TakeRowCount(SQLRETURN rc) {
  const PsqlOdbc& p = *psql_;
  SQLHSTMT h = inner_.get();
  row_count_.reset();
  // the warnings of the execution, which the calls below would clear
  std::vector<DiagRecord> info;
  if (rc == SQL_SUCCESS_WITH_INFO) info = CollectDiagnostics(p, SQL_HANDLE_STMT, h);
  SQLBIGINT value = -1;
  SQLLEN ind = 0;
  SQLRETURN read = SQL_ERROR;
  std::vector<DiagRecord> failure;
  {
    PrivateRead reader(p, dbc_.inner(), h, explicit_ard_ ? explicit_ard_->inner() : implicit_inner_[0]);
    read = reader.ready();
    if (SQL_SUCCEEDED(read)) read = p.SQLBindCol(h, 1, SQL_C_SBIGINT, &value, sizeof value, &ind);
    if (SQL_SUCCEEDED(read)) read = p.SQLFetch(h);
    // the fetch runs the UPDATE itself when psqlODBC reads through a cursor (UseDeclareFetch)
    if (read == SQL_ERROR) failure = CollectDiagnostics(p, SQL_HANDLE_STMT, h);
  }
  if (read == SQL_ERROR) {
    if (failure.empty()) failure.push_back({"HY000", "Could not read the row count of the UPDATE", 0});
    return diag_.Raise(std::move(failure), SQL_ERROR);
  }
  // no row or no value: the count is unknown
  row_count_ = SQL_SUCCEEDED(read) && ind != SQL_NULL_DATA ? static_cast<SQLLEN>(value) : -1;
  if (!info.empty()) return diag_.Raise(std::move(info), SQL_SUCCESS_WITH_INFO);
  return rc;
}

void Stmt::CloseCounted() {
  failed_ = false;
  if (!row_count_) return;
  // the application saw no cursor, so nothing of it may stay open
  psql_->SQLFreeStmt(inner_.get(), SQL_CLOSE);
  row_count_.reset();
}

SQLRETURN Stmt::SkipLockResults(SQLRETURN rc, int skip, std::vector<DiagRecord>* info) {
  if (!SQL_SUCCEEDED(rc)) return rc;
  auto keep = [&](SQLRETURN r) {
    if (!info || r != SQL_SUCCESS_WITH_INFO) return;
    // (psqlODBC may repeat a result's records on the next one, or give one without a message)
    for (DiagRecord& d : CollectDiagnostics(*psql_, SQL_HANDLE_STMT, inner_.get()))
      if (!d.message.empty() && std::none_of(info->begin(), info->end(), [&d](const DiagRecord& k) {
            return k.sqlstate == d.sqlstate && k.message == d.message;
          }))
        info->push_back(std::move(d));
  };
  keep(rc);
  for (int i = 0; i < skip; ++i) {
    const SQLRETURN more = psql_->SQLMoreResults(inner_.get());
    keep(more);
    if (more == SQL_ERROR) return more;
    if (!SQL_SUCCEEDED(more)) break;
  }
  return rc;
}

SQLRETURN Stmt::SendDirect(const SqlText& text, int skip) {
  SqlText t = text;
  const SQLRETURN rc = t.wide ? psql_->SQLExecDirectW(inner_.get(), reinterpret_cast<SQLWCHAR*>(t.utf16.data()),
                                                      static_cast<SQLINTEGER>(t.utf16.size()))
                              : psql_->SQLExecDirect(inner_.get(), reinterpret_cast<SQLCHAR*>(t.narrow.data()),
                                                     static_cast<SQLINTEGER>(t.narrow.size()));
  if (rc == SQL_NEED_DATA) {
    pending_skip_ = skip;
    return rc;
  }
  return AfterExecution(rc, skip);
}

SQLRETURN Stmt::RunUse(const Rewritten& r) {
  psql_->SQLFreeStmt(inner_.get(), SQL_CLOSE);
  const SQLRETURN rc = dbc_.SwitchDatabase(r.database, diag_);
  if (!SQL_SUCCEEDED(rc)) return rc;
  const bool rest = r.text.wide ? !r.text.utf16.empty() : !r.text.narrow.empty();
  if (rest) return SendDirect(Typed(r, BinaryMarkers(r)), r.skip);
  // an empty statement leaves the new psqlODBC statement as after any statement without results
  return SendDirect(r.text.wide ? SqlText{true, {}, u";"} : SqlText{false, ";", {}}, 0);
}

void Stmt::ForgetPrepared() {
  FinishResultCursors();
  fetches_ = false;
  CloseCounted();
  prepared_.reset();
  prepared_binary_.clear();
  pending_skip_ = 0;
  counted_ = false;
}

SQLRETURN Stmt::ExecDirect(const SqlText& text) {
  ForgetPrepared();
  const Rewritten r = RewriteText(dbc_, text, diag_);
  switch (r.plan) {
    case Plan::Failed:
      // no earlier result may be fetched after a failed execution
      psql_->SQLFreeStmt(inner_.get(), SQL_CLOSE);
      return SQL_ERROR;
    case Plan::Use:
      counted_ = r.counted;
      return RunUse(r);
    case Plan::Send:
      break;
  }
  counted_ = r.counted;
  fetches_ = r.fetches;
  BeginResultCursors(r.cursors);
  if (!(r.call_text.wide ? r.call_text.utf16.empty() : r.call_text.narrow.empty()) && ReadsPlainResults()) {
    // the call, then the look-up of its result cursors: the results of the DECLARE and the MOVE
    // are stepped over as well
    call_pending_ = true;
    return SendDirect(r.call_text, r.skip + 2);
  }
  return SendDirect(Typed(r, BinaryMarkers(r)), r.skip);
}

SQLRETURN Stmt::Prepare(const SqlText& text) {
  FinishResultCursors();
  CloseCounted();
  pending_skip_ = 0;
  prepared_.reset();
  prepared_binary_.clear();
  counted_ = false;
  Rewritten r = RewriteText(dbc_, text, diag_);
  if (r.plan == Plan::Failed) {
    psql_->SQLFreeStmt(inner_.get(), SQL_CLOSE);
    return SQL_ERROR;
  }
  if (r.plan == Plan::Use) {
    psql_->SQLFreeStmt(inner_.get(), SQL_CLOSE);
    counted_ = r.counted;
    prepared_ = std::move(r);
    return SQL_SUCCESS;
  }
  std::vector<SQLUSMALLINT> binary = BinaryMarkers(r);
  const SQLRETURN rc = PrepareInner(Typed(r, binary));
  if (SQL_SUCCEEDED(rc)) {
    counted_ = r.counted;
    prepared_ = std::move(r);
    prepared_binary_ = std::move(binary);
  }
  return rc;
}

SQLRETURN Stmt::PrepareInner(const SqlText& text) {
  SqlText t = text;
  return t.wide ? psql_->SQLPrepareW(inner_.get(), reinterpret_cast<SQLWCHAR*>(t.utf16.data()),
                                     static_cast<SQLINTEGER>(t.utf16.size()))
                : psql_->SQLPrepare(inner_.get(), reinterpret_cast<SQLCHAR*>(t.narrow.data()),
                                    static_cast<SQLINTEGER>(t.narrow.size()));
}

SQLRETURN Stmt::Execute() {
  pending_skip_ = 0;
  // only a statement prepared by SQLPrepare runs again (nothing after a failed translation)
  if (!prepared_) return diag_.Raise("HY010", "Function sequence error");
  FinishResultCursors();
  CloseCounted();
  if (prepared_->plan == Plan::Use) return RunUse(*prepared_);
  // parameters bound (or bound again) after SQLPrepare may change which markers need a type
  std::vector<SQLUSMALLINT> binary = BinaryMarkers(*prepared_);
  if (binary != prepared_binary_) {
    const SQLRETURN prepared = PrepareInner(Typed(*prepared_, binary));
    if (!SQL_SUCCEEDED(prepared)) return prepared;
    prepared_binary_ = std::move(binary);
  }
  fetches_ = prepared_->fetches;
  BeginResultCursors(prepared_->cursors);
  const SQLRETURN rc = psql_->SQLExecute(inner_.get());
  const int skip = prepared_->skip;
  if (rc == SQL_NEED_DATA) {
    pending_skip_ = skip;
    return rc;
  }
  return AfterExecution(rc, skip);
}

SQLRETURN Stmt::ParamData(SQLPOINTER* value) {
  const SQLRETURN rc = psql_->SQLParamData(inner_.get(), value);
  if (rc == SQL_NEED_DATA) return rc;
  const int skip = pending_skip_;
  pending_skip_ = 0;
  return AfterExecution(rc, skip);
}

SQLRETURN Stmt::MoreResults() {
  if (hidden_tail_) {
    // the CLOSE (and COMMIT) after a call's own rows
    while (SQL_SUCCEEDED(psql_->SQLMoreResults(inner_.get()))) {
    }
    hidden_tail_ = false;
    return SQL_NO_DATA;
  }
  if (own_results_pending_) {
    const SQLRETURN rc = psql_->SQLMoreResults(inner_.get());
    if (rc != SQL_NO_DATA) return rc;
    own_results_pending_ = false;
    return PresentNextCursor();
  }
  if (!result_cursors_.empty()) {
    // after the rows of a FETCH nothing else comes (a count result's CLOSE statements are its own)
    if (commit_follows_) {
      // the CLOSE and COMMIT after the rows: the transaction has ended
      while (SQL_SUCCEEDED(psql_->SQLMoreResults(inner_.get()))) {
      }
      commit_follows_ = false;
      open_cursor_.clear();
      result_cursors_.clear();
      next_cursor_ = 0;
      LeaveOwnTransaction(true);
      return SQL_NO_DATA;
    }
    if (!count_result_ && !error_result_) {
      const SQLRETURN rc = psql_->SQLMoreResults(inner_.get());
      if (rc != SQL_NO_DATA) return rc;
    }
    if (next_cursor_ < result_cursors_.size()) return PresentNextCursor();
    FinishResultCursors();
    return SQL_NO_DATA;
  }
  if (fetches_) return StepOverEmpty(psql_->SQLMoreResults(inner_.get()), SQL_NO_DATA);
  if (!row_count_) return psql_->SQLMoreResults(inner_.get());
  // an array of parameter sets gives one count for each set
  row_count_.reset();
  SQLRETURN rc = psql_->SQLMoreResults(inner_.get());
  if (SQL_SUCCEEDED(rc)) rc = TakeRowCount(rc);
  failed_ = rc == SQL_ERROR;
  return rc;
}

SQLRETURN Stmt::Query(const SqlText& text) {
  ForgetPrepared();
  return SendDirect(text, 0);
}

}  // namespace kavra::driver
