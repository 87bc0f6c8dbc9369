#include "ini_file.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_set>

#include "files.h"
#include "unique_fd.h"

namespace kavra::platform {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool HasControl(std::string_view s) {
  for (char c : s)
    if (IsControl(static_cast<unsigned char>(c))) return true;
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool KeyIsAtOrBelow(std::string_view key, std::string_view path) {
  if (key.size() < path.size() || !EqualNoCase(key.substr(0, path.size()), path)) return false;
  return key.size() == path.size() || key[path.size()] == '\\';
}

std::string EncodeIniValue(std::string_view value) {
  bool quote = !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                                  value.back() == '\t' || value.front() == '"' || HasControl(value));
  if (!quote) return std::string(value);
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (IsControl(static_cast<unsigned char>(c))) {
          out += "\\x";
          out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
          out += kHex[static_cast<unsigned char>(c) & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string DecodeIniValue(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
  std::string_view in = raw.substr(1, raw.size() - 2);
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\' || i + 1 == in.size()) {
      out += c;
      continue;
    }
    char e = in[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          out += "\\x";
        } else {
          out += static_cast<char>(hi * 16 + lo);
          i += 2;
        }
        break;
      }
      default: out += e;  // \\, \" and any other escaped character stand for themselves
    }
  }
  return out;
}

bool ValidKeyPath(std::string_view key) {
  return !key.empty() && Trim(key).size() == key.size() && key.find('\0') == key.npos && !HasControl(key);
}

bool ValidValueName(std::string_view name) {
  return !name.empty() && Trim(name).size() == name.size() && !HasControl(name) &&
         name.find('=') == name.npos && name.front() != '[' && name.front() != ';' && name.front() != '#';
}

namespace {

enum class LineKind { kOther, kHeader, kEntry };

// One line of a hive's text.
struct Line {
  size_t begin = 0;  // first byte
  size_t end = 0;    // end of the line without its line break ("\n" or "\r\n")
  size_t next = 0;   // first byte of the next line
  LineKind kind = LineKind::kOther;
  bool blank = false;     // only blanks
  std::string_view name;  // a header's key path or an entry's name, trimmed
  std::string_view raw;   // an entry's value as written, trimmed
};

// Walks the lines of a text. Entries are recognised only when asked for: inside sections that
// do not matter only headers are looked for, which keeps a lookup in a large hive cheap.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(Line& line, bool entries) {
    if (pos_ >= text_.size()) return false;
    const char* start = text_.data() + pos_;
    const void* nl = std::memchr(start, '\n', text_.size() - pos_);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
    line.begin = pos_;
    line.next = nl ? end + 1 : end;
    if (end > pos_ && text_[end - 1] == '\r') --end;
    line.end = end;
    pos_ = line.next;
    std::string_view t = Trim(text_.substr(line.begin, end - line.begin));
    line.blank = t.empty();
    line.kind = LineKind::kOther;
    line.name = line.raw = {};
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      line.kind = LineKind::kHeader;
      line.name = Trim(t.substr(1, t.size() - 2));
    } else if (entries && !t.empty() && t.front() != ';' && t.front() != '#') {
      size_t eq = t.find('=');
      if (eq != t.npos && eq > 0) {
        line.kind = LineKind::kEntry;
        line.name = Trim(t.substr(0, eq));
        line.raw = Trim(t.substr(eq + 1));
      }
    }
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string EntryText(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + EncodeIniValue(value);
}

// The lookups, as visitors of a hive's lines in file order: Visit() returns false when the
// lookup needs no more lines, WantsEntries() whether the next line may matter as an entry.

class KeyLookup {
 public:
  explicit KeyLookup(std::string_view key) : key_(key) {}
  bool WantsEntries() const { return false; }
  bool Visit(const Line& l) {
    exists = l.kind == LineKind::kHeader && KeyIsAtOrBelow(l.name, key_);
    return !exists;
  }
  bool exists = false;

 private:
  std::string_view key_;
};

class ValueLookup {
 public:
  ValueLookup(std::string_view key, std::string_view name) : key_(key), name_(name) {}
  bool WantsEntries() const { return in_key_; }
  bool Visit(const Line& l) {
    if (l.kind == LineKind::kHeader) {
      in_key_ = EqualNoCase(l.name, key_);
    } else if (l.kind == LineKind::kEntry && EqualNoCase(l.name, name_)) {
      value = DecodeIniValue(l.raw);
      return false;
    }
    return true;
  }
  std::optional<std::string> value;

 private:
  std::string_view key_, name_;
  bool in_key_ = false;
};

class ValuesLookup {
 public:
  explicit ValuesLookup(std::string_view key) : key_(key) {}
  bool WantsEntries() const { return in_key_; }
  bool Visit(const Line& l) {
    if (l.kind == LineKind::kHeader) {
      in_key_ = EqualNoCase(l.name, key_);
      exists_ = exists_ || KeyIsAtOrBelow(l.name, key_);
    } else if (l.kind == LineKind::kEntry && seen_.insert(LowerCase(l.name)).second) {
      values_.emplace_back(l.name, DecodeIniValue(l.raw));
    }
    return true;
  }
  std::optional<ValueList> Result() {
    if (!exists_) return std::nullopt;
    return std::move(values_);
  }

 private:
  std::string_view key_;
  bool in_key_ = false, exists_ = false;
  ValueList values_;
  std::unordered_set<std::string> seen_;
};

// Runs a lookup over whole lines of text; false when it stopped early.
template <class Lookup>
bool RunLookup(std::string_view text, Lookup& lookup) {
  LineReader reader(text);
  for (Line l; reader.Next(l, lookup.WantsEntries());)
    if (!lookup.Visit(l)) return false;
  return true;
}

// Runs a lookup over the hive file `path`, read piece by piece so that memory does not grow
// with the file (only with its longest line). A missing file is an empty hive.
template <class Lookup>
int RunLookupOnFile(const std::string& path, Lookup& lookup) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? 0 : errno;
  std::vector<char> buffer(size_t{1} << 18);
  size_t held = 0;  // bytes of a line not yet complete at the start of the buffer
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    ssize_t n = ::read(fd.get(), buffer.data() + held, buffer.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      RunLookup(std::string_view(buffer.data(), held), lookup);  // the last line has no line break
      return 0;
    }
    const size_t filled = held + static_cast<size_t>(n);
    const void* last = ::memrchr(buffer.data() + held, '\n', static_cast<size_t>(n));
    if (!last) {
      held = filled;
      continue;
    }
    const size_t lines = static_cast<size_t>(static_cast<const char*>(last) - buffer.data()) + 1;
    if (!RunLookup(std::string_view(buffer.data(), lines), lookup)) return 0;
    held = filled - lines;
    std::memmove(buffer.data(), buffer.data() + lines, held);
  }
}

}  // namespace

int IniFile::Load(const std::string& path) {
  text_.clear();
  // Room for a change in place (see Apply).
  int rc = ReadWholeFile(path, text_, 4096);
  if (rc != 0) text_.clear();
  if (rc == ENOENT) return 0;
  if (rc != 0) return rc;
  if (!text_.empty() && text_.back() != '\n') text_ += '\n';
  return 0;
}

int IniFile::Save(const std::string& path, unsigned new_mode) const {
  return WriteFileAtomic(path, text_, new_mode);
}

void IniFile::Parse(std::string_view text) {
  text_.assign(text);
  if (!text_.empty() && text_.back() != '\n') text_ += '\n';
}

void IniFile::Apply(const std::vector<Edit>& edits) {
  if (edits.empty()) return;
  // One edit, the usual change, is made in place: no second copy of a large hive.
  if (edits.size() == 1) {
    text_.replace(edits[0].begin, edits[0].end - edits[0].begin, edits[0].text);
    return;
  }
  size_t size = text_.size();
  for (const Edit& e : edits) size = size - (e.end - e.begin) + e.text.size();
  std::string out;
  out.reserve(size);
  size_t from = 0;
  for (const Edit& e : edits) {
    out.append(text_, from, e.begin - from);
    out += e.text;
    from = e.end;
  }
  out.append(text_, from, std::string::npos);
  text_ = std::move(out);
}

bool IniFile::KeyExists(std::string_view key) const {
  KeyLookup lookup(key);
  RunLookup(text_, lookup);
  return lookup.exists;
}

std::optional<std::string> IniFile::Value(std::string_view key, std::string_view name) const {
  ValueLookup lookup(key, name);
  RunLookup(text_, lookup);
  return lookup.value;
}

std::optional<ValueList> IniFile::Values(std::string_view key) const {
  ValuesLookup lookup(key);
  RunLookup(text_, lookup);
  return lookup.Result();
}

int ReadIniKeyExists(const std::string& path, std::string_view key, bool& exists) {
  KeyLookup lookup(key);
  int rc = RunLookupOnFile(path, lookup);
  exists = rc == 0 && lookup.exists;
  return rc;
}

int ReadIniValue(const std::string& path, std::string_view key, std::string_view name,
                 std::optional<std::string>& value) {
  ValueLookup lookup(key, name);
  int rc = RunLookupOnFile(path, lookup);
  value = rc == 0 ? std::move(lookup.value) : std::nullopt;
  return rc;
}

int ReadIniValues(const std::string& path, std::string_view key, std::optional<ValueList>& values) {
  ValuesLookup lookup(key);
  int rc = RunLookupOnFile(path, lookup);
  values = rc == 0 ? lookup.Result() : std::nullopt;
  return rc;
}

void IniFile::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  std::vector<Edit> edits;
  bool found = false, in_key = false, in_first_section = false, seen_section = false;
  size_t insert_at = 0;  // after the last line of the key's first section that is not blank
  LineReader reader(text_);
  for (Line l; reader.Next(l, in_key);) {
    if (l.kind == LineKind::kHeader) {
      in_key = EqualNoCase(l.name, key);
      in_first_section = in_key && !seen_section;
      seen_section = seen_section || in_key;
      if (in_first_section) insert_at = l.next;
      continue;
    }
    if (in_first_section && !l.blank) insert_at = l.next;
    if (l.kind != LineKind::kEntry || !EqualNoCase(l.name, name)) continue;
    if (!found) {
      // The name keeps its letters as the file has them; the line keeps its line break.
      edits.push_back({l.begin, l.end, EntryText(l.name, value)});
      found = true;
    } else {
      edits.push_back({l.begin, l.next, std::string()});  // another entry of the name: the key keeps one
    }
  }
  if (found) return Apply(edits);
  if (!seen_section) {
    CreateKey(key);
    text_ += EntryText(name, value) + "\n";
    return;
  }
  Apply({{insert_at, insert_at, EntryText(name, value) + "\n"}});
}

bool IniFile::DeleteValue(std::string_view key, std::string_view name) {
  std::vector<Edit> edits;
  bool in_key = false;
  LineReader reader(text_);
  for (Line l; reader.Next(l, in_key);) {
    if (l.kind == LineKind::kHeader)
      in_key = EqualNoCase(l.name, key);
    else if (l.kind == LineKind::kEntry && EqualNoCase(l.name, name))
      edits.push_back({l.begin, l.next, std::string()});
  }
  Apply(edits);
  return !edits.empty();
}

void IniFile::CreateKey(std::string_view key) {
  LineReader reader(text_);
  bool last_blank = true;
  for (Line l; reader.Next(l, false);) {
    if (l.kind == LineKind::kHeader && EqualNoCase(l.name, key)) return;
    last_blank = l.blank;
  }
  // Keep one blank line between sections.
  if (!last_blank) text_ += '\n';
  text_ += "[" + std::string(key) + "]\n";
}

bool IniFile::DeleteKeyTree(std::string_view key) {
  std::vector<Edit> edits;
  bool in_tree = false;
  LineReader reader(text_);
  for (Line l; reader.Next(l, false);) {
    if (l.kind == LineKind::kHeader) {
      in_tree = KeyIsAtOrBelow(l.name, key);
      if (in_tree) edits.push_back({l.begin, l.next, std::string()});
    } else if (in_tree) {
      edits.back().end = l.next;
    }
  }
  Apply(edits);
  return !edits.empty();
}

bool IniFile::SameContent(const IniFile& other) const {
  // Key -> value name -> value, names in lower case, the first of duplicates.
  using Content = std::map<std::string, std::map<std::string, std::string>>;
  auto content = [](const std::string& text) {
    Content out;
    std::map<std::string, std::string>* key = nullptr;
    LineReader reader(text);
    for (Line l; reader.Next(l, key != nullptr);) {
      if (l.kind == LineKind::kHeader)
        key = &out[LowerCase(l.name)];
      else if (l.kind == LineKind::kEntry)
        key->emplace(LowerCase(l.name), DecodeIniValue(l.raw));
    }
    return out;
  };
  return content(text_) == content(other.text_);
}

int UpdateIniFile(const std::string& path, unsigned new_mode, const std::function<int(IniFile&)>& change) {
  std::string target;
  if (int rc = ResolveLinks(path, target)) return rc;
  // Checked before the lock file is made, and again when the file is replaced.
  if (int rc = CheckWritable(target); rc != 0 && rc != ENOENT) return rc;
  IniFile file;
  UniqueFd lock;
  int rc = LockForChange(target, new_mode, lock);
  if (rc == ENOENT) {
    // No folder, so no hive yet: the folders are made for a change that succeeds only.
    if (int failed = change(file)) return failed;
    if (int failed = MakeParentDirectories(target, new_mode)) return failed;
    rc = LockForChange(target, new_mode, lock);
  }
  if (rc != 0) return rc;
  // Read again under the lock: the file may have changed meanwhile.
  if (int failed = file.Load(target)) return failed;
  if (int failed = change(file)) return failed;
  return file.Save(target, new_mode);
}

}  // namespace kavra::platform
