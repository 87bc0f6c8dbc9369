#include "driver/translation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "common/LibWorkRegDoubleLite.h"
#include "driver/library.h"
#include "platform/codepage.h"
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
  decltype(&::reset_session) reset_session = nullptr;  // null in a library without it
  decltype(&::translation_state) translation_state = nullptr;  // null: nothing is kept for reuse
  decltype(&::session_nocount) session_nocount = nullptr;  // null in a library without it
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
    // the database: a plain name as it is, any other in double quotes with its quotes doubled
    size_t end;
    if (text.size() > kUse.size() && text[kUse.size()] == '"') {
      for (end = kUse.size() + 1; end < text.size(); ++end) {
        if (text[end] != '"') {
          t.database += text[end];
        } else if (end + 1 < text.size() && text[end + 1] == '"') {
          t.database += '"';
          ++end;
        } else {
          break;
        }
      }
      end = end < text.size() && text.compare(end + 1, kSeparator.size(), kSeparator) == 0 ? end + 1
                                                                                        : std::string::npos;
    } else {
      end = text.find(kSeparator);
      t.database = text.substr(kUse.size(), end == std::string::npos ? std::string::npos : end - kUse.size());
    }
    t.kind = Translation::Kind::UseDatabase;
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
    t->reset_session = reinterpret_cast<decltype(&::reset_session)>(t->library->Symbol("reset_session"));
    t->translation_state =
        reinterpret_cast<decltype(&::translation_state)>(t->library->Symbol("translation_state"));
    t->session_nocount = reinterpret_cast<decltype(&::session_nocount)>(t->library->Symbol("session_nocount"));
    if (!t->translate || !t->set_session_id)
      throw std::runtime_error("The translator library " + path + " lacks translate or set_session_id");
    return std::unique_ptr<const TranslatorLibrary>(std::move(t));
  }();
  return *loaded;
}

}  // namespace

void TranslationCache::Clear() {
  index_.clear();
  entries_.clear();
  bytes_ = 0;
}

const Translation* TranslationCache::Find(const std::string& sql, unsigned long session, long state,
                                          std::string_view code_page) {
  if (session != session_ || state != state_ || code_page != code_page_) {
    Clear();
    session_ = session;
    state_ = state;
    code_page_ = code_page;
    return nullptr;
  }
  const auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, it->second);
  return &it->second->translation;
}

void TranslationCache::Store(const std::string& sql, const Translation& t) {
  const size_t bytes = sql.size() + t.text.size() + t.database.size() + t.lock_text.size();
  if (bytes > kMaxEntryBytes || index_.count(sql)) return;
  entries_.push_front(Entry{sql, t, bytes});
  index_.emplace(entries_.front().sql, entries_.begin());
  bytes_ += bytes;
  while (entries_.size() > kMaxEntries || bytes_ > kMaxBytes) {
    index_.erase(entries_.back().sql);
    bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
}

std::optional<Translation> Translate(const std::string& sql, unsigned long session, std::string* error,
                                     TranslationCache* cache) {
  const TranslatorLibrary* lib = nullptr;
  try {
    lib = &LoadedTranslator();
  } catch (const std::runtime_error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  const long state = cache && lib->translation_state ? lib->translation_state(session) : -1;
  if (state >= 0)
    if (const Translation* kept = cache->Find(sql, session, state, platform::CodePage())) return *kept;
  // the translator keeps the session number and the translation context per thread
  lib->set_session_id(session);
  TranslationInfo info{};
  char* raw = nullptr;
  const int length = lib->translate(sql.c_str(), &raw, &info);
  CString result(raw), tables(info.table_list), locks(info.lock_text);
  (void)length;  // the text ends at its NUL; the count is in characters, not bytes
  std::string text = result ? std::string(result.get()) : std::string();
  Translation t = Classify(std::move(text), locks.get(), info.need_transaction);
  // a batch that changed a setting of its session gives another result the next time
  if (state >= 0 && result && lib->translation_state(session) == state) cache->Store(sql, t);
  return t;
}

void StartSession(unsigned long session) {
  try {
    const TranslatorLibrary& lib = LoadedTranslator();
    if (lib.reset_session) lib.reset_session(session);
  } catch (const std::runtime_error&) {
    // no translator: nothing is kept for any session; the first statement reports the reason
  }
}

bool SessionNoCount(unsigned long session) {
  try {
    const TranslatorLibrary& lib = LoadedTranslator();
    return lib.session_nocount && lib.session_nocount(session) != 0;
  } catch (const std::runtime_error&) {
    return false;
  }
}

int CountLockStatements(const std::string& lock_text) {
  int n = 0;
  for (size_t p = lock_text.find(kSeparator); p != std::string::npos; p = lock_text.find(kSeparator, p + 1)) ++n;
  if (!lock_text.empty() && !lock_text.ends_with(kSeparator)) ++n;
  return n;
}

namespace {

// A character that continues a name (any non-ASCII character does).
template <class Char>
bool IsIdentChar(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<std::make_unsigned_t<Char>>(c) >= 0x80;
}

// The end of the literal, quoted name, dollar-quoted string or comment that begins at text[i], as
// the driver's sessions read them (standard_conforming_strings off: a backslash in a literal
// escapes the next character); i when none begins there, npos when it never ends.
template <class Char>
size_t SkipQuoted(std::basic_string_view<Char> text, size_t i) {
  const Char c = text[i];
  const Char next = i + 1 < text.size() ? text[i + 1] : Char{};
  if (c == '\'' || c == '"') {
    // a doubled quote stands for itself
    for (size_t j = i + 1; j < text.size(); ++j) {
      if (c == '\'' && text[j] == '\\') {
        ++j;
      } else if (text[j] == c) {
        if (j + 1 < text.size() && text[j + 1] == c)
          ++j;
        else
          return j + 1;
      }
    }
    return std::basic_string_view<Char>::npos;
  }
  if (c == '-' && next == '-') {
    const size_t end = text.find(Char('\n'), i);
    return end == std::basic_string_view<Char>::npos ? text.size() : end + 1;
  }
  if (c == '/' && next == '*') {
    // block comments nest
    int depth = 0;
    for (size_t j = i; j + 1 < text.size(); ++j) {
      if (text[j] == '/' && text[j + 1] == '*') {
        ++depth;
        ++j;
      } else if (text[j] == '*' && text[j + 1] == '/') {
        ++j;
        if (--depth == 0) return j + 1;
      }
    }
    return std::basic_string_view<Char>::npos;
  }
  if (c == '$' && (i == 0 || !IsIdentChar(text[i - 1]))) {
    // $tag$ ... $tag$, the tag empty or a name that does not begin with a digit ($1 is a parameter)
    size_t j = i + 1;
    while (j < text.size() && text[j] != '$' && IsIdentChar(text[j])) ++j;
    if (j >= text.size() || text[j] != '$' || (j > i + 1 && text[i + 1] >= '0' && text[i + 1] <= '9')) return i;
    const std::basic_string_view<Char> tag = text.substr(i, j - i + 1);
    const size_t end = text.find(tag, j + 1);
    return end == std::basic_string_view<Char>::npos ? end : end + tag.size();
  }
  return i;
}

template <class Char>
std::vector<Marker> FindMarkersIn(std::basic_string_view<Char> text) {
  constexpr std::string_view kEmbedded = "quote_nullable(";
  std::vector<Marker> out;
  SQLUSMALLINT number = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t end = SkipQuoted(text, i);
    if (end == std::basic_string_view<Char>::npos) break;
    if (end != i) {
      i = end;
      continue;
    }
    if (text[i] == '?') {
      bool embedded = i >= kEmbedded.size() && i + 1 < text.size() && text[i + 1] == ')';
      for (size_t k = 0; embedded && k < kEmbedded.size(); ++k) {
        Char t = text[i - kEmbedded.size() + k];
        if (t >= 'A' && t <= 'Z') t = static_cast<Char>(t - 'A' + 'a');
        embedded = t == static_cast<Char>(kEmbedded[k]);
      }
      out.push_back({i, ++number, embedded});
    }
    ++i;
  }
  return out;
}

}  // namespace

std::vector<Marker> FindMarkers(std::string_view text) { return FindMarkersIn(text); }
std::vector<Marker> FindMarkers(std::u16string_view text) { return FindMarkersIn(text); }

bool IsRowCountQuery(std::string_view text) {
  constexpr std::string_view kHead = "SELECT UPDATEWITHSAVEROWCOUNT(";
  if (!text.starts_with(kHead)) return false;
  int depth = 1;
  for (size_t i = kHead.size(); i < text.size();) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    // a comment, or a second statement: not the plain call
    if (c == ';' || (c == '-' && next == '-') || (c == '/' && next == '*')) return false;
    const size_t end = SkipQuoted(text, i);
    if (end == std::string_view::npos) return false;
    if (end != i) {
      i = end;
      continue;
    }
    // a "$" that begins no dollar-quoted string
    if (c == '$') return false;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      const std::string_view rest = text.substr(i + 1);
      return std::all_of(rest.begin(), rest.end(), [](char r) { return std::isspace(static_cast<unsigned char>(r)); });
    }
    ++i;
  }
  return false;
}

namespace {

// How every call begins: "SELECT * FROM " and the quote that opens the routine's name.
constexpr std::string_view kCallStart = "SELECT * FROM \"";

// Whether one statement is a call "SELECT * FROM "name"(...)", the name perhaps qualified
// ("schema"."name"): a routine, not a table.
bool IsCall(std::string_view text) {
  if (!text.starts_with(kCallStart)) return false;
  size_t i = kCallStart.size() - 1;  // the quote
  for (;;) {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size(); ++i) {
      if (text[i] != '"') continue;
      if (i + 1 < text.size() && text[i + 1] == '"') {
        ++i;  // a doubled quote inside the name
        continue;
      }
      break;
    }
    if (i >= text.size()) return false;
    ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    return i < text.size() && text[i] == '(';
  }
}


// Calls `statement` with each statement of `text`, cut at the semicolons outside literals, names
// and comments, with its leading blanks removed; empty statements are left out.
template <class F>
void ForEachStatement(std::string_view text, F statement) {
  auto one = [&](std::string_view s) {
    const size_t start = s.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos) statement(s.substr(start));
  };
  size_t begin = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t end = SkipQuoted(text, i);
    if (end == std::string_view::npos) break;
    if (end != i) {
      i = end;
      continue;
    }
    if (text[i] == ';') {
      one(text.substr(begin, i - begin));
      begin = i + 1;
    }
    ++i;
  }
  one(text.substr(std::min(begin, text.size())));
}

}  // namespace

ResultCursors ResultCursorsOf(std::string_view text) {
  if (text.starts_with("{CALL ")) return ResultCursors::kReplace;
  if (text.starts_with("CREATE OR REPLACE FUNCTION temp_proc_")) {
    // a batch run as a function leaves cursors when it opens its own as procedures do or calls a
    // procedure (or runs dynamic SQL, which may): the forms of EXEC inside a function
    for (const std::string_view mark : {std::string_view("'kavra_p'"), std::string_view("PERFORM \""),
                                        std::string_view("SELECT * INTO "), std::string_view(" AS kavra_out"),
                                        std::string_view("COALESCE(NULLIF((\""), std::string_view("EXECUTE ")})
      if (text.find(mark) != std::string_view::npos) return ResultCursors::kReplace;
    return ResultCursors::kNone;
  }
  // a text without the start of a call needs no reading statement by statement
  if (text.find(kCallStart) == std::string_view::npos) return ResultCursors::kNone;
  size_t calls = 0, others = 0;
  ForEachStatement(text, [&](std::string_view s) { (IsCall(s) ? calls : others) += 1; });
  if (calls == 0) return ResultCursors::kNone;
  return others == 0 ? ResultCursors::kReplace : ResultCursors::kAppend;
}

std::optional<std::string_view> OneCall(std::string_view text) {
  std::optional<std::string_view> call;
  size_t statements = 0;
  ForEachStatement(text, [&](std::string_view s) {
    if (++statements == 1 && IsCall(s)) call = s;
  });
  if (statements != 1 || !call) return std::nullopt;
  // without the blanks at its end (a comment at its end is closed by the caller's line break)
  const size_t last = call->find_last_not_of(" \t\r\n");
  return call->substr(0, last + 1);
}

SQLLEN ResultCursorCount(std::string_view name) {
  if (ResultCursorError(name)) return -1;
  const size_t at = name.find('_', std::string_view("kavra_p").size());
  if (at == std::string_view::npos) return -1;
  SQLLEN n = 0;
  for (size_t i = at + 1; i < name.size(); ++i) n = n * 10 + (name[i] - '0');
  return n;
}

char ResultCursorError(std::string_view name) {
  return name.ends_with("_e") ? 'e' : name.ends_with("_f") ? 'f' : 0;
}

std::optional<unsigned long long> ResultCursorOrder(std::string_view name) {
  constexpr std::string_view kHead = "kavra_p";
  constexpr size_t kMaxDigits = 18;  // within unsigned long long
  if (!name.starts_with(kHead)) return std::nullopt;
  auto digits = [&name](size_t from) {
    size_t end = from;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    return end;
  };
  const size_t end = digits(kHead.size());
  if (end == kHead.size() || end - kHead.size() > kMaxDigits) return std::nullopt;
  const std::string_view rest = name.substr(end);
  if (!rest.empty() && rest != "_e" && rest != "_f" && !(rest.size() > 1 && rest[0] == '_' && digits(end + 1) == name.size()))
    return std::nullopt;
  unsigned long long n = 0;
  for (size_t i = kHead.size(); i < end; ++i) n = n * 10 + static_cast<unsigned>(name[i] - '0');
  return n;
}

bool FetchesBatchCursors(std::string_view text) {
  return text.starts_with("CREATE OR REPLACE FUNCTION temp_proc_") &&
         text.find("; FETCH ALL FROM kavra_rs_") != std::string_view::npos;
}

}  // namespace kavra::driver
