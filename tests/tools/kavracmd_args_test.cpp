// kavracmd's command line: keys, values, the groups that ask for what they lack, and the short
// help on every failure.
#include "AnalysisArgs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LibWorkRegDoubleLite.h"
#include "activation.h"
#include "kavracmd_actions.h"
#include "platform/registry.h"
#include "tests/platform/sandbox.h"

namespace kavra::console {
namespace {

// Holds everything a parse left: its result, all text written to out, the option values and which
// groups were set. asked_secret holds the 1-based numbers, as strings, of the prompts read without
// echo.
struct Parsed {
  bool ok = false;
  std::string out;
  std::vector<std::string> asked_secret;  // keys whose prompt read without echo
  std::vector<OptionEntry> options;
  bool groups[BaseAnalysisArgs::kGroups] = {};
};

// Builds argv with a program name first and feeds `input` as the typed answers. Prompts are
// counted in a reader that wraps the stream reader, so a test can see which prompt asked for a
// secret.
Parsed Parse(std::vector<std::string> args, const std::string& input = "") {
  std::vector<const char*> argv = {"kavracmd"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::istringstream in(input);
  std::ostringstream out;
  Parsed p;
  int prompt = 0;
  LineReader base = StreamLineReader(in, out);
  AnalysisArgs parser(static_cast<int>(argv.size()), argv.data(),
                      [&](std::string& line, bool secret) {
                        ++prompt;
                        if (secret) p.asked_secret.push_back(std::to_string(prompt));
                        return base(line, secret);
                      },
                      out);
  p.ok = parser.Parse();
  p.out = out.str();
  p.options = parser.options();
  for (int g = 0; g < BaseAnalysisArgs::kGroups; ++g) p.groups[g] = parser.group(g);
  return p;
}

// Every failure shown here ends with this line.
constexpr const char* kShortHelp = "-? This help \n";

TEST(KavracmdArgs, NoArgumentsIsTheShortHelp) {
  const Parsed p = Parse({});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.out, kShortHelp);
}

TEST(KavracmdArgs, UnknownKey) {
  // "-st y" is valid, so the failure comes from "-x" alone.
  const Parsed p = Parse({"-st", "y", "-x"});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.out, std::string("can't find key '-x'\n") + kShortHelp);
}

TEST(KavracmdArgs, YesOrNoOnly) {
  // Only y and n are accepted, so even "yes" is refused.
  const Parsed p = Parse({"-s", "yes"});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.out, std::string("Unknown value 'yes'. Must be yes or no!\n") + kShortHelp);
}

// -io alone asks for the rest of group 1, not for the server options of group 4.
TEST(KavracmdArgs, ConvertAsksForItsGroup) {
  // The two answers go to the two prompts in order: n for the server kind, then the path.
  const Parsed p = Parse({"-io", "y"}, "n\n/backup\n");
  ASSERT_TRUE(p.ok) << p.out;
  EXPECT_EQ(p.out, "enter MSSQL or PgSql. y - MSSQL, n  - pSql:enter Backup patch on '  ' . :");
  EXPECT_TRUE(p.groups[1]);
  EXPECT_FALSE(p.groups[4]);
  EXPECT_TRUE(p.options[OPT_IO].yes);
  EXPECT_FALSE(p.options[OPT_MSSQL].yes);
  EXPECT_EQ(p.options[OPT_PATH].text, "/backup");
}

// A server option brings the whole group 4; the password is read without echo.
TEST(KavracmdArgs, ServerOptionAsksForTheOthers) {
  // "mydb" is typed with "\r\n" and still reads as "mydb". The third prompt, the password, is the
  // only one read as a secret, so asked_secret is {"3"}.
  const Parsed p = Parse({"-io", "n", "-s", "n", "-pt", "/b", "-h", "db.example"}, "mydb\r\nadmin\nS3cr\\et\n");
  ASSERT_TRUE(p.ok) << p.out;
  EXPECT_EQ(p.out, "enter Name DB.:enter username DB.:enter Password.:");
  EXPECT_EQ(p.options[OPT_DATABASE].text, "mydb");
  EXPECT_EQ(p.options[OPT_USER].text, "admin");
  EXPECT_EQ(p.options[OPT_PASSWORD].text, "S3cr\\et");
  EXPECT_EQ(p.asked_secret, (std::vector<std::string>{"3"}));
}

TEST(KavracmdArgs, EndOfInputAtAPrompt) {
  // Only the database name is typed, so the next prompt finds no more input and the parse fails
  // with the short help.
  const Parsed p = Parse({"-d", "/tmp/dump.sql", "-h", "host"}, "mydb\n");
  EXPECT_FALSE(p.ok);
  EXPECT_TRUE(p.out.ends_with(kShortHelp)) << p.out;
}

TEST(KavracmdArgs, PromptedYesOrNoIsChecked) {
  // A prompted yes-or-no answer passes the same check as one given on the command line.
  const Parsed p = Parse({"-io", "y"}, "maybe\n");
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.out.find("Unknown value 'maybe'. Must be yes or no!\n"), std::string::npos) << p.out;
}

// Paths and passwords reach the engines as typed: "\" is an ordinary character here.
TEST(KavracmdArgs, ValuesAreKeptAsGiven) {
  const Parsed p = Parse({"-d", "C:\\BACKUP\\my dump.sql", "-h", "h", "-n", "d", "-u", "u", "-p", "p\\w"});
  ASSERT_TRUE(p.ok) << p.out;
  EXPECT_EQ(p.options[OPT_DUMP].text, "C:\\BACKUP\\my dump.sql");
  EXPECT_EQ(p.options[OPT_PASSWORD].text, "p\\w");
}

TEST(KavracmdArgs, LastOptionWithoutValueIsEmpty) {
  // A key with nothing after it counts as given with empty text, and no prompt asks for it.
  const Parsed p = Parse({"-h", "h", "-n", "d", "-u", "u", "-p"});
  ASSERT_TRUE(p.ok) << p.out;
  EXPECT_TRUE(p.options[OPT_PASSWORD].given);
  EXPECT_EQ(p.options[OPT_PASSWORD].text, "");
}

TEST(KavracmdArgs, HelpTakesNoValue) {
  // "-?" takes no value, so "-st" is read as the next key, and groups 0 and 2 are both set.
  const Parsed p = Parse({"-?", "-st", "n"});
  ASSERT_TRUE(p.ok) << p.out;
  EXPECT_TRUE(p.groups[0]);
  EXPECT_TRUE(p.groups[2]);
  EXPECT_FALSE(p.options[OPT_START].yes);
}

TEST(Kavracmd, HelpListsTheOptionsAndExamples) {
  const char* argv[] = {"kavracmd", "-?"};
  std::istringstream in;
  std::ostringstream out, err;
  // The full help is written, and the exit code is 0.
  EXPECT_EQ(RunKavracmd(2, argv, in, out, err), 0);
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with("\nkavracmd.exe [options]\n-io Input or Output. y - Output (SQL -> csv),n - output "
                               "(csv -> SQL) \n-s MSSQL or PgSql. y - MSSQL, n  - pSql \n"))
      << text;
  EXPECT_NE(text.find("-d Upload dump. Use like -d '<path_to_dump>' \n\nExample:\nconvert\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("upload dump\nkavracmd.exe -d '/BACKUP/mydump.sql' -h 192.168.0.1 -u admin -p lonbrit -n "
                             "mydb\nok\n"))
      << text;
}

TEST(Kavracmd, ParseFailureExitsWithOne) {
  const char* argv[] = {"kavracmd", "-x"};
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(RunKavracmd(2, argv, in, out, err), 1);
  EXPECT_EQ(out.str(), std::string("can't find key '-x'\n") + kShortHelp);
}

// Runs the whole tool with no input, fails the test on a nonzero exit code, and returns what the
// tool wrote to out.
std::string RunTool(std::vector<std::string> args) {
  std::vector<const char*> argv = {"kavracmd"};
  for (const auto& a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(RunKavracmd(static_cast<int>(argv.size()), argv.data(), in, out, err), 0);
  return out.str();
}

// -st switches the system on and off (now, or at the restart when a file can't be moved now) and
// prints the log text of every result bit, then "ok".
TEST(Kavracmd, StartAndStop) {
  // Both driver names point at the same driver files, and the machine hive starts inactive with
  // Path at the install folder. The install holds a bulk-copy library with the text "ours", so its
  // copy can be recognised.
  test::Sandbox box;
  const std::string tds = "Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\nSetup=/usr/lib/x86_64-linux-gnu/odbc/libtdsS.so\n";
  test::OdbcConfig::Get().Reset("[SQL Server]\n" + tds + "\n[MS SQL Server]\n" + tds);
  test::WriteFile(box.MachineHive(), std::string("[") + kMainKey + "]\nIsActive=inactive\n[" + kInfoKey +
                                         "]\nPath=" + box.Install() + "\n");
  test::WriteFile(box.Install() + kBulkCopyLibrary, "ours");

  // Switching on copies the library into the system folder and prints a line for each result bit.
  EXPECT_EQ(RunTool({"-st", "y"}),
            "MakeCopyOdbcbcp:: SUCCESS\nMakeCopyOdbcbcp:: SUCCESS Copy KAVRA/odbcbcp.dll > SYSTEM32/odbcdcp.dll.\nok\n");
  // The SQL Server driver entry now points at the install's driver library.
  EXPECT_EQ(platform::ReadValue(platform::Hive::LocalMachine, kSqlServerDriverKey, "Driver"),
            box.Install() + kDriverLibrary);
  EXPECT_EQ(test::ReadFile(box.System(kBulkCopyLibrary)), "ours");
  // A second switch-on finds the copy in place and says so.
  EXPECT_EQ(RunTool({"-st", "y"}), "MakeCopyOdbcbcp:: SUCCESS\nMakeCopyOdbcbcp:: SUCCESS. already\nok\n");
  EXPECT_EQ(RunTool({"-st", "n"}), "RollbackOdbcbcp::SUCCESS\nok\n");
  // Switching off restores the driver entry it had before.
  EXPECT_EQ(platform::ReadValue(platform::Hive::LocalMachine, kSqlServerDriverKey, "Driver"),
            "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so");
  // A second switch-off reports that it is already off.
  EXPECT_EQ(RunTool({"-st", "n"}), "RollbackOdbcbcp::SUCCESS\nRollbackOdbcbcp::SUCCESS already.\nok\n");
}

}  // namespace
}  // namespace kavra::console
