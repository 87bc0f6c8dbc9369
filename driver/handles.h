// The handles the driver gives the driver manager. Each wraps a psqlODBC handle; the wrappers stay
// valid when "USE name" replaces psqlODBC's connection (and with it every statement and
// descriptor handle of psqlODBC) underneath.
#ifndef KAVRA_DRIVER_HANDLES_H
#define KAVRA_DRIVER_HANDLES_H

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/connstr.h"
#include "driver/diag.h"
#include "driver/odbc.h"
#include "driver/psqlodbc.h"
#include "driver/text.h"
#include "driver/translation.h"

namespace kavra::driver {

class Dbc;
class Stmt;
class Desc;

// One psqlODBC handle, freed (and for a connection, disconnected first) with its owner.
class InnerHandle {
 public:
  InnerHandle() = default;
  InnerHandle(const PsqlOdbc* psql, SQLSMALLINT type, SQLHANDLE handle) : psql_(psql), type_(type), handle_(handle) {}
  ~InnerHandle() { reset(); }
  InnerHandle(InnerHandle&& o) noexcept { *this = std::move(o); }
  InnerHandle& operator=(InnerHandle&& o) noexcept;
  InnerHandle(const InnerHandle&) = delete;
  InnerHandle& operator=(const InnerHandle&) = delete;

  SQLHANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives the handle up without freeing it (psqlODBC freed it itself).
  void release() { handle_ = nullptr; }
  void reset();
  // A connection handle is disconnected before it is freed.
  void set_connected(bool c) { connected_ = c; }

 private:
  const PsqlOdbc* psql_ = nullptr;
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = nullptr;
  bool connected_ = false;
};

// A new psqlODBC handle of `type` on `parent`; empty when psqlODBC refuses (its diagnostics are
// then on `parent`).
InnerHandle AllocInner(const PsqlOdbc& psql, SQLSMALLINT type, SQLHANDLE parent);

// Every diagnostic record of a psqlODBC handle, for handing on as the driver's own.
std::vector<DiagRecord> CollectDiagnostics(const PsqlOdbc& psql, SQLSMALLINT type, SQLHANDLE handle);

class Handle {
 public:
  virtual ~Handle() = default;
  Diagnostics& diag() { return diag_; }
  // psqlODBC, null only when it could not be loaded.
  const PsqlOdbc* psql() const { return psql_; }
  virtual SQLSMALLINT type() const = 0;
  virtual SQLHANDLE inner() const = 0;

 protected:
  explicit Handle(const PsqlOdbc* psql) : psql_(psql) {}
  Diagnostics diag_;
  const PsqlOdbc* psql_;
};

class Env : public Handle {
 public:
  static std::unique_ptr<Env> Create();
  SQLSMALLINT type() const override { return SQL_HANDLE_ENV; }
  SQLHANDLE inner() const override { return inner_.get(); }
  // Why psqlODBC is missing (empty when it is there).
  const std::string& load_error() const { return load_error_; }

  Dbc* AddDbc(std::unique_ptr<Dbc> dbc);
  void RemoveDbc(Dbc* dbc);
  bool has_dbcs();

 private:
  Env(const PsqlOdbc* psql, InnerHandle inner, std::string load_error)
      : Handle(psql), inner_(std::move(inner)), load_error_(std::move(load_error)) {}
  InnerHandle inner_;
  std::string load_error_;
  std::mutex lock_;  // connections are added and removed from any thread
  std::vector<std::unique_ptr<Dbc>> dbcs_;
};

// A connection attribute the application set, kept to be set again on a new psqlODBC connection.
struct ConnAttr {
  SQLINTEGER attr;
  SQLPOINTER value;
};

class Dbc : public Handle {
 public:
  Dbc(Env& env, InnerHandle inner) : Handle(env.psql()), env_(env), inner_(std::move(inner)) {}
  ~Dbc() override;
  SQLSMALLINT type() const override { return SQL_HANDLE_DBC; }
  SQLHANDLE inner() const override { return inner_.get(); }
  Env& env() { return env_; }
  // Held by every call on the connection and on its statements and descriptors (except
  // SQLCancel), so that a switch of the database never meets another call halfway.
  std::recursive_mutex& lock() { return lock_; }
  bool connected() const { return connected_; }
  unsigned long session() const { return session_; }
  // The translations of this connection's statements, kept for reuse (used under lock()).
  TranslationCache& translations() { return translations_; }

  // Connects with the application's pairs (boundary code page); `wide` selects psqlODBC's entry
  // of the width the application used.
  SQLRETURN Connect(std::vector<Attribute> attrs, bool wide);
  SQLRETURN Disconnect();
  // Reconnects to database `name` (boundary code page). Every handle of the application stays
  // valid. Failures are raised on `report` and leave the connection as it was.
  SQLRETURN SwitchDatabase(const std::string& name, Diagnostics& report);

  void RememberAttr(SQLINTEGER attr, SQLPOINTER value);
  // How many statements read result cursors in the driver's own transaction (autocommit is
  // off underneath while there are any; see Stmt::BeginResultCursors).
  int cursor_transaction_users = 0;
  // After the application ended the transaction (SQLEndTran): the result cursors of every
  // statement are gone with it.
  void ForgetResultCursors();
  // Closes the result cursors of every statement (Stmt::FinishResultCursors).
  void FinishResultCursors();
  SQLUINTEGER bulk_copy_mode = 0;  // connection attribute 1219, accepted and kept

  Stmt* AddStmt(std::unique_ptr<Stmt> stmt);
  void RemoveStmt(Stmt* stmt);
  Desc* AddDesc(std::unique_ptr<Desc> desc);
  void RemoveDesc(Desc* desc);
  const std::vector<std::unique_ptr<Stmt>>& stmts() const { return stmts_; }

 private:
  // Connects the psqlODBC connection `conn` to `database` (or the application's DATABASE).
  SQLRETURN ConnectInner(const InnerHandle& conn, const std::optional<std::string>& database);
  bool ReadSession(SQLHDBC conn, unsigned long* session);
  // 1 when the current transaction holds changes, 0 when not, -1 with records in *records.
  int HasUncommittedChanges(std::vector<DiagRecord>* records);

  Env& env_;
  std::recursive_mutex lock_;
  InnerHandle inner_;
  bool connected_ = false;
  bool wide_ = false;
  std::vector<Attribute> attrs_;
  std::optional<std::string> database_;
  unsigned long session_ = 0;
  TranslationCache translations_;
  std::vector<ConnAttr> conn_attrs_;
  // statements before descriptors: statements let go of psqlODBC descriptors first
  std::vector<std::unique_ptr<Desc>> descs_;
  std::vector<std::unique_ptr<Stmt>> stmts_;
};

class Desc : public Handle {
 public:
  // An explicitly allocated descriptor.
  Desc(Dbc& dbc, InnerHandle inner) : Handle(dbc.psql()), dbc_(dbc), inner_(std::move(inner)) {}
  // The implicit descriptor `which` (0 ARD, 1 APD, 2 IRD, 3 IPD) of `owner`.
  Desc(Dbc& dbc, Stmt& owner, int which) : Handle(dbc.psql()), dbc_(dbc), owner_(&owner), which_(which) {}
  SQLSMALLINT type() const override { return SQL_HANDLE_DESC; }
  SQLHANDLE inner() const override;
  Dbc& dbc() { return dbc_; }
  bool is_implicit() const { return owner_ != nullptr; }
  // Replaces psqlODBC's handle of an explicit descriptor (its fields are not carried over).
  void Adopt(InnerHandle inner) { inner_ = std::move(inner); }
  void ReleaseInner() { inner_.release(); }

 private:
  Dbc& dbc_;
  InnerHandle inner_;
  Stmt* owner_ = nullptr;
  int which_ = 0;
};

struct ColBinding {
  SQLSMALLINT type;
  SQLPOINTER value;
  SQLLEN capacity;
  SQLLEN* indicator;
};

struct ParamBinding {
  SQLSMALLINT io, c_type, sql_type;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLPOINTER value;
  SQLLEN capacity;
  SQLLEN* indicator;
};

class Stmt : public Handle {
 public:
  Stmt(Dbc& dbc, InnerHandle inner);
  ~Stmt() override;
  SQLSMALLINT type() const override { return SQL_HANDLE_STMT; }
  SQLHANDLE inner() const override { return inner_.get(); }
  Dbc& dbc() { return dbc_; }
  SQLHDESC implicit_inner(int which) const { return implicit_inner_[static_cast<size_t>(which)]; }

  SQLRETURN ExecDirect(const SqlText& text);
  SQLRETURN Prepare(const SqlText& text);
  SQLRETURN Execute();
  SQLRETURN ParamData(SQLPOINTER* value);
  SQLRETURN MoreResults();
  // Runs a catalog query of the driver's own.
  SQLRETURN Query(const SqlText& text);
  // Catalog functions and direct execution end a prepared statement.
  void ForgetPrepared();
  // The statement (prepared or executed) is a wrapped UPDATE, whose one value is its row count:
  // the application sees what an UPDATE gives, no result set and that count from SQLRowCount.
  // After a failed execution psqlODBC's answers stand, as they do for a failed UPDATE.
  bool counted() const { return (counted_ && !failed_) || count_result_; }
  // The row count of the current result of such a statement, once it ran.
  const std::optional<SQLLEN>& row_count() const { return row_count_; }
  // SQLNativeSql: what the driver sends psqlODBC for `text`; false with records on `report`.
  static bool Rewrite(Dbc& dbc, const SqlText& text, Diagnostics& report, SqlText* out);

  // Statement attributes, with the descriptor attributes answered by the wrappers.
  SQLRETURN SetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length, bool wide);
  SQLRETURN GetAttr(SQLINTEGER attr, SQLPOINTER value, SQLINTEGER capacity, SQLINTEGER* length, bool wide);
  void BindCol(SQLUSMALLINT col, const ColBinding& b);
  void BindParam(SQLUSMALLINT param, const ParamBinding& b);
  void SetCursorName(const SqlText& name) { cursor_name_ = name; }
  // After psqlODBC carried out SQLFreeStmt (SQL_CLOSE also for SQLCloseCursor).
  void FreeStmt(SQLUSMALLINT option);
  void ForgetDesc(const Desc* desc);

  // Takes a new psqlODBC statement (after a reconnect), and sets on it what the application set.
  void Adopt(InnerHandle inner);
  void Replay();
  void ReleaseInner() { inner_.release(); }

 private:
  enum class Plan { Send, Use, Failed };
  // Turns the application's text into what goes to psqlODBC.
  struct Rewritten {
    Plan plan = Plan::Send;
    SqlText text;          // to send (for Use: the statements after the USE, may be empty)
    std::string database;  // Use
    int skip = 0;          // results of lock statements in front of `text`
    bool counted = false;  // `text` is one wrapped UPDATE (after the lock statements)
    ResultCursors cursors = ResultCursors::kNone;  // the result cursors `text` may leave (ResultCursorsOf)
    bool fetches = false;  // `text` fetches its batch's cursors itself (FetchesBatchCursors)
    std::vector<Marker> embedded;  // the markers of `text` inside embedded statement texts
    // For a text that is one call and nothing else (no parameter markers): the same call run in
    // the cursor kavra_call and followed by the look-up of the result cursors, so that one round
    // trip runs the call and finds its result cursors (see TakeResultCursors); empty otherwise.
    SqlText call_text;
  };
  // The embedded markers of `r` whose parameter the application binds as binary data (SQL_BINARY,
  // SQL_VARBINARY, SQL_LONGVARBINARY in the IPD). psqlODBC sends such a value in binary form; with
  // nothing around the marker to tell its type the server would read those bytes as text.
  std::vector<SQLUSMALLINT> BinaryMarkers(const Rewritten& r) const;
  // The text of `r` with "::bytea" after each of the markers `binary`, so that the server takes
  // their values as the bytes they are.
  static SqlText Typed(const Rewritten& r, const std::vector<SQLUSMALLINT>& binary);
  SQLRETURN PrepareInner(const SqlText& text);
  static Rewritten RewriteText(Dbc& dbc, const SqlText& text, Diagnostics& report);
  SQLRETURN SendDirect(const SqlText& text, int skip);
  SQLRETURN RunUse(const Rewritten& r);
  // After an execution: steps over the results of the lock statements, and for a wrapped UPDATE
  // takes its count.
  SQLRETURN AfterExecution(SQLRETURN rc, int skip);
  // Steps over `skip` results after an execution that returned `rc`; with `info`, the warnings
  // of the execution and of the results stepped over (server notices) are kept there.
  SQLRETURN SkipLockResults(SQLRETURN rc, int skip, std::vector<DiagRecord>* info = nullptr);
  // Reads the value of the current result (the wrapped UPDATE's count) as the row count.
  SQLRETURN TakeRowCount(SQLRETURN rc);
  // Closes what is left of a wrapped UPDATE's result before the statement runs again.
  void CloseCounted();
  void ReadImplicit();

  // Result cursors: the rows of a procedure's SELECT statements stay in cursors kavra_p<n> on the
  // server, which the driver presents in the order they were opened, one result set each
  // (FETCH ALL on the application's psqlODBC statement), inside a transaction: the application's
  // when autocommit is off, else one of the driver's own from the execution until the last
  // cursor is closed.
  // Before an execution whose text may leave result cursors: the driver's own transaction when
  // autocommit is on.
  void BeginResultCursors(ResultCursors mode);
  // After such an execution: when it left result cursors, the first of them becomes the current
  // result (the execution's own results, the calls' rows, are stepped over).
  // `info`: the warnings of the call run in kavra_call (see Rewritten::call_text).
  SQLRETURN TakeResultCursors(SQLRETURN rc, std::vector<DiagRecord> info = {});
  // Closes the result cursor being read and presents the next one.
  SQLRETURN PresentNextCursor();
  // Whether the application's psqlODBC statement reads a result as a plain statement does (no
  // row limit, forward only, data retrieved), so that the driver may read the look-up of the
  // result cursors on it.
  bool ReadsPlainResults() const;
  // Reads the first column of every row of the current result (the look-up of the result
  // cursors) without touching the application's bound columns or fetch counters.
  SQLRETURN ReadNames(std::vector<std::string>* names);
  // A call run in kavra_call that left no result cursors: its own rows become the current
  // result (the warnings of the call in `info` stay with the statement).
  SQLRETURN PresentCallRows(std::vector<DiagRecord> info);
  // For a batch that fetches its own cursors: moves past the results without columns; when none
  // with columns is left, `at_end` is returned.
  SQLRETURN StepOverEmpty(SQLRETURN rc, SQLRETURN at_end);

 public:
  // Closes every result cursor left and ends the driver's own transaction (committed unless
  // `commit` is false).
  void FinishResultCursors(bool commit = true);
  // The transaction that held the result cursors has ended: nothing is left to close.
  void ForgetResultCursors();
  // Whether `name` is a result cursor this statement has still to present or is presenting.
  bool HoldsResultCursor(const std::string& name) const;

 private:
  // Ends the driver's own transaction for this statement (the last user commits or rolls back).
  void LeaveOwnTransaction(bool commit);


  Dbc& dbc_;
  InnerHandle inner_;
  std::array<SQLHDESC, 4> implicit_inner_{};
  std::array<std::unique_ptr<Desc>, 4> implicit_;
  Desc* explicit_ard_ = nullptr;
  Desc* explicit_apd_ = nullptr;
  std::vector<std::pair<SQLINTEGER, SQLPOINTER>> attrs_;
  std::map<SQLUSMALLINT, ColBinding> cols_;
  std::map<SQLUSMALLINT, ParamBinding> params_;
  std::optional<SqlText> cursor_name_;
  std::optional<Rewritten> prepared_;  // what SQLPrepare made of the text
  std::vector<SQLUSMALLINT> prepared_binary_;  // the markers typed in what psqlODBC has prepared
  int pending_skip_ = 0;               // for an execution waiting for data at execution
  bool counted_ = false;
  bool failed_ = false;  // the last execution of the wrapped UPDATE failed
  std::optional<SQLLEN> row_count_;
  bool cursors_pending_ = false;             // the execution under way may leave result cursors
  std::vector<std::string> result_cursors_;  // those left by the last execution, in order
  size_t next_cursor_ = 0;                   // the next of them to present
  std::string open_cursor_;                  // the one being read
  bool own_transaction_ = false;             // the driver turned autocommit off for them
  bool count_result_ = false;                // the current result is a change's row count
  bool error_result_ = false;                // the current result was an error (RAISERROR)
  bool commit_follows_ = false;              // the last FETCH's text ends the own transaction
  bool append_cursors_ = false;              // the cursors come after the text's own results
  bool own_results_pending_ = false;         // those results are still being read
  std::vector<std::string> dropped_cursors_;  // count cursors not shown (SET NOCOUNT ON), to close
  bool fetches_ = false;                     // the statement run fetches its batch's cursors itself
  bool call_open_ = false;                   // the cursor kavra_call of the call is open
  bool call_pending_ = false;                // the execution under way runs the call in kavra_call
  bool hidden_tail_ = false;                 // results of the driver's own follow the current one
};

}  // namespace kavra::driver

#endif
