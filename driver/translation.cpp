#include "driver/translation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common/LibWorkRegDoubleLite.h"
#include "driver/library.h"
#include "translator/kavra.h"

namespace kavra::driver {

namespace {

constexpr std::string_view kErrorHead = "ERROR! Could not translate query:";
constexpr std::string_view kGrammarError = "Grammar error!";
constexpr std::string_view kUse = "USE ";
constexpr std::string_view kSeparator = ";\n";

struct TranslatorLibrary {
  std::unique_ptr<Library> library;
  decltype(&::translate) translate = nullptr;
  decltype(&::set_session_id) set_session_id = nullptr;
};

struct Freed {
  void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, Freed>;

}  // namespace

Translation Classify(std::string text, const char* lock_text, int need_transaction) {
  Translation t;
  if (text.starts_with(kErrorHead) || text == kGrammarError) {
    t.kind = Translation::Kind::Error;
    t.text = std::move(text);
    return t;
  }
  if (need_transaction == 1 && lock_text) t.lock_text = lock_text;
  if (text.starts_with(kUse)) {
    const size_t end = text.find(kSeparator);
    t.kind = Translation::Kind::UseDatabase;
    t.database = text.substr(kUse.size(), end == std::string::npos ? std::string::npos : end - kUse.size());
    if (end != std::string::npos) t.text = text.substr(end + kSeparator.size());
    if (t.text.empty()) t.lock_text.clear();
    return t;
  }
  t.text = std::move(text);
  return t;
}

std::string TranslatorPath() {
  CString value(RegWorkRead(REG_KAVRA));
  if (value && *value) return value.get();
  return DriverFolder() + "libkavra.so";
}

namespace {

// The translator library, loaded by the first call that needs it and kept for the life of the
// process. A failed load throws the reason and leaves the next call to try again.
const TranslatorLibrary& LoadedTranslator() {
  static const std::unique_ptr<const TranslatorLibrary> loaded = [] {
    const std::string path = TranslatorPath();
    std::string why;
    auto t = std::make_unique<TranslatorLibrary>();
    t->library = Library::Open(path, &why);
    if (!t->library) throw std::runtime_error("Could not load the translator library " + path + ": " + why);
    t->translate = reinterpret_cast<decltype(&::translate)>(t->library->Symbol("translate"));
    t->set_session_id = reinterpret_cast<decltype(&::set_session_id)>(t->library->Symbol("set_session_id"));
    if (!t->translate || !t->set_session_id)
      throw std::runtime_error("The translator library " + path + " lacks translate or set_session_id");
    return std::unique_ptr<const TranslatorLibrary>(std::move(t));
  }();
  return *loaded;
}

}  // namespace

std::optional<Translation> Translate(const std::string& sql, unsigned long session, std::string* error) {
  const TranslatorLibrary* lib = nullptr;
  try {
    lib = &LoadedTranslator();
  } catch (const std::runtime_error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  // the translator keeps the session number and the translation context per thread
  lib->set_session_id(session);
  TranslationInfo info{};
  char* raw = nullptr;
  const int length = lib->translate(sql.c_str(), &raw, &info);
  CString result(raw), tables(info.table_list), locks(info.lock_text);
  (void)length;  // the text ends at its NUL; the count is in characters, not bytes
  std::string text = result ? std::string(result.get()) : std::string();
  return Classify(std::move(text), locks.get(), info.need_transaction);
}

int CountLockStatements(const std::string& lock_text) {
  int n = 0;
  for (size_t p = lock_text.find(kSeparator); p != std::string::npos; p = lock_text.find(kSeparator, p + 1)) ++n;
  if (!lock_text.empty() && !lock_text.ends_with(kSeparator)) ++n;
  return n;
}

bool IsRowCountQuery(std::string_view text) {
  constexpr std::string_view kHead = "SELECT UPDATEWITHSAVEROWCOUNT(";
  if (!text.starts_with(kHead)) return false;
  int depth = 1;
  for (size_t i = kHead.size(); i < text.size();) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\'' || c == '"') {
      // a literal or a quoted name; a doubled quote stands for itself
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (c == '\'' && text[i] == '\\') {
          ++i;
        } else if (text[i] == c) {
          if (i + 1 < text.size() && text[i + 1] == c) {
            ++i;
          } else {
            break;
          }
        }
      }
      ++i;
      continue;
    }
    // a second statement, a comment or dollar quoting: not the plain call
    if (c == ';' || c == '$' || (c == '-' && next == '-') || (c == '/' && next == '*')) return false;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      const std::string_view rest = text.substr(i + 1);
      return std::all_of(rest.begin(), rest.end(), [](char r) { return std::isspace(static_cast<unsigned char>(r)); });
    }
    ++i;
  }
  return false;
}

}  // namespace kavra::driver
