// Translation as libkavra's translate() does it, on the internal library, for unit tests.
#ifndef KAVRA_TESTS_TRANSLATE_UTIL_H
#define KAVRA_TESTS_TRANSLATE_UTIL_H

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

}  // namespace kavra::test

#endif
