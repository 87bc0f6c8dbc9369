#include "driver/translation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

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

std::optional<Translation> Translate(const std::string& sql, unsigned long session, std::string* error) {
  static std::mutex lock;
  static std::unique_ptr<TranslatorLibrary> loaded;
  std::lock_guard guard(lock);
  if (!loaded) {
    const std::string path = TranslatorPath();
    std::string why;
    auto lib = Library::Open(path, &why);
    if (!lib) {
      if (error) *error = "Could not load the translator library " + path + ": " + why;
      return std::nullopt;
    }
    auto t = std::make_unique<TranslatorLibrary>();
    t->translate = reinterpret_cast<decltype(&::translate)>(lib->Symbol("translate"));
    t->set_session_id = reinterpret_cast<decltype(&::set_session_id)>(lib->Symbol("set_session_id"));
    if (!t->translate || !t->set_session_id) {
      if (error) *error = "The translator library " + path + " lacks translate or set_session_id";
      return std::nullopt;
    }
    t->library = std::move(lib);
    loaded = std::move(t);
  }
  loaded->set_session_id(session);
  TranslationInfo info{};
  char* raw = nullptr;
  const int length = loaded->translate(sql.c_str(), &raw, &info);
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
    if (c == '$') {
      // a dollar-quoted literal ($tag$ ... $tag$), as the translator embeds the statement
      size_t j = i + 1;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      if (j >= text.size() || text[j] != '$' || (j > i + 1 && std::isdigit(static_cast<unsigned char>(text[i + 1]))))
        return false;
      const std::string_view tag = text.substr(i, j + 1 - i);
      const size_t close = text.find(tag, j + 1);
      if (close == std::string_view::npos) return false;
      i = close + tag.size();
      continue;
    }
    // a second statement or a comment: not the plain call
    if (c == ';' || (c == '-' && next == '-') || (c == '/' && next == '*')) return false;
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
