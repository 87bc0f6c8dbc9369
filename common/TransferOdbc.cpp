/*
 * Implements the shared ODBC helpers. Diagnostic records are fetched by number until the driver
 * has no more, and a column is read in UTF-16 pieces that are converted once at the end. Names and
 * literals are quoted by doubling each closing delimiter inside them.
 */
#include "TransferOdbc.h"

#include <sqlucode.h>

#include "driver/connstr.h"
#include "platform/codepage.h"

namespace kavra::transfer {

std::optional<DiagRecord> FirstDiagnostic(SQLSMALLINT type, SQLHANDLE h) {
  if (!h) return std::nullopt;
  // Five SQLSTATE characters and the terminator.
  SQLCHAR state[6] = {};
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &len))) return std::nullopt;
  return DiagRecord{reinterpret_cast<char*>(state), static_cast<long>(native), reinterpret_cast<char*>(message)};
}

std::string AllDiagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string text;
  if (!h) return text;
  // Records are numbered from 1; the loop ends at the first call that does not succeed, normally
  // SQL_NO_DATA after the last record.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, message, sizeof message, &len))) break;
    std::string m(reinterpret_cast<char*>(message));
    if (m.empty() || m.back() != '\n') m += '\n';
    text += m;
  }
  return text;
}

SQLRETURN TextReader::Read(SQLHSTMT st, SQLUSMALLINT column, std::string& out, bool& is_null) {
  out.clear();
  is_null = false;
  std::u16string& acc = acc_;
  acc.clear();
  SQLWCHAR buffer[4096];
  // One slot stays free for the terminator that SQLGetData writes, so each piece holds at most
  // 4095 characters.
  constexpr size_t kCapacity = sizeof buffer / sizeof buffer[0] - 1;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(st, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;  // the whole value has been read
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (indicator == SQL_NULL_DATA) {
      is_null = true;
      return SQL_SUCCESS;
    }
    // The indicator gives the bytes still left, or SQL_NO_TOTAL; a longer rest means this piece is
    // full. For a value of 10000 characters, 20000 bytes gives 4095, then 11810 bytes gives 4095,
    // then 3620 bytes gives 1810 with SQL_SUCCESS, and the loop ends.
    const size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > kCapacity)
                           ? kCapacity
                           : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
    acc.append(reinterpret_cast<const char16_t*>(buffer), got);
    if (rc == SQL_SUCCESS) break;
    // success with information: the value did not fit (01004); read on
  }
  out = platform::Utf16ToCodePage(acc);
  return SQL_SUCCESS;
}

// Example: a"b becomes "a""b"; BracketIdentifier and StringLiteral work the same way with ] and
// with the apostrophe.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string BracketIdentifier(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    if (c == ']') out += ']';
    out += c;
  }
  return out + "]";
}

std::string StringLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string ConnectionValue(std::string_view value) { return driver::QuoteValue(value); }

bool UsableAsFileName(std::string_view name) {
  // The set is built with an explicit length of 4 so that it includes the NUL byte, where a plain
  // C string would end.
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
         name.find_first_of(std::string_view("/\n\r\0", 4)) == std::string_view::npos;
}

}  // namespace kavra::transfer
