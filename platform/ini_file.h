// One registry hive file: an INI file whose sections are key paths and whose entries are string
// values. Key paths and value names compare without regard to ASCII case, as registry names do.
// Comments (lines starting with ';' or '#') and blank lines survive a rewrite.
//
// Values are stored as they are, except that a value with leading or trailing blanks, a control
// character, or a leading double quote is written in double quotes with C escapes (\\ \" \n \r
// \t \xHH); a value read in double quotes is unescaped the same way.
#ifndef KAVRA_PLATFORM_INI_FILE_H
#define KAVRA_PLATFORM_INI_FILE_H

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
  std::string Serialize() const;

  // A key exists when a section names it or a key below it.
  bool KeyExists(std::string_view key) const;
  std::optional<std::string> Value(std::string_view key, std::string_view name) const;
  // Values of the key in file order (first of duplicates); nullopt when the key does not exist.
  std::optional<ValueList> Values(std::string_view key) const;

  // Sets a value, adding the key's section if the key exists only through keys below it.
  void SetValue(std::string_view key, std::string_view name, std::string_view value);
  // Whether a value was removed.
  bool DeleteValue(std::string_view key, std::string_view name);
  void CreateKey(std::string_view key);
  // Removes the key and every key below it; whether anything was removed.
  bool DeleteKeyTree(std::string_view key);

  // Whether both hold the same keys with the same values, whatever their order, comments and
  // letter case of names.
  bool SameContent(const IniFile& other) const;

 private:
  struct Line {
    bool entry = false;
    std::string text;   // the line itself when not an entry
    std::string name;   // entry name
    std::string value;  // decoded entry value
  };
  struct Section {
    bool header = false;  // false only for the lines before the first section
    std::string name;
    std::vector<Line> lines;
  };
  Section* FindSection(std::string_view key);
  const Section* FindSection(std::string_view key) const;

  std::vector<Section> sections_;
};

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
