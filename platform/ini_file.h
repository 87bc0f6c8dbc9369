// One registry hive file: an INI file whose sections are key paths and whose entries are string
// values. Key paths and value names compare without regard to ASCII case, as registry names do:
// sections whose names differ only in case are one key, and of entries whose names differ only
// in case the first in the file is the value. Writing a value leaves it the only one of its name
// in the key. Comments (lines starting with ';' or '#'), blank lines and every line that a
// change does not touch are kept byte for byte.
//
// Values are stored as they are, except that a value with leading or trailing blanks, a control
// character, or a leading double quote is written in double quotes with C escapes (\\ \" \n \r
// \t \xHH); a value read in double quotes is unescaped the same way.
//
// The hive is kept as its text; lookups scan it once without copying it, and each change
// rewrites it once, so that time and memory grow with the size of the file alone. Lookups in a
// file (ReadIni...) need no copy of it at all.
#ifndef KAVRA_PLATFORM_INI_FILE_H
#define KAVRA_PLATFORM_INI_FILE_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavra::platform {

bool EqualNoCase(std::string_view a, std::string_view b);

// Whether `key` names `path` itself or a key below it ("A\B" is below "A", "A\BC" is not).
bool KeyIsAtOrBelow(std::string_view key, std::string_view path);

using ValueList = std::vector<std::pair<std::string, std::string>>;

class IniFile {
 public:
  // Reads `path`; a missing file is an empty hive. 0 or the errno of the failed read.
  int Load(const std::string& path);
  // Writes the hive atomically (temporary file in the same folder, then rename), keeping the
  // old file's mode and owner; a new file gets `new_mode`, and missing folders are created.
  int Save(const std::string& path, unsigned new_mode) const;

  void Parse(std::string_view text);
  const std::string& Serialize() const { return text_; }

  // A key exists when a section names it or a key below it.
  bool KeyExists(std::string_view key) const;
  std::optional<std::string> Value(std::string_view key, std::string_view name) const;
  // Values of the key in file order (first of duplicates); nullopt when the key does not exist.
  std::optional<ValueList> Values(std::string_view key) const;

  // Sets a value and removes any other entry of that name from the key, adding the value to
  // the key's first section (made when the key exists only through keys below it).
  void SetValue(std::string_view key, std::string_view name, std::string_view value);
  // Whether a value was removed (every entry of that name in the key).
  bool DeleteValue(std::string_view key, std::string_view name);
  void CreateKey(std::string_view key);
  // Removes the key and every key below it; whether anything was removed.
  bool DeleteKeyTree(std::string_view key);

  // Whether both hold the same keys with the same values, whatever their order, comments and
  // letter case of names.
  bool SameContent(const IniFile& other) const;

 private:
  struct Edit {
    size_t begin, end;  // the replaced bytes of text_
    std::string text;   // what takes their place
  };
  // Applies edits given in file order that do not overlap.
  void Apply(const std::vector<Edit>& edits);

  std::string text_;  // empty, or ending with a line break
};

// Lookups straight from the hive file `path`, which is read piece by piece: memory does not
// grow with the file. A missing file is an empty hive. 0 or the errno of the failed read (the
// result is then empty).
int ReadIniKeyExists(const std::string& path, std::string_view key, bool& exists);
int ReadIniValue(const std::string& path, std::string_view key, std::string_view name,
                 std::optional<std::string>& value);
int ReadIniValues(const std::string& path, std::string_view key, std::optional<ValueList>& values);

// Changes the hive file `path` (symbolic links followed) by `change` under the file's lock
// (LockForChange, files.h), held from reading the file to the rename of its new version, so that
// changes made at the same time by other processes and threads are not lost. `change` returns 0
// to have the hive written, else an errno value, which is returned with the file left as it was.
// A file that this process may not write is left alone (EACCES).
int UpdateIniFile(const std::string& path, unsigned new_mode, const std::function<int(IniFile&)>& change);

// Encoding of a value in a hive file (see above).
std::string EncodeIniValue(std::string_view value);
std::string DecodeIniValue(std::string_view raw);

// Whether a key path or value name can be kept in a hive: no control characters, no NUL; a value
// name also has no '=', no leading or trailing blank and does not start with '[', ';' or '#';
// a key path is not empty and has no leading or trailing blank.
bool ValidKeyPath(std::string_view key);
bool ValidValueName(std::string_view name);

}  // namespace kavra::platform

#endif
