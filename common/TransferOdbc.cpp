#include "TransferOdbc.h"

#include <sqlucode.h>

#include "driver/connstr.h"
#include "platform/codepage.h"

namespace kavra::transfer {

namespace {

bool BoundaryIsUtf8() {
  static const bool utf8 = [] {
    std::string n;
    for (char c : platform::CodePage())
      if (c != '-' && c != '_') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return n == "UTF8";
  }();
  return utf8;
}

// UTF-16 to the boundary code page; a lone surrogate becomes "?".
void AppendFromUtf16(std::string& out, const std::u16string& in) {
  std::wstring wide;
  const bool utf8 = BoundaryIsUtf8();
  if (utf8) out.reserve(out.size() + in.size());
  else wide.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = U'?';
    }
    if (!utf8) {
      wide += static_cast<wchar_t>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (!utf8) out += platform::FromWide(wide);
}

}  // namespace

std::optional<DiagRecord> FirstDiagnostic(SQLSMALLINT type, SQLHANDLE h) {
  if (!h) return std::nullopt;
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
    const size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > kCapacity)
                           ? kCapacity
                           : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
    acc.append(reinterpret_cast<const char16_t*>(buffer), got);
    if (rc == SQL_SUCCESS) break;
    // success with information: the value did not fit (01004); read on
  }
  AppendFromUtf16(out, acc);
  return SQL_SUCCESS;
}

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
  return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
         name.find_first_of(std::string_view("/\n\r\0", 4)) == std::string_view::npos;
}

}  // namespace kavra::transfer
