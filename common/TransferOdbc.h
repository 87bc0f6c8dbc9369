// Small pieces that the data transfer engines (the CSV converter and the dump uploader) share:
// owned ODBC handles, diagnostics, reading a column as text, and the quoting of names and
// connection-string values.
#ifndef KAVRA_COMMON_TRANSFERODBC_H
#define KAVRA_COMMON_TRANSFERODBC_H

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavra::transfer {

struct HandleFree {
  SQLSMALLINT type = 0;
  void operator()(SQLHANDLE h) const {
    if (h) SQLFreeHandle(type, h);
  }
};
using OdbcHandle = std::unique_ptr<void, HandleFree>;
inline OdbcHandle OwnHandle(SQLSMALLINT type, SQLHANDLE h) { return OdbcHandle(h, HandleFree{type}); }

// Disconnects (the handle itself is freed by its OdbcHandle).
struct Disconnector {
  void operator()(SQLHDBC h) const {
    if (h) SQLDisconnect(h);
  }
};
using OdbcConnection = std::unique_ptr<void, Disconnector>;

struct DiagRecord {
  std::string state;
  long native = 0;
  std::string message;
};

// The first diagnostic record of the handle, if there is one.
std::optional<DiagRecord> FirstDiagnostic(SQLSMALLINT type, SQLHANDLE h);
// The message texts of all diagnostic records of the handle, concatenated, each ending with a
// line feed.
std::string AllDiagnostics(SQLSMALLINT type, SQLHANDLE h);

// Reads a column of the current row as text in the boundary code page (read as UTF-16, piece by
// piece, so of any length). Keeps its buffer from one value to the next.
class TextReader {
 public:
  // The result of the last SQLGetData: success (also for NULL: then `is_null` is set and `out`
  // is empty) or the failure.
  SQLRETURN Read(SQLHSTMT st, SQLUSMALLINT column, std::string& out, bool& is_null);

 private:
  std::u16string acc_;
};

// A PostgreSQL quoted identifier: the name in double quotes with its double quotes doubled.
std::string QuoteIdentifier(std::string_view name);
// A Transact-SQL delimited identifier: the name in brackets with its "]" doubled.
std::string BracketIdentifier(std::string_view name);
// An SQL string literal with its apostrophes doubled.
std::string StringLiteral(std::string_view text);
// A value ready to stand after "KEY=" in a connection string (braces when it needs them).
std::string ConnectionValue(std::string_view value);

// Whether `name` can be used as the name of a file in a folder: not empty, not "." or "..", no
// "/", no NUL, no line end (the list file holds one name per line), at most 255 bytes.
bool UsableAsFileName(std::string_view name);

}  // namespace kavra::transfer

#endif
