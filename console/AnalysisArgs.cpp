/*
 * Parses the kavracmd command line against the option table that FillOptions builds. Parse works
 * in two passes: it first reads each argument by exact key and marks that option's group, then
 * prompts through the LineReader for every option left out of a marked group. Store checks each
 * value on the way in. NoEcho turns off terminal echo for the secret prompt, and its destructor
 * turns it back on.
 */
#include "AnalysisArgs.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace kavra::console {

namespace {

// Echo off on the terminal while it lives.
class NoEcho {
 public:
  // When tcgetattr fails, active_ stays false and the destructor restores nothing.
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

LineReader StreamLineReader(std::istream& in, std::ostream& out) {
  return [&in, &out](std::string& line, bool secret) {
    bool ok;
    // Echo is turned off only for std::cin on a terminal; other streams are read as they are.
    if (secret && &in == &std::cin && isatty(STDIN_FILENO)) {
      NoEcho quiet;
      ok = static_cast<bool>(std::getline(in, line));
      // With echo off, the Enter the user typed is not shown, so a line end is printed here.
      if (quiet.active()) out << "\n";
    } else {
      ok = static_cast<bool>(std::getline(in, line));
    }
    // Drops a trailing CR, so input with "\r\n" line ends still matches "y" or "n".
    if (ok && !line.empty() && line.back() == '\r') line.pop_back();
    return ok;
  };
}

BaseAnalysisArgs::BaseAnalysisArgs(int argc, const char* const* argv, LineReader reader, std::ostream& out)
    : argc_(argc), argv_(argv), reader_(std::move(reader)), out_(out) {}

bool BaseAnalysisArgs::Fail() {
  out_ << "-? This help \n";
  return false;
}

bool BaseAnalysisArgs::Store(OptionEntry& option, const std::string& value) {
  // Values are kept as given: on this platform "\" is an ordinary character of paths and
  // passwords, so nothing is doubled.
  if (option.type == ValueType::YesNo) {
    if (value != "y" && value != "n") {
      out_ << "Unknown value '" << value << "'. Must be yes or no!\n";
      return false;
    }
    option.yes = value == "y";
  } else if (option.type == ValueType::Text) {
    option.text = value;
  }
  return true;
}

bool BaseAnalysisArgs::Parse() {
  if (table_.empty()) FillOptions(table_);
  if (argc_ < 2) return Fail();
  for (int i = 1; i < argc_;) {
    const std::string key = argv_[i];
    OptionEntry* option = nullptr;
    for (OptionEntry& o : table_)
      if (o.key == key) option = &o;
    if (!option) {
      out_ << "can't find key '" << key << "'\n";
      return Fail();
    }
    option->given = true;
    groups_[option->group] = 1;
    if (option->takes_value) {
      // A key that comes last gets an empty value: a yes/no option then fails, and a text option
      // stores "".
      if (!Store(*option, i + 1 < argc_ ? argv_[i + 1] : "")) return Fail();
      i += 2;
    } else {
      i += 1;
    }
  }
  // Example: "-h srv" marks group 4, so -n, -u and -p are then asked for in table order.
  for (int g = 0; g < kGroups; ++g) {
    if (!groups_[g]) continue;
    for (OptionEntry& o : table_) {
      if (o.group != g || o.given) continue;
      out_ << "enter " << o.description << ":" << std::flush;
      std::string line;
      // A missing reader is treated like the end of the input.
      if (!reader_ || !reader_(line, o.secret)) {
        out_ << "\n";
        return Fail();
      }
      if (!Store(o, line)) return Fail();
      o.given = true;
    }
  }
  return true;
}

void AnalysisArgs::FillOptions(std::vector<OptionEntry>& table) {
  auto add = [&table](const char* key, int group, ValueType type, const char* description) {
    OptionEntry e;
    e.key = key;
    e.group = group;
    e.description = description;
    e.type = type;
    e.takes_value = type != ValueType::None;
    table.push_back(std::move(e));
  };
  add("-io", 1, ValueType::YesNo, "Input or Output. y - Output (SQL -> csv),n - output (csv -> SQL)");
  add("-s", 1, ValueType::YesNo, "MSSQL or PgSql. y - MSSQL, n  - pSql");
  add("-h", 4, ValueType::Text, "ip Address or name (SSID).");
  add("-n", 4, ValueType::Text, "Name DB.");
  add("-u", 4, ValueType::Text, "username DB.");
  add("-p", 4, ValueType::Text, "Password.");
  add("-pt", 1, ValueType::Text, "Backup patch on '  ' . ");
  add("-?", 0, ValueType::None, "This help");
  add("-st", 2, ValueType::YesNo, "Start or stop Kavra. y - start, n-stop.");
  add("-d", 3, ValueType::Text, "Upload dump. Use like -d '<path_to_dump>'");
  // Depends on the order of the add calls matching OptionPosition: "-p" is added sixth, at
  // position 5.
  table[OPT_PASSWORD].secret = true;
}

}  // namespace kavra::console
