#include "driver/text.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"

namespace kavra::driver {

std::string NarrowArg(const SQLCHAR* text, SQLINTEGER length) {
  if (!text) return {};
  const char* p = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) return std::string(p);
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
  return NarrowArg(text, length);
}

std::optional<std::u16string> OptionalWide(const SQLWCHAR* text, SQLSMALLINT length) {
  if (!text) return std::nullopt;
  return WideArg(text, length);
}

namespace {

// SQLWCHAR is UTF-16 in unixODBC, wchar_t (what the code page conversion takes) is UTF-32.
std::wstring Utf16ToWide(std::u16string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = U'?';  // a lone surrogate is not a character
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::u16string WideToUtf16(std::wstring_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    auto c = static_cast<char32_t>(wc);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(u'?');
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

template <typename Char>
bool CopyOutImpl(std::basic_string_view<Char> value, Char* buffer, SQLLEN capacity, SQLLEN* length) {
  if (length) *length = static_cast<SQLLEN>(value.size());
  if (!buffer || capacity <= 0) return !value.empty();
  const size_t n = std::min(value.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(value.data(), n, buffer);
  buffer[n] = Char{};
  return n < value.size();
}

}  // namespace

std::string Utf16ToCodePage(std::u16string_view s) { return platform::FromWide(Utf16ToWide(s)); }
std::u16string CodePageToUtf16(std::string_view s) { return WideToUtf16(platform::ToWide(s)); }

bool CopyOut(std::string_view value, SQLCHAR* buffer, SQLLEN capacity, SQLLEN* length) {
  return CopyOutImpl<char>(value, reinterpret_cast<char*>(buffer), capacity, length);
}

bool CopyOut(std::u16string_view value, SQLWCHAR* buffer, SQLLEN capacity, SQLLEN* length) {
  return CopyOutImpl<char16_t>(value, reinterpret_cast<char16_t*>(buffer), capacity, length);
}

}  // namespace kavra::driver
