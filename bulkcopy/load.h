// One bulk-copy operation into a table on one ODBC connection (bcp_initA to bcp_done): the
// table's columns as the connection's catalog lists them, the caller's bound values, and the
// multi-row INSERT statement that the rows are gathered into.
#ifndef KAVRA_BULKCOPY_LOAD_H
#define KAVRA_BULKCOPY_LOAD_H

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "bulkcopy/statement_text.h"

namespace kavra::bulkcopy {

// How a column's bound value is written. The numbers are the library's own.
enum class Kind : int {
  Identity = 0,  // left out of the column list and of every tuple
  Int4 = -16,    // signed 32-bit integer at the bound address
  Int2 = -15,    // signed 16-bit integer
  Int1 = -7,     // unsigned 8-bit integer (tinyint, bit)
  Numeric = 2,   // zero-terminated text
  DateTime = 93,
  Char = 1,
  Text = 777,
};

// The statement buffer: the head followed by row tuples separated by ",".
inline constexpr size_t kBufferChars = 1048576;
// Before a row, the pending statement is sent first when the characters in use and the row
// estimate together exceed this.
inline constexpr size_t kFlushLimit = 0xFFFFF;
// Before a row, the pending statement is sent first when it holds this many rows already: the
// server's work per row of a multi-row INSERT grows with the statement (about a third more at
// 15,000 rows than at 100, see bench/bulkcopy/breakdown.sh), and a round trip per 100 rows costs
// less than that.
inline constexpr int kRowsPerStatement = 100;
// The statement head "!!INSERT INTO table (columns) VALUES " has fewer characters than this.
inline constexpr size_t kHeadChars = 5000;
inline constexpr int kMaxColumns = 2000;
// Bytes of a table name given to Open.
inline constexpr size_t kMaxTableName = 255;

// The interface's length that means "no limit".
inline constexpr int kVarLenData = -10;

// A statement handle, freed with its owner.
class StatementHandle {
 public:
  StatementHandle() = default;
  explicit StatementHandle(SQLHSTMT h) : h_(h) {}
  ~StatementHandle() { reset(); }
  StatementHandle(StatementHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  StatementHandle& operator=(StatementHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  SQLHSTMT get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset();
  // Forgets the handle without freeing it (its connection is gone, and the handle with it).
  void release() { h_ = nullptr; }

 private:
  SQLHSTMT h_ = nullptr;
};

// Whether the connection at a load's handle address is the server session the load began in.
enum class Session { Same, Other, Unknown };

class BulkLoad {
 public:
  // Reads the columns of `table` through SQLColumns (schema "dbo") on a new statement of `dbc`,
  // and the identity of the server session. Null when that fails, when a column type is unknown
  // (the line "!!!!!!! <type>" goes to standard output), when the table has more than
  // kMaxColumns columns, or when the name or the statement head is too long.
  static std::unique_ptr<BulkLoad> Open(SQLHDBC dbc, const char* table);
  // A transaction of the load's own still open is rolled back, the statement freed (nothing of
  // that once the load is stale).
  ~BulkLoad();
  BulkLoad(const BulkLoad&) = delete;
  BulkLoad& operator=(const BulkLoad&) = delete;

  // bcp_bind: the address of the column's value (1-based column). A data length of
  // SQL_NULL_DATA sends NULL in that column, any other clears that; the data type SQLCHARACTER
  // makes a column that is not an identity column text.
  bool Bind(const unsigned char* data, int data_length, int data_type, int column);
  // bcp_collen: the column's length limit in bytes (text is cut there), kVarLenData for none,
  // SQL_NULL_DATA for NULL.
  bool SetLength(int length, int column);
  // bcp_sendrow: appends one tuple of the bound values. The pending statement is sent first
  // when the row might not fit. False when a column is not bound, when the row does not fit even
  // in an empty statement, or when sending failed; the tuple is then not added.
  bool SendRow();
  // bcp_batch: sends the pending statement and ends the batch.
  bool Batch();
  // bcp_done: the same; the load is then over (destroy it).
  bool Done();
  // Before the load is destroyed in favour of another (bcp_initA): unless the connection is
  // still the load's session, the load lets go of its handles without a call on them.
  void Close();

  // The application can free a connection and get a new one at the same address, which is what
  // a load knows its connection by. Before a load calls ODBC on its statement or changes the
  // connection's transaction, it asks the connection for its server session: at the first
  // statement of each batch, after a failure, at every bcp_batch and bcp_done and before it is
  // replaced (not at every statement: that round trip would cost a quarter of the load's time).
  // When the session is another one, the load becomes stale: its statement and transaction
  // belonged to the connection that is gone, nothing is called on them, and every entry fails.
  // While the session can't be read (Unknown), the entry fails and the load stays as it is.
  bool stale() const { return stale_; }
  Session CheckSession() const;

  int column_count() const { return static_cast<int>(columns_.size()); }
  long long row_estimate() const { return len_row_; }
  std::u16string_view head() const { return text_.view().substr(0, head_size_); }
  std::u16string_view pending() const { return text_.view(); }

 private:
  struct Column {
    Kind kind;
    int limit = kVarLenData;
    bool null = false;
    const unsigned char* data = nullptr;
  };

  BulkLoad(SQLHDBC dbc, StatementHandle stmt) : dbc_(dbc), stmt_(std::move(stmt)), text_(kBufferChars - 1) {}

  bool WriteRow();
  void WriteValue(Column& c);
  // True when the connection is the load's session; a stale load lets go of its handles.
  bool Verify();
  void Abandon();
  // Executes the pending statement. `within_batch`: more of the batch follows, so a connection
  // in autocommit mode first gets a transaction of the load's own, which Batch ends.
  bool Send(bool within_batch);
  bool FinishBatch();
  // FinishBatch once the connection is confirmed as the load's session (checked anew).
  bool CheckedFinish();
  bool EndTransaction(bool commit);
  void Restart();

  SQLHDBC dbc_;
  StatementHandle stmt_;
  StatementText text_;
  size_t head_size_ = 0;
  long long len_row_ = 0;  // estimated characters of one tuple
  bool need_union_ = false;
  int rows_in_statement_ = 0;
  bool utf8_ = true;
  bool in_transaction_ = false;
  bool stale_ = false;
  bool confirmed_ = false;  // the session was checked since the batch began
  std::string session_;  // the server session the load began in
  std::vector<Column> columns_;
};

}  // namespace kavra::bulkcopy

#endif
