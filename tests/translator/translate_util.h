// Translation as libkavra's translate() does it, on the internal library, for unit tests.
#ifndef KAVRA_TESTS_TRANSLATE_UTIL_H
#define KAVRA_TESTS_TRANSLATE_UTIL_H

#include <ostream>
#include <string>

#include "classesgram.h"
#include "translator.h"

namespace kavra::test {

// Resets the shared context (but the session number) and translates one batch.
inline std::wstring Translate(const std::wstring& batch) {
  BaseClass::reset_context();
  std::wstring out;
  translatestring(batch, out);
  return out;
}

// The error head that a failed translation of `batch` begins with.
inline std::wstring ErrorHead(const std::wstring& batch) {
  return L"ERROR! Could not translate query:\n\"" + batch + L"\",\n";
}

// A Transact-SQL source and the text expected of it, for table-driven tests.
struct TextCase {
  const wchar_t* source;
  const wchar_t* text;
};

inline void PrintTo(const TextCase& c, std::ostream* os) {
  const std::wstring s(c.source);
  *os << std::string(s.begin(), s.end());
}

}  // namespace kavra::test

#endif
