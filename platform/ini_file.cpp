#include "ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

int IniFile::Load(const std::string& path) {
  sections_.clear();
  std::string text;
  int rc = ReadWholeFile(path, text);
  if (rc == ENOENT) return 0;
  if (rc != 0) return rc;
  Parse(text);
  return 0;
}

int IniFile::Save(const std::string& path, unsigned new_mode) const {
  return WriteFileAtomic(path, Serialize(), new_mode);
}

void IniFile::Parse(std::string_view text) {
  sections_.clear();
  sections_.push_back(Section{});
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == text.npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = Trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      Section s;
      s.header = true;
      s.name = std::string(Trim(t.substr(1, t.size() - 2)));
      sections_.push_back(std::move(s));
      continue;
    }
    Line l;
    size_t eq = t.find('=');
    if (!t.empty() && t.front() != ';' && t.front() != '#' && eq != t.npos && eq > 0) {
      l.entry = true;
      l.name = std::string(Trim(t.substr(0, eq)));
      l.value = DecodeIniValue(Trim(t.substr(eq + 1)));
    } else {
      l.text = std::string(line);
    }
    sections_.back().lines.push_back(std::move(l));
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  for (const Section& s : sections_) {
    if (s.header) out += "[" + s.name + "]\n";
    for (const Line& l : s.lines) {
      if (l.entry)
        out += l.name + "=" + EncodeIniValue(l.value) + "\n";
      else
        out += l.text + "\n";
    }
  }
  return out;
}

IniFile::Section* IniFile::FindSection(std::string_view key) {
  for (Section& s : sections_)
    if (s.header && EqualNoCase(s.name, key)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view key) const {
  return const_cast<IniFile*>(this)->FindSection(key);
}

bool IniFile::KeyExists(std::string_view key) const {
  for (const Section& s : sections_)
    if (s.header && KeyIsAtOrBelow(s.name, key)) return true;
  return false;
}

std::optional<std::string> IniFile::Value(std::string_view key, std::string_view name) const {
  for (const Section& s : sections_) {
    if (!s.header || !EqualNoCase(s.name, key)) continue;
    for (const Line& l : s.lines)
      if (l.entry && EqualNoCase(l.name, name)) return l.value;
  }
  return std::nullopt;
}

std::optional<ValueList> IniFile::Values(std::string_view key) const {
  if (!KeyExists(key)) return std::nullopt;
  ValueList out;
  for (const Section& s : sections_) {
    if (!s.header || !EqualNoCase(s.name, key)) continue;
    for (const Line& l : s.lines) {
      if (!l.entry) continue;
      bool seen = false;
      for (const auto& [n, v] : out) seen = seen || EqualNoCase(n, l.name);
      if (!seen) out.emplace_back(l.name, l.value);
    }
  }
  return out;
}

void IniFile::SetValue(std::string_view key, std::string_view name, std::string_view value) {
  for (Section& s : sections_) {
    if (!s.header || !EqualNoCase(s.name, key)) continue;
    for (Line& l : s.lines) {
      if (l.entry && EqualNoCase(l.name, name)) {
        l.value = std::string(value);
        return;
      }
    }
  }
  CreateKey(key);
  Section* s = FindSection(key);
  Line l;
  l.entry = true;
  l.name = std::string(name);
  l.value = std::string(value);
  // New values go before the blank lines that end the section.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && !std::prev(pos)->entry && Trim(std::prev(pos)->text).empty()) --pos;
  s->lines.insert(pos, std::move(l));
}

bool IniFile::DeleteValue(std::string_view key, std::string_view name) {
  bool removed = false;
  for (Section& s : sections_) {
    if (!s.header || !EqualNoCase(s.name, key)) continue;
    for (auto it = s.lines.begin(); it != s.lines.end();) {
      if (it->entry && EqualNoCase(it->name, name)) {
        it = s.lines.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  return removed;
}

void IniFile::CreateKey(std::string_view key) {
  if (FindSection(key)) return;
  if (sections_.empty()) sections_.push_back(Section{});
  // Keep one blank line between sections.
  Section& last = sections_.back();
  bool need_blank =
      last.lines.empty() ? last.header : last.lines.back().entry || !Trim(last.lines.back().text).empty();
  if (need_blank) last.lines.push_back(Line{});
  Section s;
  s.header = true;
  s.name = std::string(key);
  sections_.push_back(std::move(s));
}

bool IniFile::DeleteKeyTree(std::string_view key) {
  bool removed = false;
  for (auto it = sections_.begin(); it != sections_.end();) {
    if (it->header && KeyIsAtOrBelow(it->name, key)) {
      it = sections_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

bool IniFile::SameContent(const IniFile& other) const {
  auto covers = [](const IniFile& a, const IniFile& b) {
    for (const Section& s : a.sections_) {
      if (!s.header) continue;
      auto mine = a.Values(s.name), theirs = b.Values(s.name);
      if (!theirs || !b.FindSection(s.name) || mine->size() != theirs->size()) return false;
      for (const auto& [name, value] : *mine)
        if (b.Value(s.name, name) != value) return false;
    }
    return true;
  };
  return covers(*this, other) && covers(other, *this);
}

}  // namespace kavra::platform
