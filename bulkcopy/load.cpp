#include "bulkcopy/load.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kavra::bulkcopy {

namespace {

constexpr int kSqlCharacter = 0x2f;

// One row of the catalog's answer.
struct CatalogColumn {
  std::u16string table;
  std::u16string name;
  std::string type;
  SQLINTEGER size = 0;
};

// Result column `n` as UTF-16 text; false on an error, a NULL or a cut value.
bool ReadWide(SQLHSTMT h, SQLUSMALLINT n, std::u16string& out) {
  SQLWCHAR buffer[256];
  SQLLEN ind = 0;
  if (!SQL_SUCCEEDED(SQLGetData(h, n, SQL_C_WCHAR, buffer, sizeof buffer, &ind))) return false;
  if (ind == SQL_NULL_DATA || ind < 0 || static_cast<size_t>(ind) >= sizeof buffer) return false;
  out.assign(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(ind) / sizeof(SQLWCHAR));
  return true;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The catalog's pattern may reach several tables ("_" and "%" match any character): the one
// named as given, else the one named so in another letter case, else the first listed.
std::u16string ChooseTable(const std::vector<CatalogColumn>& rows, std::u16string_view given) {
  for (const auto& r : rows)
    if (r.table == given) return r.table;
  for (const auto& r : rows)
    if (EqualsIgnoringAsciiCase(r.table, given)) return r.table;
  return rows.empty() ? std::u16string() : rows.front().table;
}

struct TypeRule {
  const char* name;
  Kind kind;
  int estimate;  // -1: the column size + 10
};

// Compared exactly, in this order.
constexpr TypeRule kTypeRules[] = {
    {"int identity", Kind::Identity, 0}, {"int4", Kind::Int4, 11},       {"int2", Kind::Int2, 6},
    {"tinyint", Kind::Int1, 6},          {"bit", Kind::Int1, 4},         {"numeric", Kind::Numeric, 50},
    {"datetime", Kind::DateTime, 30},    {"char", Kind::Char, -1},       {"varchar", Kind::Char, 512},
    {"text", Kind::Text, 10000},         {"name", Kind::Char, 128},      {"bool", Kind::Char, 8},
};

// The server session of a connection: its process id and the time it started (in seconds since
// the epoch, which no setting of the session changes), through the driver's pass-through.
constexpr char kSessionQuery[] =
    "!!SELECT pg_backend_pid()::text || '@' || extract(epoch FROM backend_start)::text"
    " FROM pg_stat_activity WHERE pid = pg_backend_pid()";

// Runs the query on `h` and closes it again; empty when that fails.
std::string ReadSession(SQLHSTMT h) {
  std::string query = kSessionQuery;
  std::string out;
  if (SQL_SUCCEEDED(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(query.data()), SQL_NTS)) &&
      SQL_SUCCEEDED(SQLFetch(h))) {
    char value[128];
    SQLLEN ind = 0;
    if (SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_CHAR, value, sizeof value, &ind)) && ind > 0 &&
        static_cast<size_t>(ind) < sizeof value)
      out.assign(value, static_cast<size_t>(ind));
  }
  SQLFreeStmt(h, SQL_CLOSE);
  return out;
}

}  // namespace

void StatementHandle::reset() {
  if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  h_ = nullptr;
}

std::unique_ptr<BulkLoad> BulkLoad::Open(SQLHDBC dbc, const char* table) {
  const std::string_view given(table);
  if (given.size() > kMaxTableName) return nullptr;
  SQLHSTMT raw = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &raw)) || !raw) return nullptr;
  std::unique_ptr<BulkLoad> load(new BulkLoad(dbc, StatementHandle(raw)));
  SQLHSTMT h = load->stmt_.get();

  std::string name(given);
  char schema[] = "dbo";
  if (!SQL_SUCCEEDED(SQLColumns(h, nullptr, 0, reinterpret_cast<SQLCHAR*>(schema), SQL_NTS,
                                reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS, nullptr, 0)))
    return nullptr;
  // an error ends the list like its end
  std::vector<CatalogColumn> rows;
  while (SQL_SUCCEEDED(SQLFetch(h))) {
    CatalogColumn c;
    char type[256];
    SQLLEN ind = 0;
    if (!ReadWide(h, 3, c.table) || !ReadWide(h, 4, c.name)) return nullptr;
    if (!SQL_SUCCEEDED(SQLGetData(h, 6, SQL_C_CHAR, type, sizeof type, &ind))) return nullptr;
    c.type = ind == SQL_NULL_DATA ? std::string() : std::string(type);
    if (!SQL_SUCCEEDED(SQLGetData(h, 7, SQL_C_SLONG, &c.size, sizeof c.size, &ind))) return nullptr;
    if (ind == SQL_NULL_DATA) c.size = 0;
    rows.push_back(std::move(c));
  }

  const std::u16string given16 = ToUtf16(given);
  const std::u16string chosen = ChooseTable(rows, given16);
  const bool mask_table = given == "pg_trigger_table_mask";
  StatementText head(kHeadChars - 1);
  head.PutAscii("!!INSERT INTO ");
  head.PutIdentifier(chosen.empty() ? given16 : chosen);
  head.PutAscii(" (");
  bool named = false;
  long long len_row = 2;
  for (const CatalogColumn& c : rows) {
    if (c.table != chosen) continue;
    // the oid column of the cursor-support mask table is not the application's
    if (mask_table && (c.type == "OID" || c.type == "oid")) continue;
    if (load->column_count() == kMaxColumns) return nullptr;
    const TypeRule* rule = nullptr;
    for (const TypeRule& r : kTypeRules)
      if (c.type == r.name) {
        rule = &r;
        break;
      }
    if (!rule) {
      std::printf("!!!!!!! %s\n", c.type.c_str());
      std::fflush(stdout);
      return nullptr;
    }
    len_row += rule->estimate >= 0 ? rule->estimate : std::max<SQLINTEGER>(c.size, 0) + 10LL;
    if (rule->kind != Kind::Identity) {
      if (named) head.Put(u',');
      head.PutIdentifier(c.name);
      named = true;
    }
    if (!load->columns_.empty()) len_row += 2;
    load->columns_.push_back(Column{rule->kind});
  }
  if (!SQL_SUCCEEDED(SQLFreeStmt(h, SQL_CLOSE)) || !SQL_SUCCEEDED(SQLFreeStmt(h, SQL_RESET_PARAMS)) ||
      !SQL_SUCCEEDED(SQLFreeStmt(h, SQL_UNBIND)))
    return nullptr;
  head.PutAscii(") VALUES ");
  if (head.overflowed()) return nullptr;
  load->session_ = ReadSession(h);
  if (load->session_.empty()) return nullptr;

  load->text_.PutText(head.view());
  load->head_size_ = head.size();
  load->len_row_ = len_row + 102;
  load->utf8_ = CodePageIsUtf8();
  return load;
}

BulkLoad::~BulkLoad() {
  if (in_transaction_) EndTransaction(false);
}

Session BulkLoad::CheckSession() const {
  SQLHSTMT raw = nullptr;
  // the address is the caller's connection now, whichever it is: a call on it is sound
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &raw)) || !raw) return Session::Unknown;
  const std::string now = ReadSession(StatementHandle(raw).get());
  if (now.empty()) return Session::Unknown;
  return now == session_ ? Session::Same : Session::Other;
}

void BulkLoad::Abandon() {
  stmt_.release();
  in_transaction_ = false;
  stale_ = true;
}

bool BulkLoad::Verify() {
  if (stale_) return false;
  if (confirmed_) return true;
  switch (CheckSession()) {
    case Session::Same:
      confirmed_ = true;
      return true;
    case Session::Other:
      Abandon();
      return false;
    case Session::Unknown:
      break;
  }
  return false;
}

void BulkLoad::Close() {
  // a load that can't be confirmed is not touched: the caller is done with it
  if (!stale_ && CheckSession() != Session::Same) Abandon();
}

bool BulkLoad::Bind(const unsigned char* data, int data_length, int data_type, int column) {
  if (stale_) return false;
  if (column < 1 || column > column_count() || !data) return false;
  Column& c = columns_[static_cast<size_t>(column - 1)];
  if (data_type == kSqlCharacter && c.kind != Kind::Identity) c.kind = Kind::Char;
  c.data = data;
  c.null = data_length == SQL_NULL_DATA;
  return true;
}

bool BulkLoad::SetLength(int length, int column) {
  if (stale_) return false;
  if (column < 1 || column > column_count()) return false;
  if (length < 0 && length != kVarLenData && length != SQL_NULL_DATA) return false;
  Column& c = columns_[static_cast<size_t>(column - 1)];
  c.null = length == SQL_NULL_DATA;
  if (!c.null) c.limit = length;
  return true;
}

bool BulkLoad::SendRow() {
  if (stale_) return false;
  // every column must be bound, identity columns included
  for (const Column& c : columns_)
    if (!c.data) return false;
  if (need_union_ &&
      (rows_in_statement_ >= kRowsPerStatement ||
       static_cast<long long>(text_.size()) + len_row_ > static_cast<long long>(kFlushLimit)) &&
      (!Verify() || !Send(true)))
    return false;
  if (WriteRow()) return true;
  // longer than its estimate and longer than the room left: it starts a statement of its own,
  // unless it is the first tuple already
  if (!need_union_ || !Verify() || !Send(true)) return false;
  return WriteRow();
}

bool BulkLoad::WriteRow() {
  const size_t start = text_.size();
  if (need_union_) text_.Put(u',');
  text_.Put(u'(');
  bool first = true;
  for (Column& c : columns_) {
    if (c.kind == Kind::Identity) continue;
    if (!first) text_.Put(u',');
    first = false;
    WriteValue(c);
    if (text_.overflowed()) break;
  }
  text_.Put(u')');
  if (text_.overflowed()) {
    text_.Truncate(start);
    return false;
  }
  need_union_ = true;
  ++rows_in_statement_;
  return true;
}

void BulkLoad::WriteValue(Column& c) {
  if (c.null) {
    text_.PutAscii("NULL");
    return;
  }
  switch (c.kind) {
    case Kind::Int4: {
      int32_t v;
      std::memcpy(&v, c.data, sizeof v);
      text_.PutInteger(v);
      break;
    }
    case Kind::Int2: {
      int16_t v;
      std::memcpy(&v, c.data, sizeof v);
      text_.PutInteger(v);
      break;
    }
    case Kind::Int1:
      text_.PutInteger(*c.data);
      break;
    case Kind::Char:
    case Kind::Text: {
      const char* s = reinterpret_cast<const char*>(c.data);
      std::string_view v(s);
      if (c.limit != kVarLenData && static_cast<size_t>(c.limit) < v.size()) {
        // the caller's text is cut where the limit says, in the caller's buffer
        const size_t cut = utf8_ ? Utf8CutPoint(v, static_cast<size_t>(c.limit)) : static_cast<size_t>(c.limit);
        const_cast<char*>(s)[cut] = '\0';
        v = v.substr(0, cut);
      }
      text_.PutLiteral(v, utf8_);
      break;
    }
    case Kind::Numeric:
    case Kind::DateTime:
      text_.PutLiteral(reinterpret_cast<const char*>(c.data), utf8_);
      break;
    case Kind::Identity:
      break;
  }
}

void BulkLoad::Restart() {
  text_.Truncate(head_size_);
  need_union_ = false;
  rows_in_statement_ = 0;
}

bool BulkLoad::Send(bool within_batch) {
  if (within_batch && !in_transaction_) {
    SQLULEN autocommit = SQL_AUTOCOMMIT_OFF;
    if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)) &&
        autocommit == SQL_AUTOCOMMIT_ON) {
      if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
        return false;
      in_transaction_ = true;
    }
  }
  const SQLRETURN rc = SQLExecDirectW(stmt_.get(), reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text_.c_str())),
                                      static_cast<SQLINTEGER>(text_.size()));
  if (SQL_SUCCEEDED(rc)) {
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    Restart();
    return true;
  }
  if (in_transaction_) {
    // the statements sent before in this batch are rolled back with it: the rest of the batch
    // is dropped too, so that no retry can write a part of it
    EndTransaction(false);
    Restart();
  }
  // the caller may give up on the connection now: whatever comes next checks it again
  confirmed_ = false;
  return false;
}

bool BulkLoad::EndTransaction(bool commit) {
  bool ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (!ok && commit) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  in_transaction_ = false;
  return ok;
}

bool BulkLoad::FinishBatch() {
  if (need_union_ && !Send(false)) return false;
  if (in_transaction_) return EndTransaction(true);
  return true;
}

bool BulkLoad::CheckedFinish() {
  confirmed_ = false;
  const bool ok = Verify() && FinishBatch();
  confirmed_ = false;
  return ok;
}

bool BulkLoad::Batch() {
  if (stale_) return false;
  // nothing to send and no transaction to end: no call on the connection
  if (!need_union_ && !in_transaction_) return true;
  return CheckedFinish();
}

// the statement is freed after this: the connection is checked even when nothing is pending
bool BulkLoad::Done() { return CheckedFinish(); }

}  // namespace kavra::bulkcopy
