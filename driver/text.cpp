/*
 * Turns ODBC text arguments into strings cut at the first NUL, and copies results into caller
 * buffers. One template serves both narrow and wide units, and code page conversion is left to the
 * platform layer.
 */
#include "driver/text.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace kavra::driver {

std::string NarrowArg(const SQLCHAR* text, SQLINTEGER length) {
  if (!text) return {};
  const char* p = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) return std::string(p);
  // Any other negative length, such as SQL_NULL_DATA, gives empty text.
  if (length < 0) return {};
  std::string_view v(p, static_cast<size_t>(length));
  return std::string(v.substr(0, v.find('\0')));
}

std::u16string WideArg(const SQLWCHAR* text, SQLINTEGER length) {
  if (!text) return {};
  const auto* p = reinterpret_cast<const char16_t*>(text);
  if (length == SQL_NTS) return std::u16string(p);
  if (length < 0) return {};
  std::u16string_view v(p, static_cast<size_t>(length));
  return std::u16string(v.substr(0, v.find(u'\0')));
}

std::optional<std::string> OptionalNarrow(const SQLCHAR* text, SQLSMALLINT length) {
  if (!text) return std::nullopt;
  // The SQLSMALLINT length widens to SQLINTEGER, so SQL_NTS keeps its meaning.
  return NarrowArg(text, length);
}

std::optional<std::u16string> OptionalWide(const SQLWCHAR* text, SQLSMALLINT length) {
  if (!text) return std::nullopt;
  return WideArg(text, length);
}

namespace {

template <typename Char>
bool CopyOutImpl(std::basic_string_view<Char> value, Char* buffer, SQLLEN capacity, SQLLEN* length) {
  // The full length is reported before any cut, so the caller can size a retry.
  if (length) *length = static_cast<SQLLEN>(value.size());
  // With no room nothing is written, and any non-empty value counts as cut.
  if (!buffer || capacity <= 0) return !value.empty();
  // One unit is kept for the terminator. For example, a 5-character value in capacity 4 copies 3
  // units and returns true.
  const size_t n = std::min(value.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(value.data(), n, buffer);
  buffer[n] = Char{};
  return n < value.size();
}

}  // namespace

std::string Utf16ToCodePage(std::u16string_view s) { return platform::Utf16ToCodePage(s); }
std::u16string CodePageToUtf16(std::string_view s) { return platform::CodePageToUtf16(s); }

bool CopyOut(std::string_view value, SQLCHAR* buffer, SQLLEN capacity, SQLLEN* length) {
  return CopyOutImpl<char>(value, reinterpret_cast<char*>(buffer), capacity, length);
}

bool CopyOut(std::u16string_view value, SQLWCHAR* buffer, SQLLEN capacity, SQLLEN* length) {
  return CopyOutImpl<char16_t>(value, reinterpret_cast<char16_t*>(buffer), capacity, length);
}

}  // namespace kavra::driver
