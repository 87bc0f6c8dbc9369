// The command line of kavracmd: a table of options in five groups. Options are looked up by
// their exact key; every option but "-?" takes the next argument as its value. Each group that
// has a given option gets the options it lacks asked for on standard input, one line each.
#ifndef KAVRA_CONSOLE_ANALYSISARGS_H
#define KAVRA_CONSOLE_ANALYSISARGS_H

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace kavra::console {

enum class ValueType { None = 0, YesNo = 1, Text = 2 };

struct OptionEntry {
  std::string key;
  int group = 0;
  std::string description;
  bool takes_value = false;
  ValueType type = ValueType::None;
  bool secret = false;  // asked for without echo on a terminal
  bool given = false;
  bool yes = false;   // the value of a yes/no option
  std::string text;   // the value of a text option
};

// Reads one line for a prompt; false at the end of the input. `secret`: without echo.
using LineReader = std::function<bool(std::string& line, bool secret)>;

// Reads a line from `in`; a secret line is read without echo when `in` is standard input and
// that is a terminal (the line end the user typed is then printed to `out`).
LineReader StreamLineReader(std::istream& in, std::ostream& out);

class BaseAnalysisArgs {
 public:
  static constexpr int kGroups = 5;

  // `out` receives the messages and prompts.
  BaseAnalysisArgs(int argc, const char* const* argv, LineReader reader, std::ostream& out);
  virtual ~BaseAnalysisArgs() = default;

  // Parses the command line and asks for the missing options of the given groups. On failure
  // (no arguments, an unknown key, a yes/no value other than "y" or "n", the end of the input
  // at a prompt) prints the short help and returns false.
  bool Parse();

  bool group(int g) const { return g >= 0 && g < kGroups && groups_[g] != 0; }
  const OptionEntry& option(int position) const { return table_[static_cast<size_t>(position)]; }
  const std::vector<OptionEntry>& options() const { return table_; }

 protected:
  // Fills the option table; called once, before parsing.
  virtual void FillOptions(std::vector<OptionEntry>& table) = 0;

 private:
  bool Store(OptionEntry& option, const std::string& value);
  bool Fail();

  int argc_;
  const char* const* argv_;
  LineReader reader_;
  std::ostream& out_;
  std::vector<OptionEntry> table_;
  unsigned char groups_[kGroups] = {};
};

// Positions in kavracmd's option table.
enum OptionPosition {
  OPT_IO = 0,        // -io   y: dump (server -> CSV), n: load (CSV -> server)
  OPT_MSSQL = 1,     // -s    y: SQL Server, n: PostgreSQL
  OPT_HOST = 2,      // -h
  OPT_DATABASE = 3,  // -n
  OPT_USER = 4,      // -u
  OPT_PASSWORD = 5,  // -p
  OPT_PATH = 6,      // -pt
  OPT_HELP = 7,      // -?
  OPT_START = 8,     // -st   y: activate, n: deactivate
  OPT_DUMP = 9,      // -d
};

class AnalysisArgs : public BaseAnalysisArgs {
 public:
  using BaseAnalysisArgs::BaseAnalysisArgs;

 protected:
  void FillOptions(std::vector<OptionEntry>& table) override;
};

}  // namespace kavra::console

#endif
