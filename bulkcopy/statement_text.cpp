#include "bulkcopy/statement_text.h"

#include <charconv>

#include "platform/codepage.h"

namespace kavra::bulkcopy {

namespace {

// The length of the well-formed UTF-8 sequence at p[0] (n bytes available) and its code point,
// or 0 when the bytes there are no character (a stray or missing continuation byte, an overlong
// form, a surrogate, a value beyond U+10FFFF).
size_t Utf8Sequence(const unsigned char* p, size_t n, char32_t* code_point) {
  const unsigned c = p[0];
  if (c < 0x80) {
    *code_point = c;
    return 1;
  }
  const size_t extra = (c >= 0xC2 && c < 0xE0) ? 1 : (c >= 0xE0 && c < 0xF0) ? 2 : (c >= 0xF0 && c < 0xF5) ? 3 : 0;
  if (extra == 0 || extra >= n) return 0;
  char32_t cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *code_point = cp;
  return extra + 1;
}

}  // namespace

void StatementText::PutCodePoint(char32_t c) {
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    Put(static_cast<char16_t>(0xD800 + (c >> 10)));
    Put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    Put(u'?');
  } else {
    Put(static_cast<char16_t>(c));
  }
}

void StatementText::PutIdentifier(std::u16string_view name) {
  Put(u'"');
  for (char16_t c : name) {
    if (c == u'"') Put(c);
    Put(c);
  }
  Put(u'"');
}

void StatementText::PutLiteral(std::string_view bytes, bool utf8) {
  Put(u'\'');
  if (utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
      const unsigned char b = p[i];
      if (b < 0x80) {
        if (b == '\'' || b == '\\') Put(b);
        Put(b);
        ++i;
        continue;
      }
      char32_t cp = 0;
      const size_t len = Utf8Sequence(p + i, n - i, &cp);
      PutCodePoint(len ? cp : U'?');
      i += len ? len : 1;
    }
  } else {
    for (wchar_t wc : platform::ToWide(bytes)) {
      const auto c = static_cast<char32_t>(wc);
      if (c == U'\'' || c == U'\\') Put(static_cast<char16_t>(c));
      PutCodePoint(c);
    }
  }
  Put(u'\'');
}

void StatementText::PutInteger(long long value) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  PutAscii(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

bool CodePageIsUtf8() {
  std::string n;
  for (char c : platform::CodePage())
    if (c != '-' && c != '_') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return n == "UTF8";
}

std::u16string ToUtf16(std::string_view bytes) { return platform::CodePageToUtf16(bytes); }

size_t Utf8CutPoint(std::string_view bytes, size_t limit) {
  if (limit >= bytes.size()) return bytes.size();
  // step back over continuation bytes to the start of the character that the limit splits (at
  // most three; text that is no UTF-8 there is cut at the limit)
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; };
  size_t cut = limit;
  for (int k = 0; k < 3 && cut > 0 && continuation(cut); ++k) --cut;
  return continuation(cut) ? limit : cut;
}

}  // namespace kavra::bulkcopy
