/*
 * Converts text between the boundary code page and wide (UTF-32) text, and between wide text and
 * UTF-16. When the code page's name spells UTF-8, hand-written decoders and encoders are used; any
 * other code page goes through iconv in Convert. Units that cannot be decoded or encoded become
 * "?", one per bad unit. Case mapping for name letters uses fixed ASCII and Cyrillic rules, with a
 * C.UTF-8 locale object for other letters when lowering.
 */
#include "codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace kavra::platform {

namespace {

// Ignores '-', '_' and ASCII case, so "utf-8", "UTF_8" and "utf8" all match, while "UTF-16" does
// not.
bool IsUtf8(const std::string& name) {
  std::string n;
  for (char c : name)
    if (c != '-' && c != '_') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return n == "UTF8";
}

// The length of the well-formed UTF-8 sequence at p[i] (of n bytes) and its code point, or 0 when
// the bytes there are no character: a stray or missing continuation byte, an overlong form, a
// surrogate, a value beyond U+10FFFF.
size_t Utf8Sequence(const unsigned char* p, size_t n, size_t i, unsigned* code_point) {
  const unsigned c = p[i];
  if (c < 0x80) {
    *code_point = c;
    return 1;
  }
  // C0 and C1 could only start overlong two-byte forms and F5 and above only values past U+10FFFF,
  // so they are excluded here; a continuation byte (80..BF) as a lead also gives -1.
  const int extra = (c >= 0xC2 && c < 0xE0) ? 1 : (c >= 0xE0 && c < 0xF0) ? 2
                    : (c >= 0xF0 && c < 0xF5)   ? 3
                                                : -1;
  // A sequence cut off by the end of the text is rejected: with n = 3, i = 1 and lead E2, two more
  // bytes are needed, and 1 + 2 >= 3.
  if (extra < 0 || i + static_cast<size_t>(extra) >= n) return 0;
  // Keeps the payload bits of the lead byte: 5, 4 or 3 bits for two-, three- and four-byte forms.
  unsigned cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
  for (int k = 1; k <= extra; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // Examples: E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 is U+D800, a
  // surrogate; F4 90 80 80 is 0x110000, past the last code point.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *code_point = cp;
  return static_cast<size_t>(extra) + 1;
}

// A bad sequence yields one "?" and decoding resumes at the next byte, so E2 41 gives "?A" rather
// than swallowing the 'A'.
std::wstring Utf8ToWide(std::string_view s) {
  // never more characters than bytes: written in place, cut to size at the end
  std::wstring out(s.size(), L'\0');
  wchar_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    // ASCII bytes skip the sequence check.
    if (p[i] < 0x80) {
      *o++ = static_cast<wchar_t>(p[i++]);
      continue;
    }
    unsigned cp = 0;
    const size_t len = Utf8Sequence(p, s.size(), i, &cp);
    *o++ = len ? static_cast<wchar_t>(cp) : L'?';
    i += len ? len : 1;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// Encodes in the usual 1 to 4 byte forms; U+00E9 gives C3 A9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F
// is 0x29.
std::string WideToUtf8(std::wstring_view s) {
  std::string out;
  size_t ascii = 0;  // the ASCII run at the start, copied at once
  while (ascii < s.size() && static_cast<unsigned long>(s[ascii]) < 0x80) ++ascii;
  out.reserve(s.size());
  out.resize(ascii);
  std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(ascii), out.begin());
  for (wchar_t wc : s.substr(ascii)) {
    auto c = static_cast<unsigned long>(wc);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      out.push_back('?');
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // U+1F600 gives F0 9F 98 80.
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Conversion through iconv, one unconvertible unit at a time replaced by "?".
template <class Out, class In>
Out Convert(const char* to, const char* from, const In* data, size_t count, typename Out::value_type bad) {
  Out out;
  // An iconv_open failure, such as an unknown code page name, yields `count` replacement units,
  // one for each input unit.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    out.assign(count, bad);
    return out;
  }
  // When the buffer still fills, iconv stops with E2BIG, the converted part is appended, and the
  // loop calls again with the rest.
  std::vector<char> buffer(count * 4 * sizeof(typename Out::value_type) + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
  size_t in_left = count * sizeof(In);
  while (in_left > 0) {
    char* o = buffer.data();
    size_t o_left = buffer.size();
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(reinterpret_cast<const typename Out::value_type*>(buffer.data()),
               (buffer.size() - o_left) / sizeof(typename Out::value_type));
    // On an invalid or incomplete input sequence, one replacement unit is emitted and one input
    // unit is skipped (one byte of code page text, or one wchar_t), so the loop always makes
    // progress.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.push_back(bad);  // skip one unit that the code page cannot take
      size_t skip = std::min(in_left, sizeof(In));
      in += skip;
      in_left -= skip;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Read on the first call only; an unset or empty variable gives "UTF-8", and later changes to the
// environment are not seen.
const std::string& CodePage() {
  static const std::string name = [] {
    const char* v = std::getenv("KAVRA_CODEPAGE");
    return std::string(v && *v ? v : "UTF-8");
  }();
  return name;
}

namespace {
bool BoundaryIsUtf8() {
  // Cached like the name, so every call makes the same choice of converter.
  static const bool utf8 = IsUtf8(CodePage());
  return utf8;
}
}  // namespace

std::wstring ToWide(std::string_view text) {
  if (BoundaryIsUtf8()) return Utf8ToWide(text);
  // "WCHAR_T" is iconv's name for the platform's own wchar_t encoding.
  return Convert<std::wstring>("WCHAR_T", CodePage().c_str(), text.data(), text.size(), L'?');
}

// Applies the same checks that Utf8ToWide uses, so the offset returned is the first byte it would
// turn into "?".
size_t FirstUndecodable(std::string_view text) {
  if (!BoundaryIsUtf8()) return std::string_view::npos;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned cp = 0;
    const size_t len = Utf8Sequence(p, text.size(), i, &cp);
    if (!len) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string FromWide(std::wstring_view text) {
  if (BoundaryIsUtf8()) return WideToUtf8(text);
  return Convert<std::string>(CodePage().c_str(), "WCHAR_T", text.data(), text.size(), '?');
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = U'?';  // a lone surrogate is not a character
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    // The reverse of the pairing above: 0x1F600 - 0x10000 = 0xF600 splits into D800 + 0x3D and
    // DC00 + 0x200.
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

// Both directions pass through wide text, so each takes two passes over the text.
std::u16string CodePageToUtf16(std::string_view text) { return WideToUtf16(ToWide(text)); }

std::string Utf16ToCodePage(std::u16string_view text) { return FromWide(Utf16ToWide(text)); }

namespace {

// Unicode's case mapping for letters outside ASCII and Cyrillic: glibc's C.UTF-8 locale, whatever
// locale the process has set (a locale object of our own, made once and only read after that).
locale_t UnicodeLocale() {
  // newlocale returns a null locale_t when C.UTF-8 is unavailable; LowerNameChar then leaves such
  // letters unchanged.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

// The Cyrillic block U+0400..U+04FF uses its own rules below; other letters outside ASCII take the
// locale's towlower.
wchar_t LowerNameChar(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c + (L'a' - L'A');
  if (c < 0x80) return c;
  if (c < 0x400 || c > 0x4FF) {
    const locale_t locale = UnicodeLocale();
    return locale ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale)) : c;
  }
  // А..Я (0410..042F) map to а..я (0430..044F).
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  // Ѐ..Џ (0400..040F) map to ѐ..џ (0450..045F).
  if (c <= 0x40F) return c + 0x50;
  // paired letters of the extended Cyrillic ranges: upper case even, lower case odd
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
    return (c % 2 == 0) ? c + 1 : c;
  // Here the parity is reversed: upper case is odd, so 0x4C1 gives 0x4C2.
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
  // U+04C0 sits outside the paired run and lowers to U+04CF.
  if (c == 0x4C0) return 0x4CF;
  return c;
}

// Mirrors LowerNameChar for ASCII and U+0400..U+04FF, with the same parity rules reversed in
// direction.
wchar_t UpperNameChar(wchar_t c) {
  if (c >= L'a' && c <= L'z') return c - (L'a' - L'A');
  if (c < 0x400 || c > 0x4FF) return c;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
    return (c % 2 == 1) ? c - 1 : c;
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 0) ? c - 1 : c;
  if (c == 0x4CF) return 0x4C0;
  return c;
}

}  // namespace kavra::platform
