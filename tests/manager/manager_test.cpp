// The manager program Kavra end to end, headless (QT_QPA_PLATFORM=offscreen): its windows driven
// as the administrator drives them, over a private configuration (registry hives, odbcinst.ini,
// system directory and installation folder of the test), unixODBC, the translating driver
// registered as "SQL Server" (and, standing in for the platform's SQL Server driver, as "MS SQL
// Server"), psqlODBC and a private PostgreSQL cluster of these tests. Message boxes, file
// choosers and nested dialogs are answered by the test through the program's prompts. Each
// window is also rendered into a PNG file in the build folder (manager-screenshots/).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConverterDialogs.h"
#include "DatabaseDialogs.h"
#include "DiagnosticDialog.h"
#include "HelpAboutDialogs.h"
#include "LibWorkRegDoubleLite.h"
#include "MainWindow.h"
#include "QueryTestDialog.h"
#include "Startup.h"
#include "TranslatorTestDialog.h"
#include "UploadDialog.h"
#include "platform/files.h"
#include "support/pg_harness.h"
#include "tests/driver/odbc_util.h"

// LeakSanitizer suppression lines in its "leak:<library>" form, one per line, for the Qt,
// fontconfig and glib libraries loaded by the windows. The macro is defined before the include
// that follows so that the header sees it when it is expanded.
#define KAVRA_MORE_OUTSIDE_LEAKS \
  "leak:libfontconfig.so\nleak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\nleak:libglib-2.0.so\n"
#include "tests/support/outside_leaks.h"

// QString in failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kavra::manager {
namespace {

namespace fs = std::filesystem;
using pgtest::Rows;
using pgtest::Session;
using pgtest::TestDatabase;

// Stays null when Environment::SetUp finds no cluster. ManagerTest::SetUp then skips every test,
// so this pointer also serves as the "cluster present" flag. It is owned here and deleted in
// Environment::TearDown.
test::OdbcSandbox* sandbox = nullptr;
// Both folders sit inside the sandbox. They are set once in Environment::SetUp and read by every
// test and by WriteConfiguration.
fs::path install_dir, system_dir;

// Opens with trunc, so each call replaces the whole file rather than appending to it. The
// configuration files are rewritten this way before every test.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
// Reads the whole file into one string. A missing file opens no buffer and gives an empty string,
// so find() on it returns npos. The tests' messages then show an empty text.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installation folder: the built libraries under their installed names, the scripts of the
// source tree and a readme.
class Environment : public testing::Environment {
 public:
  // Runs once, before any test. Without a cluster it returns early and leaves `sandbox` null. The
  // driver and translator are linked under their installed names, the bulk-copy library is copied,
  // and the Scripts folder points into the source tree. The readme text is the one HelpDialog is
  // later expected to show word for word.
  void SetUp() override {
    if (!pgtest::cluster_conninfo()) return;
    sandbox = new test::OdbcSandbox();
    install_dir = sandbox->dir() / "install";
    system_dir = sandbox->dir() / "system";
    fs::create_directories(install_dir);
    fs::create_directories(system_dir);
    fs::create_symlink(KAVRA_TRANSLATOR_PATH, install_dir / "libkavra.so");
    fs::create_symlink(KAVRA_DRIVER_PATH, install_dir / "libpsqlodbc35wkavra.so");
    fs::copy_file(KAVRA_BCP_PATH, install_dir / "libodbcbcp.so");
    fs::create_directory_symlink(std::string(KAVRA_SOURCE_DIR) + "/server/Scripts", install_dir / "Scripts");
    WriteText(install_dir / "readme.txt", "KAVRA@Bramwick\nHow to switch the system on and off.\n");
    // The last argument 1 overwrites any inherited value. Processes started through std::system in
    // RunKavra inherit this variable and the current folder, so the command-line runs use the same
    // sandbox.
    setenv("KAVRA_SYSTEM_DIR", system_dir.c_str(), 1);
    // The upload log goes to the current folder.
    fs::current_path(sandbox->dir());
  }
  // Deleting a null pointer does nothing, so this is harmless when SetUp returned early.
  void TearDown() override { delete sandbox; }
};
// Registered during static initialisation, so it is in place before RUN_ALL_TESTS. GoogleTest
// takes ownership of the object; the variable only exists to make the call.
const auto* const environment = testing::AddGlobalTestEnvironment(new Environment);

std::string Server() {
  auto pg = test::PgSettings();
  return pg["KAVRA_PG_ADDR"] + "," + pg["PGPORT"];
}
// The same user the harness connects as. It is typed into every login field.
std::string User() { return test::PgSettings()["PGUSER"]; }
// A distinctive value, so the tests can search machine.ini for it and show that no dialog stores
// the password.
const std::string kPassword = "Pw-never-kept_9";

// A direct session on the cluster, outside the program. It is used to prepare databases and to
// check their results. The database name is appended to the harness's conninfo in single quotes.
Session Admin(const std::string& db = "postgres") {
  return Session(*pgtest::cluster_conninfo() + " dbname='" + db + "'", false);
}
// The name is pasted into the SQL literal as is. Only fixed test names are passed here.
bool DatabaseExists(const std::string& name) {
  return !Admin().rows("SELECT 1 FROM pg_database WHERE datname = '" + name + "'").empty();
}

// The configuration of an installed system. Both ODBC registrations keep the same driver, so
// that what unixODBC has read stays right.
void WriteConfiguration(bool active, bool installed = true) {
  // The trailing slash matters. Path=, LogPath and both driver entries are built from it, and the
  // tests compare against install_dir plus "/".
  const std::string path = install_dir.string() + "/";
  const std::string driver = path + "libpsqlodbc35wkavra.so";
  // The info key with Path is always written. The main and profile keys are written only for an
  // installed system; without them the file looks like a machine before "instqn" has run.
  std::string machine = std::string("[") + kInfoKey + "]\nPath=" + path + "\n";
  // Logging always starts inactive with its log in the installation folder. The diagnostic test
  // relies on both values.
  if (installed)
    machine += std::string("[") + kMainKey + "]\nIsActive=" + (active ? "active" : "inactive") +
               "\nIsLogsActive=inactive\nLogPath=" + path + "KavraLogs.txt\n[" + kProfileKey + "]\n";
  // Rewritten on every call, so state left in it by a previous test does not survive into the next
  // one.
  WriteText(sandbox->dir() / "machine.ini", machine);
  // Emptied so that no per-user value from an earlier test is read.
  WriteText(sandbox->dir() / "user.ini", "");
  // "SQL Server" is always registered to the translating driver, with a Kavra= entry naming the
  // translator library.
  std::string odbc = "[SQL Server]\nDriver=" + driver + "\nSetup=" + driver + "\nKavra=" + path + "libkavra.so\n";
  // The second registration appears only for an installed system. The uninstalled configuration
  // lets "instqn" create it, and the test then reads REG_MS_DRIVER.
  if (installed) odbc += "\n[MS SQL Server]\nDriver=" + driver + "\nSetup=" + driver + "\nKavra=" + path + "libkavra.so\n";
  // A plain psqlODBC registration that the program never switches.
  odbc += std::string("\n[PG Direct]\nDriver=") + KAVRA_PSQLODBC_PATH + "\n";
  WriteText(sandbox->dir() / "odbcinst.ini", odbc);
  // The system directory: the platform's bulk-copy library (a copy of ours stands in for it), and
  // ours in its place while active.
  fs::remove_all(system_dir);
  // Recreated empty after the remove, so leftovers such as the blocking folder of the
  // failed-file-step test are gone.
  fs::create_directories(system_dir);
  // Active layout: both library names exist. Inactive layout: only libodbcbcp.so. The tests use
  // the presence of libms_odbcbcp.so as the sign that the active file layout is in place.
  if (active) {
    fs::copy_file(KAVRA_BCP_PATH, system_dir / "libodbcbcp.so");
    fs::copy_file(KAVRA_BCP_PATH, system_dir / "libms_odbcbcp.so");
  } else {
    fs::copy_file(KAVRA_BCP_PATH, system_dir / "libodbcbcp.so");
  }
}

// Reads one configuration entry through the program's own Context::Read. A failed read gives
// "<unset>", so a missing key shows readably in EXPECT_EQ. For example, after "uninst",
// Value(REG_PATH) gives "<unset>".
std::string Value(int position) {
  std::string out;
  return Context::Read(position, out) ? out : "<unset>";
}

// Renders a window into the screenshots folder of the build.
void Shot(QWidget& window, const char* name) {
  // show() and then processEvents() let the layout and the first paint happen before grab().
  // Otherwise the PNG would catch a window that has not yet been laid out.
  window.show();
  QApplication::processEvents();
  const fs::path dir = fs::path(KAVRA_BINARY_DIR) / "manager-screenshots";
  fs::create_directories(dir);
  // EXPECT rather than ASSERT: a failed save marks the test failed but lets the test go on to its
  // real checks.
  EXPECT_TRUE(window.grab().save(QString::fromStdString((dir / (std::string(name) + ".png")).string())));
}

// Returns the first push button whose text matches exactly, in findChildren order. On no match it
// records a failure instead of asserting, because it is called inside exec_ handlers that return
// int, where GoogleTest's ASSERT macros cannot be used.
QPushButton* ButtonOf(QWidget& w, const QString& text) {
  for (QPushButton* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// Each test gets a fresh Context whose prompts are all replaced by recording lambdas. No real
// message box, file chooser or modal loop ever blocks a test.
class ManagerTest : public testing::Test {
 protected:
  // The active, installed configuration is rewritten before every test. Each test therefore starts
  // from that state, whatever an earlier test switched.
  void SetUp() override {
    if (!sandbox) GTEST_SKIP() << "KAVRA_PG_ENV is not set: no PostgreSQL cluster";
    WriteConfiguration(true);
    context_ = std::make_unique<Context>();
    // The installation folder with its slash, as StartChecks would have read it from Path.
    context_->set_path(install_dir.string() + "/");
    Prompts& p = context_->prompts();
    // Every message is recorded as "caption: text". Plain messages return true. OK/Cancel
    // questions take their answers from answers_ in order, and an empty queue means OK. For
    // example, answers_ = {false} with two questions gives Cancel and then OK.
    p.message = [this](QWidget*, const QString& caption, const QString& text, bool ok_cancel) {
      messages_.push_back(caption.toStdString() + ": " + text.toStdString());
      if (!ok_cancel) return true;
      bool answer = true;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      return answer;
    };
    // Both choosers return chosen_. An empty QString stands for a cancelled chooser, which the
    // upload test uses. Titles are kept so a test can check which chooser was opened.
    p.choose_folder = [this](QWidget*, const QString& title) {
      chooser_titles_.push_back(title.toStdString());
      return chosen_;
    };
    p.choose_file = [this](QWidget*, const QString& title, const QString&, bool) {
      chooser_titles_.push_back(title.toStdString());
      return chosen_;
    };
    // Stands in for QDialog::exec. With no handler, the nested dialog is rejected at once.
    // Otherwise the dialog is shown and events are processed so that it is laid out before the
    // handler clicks in it. The handler's int becomes the dialog's result.
    p.exec = [this](QDialog& d) {
      if (!exec_) return static_cast<int>(QDialog::Rejected);
      d.show();
      QApplication::processEvents();
      // The copy keeps the running function object alive even if the handler assigns a new one to
      // exec_ while it is still executing.
      const auto handler = exec_;  // a handler may put in another one while it runs
      return handler(d);
    };
    // Every progress text the please-wait window would show, in order. The converter tests compare
    // the whole sequence.
    p.wait_text = [this](const QString& text) { waits_.push_back(text.toStdString()); };
  }

  std::string Last() const { return messages_.empty() ? "<none>" : messages_.back(); }

  std::unique_ptr<Context> context_;
  // Never cleared automatically; tests clear it before a step whose messages they count.
  std::vector<std::string> messages_;
  // The queued OK/Cancel answers, consumed front first by the message prompt.
  std::deque<bool> answers_;
  // The path every chooser returns.
  QString chosen_;
  std::vector<std::string> chooser_titles_;
  // Empty means every nested dialog is rejected.
  std::function<int(QDialog&)> exec_;
  std::vector<std::string> waits_;
};

// ---- Start ----

TEST(ManagerStart, OnlyTheWholeCommandLineSelectsAMode) {
  // One command line and the mode it must select.
  struct Case {
    std::vector<const char*> args;
    Mode mode;
  };
  // Only the exact single words select a mode. A trailing space, an extra argument, upper case or
  // a longer word all fall back to the window.
  const Case cases[] = {
      {{"Kavra", "inst"}, Mode::Install},        {{"Kavra", "instqn"}, Mode::InstallQuiet},
      {{"Kavra", "uninst"}, Mode::Uninstall},    {{"Kavra"}, Mode::Window},
      {{"Kavra", "inst "}, Mode::Window},        {{"Kavra", "inst", "x"}, Mode::Window},
      {{"Kavra", "INST"}, Mode::Window},         {{"Kavra", "uninstall"}, Mode::Window},
  };
  // argc comes from the vector's size and argv from its data. The last argument names the failing
  // case; for the bare program this is "Kavra" itself.
  for (const Case& c : cases) EXPECT_EQ(ModeOf(static_cast<int>(c.args.size()), c.args.data()), c.mode) << c.args.back();
}

// The program itself in its command-line modes, with this test's configuration.
int RunKavra(const std::string& args) {
  // The built program runs through the shell with the offscreen platform. `timeout 120` stops a
  // hung run. Its output goes to kavra.out in the sandbox, so that failures can print it. args is
  // inserted unquoted, so several words become separate arguments.
  const std::string command = "QT_QPA_PLATFORM=offscreen timeout 120 '" + std::string(KAVRA_PROGRAM) + "' " + args +
                              " >'" + (sandbox->dir() / "kavra.out").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // The exit code when the shell exited normally, -1 when it was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ManagerTest, InstallAndUninstallCommandLinesSwitchTheSystemAndEndWithTheirCode) {
  // Uninstalled and inactive: only the info key and the "SQL Server" registration exist, so
  // "instqn" has to create everything else.
  WriteConfiguration(false, false);
  // ASSERT, because the uninstall half below means nothing after a failed install. The program's
  // output is printed on failure.
  ASSERT_EQ(RunKavra("instqn"), 0) << ReadText(sandbox->dir() / "kavra.out");
  EXPECT_EQ(Value(REG_IS_ACTIVE), "active");
  EXPECT_EQ(Value(REG_IS_LOGS_ACTIVE), "inactive");
  EXPECT_EQ(Value(REG_LOG_PATH), install_dir.string() + "/KavraLogs.txt");
  // Install points the second registration at the translating driver in the installation folder.
  EXPECT_EQ(Value(REG_MS_DRIVER), (install_dir / "libpsqlodbc35wkavra.so").string());
  EXPECT_TRUE(fs::exists(system_dir / "libms_odbcbcp.so"));
  const std::string log = ReadText(install_dir / "Install.log");
  // The install log writes its lines with CR LF endings.
  EXPECT_NE(log.find("RegInst::success...\r\n"), std::string::npos) << log;

  // Uninstall switches the system off, removes the info key and removes the active file layout.
  ASSERT_EQ(RunKavra("uninst"), 0) << ReadText(sandbox->dir() / "kavra.out");
  EXPECT_EQ(Value(REG_IS_ACTIVE), "inactive");
  EXPECT_EQ(Value(REG_PATH), "<unset>");  // the info key is gone
  EXPECT_FALSE(fs::exists(system_dir / "libms_odbcbcp.so"));
  EXPECT_NE(ReadText(install_dir / "Install.log").find("RegUninst::success"), std::string::npos);

  // Without "Path" the registry step fails: exit code 1.
  WriteText(sandbox->dir() / "machine.ini", "");
  // machine.ini is now empty, with no Path: "instqn" must end with exit code 1.
  EXPECT_EQ(RunKavra("instqn"), 1);
}

TEST_F(ManagerTest, TheProgramEndsNormallyOnATerminationSignal) {
  // The window comes up, then SIGTERM: the program closes its windows and ends with 0 (killed by
  // the signal, the shell would report 143).
  const std::string out = (sandbox->dir() / "kavra.out").string();
  // The program is started in the background and its pid is kept. After 3 seconds it receives
  // SIGTERM. `kill -0` then polls up to 100 times at 0.1 s, which is about 10 s. SIGKILL is the
  // last resort, and `wait` hands the child's status to the shell. A run ended by SIGKILL would
  // report 128 + 9 = 137 and fail the check.
  const std::string command = "QT_QPA_PLATFORM=offscreen '" + std::string(KAVRA_PROGRAM) + "' >'" + out +
                              "' 2>&1 & pid=$!; sleep 3; kill -TERM $pid; "
                              "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
                              "kill -KILL $pid 2>/dev/null; wait $pid";
  const int status = std::system(command.c_str());
  // The shell itself must have exited, so that its code is the program's code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(out);
}

TEST_F(ManagerTest, StartChecksReadThePathAndTheAdministratorRights) {
  // A separate Context so that StartChecks starts from nothing read yet. Only the message prompt
  // is copied, so its messages land in messages_.
  Context context;
  context.prompts().message = context_->prompts().message;
  ASSERT_TRUE(StartChecks(context));
  EXPECT_TRUE(context.admin());
  EXPECT_EQ(context.path(), install_dir.string() + "/");
  EXPECT_TRUE(messages_.empty()) << Last();

  // An empty machine.ini removes Path: StartChecks fails with the critical message.
  WriteText(sandbox->dir() / "machine.ini", "");
  Context no_path;
  no_path.prompts().message = context_->prompts().message;
  EXPECT_FALSE(StartChecks(no_path));
  EXPECT_EQ(Last(), "Critical error: Fatal error in system registry. Reinstall KAVRA@Bramwick.");
}

TEST_F(ManagerTest, ARegistrationChangedBehindTheSystemsBackPutsItOnHold) {
  // Active, but "SQL Server" leads to another driver.
  std::string odbc = ReadText(sandbox->dir() / "odbcinst.ini");
  // The first "Driver=" is the one in the [SQL Server] section. The old line is kept under "Was=",
  // so the section still has exactly one Driver. For example, "Driver=/a/b.so" becomes
  // "Driver=/usr/lib/other-driver.so" followed by "Was=/a/b.so".
  odbc.replace(odbc.find("Driver="), 7, "Driver=/usr/lib/other-driver.so\nWas=");
  WriteText(sandbox->dir() / "odbcinst.ini", odbc);
  // The program's own read must see the foreign driver; otherwise the checks below would prove
  // nothing.
  ASSERT_EQ(Value(REG_DRIVER), "/usr/lib/other-driver.so");
  Context context;
  context.prompts().message = context_->prompts().message;
  // StartChecks still succeeds. It puts the system on hold, reports two messages and writes
  // IsActive inactive, so a new main window offers Activate.
  ASSERT_TRUE(StartChecks(context));
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "Warning: Unable to get KAVRA ODBC driver path from system registry. Possible system "
                           "registry was edited independently of KAVRA by another program. KAVRA will now be on hold.",
                           "Message: KAVRA is held on successfuly. In case, translator will not work properly after "
                           "starting KAVRA - reinstall the application."}));
  EXPECT_EQ(Value(REG_IS_ACTIVE), "inactive");
  MainWindow window(context);
  EXPECT_EQ(window.activation_button()->text(), "Activate");
}

TEST_F(ManagerTest, AMachineConfigurationThatCantBeWrittenClearsTheAdministratorMode) {
  // Root bypasses file permissions, so the unwritable setup below would have no effect.
  if (geteuid() == 0) GTEST_SKIP() << "root may write every file";
  const fs::path machine = sandbox->dir() / "machine.ini";
  // machine.ini becomes read-only for everyone. Removing write permission on the sandbox folder
  // also prevents a replacement file from being created beside it.
  fs::permissions(machine, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(sandbox->dir(), fs::perms::owner_write, fs::perm_options::remove);
  Context context;
  context.prompts().message = context_->prompts().message;
  const bool started = StartChecks(context);
  // Permissions are restored before any ASSERT. A failing check that returns early must not leave
  // the sandbox unwritable for later tests and for TearDown.
  fs::permissions(sandbox->dir(), fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(machine, fs::perms::owner_write, fs::perm_options::add);
  // The program still starts, but it leaves administrator mode and warns.
  ASSERT_TRUE(started);
  EXPECT_FALSE(context.admin());
  EXPECT_EQ(Last(), "Warning: KAVRA is to be run under Administrator profile. Functionality reduced.");
}

TEST_F(ManagerTest, WithoutAdministratorRightsTheSwitchAndTheToolsStayOffEvenWhenActive) {
  // The system is active but the user is not an administrator. The switch shows the current state
  // yet cannot be pressed, and only the diagnostic and upload tools stay available.
  context_->set_admin(false);
  MainWindow window(*context_);
  EXPECT_EQ(window.activation_button()->text(), "Deactivate");
  EXPECT_FALSE(window.activation_button()->isEnabled());
  for (auto c : {MainWindow::kDatabaseInitiation, MainWindow::kConverter, MainWindow::kTranslatorTest})
    EXPECT_FALSE(window.action(c)->isEnabled()) << c;
  EXPECT_TRUE(window.action(MainWindow::kDiagnostic)->isEnabled());
  EXPECT_TRUE(window.action(MainWindow::kUploadDump)->isEnabled());
  // The logging switch of the diagnostic window follows the same rule.
  DiagnosticDialog diagnostic(*context_, nullptr);
  EXPECT_EQ(diagnostic.log_button()->text(), "Turn on");
  EXPECT_FALSE(diagnostic.log_button()->isEnabled());
}

// ---- Main window ----

TEST_F(ManagerTest, MainWindowShowsTheStateAndSwitchesIt) {
  MainWindow window(*context_);
  Shot(window, "main_window_active");
  EXPECT_EQ(window.windowTitle(), "KAVRA@Bramwick");
  // The main window has a fixed size of 500 by 450.
  EXPECT_EQ(window.size(), QSize(500, 450));
  EXPECT_EQ(window.state_text(),
            "KAVRA is currently working. All access to DBMS server is implemented through the translator.");
  EXPECT_EQ(window.hint_text(), "press button to deactivate KAVRA");
  const auto labels = window.findChildren<QLabel*>();
  // One label must carry the product name taken from the translator library.
  const bool has_name = std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "KAVRA@Bramwick"; });
  EXPECT_TRUE(has_name) << "the product name of the translator library";
  // Every menu item.
  const std::pair<MainWindow::Command, const char*> items[] = {
      {MainWindow::kExit, "Exit"},          {MainWindow::kConverter, "Converter"},
      {MainWindow::kDatabaseInitiation, "Database initiation"}, {MainWindow::kUploadDump, "Upload dump"},
      {MainWindow::kDiagnostic, "Diagnostic"}, {MainWindow::kTranslatorTest, "Translator test"},
      {MainWindow::kAbout, " About"},       {MainWindow::kHelp, " Help"}};
  // ASSERT_NE inside the loop stops the test before a null action is dereferenced on the next
  // line.
  for (const auto& [command, text] : items) {
    ASSERT_NE(window.action(command), nullptr) << text;
    EXPECT_EQ(window.action(command)->text(), text);
  }

  // Deactivation: no message, IsActive inactive, texts and button switched, the three tools
  // disabled, and libms_odbcbcp.so removed from the system directory.
  QTest::mouseClick(window.activation_button(), Qt::LeftButton);
  EXPECT_TRUE(messages_.empty()) << Last();
  EXPECT_EQ(Value(REG_IS_ACTIVE), "inactive");
  EXPECT_EQ(window.state_text(),
            "KAVRA is currently on hold. All access to DBMS server is implemented through MS SQL Server ODBC driver.");
  EXPECT_EQ(window.hint_text(), "press button to activate KAVRA");
  EXPECT_EQ(window.activation_button()->text(), "Activate");
  for (auto c : {MainWindow::kDatabaseInitiation, MainWindow::kConverter, MainWindow::kTranslatorTest})
    EXPECT_FALSE(window.action(c)->isEnabled());
  EXPECT_FALSE(fs::exists(system_dir / "libms_odbcbcp.so"));
  Shot(window, "main_window_inactive");

  // Activation restores the active file layout and enables the tools again.
  QTest::mouseClick(window.activation_button(), Qt::LeftButton);
  EXPECT_TRUE(messages_.empty()) << Last();
  EXPECT_EQ(Value(REG_IS_ACTIVE), "active");
  EXPECT_EQ(window.activation_button()->text(), "Deactivate");
  EXPECT_TRUE(window.action(MainWindow::kConverter)->isEnabled());
  EXPECT_TRUE(fs::exists(system_dir / "libms_odbcbcp.so"));

  // A failed file step is shown with its message.
  fs::remove(system_dir / "libms_odbcbcp.so");
  // With libms_odbcbcp.so gone, deactivation's file step cannot complete. The test checks only the
  // registry state that follows.
  QTest::mouseClick(window.activation_button(), Qt::LeftButton);
  EXPECT_EQ(Value(REG_IS_ACTIVE), "inactive");
}

TEST_F(ManagerTest, AfterAFailedFileStepTheWindowShowsTheStateTheRegistryHolds) {
  // The system starts inactive, so the click below tries to activate it.
  WriteConfiguration(false);
  // The platform's library can't be moved aside: a folder of files holds its new name.
  fs::create_directories(system_dir / "libms_odbcbcp.so" / "x");
  MainWindow window(*context_);
  ASSERT_EQ(window.activation_button()->text(), "Activate");
  answers_ = {false};  // no replacement after the restart
  QTest::mouseClick(window.activation_button(), Qt::LeftButton);
  // Exactly one message, the question about replacement after a reboot. After Cancel, the registry
  // stays active, and the button and hint follow the registry rather than the file layout.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Message: ATTENTION! Replacement of odbcbcp.dll will be performed after reboot. Press OK to "
                          "approve or press CANCEL otherwise.");
  EXPECT_EQ(Value(REG_IS_ACTIVE), "active");
  EXPECT_EQ(window.activation_button()->text(), "Deactivate");
  EXPECT_EQ(window.hint_text(), "press button to deactivate KAVRA");
}

TEST_F(ManagerTest, AltXEndsTheProgram) {
  MainWindow window(*context_);
  window.show();
  // The window must be exposed before it can receive the key click. On the offscreen platform this
  // is still awaited.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  // Alt+X is sent as a key click to the window. After the events are processed, the window must be
  // hidden.
  QTest::keyClick(&window, Qt::Key_X, Qt::AltModifier);
  QApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(ManagerTest, AboutAndHelpShowTheProductAndTheReadme) {
  AboutDialog about(*context_, nullptr);
  Shot(about, "about");
  const auto labels = about.findChildren<QLabel*>();
  QStringList texts;
  for (QLabel* l : labels) texts << l->text();
  // Exactly four labels, in this order. The version text comes from the product, not from the
  // test.
  EXPECT_EQ(texts, (QStringList{"Product name:", "KAVRA@Bramwick", "Product version:", "1.1.0"}));

  HelpDialog help(*context_, nullptr);
  // HelpDialog reads readme.txt from the context path. Its text must match what Environment::SetUp
  // wrote.
  ASSERT_TRUE(help.ready()) << Last();
  EXPECT_EQ(help.text(), "KAVRA@Bramwick\nHow to switch the system on and off.\n");
  Shot(help, "help");
  // A folder that does not exist, so the readme cannot be opened.
  context_->set_path(sandbox->dir().string() + "/nowhere/");
  HelpDialog missing(*context_, nullptr);
  EXPECT_FALSE(missing.ready());
  EXPECT_EQ(Last(), "Error: Unable to open documentation file");
}

// ---- Converter and upload ----

const std::vector<std::string> kTables = {
    "CREATE TABLE goods (id int, name varchar(20))",
    "CREATE TABLE notes (n int, body text)",
};

TEST_F(ManagerTest, ConverterDumpsAndLoadsADatabaseAndKeepsItsFields) {
  // Both databases get the same tables. The source rows hold a semicolon inside a value, a NULL
  // and a line break inside text, so the dump and load must keep the separator, the NULL and the
  // multi-line value intact.
  TestDatabase source, target;
  for (const auto& sql : kTables) {
    ASSERT_TRUE(source.connect().run(sql).ok);
    ASSERT_TRUE(target.connect().run(sql).ok);
  }
  ASSERT_TRUE(source.connect().run("INSERT INTO goods VALUES (1, 'tea'), (2, 'co;ffee'), (3, NULL)").ok);
  ASSERT_TRUE(source.connect().run("INSERT INTO notes VALUES (7, 'line1\nline2')").ok);
  const fs::path folder = sandbox->dir() / "dumps";
  fs::create_directories(folder);

  // The selection window opens a ConverterDialog through the exec prompt. The whole conversion
  // runs inside the handler, while the nested dialog counts as open.
  ConverterSelectionDialog selection(*context_, nullptr);
  Shot(selection, "converter_selection");
  std::vector<std::string> titles;
  exec_ = [&](QDialog& d) {
    titles.push_back(d.windowTitle().toStdString());
    auto* c = dynamic_cast<ConverterDialog*>(&d);
    // Any other nested dialog is refused. The titles check below would show it.
    if (!c) return static_cast<int>(QDialog::Rejected);
    // "Skip missing" only applies to loading, so it is disabled for a dump.
    EXPECT_FALSE(c->skip_missing()->isEnabled());
    c->server()->setText(QString::fromStdString(Server()));
    c->database()->setText(QString::fromStdString(source.name()));
    c->user()->setText(QString::fromStdString(User()));
    c->password()->setText(QString::fromStdString(kPassword));
    chosen_ = QString::fromStdString(folder.string());
    // "..." asks the folder chooser, which returns chosen_ into the path field.
    QTest::mouseClick(ButtonOf(d, "..."), Qt::LeftButton);
    Shot(d, "converter_dump");
    QTest::mouseClick(ButtonOf(d, "Start"), Qt::LeftButton);
    return static_cast<int>(QDialog::Accepted);
  };
  QTest::mouseClick(ButtonOf(selection, "PostgreSQL ----> CSV"), Qt::LeftButton);
  // Exactly one nested dialog and one chooser per run.
  EXPECT_EQ(titles, std::vector<std::string>{"Converter"});
  EXPECT_EQ(chooser_titles_, std::vector<std::string>{"Select folder to the dump in"});
  EXPECT_EQ(Last(), "Message: All operations are complete");
  // Every table of the list (the support tables too) shown in the wait window.
  const std::string list = ReadText(folder / source.name() / "_list_tables.inf");
  EXPECT_NE(list.find("goods\nnotes\n"), std::string::npos) << list;
  std::vector<std::string> names;
  // The list is split at '\n'; a last line without a newline would be left out.
  for (size_t at = 0, nl; (nl = list.find('\n', at)) != std::string::npos; at = nl + 1) names.push_back(list.substr(at, nl - at));
  // One wait text per table, numbered from 1, with the spelling the program uses. For example,
  // three names give "Number 1 of 3." up to "Number 3 of 3.".
  std::vector<std::string> want;
  for (size_t i = 0; i < names.size(); ++i)
    want.push_back("Curently working with table:\n" + names[i] + "\nNumber " + std::to_string(i + 1) + " of " +
                   std::to_string(names.size()) + ".");
  EXPECT_EQ(waits_, want);
  // Server, database and user are stored for the next run, but the password is not.
  EXPECT_EQ(Value(REG_POST_CONV_SRV), Server());
  EXPECT_EQ(Value(REG_POST_CONV_DB), source.name());
  EXPECT_EQ(Value(REG_POST_CONV_USR), User());
  EXPECT_EQ(ReadText(sandbox->dir() / "machine.ini").find(kPassword), std::string::npos);

  // The bulk-copy library keeps its table of operations for the life of the process (never
  // destroyed, on purpose); the converter unloads the library after its run, which LeakSanitizer
  // would count as a leak. Held here, the library stays.
  ASSERT_NE(dlopen((system_dir / "libodbcbcp.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << dlerror();

  // The load: the fields come back (but the password), the list file is chosen.
  messages_.clear();
  // The load dialog comes back with the stored fields and an empty password. "Skip missing" is now
  // enabled. The database is switched to the target, and the chooser returns the list file written
  // by the dump.
  exec_ = [&](QDialog& d) {
    auto* c = dynamic_cast<ConverterDialog*>(&d);
    if (!c) return static_cast<int>(QDialog::Rejected);
    EXPECT_EQ(c->server()->text().toStdString(), Server());
    EXPECT_EQ(c->database()->text().toStdString(), source.name());
    EXPECT_EQ(c->user()->text().toStdString(), User());
    EXPECT_TRUE(c->password()->text().isEmpty());
    EXPECT_TRUE(c->skip_missing()->isEnabled());
    c->database()->setText(QString::fromStdString(target.name()));
    c->password()->setText(QString::fromStdString(kPassword));
    chosen_ = QString::fromStdString((folder / source.name() / "_list_tables.inf").string());
    QTest::mouseClick(ButtonOf(d, "..."), Qt::LeftButton);
    Shot(d, "converter_load");
    QTest::mouseClick(ButtonOf(d, "Start"), Qt::LeftButton);
    return static_cast<int>(QDialog::Accepted);
  };
  QTest::mouseClick(ButtonOf(selection, "CSV ---> PostgreSQL"), Qt::LeftButton);
  EXPECT_EQ(Last(), "Message: All operations are complete");
  // Rows compare as strings, with NULL as an empty optional.
  EXPECT_EQ(target.connect().rows("SELECT id, name FROM goods ORDER BY id"),
            (Rows{{"1", "tea"}, {"2", "co;ffee"}, {"3", std::nullopt}}));
  EXPECT_EQ(target.connect().rows("SELECT body FROM notes"), (Rows{{"line1\nline2"}}));

  // A wrong database: the driver's text.
  messages_.clear();
  // The handler calls Start directly rather than clicking, and relies on the nested dialog being a
  // ConverterDialog.
  exec_ = [&](QDialog& d) {
    auto* c = dynamic_cast<ConverterDialog*>(&d);
    c->database()->setText("no_such_database");
    c->Start();
    return static_cast<int>(QDialog::Accepted);
  };
  QTest::mouseClick(ButtonOf(selection, "PostgreSQL ----> CSV"), Qt::LeftButton);
  // A single message that starts with "Error: " (rfind at position 0 is a starts-with test) and
  // names the missing database.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind("Error: ", 0), 0u) << messages_[0];
  EXPECT_NE(messages_[0].find("no_such_database"), std::string::npos) << messages_[0];
}

TEST_F(ManagerTest, ClosingTheProgramDuringAConversionEndsAfterTheCurrentTable) {
  TestDatabase source;
  for (const auto& sql : kTables) ASSERT_TRUE(source.connect().run(sql).ok);
  // 20000 rows in goods, so the line count below can show that the table was written completely.
  ASSERT_TRUE(source.connect().run("INSERT INTO goods SELECT g, 'n' || g FROM generate_series(1, 20000) g").ok);
  const fs::path folder = sandbox->dir() / "dumps-closed";
  fs::create_directories(folder);
  MainWindow window(*context_);
  window.show();
  // Built directly with the main window as parent, without the selection window, for a dump from
  // PostgreSQL.
  ConverterDialog dialog(*context_, CsvConverter::ServerKind::PostgreSQL, CsvConverter::Direction::Dump, &window);
  dialog.server()->setText(QString::fromStdString(Server()));
  dialog.database()->setText(QString::fromStdString(source.name()));
  dialog.user()->setText(QString::fromStdString(User()));
  dialog.path()->setText(QString::fromStdString(folder.string()));
  // Starts true, so the check below also fails if the close attempt never happened.
  bool closed_now = true;
  // The wait callback runs inside Start. Closing the main window when the goods text appears
  // simulates the administrator closing the program mid-run.
  context_->prompts().wait_text = [&](const QString& text) {
    // The administrator closes the main window while goods is dumped.
    if (text.contains("\ngoods\n")) closed_now = window.close();
    waits_.push_back(text.toStdString());
  };
  // Start returns false. The refused close has set the quitting flag, the last wait text names
  // goods, no notes file exists and no message was shown.
  EXPECT_FALSE(dialog.Start());
  EXPECT_FALSE(closed_now) << "the window stays until the operation has ended";
  EXPECT_TRUE(context_->quitting());
  ASSERT_FALSE(waits_.empty());
  EXPECT_NE(waits_.back().find("\ngoods\n"), std::string::npos) << "no table after goods: " << waits_.back();
  EXPECT_FALSE(fs::exists(folder / source.name() / "notes"));
  EXPECT_TRUE(messages_.empty()) << Last();
  // The table begun is written whole.
  const std::string goods = ReadText(folder / source.name() / "goods");
  // One line per row: 20000 newlines mean goods was written completely.
  EXPECT_EQ(std::count(goods.begin(), goods.end(), '\n'), 20000);
  // The short wait lets the deferred close run, after which the window is hidden.
  QTest::qWait(50);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(ManagerTest, UploadRunsADumpAndKeepsItsFieldsButThePassword) {
  TestDatabase db;
  const fs::path dump = sandbox->dir() / "dump.sql";
  // Statements separated by "GO" lines with CR LF endings, as in the dumps the upload reads.
  WriteText(dump,
            "CREATE TABLE up1 (a int, b varchar(10))\r\nGO\r\nINSERT INTO up1 VALUES (1, 'x')\r\nGO\r\n"
            "INSERT INTO up1 VALUES (2, 'y')\r\nGO\r\n");
  {
    // The first dialog lives in its own block. It is destroyed before the second one is built, and
    // the second must then show the stored fields again.
    UploadDialog dialog(*context_, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Upload MSSQL dump");
    dialog.server()->setText(QString::fromStdString(Server()));
    dialog.database()->setText(QString::fromStdString(db.name()));
    dialog.login()->setText(QString::fromStdString(User()));
    dialog.password()->setText(QString::fromStdString(kPassword));
    chosen_ = QString::fromStdString(dump.string());
    // The file chooser returns the dump, and its path must appear in the path field.
    QTest::mouseClick(ButtonOf(dialog, "..."), Qt::LeftButton);
    EXPECT_EQ(dialog.path()->text().toStdString(), dump.string());
    Shot(dialog, "upload_dump");
    QTest::mouseClick(ButtonOf(dialog, "Upload"), Qt::LeftButton);
    EXPECT_EQ(Last(), "Message: Database dump has been translated and uploaded successfully.");
    EXPECT_EQ(db.connect().rows("SELECT a, b FROM up1 ORDER BY a"), (Rows{{"1", "x"}, {"2", "y"}}));
  }
  UploadDialog again(*context_, nullptr);
  EXPECT_EQ(again.server()->text().toStdString(), Server());
  EXPECT_EQ(again.database()->text().toStdString(), db.name());
  EXPECT_EQ(again.login()->text().toStdString(), User());
  // The password is never shown again, even right after a successful upload.
  EXPECT_TRUE(again.password()->text().isEmpty());
  // Cancelling the chooser.
  chosen_.clear();
  // chosen_ was cleared, so the chooser returns an empty path, which the dialog reports as an
  // unopenable file.
  QTest::mouseClick(ButtonOf(again, "..."), Qt::LeftButton);
  EXPECT_EQ(Last(), "Error: Unable to open the file you have chosen");
  // A failing batch: the driver's text.
  WriteText(dump, "INSERT INTO no_such_table VALUES (1)\r\nGO\r\n");
  again.path()->setText(QString::fromStdString(dump.string()));
  again.password()->setText(QString::fromStdString(kPassword));
  // A batch referring to a missing table: Upload returns false and the message starts with the
  // driver's SQLSTATE.
  EXPECT_FALSE(again.Upload());
  EXPECT_EQ(Last().rfind("Error: SQLSTATE: ", 0), 0u) << Last();
}

// ---- Database dialogs ----

struct NameCase {
  // The text typed into the field.
  const char* name;
  // Whether Ok must accept that text.
  bool valid;
};

TEST_F(ManagerTest, NameDatabaseAcceptsOnlyALetterFollowedByLettersDigitsAndUnderlines) {
  // Valid names start with an ASCII letter and go on with letters, digits or underscores. A
  // leading digit or underscore, a hyphen, a space, an empty name and non-ASCII letters are all
  // refused.
  const NameCase cases[] = {{"ab_1", true}, {"Z", true}, {"1abc", false}, {"ab-c", false}, {"", false},
                            {"_ab", false}, {"ab c", false}, {"жук", false}};
  for (const NameCase& c : cases) {
    messages_.clear();
    // A fresh dialog for each case, shown so that isVisible tells whether Ok closed it. A valid
    // name hides the dialog and is returned by name(). An invalid one keeps it open with an empty
    // name() and an error.
    NameDatabaseDialog dialog(*context_, nullptr);
    dialog.show();
    dialog.field()->setText(QString::fromUtf8(c.name));
    QTest::mouseClick(ButtonOf(dialog, "Ok"), Qt::LeftButton);
    EXPECT_EQ(dialog.isVisible(), !c.valid) << c.name;
    EXPECT_EQ(dialog.name().toStdString(), c.valid ? c.name : "") << c.name;
    if (!c.valid) {
      EXPECT_EQ(Last(), "Error: ERROR! Name you've entered is not valid. Please enter another name!") << c.name;
      if (std::string(c.name) == "1abc") Shot(dialog, "name_database");
    }
  }
  // Cancel returns an empty name even when the field holds a valid one.
  NameDatabaseDialog cancelled(*context_, nullptr);
  cancelled.show();
  cancelled.field()->setText("good");
  QTest::mouseClick(ButtonOf(cancelled, "Cancel"), Qt::LeftButton);
  EXPECT_TRUE(cancelled.name().isEmpty());
  // 63 characters, the longest identifier PostgreSQL keeps.
  EXPECT_EQ(cancelled.field()->maxLength(), 63);
}

// Opens "DBMS server connection" from the menu and hands "Database initiation" to `body`.
class DatabaseTest : public ManagerTest {
 protected:
  // A new main window opens "Database initiation" from its menu. The connection dialog is filled
  // and Connect is clicked; its result passes a failed connection back as a rejection. Then `body`
  // runs with the initiation dialog open, and Close is clicked when it returns.
  void OpenDatabases(const std::function<void(DatabaseInitiationDialog&)>& body) {
    MainWindow window(*context_);
    exec_ = [&](QDialog& d) {
      if (auto* c = dynamic_cast<ServerConnectionDialog*>(&d)) {
        c->server()->setText(QString::fromStdString(Server()));
        c->user()->setText(QString::fromStdString(User()));
        c->password()->setText(QString::fromStdString(kPassword));
        Shot(d, "dbms_server_connection");
        QTest::mouseClick(ButtonOf(d, "Connect"), Qt::LeftButton);
        return d.result();
      }
      if (auto* i = dynamic_cast<DatabaseInitiationDialog*>(&d)) {
        // `body` may set its own handler for the dialogs it opens. The saved one is put back
        // before Close.
        auto saved = exec_;
        body(*i);
        exec_ = saved;
        QTest::mouseClick(ButtonOf(d, "Close"), Qt::LeftButton);
        return d.result();
      }
      return static_cast<int>(QDialog::Rejected);
    };
    // The whole dialog sequence runs synchronously inside trigger(). The window is destroyed when
    // this function returns.
    window.action(MainWindow::kDatabaseInitiation)->trigger();
  }
  static bool Enabled(DatabaseInitiationDialog& d, const char* name) { return d.button(name)->isEnabled(); }
  // Buttons are checked in one fixed order, so the comparison covers both which buttons are
  // enabled and that no others are.
  static std::vector<std::string> EnabledButtons(DatabaseInitiationDialog& d) {
    std::vector<std::string> out;
    for (const char* name : {"Create DB", "Renew list", "Initiate", "Remove DB", "Rename DB", "Uninitiate",
                             "Renew KAVRA", "Renew cursor", "Diagnostic", "Query test", "Close"})
      if (d.button(name)->isEnabled()) out.push_back(name);
    return out;
  }
  // The second column of the database's row. Row returns a negative number for a database that is
  // not listed.
  static std::string StateText(DatabaseInitiationDialog& d, const QString& name) {
    const int row = d.Row(name);
    return row < 0 ? "<not listed>" : d.list()->topLevelItem(row)->text(1).toStdString();
  }
};

// The tip for a database initiated by the current version.
const std::string kCurrentTip =
    "This database was initiated with current version of KAVRA. To remove KAVRA elements from it use Uninitiate "
    "operation. ATTENTION! This can lead to data loss in the database!!";
// The tip for a database with no KAVRA elements.
const std::string kUninitiatedTip =
    "This database does not include any of KAVRA elements. Use Initiate operation so translator could work with it "
    "correctly.";

TEST_F(DatabaseTest, CreatesInitiatesUninitiatesRenamesAndRemovesADatabase) {
  // Leftovers from an earlier failed run are dropped with FORCE, so that Create and Rename can use
  // these names.
  for (const char* name : {"mgr_made", "mgr_renamed"})
    Admin().run(std::string("DROP DATABASE IF EXISTS ") + name + " WITH (FORCE)");
  answers_ = {false};  // no service database
  // Opening asks about the service database first, and the queued Cancel declines it. The template
  // databases stay out of the list.
  OpenDatabases([&](DatabaseInitiationDialog& d) {
    EXPECT_EQ(messages_, std::vector<std::string>{"Warning: There is no 'master' database on the PostgreSQL server. "
                                                  "Do you want to create it?"});
    EXPECT_EQ(d.tip().toStdString(),
              "Select database you want to work with from the list, or press Create DB button to create a new database.");
    EXPECT_EQ(EnabledButtons(d), (std::vector<std::string>{"Create DB", "Renew list", "Close"}));
    EXPECT_GE(d.Row("postgres"), 0);
    EXPECT_LT(d.Row("template1"), 0);
    Shot(d, "database_initiation");

    // Create DB: the name asked in "Name Database".
    exec_ = [](QDialog& n) {
      auto* name = dynamic_cast<NameDatabaseDialog*>(&n);
      if (!name) return static_cast<int>(QDialog::Rejected);
      name->field()->setText("Mgr_Made");
      QTest::mouseClick(ButtonOf(n, "Ok"), Qt::LeftButton);
      return n.result();
    };
    messages_.clear();
    QTest::mouseClick(d.button("Create DB"), Qt::LeftButton);
    EXPECT_TRUE(messages_.empty()) << Last();
    ASSERT_TRUE(DatabaseExists("mgr_made"));
    // The new database becomes the current item. It is initiated at once, so it shows the current
    // version and every tool it allows is enabled.
    EXPECT_EQ(d.list()->currentItem()->text(0), "mgr_made");
    EXPECT_EQ(StateText(d, "mgr_made"), "KAVRA@Bramwick 1.10");
    EXPECT_EQ(d.tip().toStdString(), kCurrentTip);
    EXPECT_EQ(EnabledButtons(d), (std::vector<std::string>{"Create DB", "Renew list", "Remove DB", "Rename DB",
                                                           "Uninitiate", "Renew cursor", "Diagnostic", "Query test",
                                                           "Close"}));
    Shot(d, "database_initiation_current");

    // Uninitiate, then Initiate again.
    answers_ = {true};
    QTest::mouseClick(d.button("Uninitiate"), Qt::LeftButton);
    EXPECT_EQ(messages_.back(), "Message: ATTENTION! You are about to uninitiate mgr_made ! This operation can lead "
                                "to data loss in the database! Continue?");
    EXPECT_EQ(StateText(d, "mgr_made"), "Uninitiated");
    EXPECT_EQ(d.tip().toStdString(), kUninitiatedTip);
    EXPECT_EQ(EnabledButtons(d), (std::vector<std::string>{"Create DB", "Renew list", "Initiate", "Remove DB",
                                                           "Rename DB", "Diagnostic", "Close"}));
    answers_ = {false};  // Cancel changes nothing
    QTest::mouseClick(d.button("Initiate"), Qt::LeftButton);
    EXPECT_EQ(messages_.back(), "Message: ATTENTION! You are about to initiate mgr_made !");
    EXPECT_EQ(StateText(d, "mgr_made"), "Uninitiated");
    answers_ = {true};
    // This time OK: the database is initiated again.
    QTest::mouseClick(d.button("Initiate"), Qt::LeftButton);
    EXPECT_EQ(StateText(d, "mgr_made"), "KAVRA@Bramwick 1.10");
    // to_regtype gives NULL for an unknown type, so "t" means the mchar type exists again.
    EXPECT_EQ(Admin("mgr_made").rows("SELECT to_regtype('public.mchar') IS NOT NULL"), (Rows{{"t"}}));

    // Renew cursor and Diagnostic.
    QTest::mouseClick(d.button("Renew cursor"), Qt::LeftButton);
    EXPECT_EQ(messages_.back(), "Message: Cursor renew success");
    std::string report;
    // The results dialog shows the report with '\n' line ends. Copy puts that same text on the
    // clipboard. Save as writes it with CR LF, and saving into a missing folder gives an error.
    exec_ = [&](QDialog& r) {
      auto* results = dynamic_cast<DiagnosticResultsDialog*>(&r);
      if (!results) return static_cast<int>(QDialog::Rejected);
      report = results->text().toStdString();
      Shot(r, "diagnostic_results");
      QTest::mouseClick(ButtonOf(r, "Copy"), Qt::LeftButton);
      const fs::path saved = sandbox->dir() / "report.txt";
      chosen_ = QString::fromStdString(saved.string());
      QTest::mouseClick(ButtonOf(r, "Save as"), Qt::LeftButton);
      EXPECT_EQ(ReadText(saved).rfind("Diagnostics of database 'mgr_made'\r\nLanguage pl/pgSQL is inited\r\n", 0), 0u);
      chosen_ = QString::fromStdString((sandbox->dir() / "no-folder" / "r.txt").string());
      QTest::mouseClick(ButtonOf(r, "Save as"), Qt::LeftButton);
      EXPECT_EQ(Last(), "Error: Unable to open file you have selected");
      return static_cast<int>(QDialog::Accepted);
    };
    QTest::mouseClick(d.button("Diagnostic"), Qt::LeftButton);
    EXPECT_EQ(report.rfind("Diagnostics of database 'mgr_made'\nLanguage pl/pgSQL is inited\n", 0), 0u) << report;
    // The clipboard holds the dialog's text, with '\n' line ends, not the saved file's text.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), report);

    // Rename DB, then Remove DB.
    exec_ = [](QDialog& n) {
      auto* name = dynamic_cast<NameDatabaseDialog*>(&n);
      if (!name) return static_cast<int>(QDialog::Rejected);
      name->field()->setText("mgr_renamed");
      QTest::mouseClick(ButtonOf(n, "Ok"), Qt::LeftButton);
      return n.result();
    };
    messages_.clear();
    QTest::mouseClick(d.button("Rename DB"), Qt::LeftButton);
    EXPECT_TRUE(messages_.empty()) << Last();
    EXPECT_TRUE(DatabaseExists("mgr_renamed"));
    EXPECT_FALSE(DatabaseExists("mgr_made"));
    // The renamed database stays the current item, so Remove DB acts on it.
    ASSERT_EQ(d.list()->currentItem()->text(0), "mgr_renamed");
    answers_ = {true};
    QTest::mouseClick(d.button("Remove DB"), Qt::LeftButton);
    EXPECT_EQ(messages_.back(), "Message: ATTENTION! Are you sure you want to remove mgr_renamed ?");
    EXPECT_FALSE(DatabaseExists("mgr_renamed"));
    EXPECT_LT(d.Row("mgr_renamed"), 0);
  });
  // The connection's server and user are stored, but never the password.
  EXPECT_EQ(Value(REG_CONN_SRV), Server());
  EXPECT_EQ(Value(REG_CONN_USR), User());
  EXPECT_EQ(ReadText(sandbox->dir() / "machine.ini").find(kPassword), std::string::npos);
}

// One database prepared in a given state, with the state text, tip and extra buttons the dialog
// must show for it.
struct StateCase {
  // The database created for this case.
  std::string name;
  // Whether the harness installs the support objects into it.
  bool initiated;
  // Statements run after the optional installation, to put the database into this case's state.
  std::vector<std::string> seed;
  // `shown` is the state column; `tip` is the text below the list.
  std::string shown, tip;
  // The buttons besides Create DB, Renew list and Close.
  std::vector<std::string> enabled;
};

TEST_F(DatabaseTest, EachStateHasItsTipAndItsButtons) {
  // Turns the installed version row back to an older version and number.
  const std::string older = "UPDATE pg_kavra_version SET ver = 'KAVRA@Bramwick 1.00', num = 100 WHERE ver LIKE 'KAVRA%'";
  const std::vector<std::string> always = {"Create DB", "Renew list"};
  // The cases are current; uninitiated; newer (an extra row with a later version); broken (an
  // uninitiated database holding a version table of the wrong shape); and older. The older case is
  // deliberately last.
  const StateCase cases[] = {
      {"mgr_state_current", true, {}, "KAVRA@Bramwick 1.10", kCurrentTip,
       {"Remove DB", "Rename DB", "Uninitiate", "Renew cursor", "Diagnostic", "Query test"}},
      {"mgr_state_plain", false, {}, "Uninitiated", kUninitiatedTip, {"Initiate", "Remove DB", "Rename DB", "Diagnostic"}},
      {"mgr_state_newer", true, {"INSERT INTO pg_kavra_version VALUES ('KAVRA@Bramwick 1.11', 1)"}, "KAVRA@Bramwick 1.11",
       "This database was initiated with newer version of KAVRA. Working with this database using current translator "
       "version can cause errors. Update this program to a newer version!",
       {"Remove DB", "Rename DB", "Diagnostic"}},
      {"mgr_state_broken", false, {"CREATE TABLE pg_kavra_version (x integer)"}, "Contain errors!",
       "This database was initiated with newer version of KAVRA. Working with this database using current translator "
       "version can cause errors. Update this program to a newer version!",
       {"Remove DB", "Rename DB", "Diagnostic"}},
      {"mgr_state_older", true, {older}, "KAVRA@Bramwick 1.00",
       "This database was initiated with elder version of KAVRA. So that translator could work correctly with this "
       "database use Renew KAVRA operation. This will not lead to a data loss.",
       {"Remove DB", "Rename DB", "Renew KAVRA", "Diagnostic"}},
  };
  for (const auto& c : cases) {
    Admin().run("DROP DATABASE IF EXISTS " + c.name + " WITH (FORCE)");
    // Created from template0, so nothing added to template1 by another test comes along.
    ASSERT_TRUE(Admin().run("CREATE DATABASE " + c.name + " TEMPLATE template0 ENCODING = 'UTF8'").ok);
    Session s = Admin(c.name);
    if (c.initiated) {
      ASSERT_TRUE(pgtest::install_support(s).ok);
    }
    for (const auto& sql : c.seed) ASSERT_TRUE(s.run(sql).ok) << sql;
  }
  // Declines the service-database question asked on opening.
  answers_ = {false};
  OpenDatabases([&](DatabaseInitiationDialog& d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const int row = d.Row(QString::fromStdString(c.name));
      ASSERT_GE(row, 0);
      // A real mouse click at the centre of the item, so that selection goes through the list
      // widget's own signals rather than through Select().
      QTest::mouseClick(d.list()->viewport(), Qt::LeftButton, {},
                        d.list()->visualItemRect(d.list()->topLevelItem(row)).center());
      EXPECT_EQ(d.list()->currentItem()->text(0).toStdString(), c.name);
      EXPECT_EQ(StateText(d, QString::fromStdString(c.name)), c.shown);
      EXPECT_EQ(d.tip().toStdString(), c.tip);
      // The expected list is built in EnabledButtons' order: Create DB and Renew list, then the
      // case's buttons in the fixed order, then Close.
      std::vector<std::string> want = always;
      for (const char* name : {"Initiate", "Remove DB", "Rename DB", "Uninitiate", "Renew KAVRA", "Renew cursor",
                               "Diagnostic", "Query test"})
        if (std::find(c.enabled.begin(), c.enabled.end(), name) != c.enabled.end()) want.push_back(name);
      want.push_back("Close");
      EXPECT_EQ(EnabledButtons(d), want);
    }
    // Renew KAVRA brings the older one up to date.
    messages_.clear();
    // The last case selected is the older database, so Renew KAVRA acts on it.
    answers_ = {true};
    QTest::mouseClick(d.button("Renew KAVRA"), Qt::LeftButton);
    EXPECT_EQ(messages_, std::vector<std::string>{"Message: ATTENTION! You are about to renew mgr_state_older !"});
    EXPECT_EQ(StateText(d, "mgr_state_older"), "KAVRA@Bramwick 1.10");
    EXPECT_EQ(d.tip().toStdString(), kCurrentTip);
  });
  // The case databases are dropped so that later listings do not include them.
  for (const auto& c : cases) Admin().run("DROP DATABASE IF EXISTS " + c.name + " WITH (FORCE)");
}

TEST_F(DatabaseTest, CreatingOnATemplateThatHasMcharAsksFirst) {
  // Something named mchar that answers the check's query.
  ASSERT_TRUE(Admin("template1").run("CREATE FUNCTION mchar(text, text, text) RETURNS int LANGUAGE sql AS 'SELECT 1'").ok);
  // Declines the service-database question.
  answers_ = {false};
  bool named = false;
  OpenDatabases([&](DatabaseInitiationDialog& d) {
    exec_ = [&](QDialog&) {
      named = true;
      return static_cast<int>(QDialog::Rejected);
    };
    messages_.clear();
    // Declines the mchar warning.
    answers_ = {false};
    QTest::mouseClick(d.button("Create DB"), Qt::LeftButton);
  });
  // Dropped right after the dialog closes and before any expectation, so template1 is back to
  // normal for later tests.
  Admin("template1").run("DROP FUNCTION mchar(text, text, text)");
  // messages_ was cleared inside `body`, so this holds only the warning.
  EXPECT_EQ(messages_, std::vector<std::string>{
                           "Warning: ATTENTION! MCHAR data type and it's functions are allready included in database "
                           "template on PostgreSQL server you're currently using. Creating a new database on this "
                           "server using KAVRA@Bramwick can lead to unstable work and possible data loss. Are you sure "
                           "you want to continue?"});
  EXPECT_FALSE(named) << "Cancel ends the command before the name is asked";
}

TEST_F(DatabaseTest, AWrongServerShowsTheDriversText) {
  ServerConnectionDialog dialog(*context_, nullptr);
  // Port 1: nothing is expected to listen there, so the connection fails.
  dialog.server()->setText("127.0.0.1,1");
  dialog.user()->setText(QString::fromStdString(User()));
  EXPECT_FALSE(dialog.Connect());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind("Error: ", 0), 0u);
  // Longer than the 7-character "Error: " prefix, so the driver's own text follows the caption.
  EXPECT_GT(messages_[0].size(), 10u) << messages_[0];
}

TEST_F(DatabaseTest, QueryTestShowsAtMostFiftyRowsOfFortyNineColumns) {
  TestDatabase db;
  std::string columns;
  // Builds 55 columns, "g + 1 AS c1" up to "g + 55 AS c55". Over g = 1..60, the cell at row r and
  // column c holds r + c.
  for (int c = 1; c <= 55; ++c) columns += (c > 1 ? ", g + " : "g + ") + std::to_string(c) + " AS c" + std::to_string(c);
  ASSERT_TRUE(db.connect().run("CREATE TABLE wide AS SELECT " + columns + " FROM generate_series(1, 60) g").ok);
  ASSERT_TRUE(db.connect().run("CREATE TABLE narrow (a int, b varchar(10))").ok);
  answers_ = {false};
  OpenDatabases([&](DatabaseInitiationDialog& d) {
    const int row = d.Row(QString::fromStdString(db.name()));
    ASSERT_GE(row, 0);
    // Selects the row without a mouse click, then checks that this database counts as current.
    d.Select(row);
    EXPECT_EQ(d.tip().toStdString(), kCurrentTip);
    exec_ = [&](QDialog& q) {
      auto* test = dynamic_cast<QueryTestDialog*>(&q);
      if (!test) return static_cast<int>(QDialog::Rejected);
      // Opening the query test reports the connection first.
      EXPECT_EQ(messages_.back(), "Message: Connection enstablished successfuly");
      QStringList tables;
      for (int i = 0; i < test->tables()->count(); ++i) tables << test->tables()->item(i)->text();
      EXPECT_TRUE(tables.contains("narrow")) << tables.join(",").toStdString();
      EXPECT_TRUE(tables.contains("wide")) << tables.join(",").toStdString();
      // The program's own support tables are left out of the table list.
      EXPECT_FALSE(tables.contains("pg_kavra_version")) << tables.join(",").toStdString();

      // TOP 60 asks for more rows than the grid shows, so the 50-row cap is visible. The checked
      // box fills the translation pane.
      test->query()->setPlainText("SELECT TOP 60 * FROM wide ORDER BY c1");
      test->show_translation()->setChecked(true);
      QTest::mouseClick(ButtonOf(q, "Execute"), Qt::LeftButton);
      EXPECT_EQ(test->status()->toPlainText().toStdString(),
                "Query executed successfuly. \nResult set contains  50 rows with 49 columns in each.");
      EXPECT_NE(test->translation()->toPlainText().indexOf("limit", 0, Qt::CaseInsensitive), -1)
          << test->translation()->toPlainText().toStdString();
      // Row 1, column 1 gives 1 + 1 = 2, and row 50, column 1 gives 50 + 1 = 51. Column 50 has no
      // item and no header, so only 49 columns are shown.
      EXPECT_EQ(test->grid()->item(0, 0)->text(), "2");
      EXPECT_EQ(test->grid()->item(49, 48)->text(), "99");  // row 50: g = 50, column 49: + 49
      EXPECT_EQ(test->grid()->item(49, 49), nullptr);
      EXPECT_EQ(test->grid()->item(50 - 1, 0)->text(), "51");
      EXPECT_EQ(test->grid()->horizontalHeaderItem(48)->text(), "c49");
      EXPECT_EQ(test->grid()->horizontalHeaderItem(49)->text(), "");
      Shot(q, "sql_query_test");

      test->show_translation()->setChecked(false);
      // A result with no rows clears the grid left from the previous query.
      test->query()->setPlainText("SELECT * FROM wide WHERE c1 < 0");
      QTest::mouseClick(ButtonOf(q, "Execute"), Qt::LeftButton);
      EXPECT_EQ(test->status()->toPlainText().toStdString(),
                "Query executed successfuly. \nResult set does not contain any rows. \n");
      EXPECT_EQ(test->grid()->item(0, 0), nullptr);

      // A failing query shows a message that names the missing table.
      test->query()->setPlainText("SELECT * FROM no_such_table");
      QTest::mouseClick(ButtonOf(q, "Execute"), Qt::LeftButton);
      EXPECT_NE(Last().find("no_such_table"), std::string::npos) << Last();
      return static_cast<int>(QDialog::Accepted);
    };
    QTest::mouseClick(d.button("Query test"), Qt::LeftButton);
  });
}

TEST_F(DatabaseTest, OpeningWithoutTheServiceDatabaseOffersToCreateIt) {
  // With master gone, opening the dialog asks about it, and the queued OK creates it.
  Admin().run("DROP DATABASE IF EXISTS master WITH (FORCE)");
  answers_ = {true};
  OpenDatabases([&](DatabaseInitiationDialog& d) {
    EXPECT_TRUE(DatabaseExists("master"));
    const int row = d.Row("master");
    ASSERT_GE(row, 0);
    // The service database allows only removal and the query test.
    d.Select(row);
    EXPECT_EQ(d.tip().toStdString(), "This database is service Kavra database. Unable to operate with it!");
    EXPECT_EQ(EnabledButtons(d), (std::vector<std::string>{"Create DB", "Renew list", "Remove DB", "Query test", "Close"}));
  });
  // The one message is the question; creating master adds none.
  EXPECT_EQ(messages_.size(), 1u) << Last();
  // Dropped again, so later tests see no master and are asked again.
  Admin().run("DROP DATABASE IF EXISTS master WITH (FORCE)");
}

// ---- Translator test and diagnostic ----

TEST_F(ManagerTest, TranslatorTestTranslatesTheQueryBox) {
  TranslatorTestDialog dialog(*context_, nullptr);
  ASSERT_TRUE(dialog.ready()) << Last();
  // A query with TOP and a parameter. The translation must keep the 5 and quote the identifier
  // customers.
  dialog.query()->setPlainText("SELECT TOP 5 name FROM customers WHERE id = @id");
  QTest::mouseClick(ButtonOf(dialog, "Test"), Qt::LeftButton);
  const std::string result = dialog.result()->toPlainText().toStdString();
  EXPECT_NE(result.find("\"customers\""), std::string::npos) << result;
  EXPECT_NE(result.find("5"), std::string::npos) << result;
  Shot(dialog, "translator_test");
  // Clean empties both the query and the result boxes.
  QTest::mouseClick(ButtonOf(dialog, "Clean"), Qt::LeftButton);
  EXPECT_TRUE(dialog.query()->toPlainText().isEmpty());
  EXPECT_TRUE(dialog.result()->toPlainText().isEmpty());

  // An empty path: the dialog cannot find the program folder and is not ready.
  context_->set_path("");
  TranslatorTestDialog no_path(*context_, nullptr);
  EXPECT_FALSE(no_path.ready());
  EXPECT_EQ(Last(), "Critical error: Unable to get path to program working directory from system registry.");
  // The sandbox folder holds no translator library, so loading it fails.
  context_->set_path(sandbox->dir().string() + "/");
  TranslatorTestDialog no_library(*context_, nullptr);
  EXPECT_FALSE(no_library.ready());
  EXPECT_EQ(Last(), "Critical error: Unable to load Kavra.dll");
}

TEST_F(ManagerTest, DiagnosticReportsTheModulesAndSwitchesTheLogging) {
  DiagnosticDialog dialog(*context_, nullptr);
  ASSERT_TRUE(dialog.ready()) << Last();
  // Logging starts off because WriteConfiguration writes it inactive. Copy stays disabled until a
  // report exists.
  EXPECT_EQ(dialog.log_state()->text(), "Logging is off. To enable it insert path to a log file and press Turn on.");
  EXPECT_EQ(dialog.log_button()->text(), "Turn on");
  EXPECT_FALSE(dialog.copy_button()->isEnabled());
  QTest::mouseClick(ButtonOf(dialog, "Start"), Qt::LeftButton);
  EXPECT_EQ(dialog.report_title(), "Diagnostic results");
  const std::string& report = dialog.report();
  const std::string path = install_dir.string() + "/";
  // The report begins with the product version and then lists each needed file with PRESENT and
  // its version. Lines end in CR LF, except where the version text ends in '\n'.
  EXPECT_EQ(report.rfind("Current product version: KAVRA@Bramwick v.1.1.0\r\n\r\nNecessary files and their location:\r\n" +
                             path + "libkavra.so\r\nPRESENT\r\nVersion:    1.1.0\n",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find(path + "libpsqlodbc35wkavra.so\r\nPRESENT\r\n"), std::string::npos) << report;
  // The registry section names the main key, then lists its strings with their values.
  EXPECT_NE(report.find("\r\nNecessary registry keys:\r\n\nSoftware\\Bramwick\\KAVRA@Bramwick\r\nPRESENT\r\nKey "
                        "strings:\r\nString: IsActive       Value: active\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("String: Installed       Value: ----\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("UploadDumpSrv"), std::string::npos) << "the table up to the MS SQL Server driver value";
  EXPECT_TRUE(dialog.copy_button()->isEnabled());
  Shot(dialog, "diagnostic");

  // A path in a folder that does not exist changes nothing.
  dialog.log_path()->setText(QString::fromStdString(sandbox->dir().string() + "/no-folder/log.txt"));
  // A path in a missing folder is refused, and IsLogsActive and LogPath keep their values.
  QTest::mouseClick(dialog.log_button(), Qt::LeftButton);
  EXPECT_EQ(Last(), "Error: Invalid path, or error in system registry.");
  EXPECT_EQ(Value(REG_IS_LOGS_ACTIVE), "inactive");
  EXPECT_EQ(Value(REG_LOG_PATH), path + "KavraLogs.txt");

  const std::string log = sandbox->dir().string() + "/translator.log";
  dialog.log_path()->setText(QString::fromStdString(log));
  // A usable path: logging is switched on, the path is stored, the file is created, the button
  // turns into Turn off and the field becomes read-only.
  QTest::mouseClick(dialog.log_button(), Qt::LeftButton);
  EXPECT_EQ(Value(REG_IS_LOGS_ACTIVE), "active");
  EXPECT_EQ(Value(REG_LOG_PATH), log);
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(dialog.log_button()->text(), "Turn off");
  EXPECT_TRUE(dialog.log_path()->isReadOnly());
  EXPECT_EQ(dialog.log_state()->text(),
            "Logging is on. All KAVRA messages are now written to the file you have selected. To turn logging off "
            "press turn off.");
  Shot(dialog, "diagnostic_logging_on");
  // A second click switches logging off again.
  QTest::mouseClick(dialog.log_button(), Qt::LeftButton);
  EXPECT_EQ(Value(REG_IS_LOGS_ACTIVE), "inactive");
  EXPECT_EQ(dialog.log_button()->text(), "Turn on");

  // Logging on with a path that can't be used is switched off at opening.
  RegWorkWrite(REG_IS_LOGS_ACTIVE, "active");
  RegWorkWrite(REG_LOG_PATH, (sandbox->dir().string() + "/no-folder/log.txt").c_str());
  messages_.clear();
  // Opening the dialog reports the bad path twice, once on reading and once as advice, and
  // switches logging off.
  DiagnosticDialog invalid(*context_, nullptr);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Error: Path to log file is invalid",
                                                 "Error: Invalid path. Put valid path and press Turn on."}));
  EXPECT_EQ(Value(REG_IS_LOGS_ACTIVE), "inactive");
  EXPECT_EQ(invalid.log_button()->text(), "Turn on");
}

TEST_F(ManagerTest, PleaseWaitShowsItsText) {
  PleaseWaitDialog wait(nullptr);
  // The text follows the converter's per-table form.
  wait.SetProgress("Curently working with table:\ngoods\nNumber 1 of 2.");
  Shot(wait, "please_wait");
  EXPECT_EQ(wait.windowTitle(), "Please wait");
  // close() is ignored, so the window stays on screen until the program itself ends it.
  wait.close();
  EXPECT_TRUE(wait.isVisible()) << "the user can't close it";
}

}  // namespace
}  // namespace kavra::manager

int main(int argc, char** argv) {
  // GoogleTest removes its own flags from argv before QApplication sees them.
  testing::InitGoogleTest(&argc, argv);
  // The last argument 0 keeps a platform already set in the environment. It must be set before
  // QApplication is constructed, because the platform is chosen then.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The application object must exist before any widget, and it lives through RUN_ALL_TESTS. The
  // global Environment's SetUp runs inside RUN_ALL_TESTS, after this line.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
