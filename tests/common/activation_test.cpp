// The activation switch, on temporary hives, a private unixODBC driver list and a temporary
// system directory with stand-in bulk-copy libraries.
#include "activation.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>

#include "LibWorkRegDoubleLite.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/platform/sandbox.h"

// posix_spawn below passes this array, so the probe program runs with the same environment as the
// test.
extern char** environ;

namespace kavra {
namespace {

using platform::Hive;
using test::ReadFile;
using test::Sandbox;
using test::WriteFile;

// The platform's own SQL Server driver (Debian package tdsodbc) and psqlODBC.
const std::string kTds = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
// Paired with kTds in every registration. The tests check that Setup follows Driver each time the
// switch changes them.
const std::string kTdsSetup = "/usr/lib/x86_64-linux-gnu/odbc/libtdsS.so";
// Serves only as a real, loadable library to place behind our driver's path in the install test.
const std::string kPsqlOdbc = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

// Text markers written into the library files in place of real libraries, so World::Content shows
// at a glance which file sits under which name.
const std::string kPlatformLibrary = "platform bulk copy";
const std::string kOurLibrary = "kavra bulk copy";

// Builds one driver section of the list unixODBC reads. For "SQL Server" it yields "[SQL Server]",
// then Description=FreeTDS, then Driver= with kTds and Setup= with kTdsSetup, each on its own
// line.
std::string Registration(const std::string& name) {
  return "[" + name + "]\nDescription=FreeTDS\nDriver=" + kTds + "\nSetup=" + kTdsSetup + "\n";
}

// An installed system, inactive: the platform's "SQL Server" registration with its copy under
// "MS SQL Server", the configuration in both hives, the platform's bulk-copy library in the
// system directory and ours in the installation folder.
class World {
 public:
  World() {
    // The driver list is reset first, so no registration from an earlier case survives into this
    // World.
    test::OdbcConfig::Get().Reset(Registration("SQL Server") + "\n" + Registration("MS SQL Server"));
    // IsActive starts as inactive, the info key holds the installation folder as Path, and the
    // profile key is created empty. The same text goes into both hives, so a read agrees whichever
    // hive it tries first.
    const std::string hive = std::string("[") + kMainKey +
                             "]\nIsActive=inactive\nIsLogsActive=inactive\n\n[" + kInfoKey +
                             "]\nPath=" + box.Install() + "\n\n[" + kProfileKey + "]\n";
    WriteFile(box.UserHive(), hive);
    WriteFile(box.MachineHive(), hive);
    WriteFile(BulkCopy(), kPlatformLibrary);
    WriteFile(box.Install() + kBulkCopyLibrary, kOurLibrary);
  }

  std::string BulkCopy() const { return box.System(kBulkCopyLibrary); }
  std::string Kept() const { return box.System(kPlatformBulkCopyLibrary); }
  // The name our library waits under when its move into place is left for the restart. In the
  // Activate case "at the restart" it holds ours while two moves are pending.
  std::string Intermediate() const { return box.System("libodbcbcp.s1"); }
  std::string OurDriver() const { return box.Install() + kDriverLibrary; }

  // What a system-directory name holds: the file's text, "<none>" or "<folder>".
  static std::string Content(const std::string& path) {
    // lstat reports on the name itself. The two markers differ from every library text, so one
    // comparison tells absence, a blocking folder, or which library is present.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "<none>";
    if (S_ISDIR(st.st_mode)) return "<folder>";
    return ReadFile(path);
  }

  // Reads from the machine hive's "SQL Server" key. The tests also pass "Setup" and "Kavra" to
  // read the other values of that key.
  static std::optional<std::string> Driver(const char* value = "Driver") {
    return platform::ReadValue(Hive::LocalMachine, kSqlServerDriverKey, value);
  }
  static std::optional<std::string> IsActive(Hive hive = Hive::LocalMachine) {
    return platform::ReadValue(hive, kMainKey, "IsActive");
  }

  // As the programs read it: the user's hive first.
  static std::optional<std::string> Setting(int position) {
    // RegWorkRead hands back a string that is freed here. It is copied first, and a null result
    // becomes nullopt, which is the case of an absent value.
    char* p = RegWorkRead(position);
    if (!p) return std::nullopt;
    std::string s(p);
    std::free(p);
    return s;
  }

  // Writes both hives, because Setting reads the user's hive first while IsActive defaults to the
  // machine's. An ASSERT failure here ends only this helper, not the calling test.
  void SetIsActive(const std::string& text) {
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine})
      ASSERT_EQ(platform::WriteValue(hive, kMainKey, "IsActive", text), 0);
  }
  // Removing the value from both hives is how the cases reach the unreadable state.
  void RemoveIsActive() {
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine})
      ASSERT_EQ(platform::DeleteValue(hive, kMainKey, "IsActive"), 0);
  }
  // A folder that is not empty under `path`: nothing can be moved onto that name or delete it.
  static void Block(const std::string& path) {
    ::unlink(path.c_str());
    // The unlink clears a file of that name so mkdir can succeed. The file inside makes the folder
    // non-empty, so neither a rename onto the name nor a removal of the folder can succeed.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    WriteFile(path + "/in-use", "x");
  }
  // Plays whatever held the name going away, as after a restart.
  static void Unblock(const std::string& path) { test::RemoveTree(path); }

  // Our built library (with its version block) in the installation folder, in place of the
  // stand-in text; the platform's library in the system directory as given (none when empty).
  void UseOurBuiltLibrary(bool platform_library) {
    // Replaces the text marker with the real built library, so tests compare against
    // ReadFile(KAVRA_BCP_PATH). With platform_library false, the system directory is left with no
    // library at all.
    ASSERT_EQ(platform::CopyFile(KAVRA_BCP_PATH, box.Install() + kBulkCopyLibrary, false), 0);
    if (!platform_library) ::unlink(BulkCopy().c_str());
  }

  // Activates as the programs do; the system directory then holds ours and the kept library.
  void MakeActive() {
    // Expects 0x85, the same result as the "now" case of Activation.Activate. A deactivation case
    // therefore starts from that case's end state: ours under the library name and the platform's
    // under the kept name.
    ActivationSwitch sw;
    ASSERT_EQ(sw.Activate(FileMode::Now), 0x85u);
  }

  Sandbox box;
};

// What "DRIVER={SQL Server}" opens: the diagnostics of a connection attempt through unixODBC,
// made by a program of its own so that the driver manager reads the driver list afresh.
std::string ConnectThroughDriverManager() {
  // The connection points at a port nothing is expected to serve, so the attempt fails and its
  // diagnostics show which driver was loaded. Both spellings of the port key are given.
  const char* conn = "DRIVER={SQL Server};SERVER=127.0.0.1;PORT=1;Port=1;DATABASE=kavra;UID=kavra;PWD=kavra";
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The probe's standard output and standard error both go into the pipe. The child closes the
  // read end, so only the parent holds it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char* argv[] = {const_cast<char*>(ODBC_PROBE), const_cast<char*>(conn), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, ODBC_PROBE, &actions, nullptr, argv, environ);
  // Next, the parent closes its write end. Without that, read would never see end of file, because
  // the pipe would stay open here after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // Reads until end of file or an error, appending each chunk as it arrives.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  // rc is checked only after both descriptors are closed, so the failing path releases them too;
  // when the spawn failed there is no child to wait for.
  if (rc != 0) return "<spawn>";
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// --- The state ---

TEST(Activation, StateFollowsIsActive) {
  struct Case {
    std::optional<std::string> is_active;
    int expected;
  };
  // Only the exact text "active" counts as active. "Active" and "active!" are inactive, an empty
  // value is inactive, and a missing value is unreadable rather than inactive.
  const Case cases[] = {
      {"active", STATE_ACTIVE},   {"inactive", STATE_INACTIVE}, {"", STATE_INACTIVE},
      {"Active", STATE_INACTIVE}, {"active!", STATE_INACTIVE},  {std::nullopt, STATE_UNREADABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.is_active.value_or("<missing>"));
    // A fresh World for each case, so one case's write cannot leak into the next.
    World w;
    if (c.is_active)
      w.SetIsActive(*c.is_active);
    else
      w.RemoveIsActive();
    ActivationSwitch sw;
    EXPECT_EQ(sw.State(), c.expected);
  }
}

// State keeps its first answer. A later change in the hive is ignored until ForgetState, so a test
// that rewrites IsActive must forget the state or use a new switch.
TEST(Activation, StateIsKeptAfterTheFirstQuery) {
  World w;
  ActivationSwitch sw;
  EXPECT_EQ(sw.State(), STATE_INACTIVE);
  w.SetIsActive("active");
  EXPECT_EQ(sw.State(), STATE_INACTIVE);
  sw.ForgetState();
  EXPECT_EQ(sw.State(), STATE_ACTIVE);
}

// --- Activate and Deactivate ---

struct SwitchCase {
  const char* name;
  std::function<void(World&)> prepare;
  std::function<unsigned(ActivationSwitch&)> run;
  // The exact value Activate or Deactivate must return, compared as a whole.
  unsigned bits;
  // Afterwards: the "SQL Server" driver (true: ours), IsActive, the system directory, and the
  // number of moves waiting for the restart.
  bool driver_ours;
  const char* is_active;
  // Each is the expected World::Content of that name: a text marker, kNone or kFolder.
  std::string bulk_copy, kept, intermediate;
  // The expected size of platform::PendingMoves() after the call.
  size_t pending;
};

// These adapters fix the FileMode, so each case names its call by a plain function.
unsigned ActivateNow(ActivationSwitch& sw) { return sw.Activate(FileMode::Now); }
unsigned ActivateLater(ActivationSwitch& sw) { return sw.Activate(FileMode::AtRestart); }
unsigned ActivateEither(ActivationSwitch& sw) { return sw.Activate(FileMode::NowOrAtRestart); }
unsigned DeactivateNow(ActivationSwitch& sw) { return sw.Deactivate(FileMode::Now); }
unsigned DeactivateLater(ActivationSwitch& sw) { return sw.Deactivate(FileMode::AtRestart); }
unsigned DeactivateEither(ActivationSwitch& sw) { return sw.Deactivate(FileMode::NowOrAtRestart); }
void Nothing(World&) {}

// Each case gets its own World and switch. After the call it checks the result, Driver and Setup
// of "SQL Server", IsActive as the programs read it, the three names in the system directory, and
// the moves left for the restart.
void RunSwitchCases(const std::vector<SwitchCase>& cases) {
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.prepare(w);
    ActivationSwitch sw;
    const unsigned bits = c.run(sw);
    EXPECT_EQ(bits, c.bits) << std::hex << bits;
    // Driver and Setup move together: both point at our driver when switched, and both at the
    // platform's files otherwise.
    EXPECT_EQ(World::Driver(), c.driver_ours ? w.OurDriver() : kTds);
    EXPECT_EQ(World::Driver("Setup"), c.driver_ours ? w.OurDriver() : kTdsSetup);
    // A null is_active means the value is expected to be absent.
    EXPECT_EQ(World::Setting(REG_IS_ACTIVE),
              c.is_active ? std::optional<std::string>(c.is_active) : std::nullopt);
    EXPECT_EQ(World::Content(w.BulkCopy()), c.bulk_copy);
    EXPECT_EQ(World::Content(w.Kept()), c.kept);
    EXPECT_EQ(World::Content(w.Intermediate()), c.intermediate);
    EXPECT_EQ(platform::PendingMoves().size(), c.pending);
  }
}

// These must equal the markers World::Content returns.
const std::string kNone = "<none>", kFolder = "<folder>";

TEST(Activation, Activate) {
  const std::string P = kPlatformLibrary, O = kOurLibrary;
  // Traced case "now": ours moves under the library name, the platform's under the kept name, and
  // nothing waits. Case "at the restart": the platform's stays in place, ours waits under the
  // intermediate name, and two moves are pending.
  RunSwitchCases({
      {"now", Nothing, ActivateNow, 0x85, true, "active", O, P, kNone, 0},
      {"already active: nothing changes", [](World& w) { w.SetIsActive("active"); }, ActivateNow, 0x3, false,
       "active", P, kNone, kNone, 0},
      {"IsActive unreadable", [](World& w) { w.RemoveIsActive(); }, ActivateNow, 0x10000, false, nullptr, P,
       kNone, kNone, 0},
      {"no installation folder: nothing is registered",
       [](World&) { ASSERT_EQ(RegWorkDeleteKey(kInfoKey), 0); }, ActivateNow, 0x10000, false, "inactive", P,
       kNone, kNone, 0},
      // the platform's driver package may ship none: nothing to keep, ours is installed
      {"no bulk-copy library in the system directory", [](World& w) { ::unlink(w.BulkCopy().c_str()); },
       ActivateNow, 0x81, true, "active", O, kNone, kNone, 0},
      {"no bulk-copy library, at the restart", [](World& w) { ::unlink(w.BulkCopy().c_str()); }, ActivateLater,
       0x81, true, "active", kNone, kNone, O, 1},
      {"no bulk-copy library, and ours missing from the installation folder",
       [](World& w) {
         ::unlink(w.BulkCopy().c_str());
         ::unlink((w.box.Install() + kBulkCopyLibrary).c_str());
       },
       ActivateNow, 0x101, true, "active", kNone, kNone, kNone, 0},
      {"the library can't be moved now", [](World& w) { World::Block(w.Kept()); }, ActivateNow, 0x10, true,
       "active", P, kFolder, kNone, 0},
      {"moved at the restart when it can't be now", [](World& w) { World::Block(w.Kept()); }, ActivateEither,
       0x95, true, "active", P, kFolder, O, 2},
      {"neither now nor at the restart",
       [](World& w) {
         // With the kept name blocked and the machine hive broken, the case expects no move now
         // and none recorded for the restart, so the files stay as they were.
         World::Block(w.Kept());
         w.box.BreakMachineHive();
       },
       ActivateEither, 0x30, true, "active", P, kFolder, kNone, 0},
      {"at the restart", Nothing, ActivateLater, 0x85, true, "active", P, kNone, O, 2},
      {"at the restart, the intermediate name is taken",
       [](World& w) { WriteFile(w.Intermediate(), "stale"); }, ActivateLater, 0x205, true, "active", P, kNone,
       "stale", 1},
      {"our library missing from the installation folder",
       [](World& w) { ::unlink((w.box.Install() + kBulkCopyLibrary).c_str()); }, ActivateNow, 0x105, true,
       "active", kNone, P, kNone, 0},
  });
}

TEST(Activation, Deactivate) {
  const std::string P = kPlatformLibrary, O = kOurLibrary;
  // Wraps a preparation so it runs on a World that MakeActive has already activated.
  auto active = [](std::function<void(World&)> then) {
    return [then](World& w) {
      w.MakeActive();
      then(w);
    };
  };
  // Case "at the restart": ours is deleted at once, so the library name is empty, and one pending
  // move brings the platform's back.
  RunSwitchCases({
      {"now or later, done now", active(Nothing), DeactivateEither, 0x800, false, "inactive", P, kNone, kNone,
       0},
      {"already inactive", Nothing, DeactivateEither, 0x1800, false, "inactive", P, kNone, kNone, 0},
      {"IsActive unreadable", [](World& w) { w.RemoveIsActive(); }, DeactivateEither, 0x10000, false, nullptr,
       P, kNone, kNone, 0},
      // nothing was kept: the library there stays unless it is ours (the stand-in text is not)
      {"nothing was kept, and the library there is not ours",
       active([](World& w) { ::unlink(w.Kept().c_str()); }), DeactivateEither, 0x800, false, "inactive", O,
       kNone, kNone, 0},
      {"nothing was kept, and ours was never installed",
       active([](World& w) {
         ::unlink(w.Kept().c_str());
         ::unlink(w.BulkCopy().c_str());
       }),
       DeactivateEither, 0x800, false, "inactive", kNone, kNone, kNone, 0},
      {"no copy of the platform's registration",
       active([](World&) { ASSERT_EQ(RegWorkDeleteKey(kMsSqlServerDriverKey), 0); }), DeactivateEither,
       0x10000, true, "active", O, P, kNone, 0},
      {"can't be put back now", active([](World& w) { World::Block(w.BulkCopy()); }), DeactivateNow, 0x2000,
       false, "inactive", kFolder, P, kNone, 0},
      {"put back at the restart when it can't be now", active([](World& w) { World::Block(w.BulkCopy()); }),
       DeactivateEither, 0x2800, false, "inactive", kFolder, P, kNone, 1},
      {"neither now nor at the restart", active([](World& w) {
         // Blocking and breaking the machine hive together leave nothing pending, so the case
         // expects the folder still in place.
         World::Block(w.BulkCopy());
         w.box.BreakMachineHive();
       }),
       DeactivateEither, 0x6000, false, "inactive", kFolder, P, kNone, 0},
      // Ours is deleted at once; the platform's comes back at the restart.
      {"at the restart", active(Nothing), DeactivateLater, 0x800, false, "inactive", kNone, P, kNone, 1},
  });
}

// In every mode, activation installs ours. RunPendingMoves finishes the restart case, which has
// one move pending, and returns 0 in all three. Deactivation then removes ours because nothing was
// kept, leaving both names empty.
TEST(Activation, WithoutAPlatformLibraryOursComesAndGoes) {
  // the platform's driver package (FreeTDS) ships no bulk-copy library
  struct Case {
    const char* name;
    FileMode mode;
    unsigned activated;
    size_t pending;
  };
  const Case cases[] = {
      {"now", FileMode::Now, 0x81, 0},
      {"now or at the restart", FileMode::NowOrAtRestart, 0x81, 0},
      {"at the restart", FileMode::AtRestart, 0x81, 1},
  };
  // Read once; these are the bytes of the built library that every mode must end up with.
  const std::string ours = ReadFile(KAVRA_BCP_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.UseOurBuiltLibrary(false);
    ActivationSwitch sw;
    EXPECT_EQ(sw.Activate(c.mode), c.activated);
    EXPECT_EQ(platform::PendingMoves().size(), c.pending);
    // Running the moves here plays the restart, so all modes reach the same files before
    // Deactivate.
    ASSERT_EQ(platform::RunPendingMoves(), 0);
    EXPECT_EQ(World::Content(w.BulkCopy()), ours);
    EXPECT_EQ(World::Content(w.Kept()), kNone);
    EXPECT_EQ(sw.Deactivate(c.mode), 0x800u);
    EXPECT_EQ(World::Content(w.BulkCopy()), kNone);
    EXPECT_EQ(World::Content(w.Kept()), kNone);
    EXPECT_TRUE(platform::PendingMoves().empty());
  }
  // a library that is not ours stays, also when it looks like a library
  World w;
  // After activating, the library name is overwritten with kTds. Deactivate must leave that file,
  // which shows it does not remove a file merely because it is a library.
  w.UseOurBuiltLibrary(false);
  {
    // The braces end this switch before the copy, so the switch below starts without a kept state.
    ActivationSwitch on;
    ASSERT_EQ(on.Activate(FileMode::Now), 0x81u);
  }
  ASSERT_EQ(platform::CopyFile(kTds, w.BulkCopy(), false), 0);
  ActivationSwitch sw;
  EXPECT_EQ(sw.Deactivate(FileMode::Now), 0x800u);
  EXPECT_EQ(World::Content(w.BulkCopy()), ReadFile(kTds));
}

// Inside the NoFileWrites scope writes fail. The call must return 0x10000 and leave IsActive, the
// driver and the library as they were.
TEST(Activation, ARegistryWriteFailureLeavesEverythingAsItWas) {
  World w;
  ActivationSwitch sw;
  EXPECT_EQ(sw.State(), STATE_INACTIVE);
  unsigned bits = 0;
  {
    test::NoFileWrites no_writes;
    bits = sw.Activate(FileMode::Now);
  }
  EXPECT_EQ(bits, 0x10000u);
  EXPECT_EQ(sw.State(), STATE_INACTIVE);
  EXPECT_EQ(World::Driver(), kTds);
  EXPECT_EQ(World::Content(w.BulkCopy()), kPlatformLibrary);
}

// With the blocker gone, the restart's two moves put ours under the library name and the
// platform's under the kept name, and the intermediate name is empty again.
TEST(Activation, DelayedMovesCompleteTheSwapAfterTheRestart) {
  World w;
  World::Block(w.Kept());
  ActivationSwitch sw;
  ASSERT_EQ(sw.Activate(FileMode::NowOrAtRestart), 0x95u);
  World::Unblock(w.Kept());  // whatever held the name is gone after the restart
  std::vector<platform::PendingMoveResult> results;
  ASSERT_EQ(platform::RunPendingMoves(&results), 0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(World::Content(w.BulkCopy()), kOurLibrary);
  EXPECT_EQ(World::Content(w.Kept()), kPlatformLibrary);
  EXPECT_EQ(World::Content(w.Intermediate()), kNone);

  // When the first move can't be done at the restart, the second does not replace the
  // platform's library.
  World v;
  World::Block(v.Kept());
  ActivationSwitch sw2;
  ASSERT_EQ(sw2.Activate(FileMode::NowOrAtRestart), 0x95u);
  results.clear();
  ASSERT_EQ(platform::RunPendingMoves(&results), 0);
  ASSERT_EQ(results.size(), 2u);
  // Here the blocker stays, so the first move fails. The second move reports EEXIST rather than
  // overwrite, and the platform's library remains under the library name.
  EXPECT_NE(results[0].error, 0);
  EXPECT_EQ(results[1].error, EEXIST);
  EXPECT_EQ(World::Content(v.BulkCopy()), kPlatformLibrary);
}

// Without the info key, InstallBulkCopy returns 0x44. The platform's library is already under the
// kept name, and nothing is under the library name, since there is no folder to copy ours from.
TEST(Activation, BulkCopyStepWithoutTheInstallationFolder) {
  World w;
  ASSERT_EQ(RegWorkDeleteKey(kInfoKey), 0);
  EXPECT_EQ(InstallBulkCopy(FileMode::Now), 0x44u);
  EXPECT_EQ(World::Content(w.BulkCopy()), kNone);
  EXPECT_EQ(World::Content(w.Kept()), kPlatformLibrary);
}

// --- The swap wrapper ---

struct Ui {
  // Records each question in the order asked; every question gets the same answer.
  std::vector<std::string> questions;
  std::vector<std::pair<std::string, std::string>> shown;
  bool answer = false;
  // Both callbacks capture this, so a Ui must outlive any switch built from Make.
  SwitchUi Make() {
    return {
        [this](const std::string& q) {
          questions.push_back(q);
          return answer;
        },
        [this](const std::string& caption, const std::string& text) { shown.emplace_back(caption, text); }};
  }
};

// With the kept name blocked, the move cannot be done now, so the switch asks exactly once. OK
// schedules two moves and returns true, while Cancel schedules none and returns false. The
// registry stays switched either way, and with no options nothing is logged.
TEST(SwapWrapper, AsksBeforeMovingAtTheRestart) {
  const char* question =
      "ATTENTION! Replacement of odbcbcp.dll will be performed after reboot. Press OK to approve or press "
      "CANCEL otherwise.";
  struct Case {
    const char* name;
    bool answer;
    unsigned options;
    bool expected;
    unsigned bits;
    size_t pending;
    std::string log;
  };
  const Case cases[] = {
      {"OK schedules both moves", true, SWAP_OPTION_MESSAGES | SWAP_OPTION_LOG, true, 0x95, 2,
       "MakeCopyOdbcbcp:: SUCCESS\n...\r\n"
       "MakeCopyOdbcbcp:: SUCCESS Copy odbcbcp.dll > ms_odbcdcp.dll.\n...\r\n"
       "MakeCopyOdbcbcp:: WARNING! Can't copy odbcbcp.dll > ms_odbcbcp.dll without reboot.\n...\r\n"
       "MakeCopyOdbcbcp:: SUCCESS Copy KAVRA/odbcbcp.dll > SYSTEM32/odbcdcp.dll.\n...\r\n"},
      {"Cancel with options", false, SWAP_OPTION_LOG, false, 0x10, 0,
       "MakeCopyOdbcbcp::Replacement of odbcbcp.dll after reboot canceled...\r\n"
       "MakeCopyOdbcbcp:: WARNING! Can't copy odbcbcp.dll > ms_odbcbcp.dll without reboot.\n...\r\n"},
      {"Cancel without options", false, 0, false, 0x10, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    World::Block(w.Kept());
    const std::string log_path = w.box.Root() + "/Install.log";
    // log is declared before sw, so it is destroyed after it. The switch receives only the raw
    // pointer from get().
    auto log = InstallLog::Create(log_path);
    Ui ui;
    ui.answer = c.answer;
    ActivationSwitch sw(ui.Make(), log.get());
    EXPECT_EQ(sw.Swap(SwapKind::Activate, c.options), c.expected);
    EXPECT_EQ(sw.last_bits(), c.bits);
    EXPECT_EQ(ui.questions, std::vector<std::string>{question});
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(platform::PendingMoves().size(), c.pending);
    EXPECT_EQ(ReadFile(log_path), c.log);
    EXPECT_EQ(World::Driver(), w.OurDriver());  // the registry stays switched
  }
}

// A switch built without callbacks cannot ask, and that counts as Cancel. SWAP_OPTION_NO_QUESTION
// schedules both moves without asking.
TEST(SwapWrapper, WithoutAQuestionMovesWhatItCan) {
  World w;
  World::Block(w.Kept());
  ActivationSwitch plain;  // no question can be asked: counts as Cancel
  EXPECT_FALSE(plain.Swap(SwapKind::Activate, 0));
  EXPECT_TRUE(platform::PendingMoves().empty());

  World v;
  World::Block(v.Kept());
  Ui ui;
  ActivationSwitch sw(ui.Make());
  EXPECT_TRUE(sw.Swap(SwapKind::Activate, SWAP_OPTION_NO_QUESTION));
  EXPECT_EQ(sw.last_bits(), 0x95u);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(platform::PendingMoves().size(), 2u);

  // Deactivation never asks: now, else at the restart.
  World x;
  // Deactivation with the library name blocked asks nothing and returns true, with 0x2800 in
  // last_bits.
  x.MakeActive();
  World::Block(x.BulkCopy());
  ActivationSwitch off(ui.Make());
  EXPECT_TRUE(off.Swap(SwapKind::Deactivate, 0));
  EXPECT_EQ(off.last_bits(), 0x2800u);
  EXPECT_TRUE(ui.questions.empty());
}

// Each expected message is shown under the caption "Error". A successful swap, or one where
// nothing was kept, shows nothing.
TEST(SwapWrapper, ShowsTheMessagesOfTheSetBits) {
  struct Case {
    const char* name;
    std::function<void(World&)> prepare;
    SwapKind kind;
    bool expected;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"success", Nothing, SwapKind::Activate, true, {}},
      {"no bulk-copy library: ours is installed", [](World& w) { ::unlink(w.BulkCopy().c_str()); },
       SwapKind::Activate, true, {}},
      {"IsActive unreadable",
       [](World& w) { w.RemoveIsActive(); },
       SwapKind::Activate,
       false,
       {"Can not access system registy"}},
      // The copy failed though the step counts as done: the error is shown all the same.
      {"our library missing",
       [](World& w) { ::unlink((w.box.Install() + kBulkCopyLibrary).c_str()); },
       SwapKind::Activate,
       true,
       {"ERROR. Can not copy Kavra odbcbcp.dll to System32 folder."}},
      {"deactivation done", [](World& w) { w.MakeActive(); }, SwapKind::Deactivate, true, {}},
      {"nothing was kept",
       [](World& w) {
         w.MakeActive();
         ::unlink(w.Kept().c_str());
       },
       SwapKind::Deactivate, true, {}},
      {"can't be put back at all",
       [](World& w) {
         w.MakeActive();
         World::Block(w.BulkCopy());
         w.box.BreakMachineHive();
       },
       SwapKind::Deactivate,
       false,
       {"ERROR. Required registry entries are probably damaged."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.prepare(w);
    Ui ui;
    ActivationSwitch sw(ui.Make());
    EXPECT_EQ(sw.Swap(c.kind, SWAP_OPTION_MESSAGES), c.expected);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& m : c.messages) expected.emplace_back("Error", m);
    EXPECT_EQ(ui.shown, expected);
  }
}

TEST(SwapWrapper, LogTextsOfEveryBit) {
  // The log text of each bit, in bit order, as the console prints them.
  EXPECT_EQ(SwapLogTexts(0x1800),
            (std::vector<std::string>{"RollbackOdbcbcp::SUCCESS\n", "RollbackOdbcbcp::SUCCESS already.\n"}));
  EXPECT_EQ(SwapLogTexts(0x3), (std::vector<std::string>{"MakeCopyOdbcbcp:: SUCCESS\n",
                                                         "MakeCopyOdbcbcp:: SUCCESS. already\n"}));
  EXPECT_EQ(SwapLogTexts(0x10000), std::vector<std::string>{"ERROR access registry.\n"});
  // Each single bit from 0x1 to 0x10000, seventeen in all, has its own log text, and SwapLogTexts
  // of that bit alone yields exactly that text.
  for (unsigned bit = 1; bit <= 0x10000; bit <<= 1) {
    ASSERT_NE(SwapBitLogText(bit), nullptr) << bit;
    EXPECT_EQ(SwapLogTexts(bit), std::vector<std::string>{SwapBitLogText(bit)});
  }
  // A value with two bits set has no single text. Bit 0x1 has a log text but no message.
  EXPECT_EQ(SwapBitLogText(0x3), nullptr);
  EXPECT_EQ(SwapBitMessage(0x1), nullptr);
}

// --- Install, uninstall and the check at the manager's start ---

// "Path" is written by the installation package; Install does the rest.
class Fresh : public World {
 public:
  // Fresh leaves only the info key in both hives and only "SQL Server" registered, so Install must
  // create everything else.
  Fresh() {
    const std::string hive = std::string("[") + kInfoKey + "]\nPath=" + box.Install() + "\n";
    WriteFile(box.UserHive(), hive);
    WriteFile(box.MachineHive(), hive);
    test::OdbcConfig::Get().Reset(Registration("SQL Server"));
  }
  std::string Log() const { return ReadFile(box.Install() + kInstallLogFile); }
};

// The probe first shows FreeTDS answering. After Install, unixODBC cannot open our missing driver;
// with a symlink to psqlODBC it loads that driver instead and reports 08001. Uninstall restores
// FreeTDS.
TEST(Install, SwitchesUnixOdbcsSqlServerDriverAndBack) {
  Fresh w;
  // Inactive: "SQL Server" is the platform's driver.
  EXPECT_NE(ConnectThroughDriverManager().find("[FreeTDS]"), std::string::npos);

  ASSERT_EQ(Install(true, {}), 0);
  const std::string log = w.Log();
  // The start time varies, so the log is matched by pattern. Each entry ends in \r\n, and some
  // texts carry their own \n before it.
  EXPECT_TRUE(std::regex_match(
      log, std::regex("Log file created\\.\\.\\.\r\n"
                      "Install process started at [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.\\.\\.\r\n"
                      "RegInst::success\\.\\.\\.\r\n"
                      "MakeCopyOdbcbcp:: SUCCESS\n\\.\\.\\.\r\n"
                      "MakeCopyOdbcbcp:: SUCCESS Copy odbcbcp.dll > ms_odbcdcp.dll.\n\\.\\.\\.\r\n"
                      "MakeCopyOdbcbcp:: SUCCESS Copy KAVRA/odbcbcp.dll > "
                      "SYSTEM32/odbcdcp.dll.\n\\.\\.\\.\r\n")))
      << log;
  EXPECT_EQ(World::Driver(), w.OurDriver());
  EXPECT_EQ(World::Driver("Setup"), w.OurDriver());
  EXPECT_EQ(World::Driver("Kavra"), w.box.Install() + "libkavra.so");
  // Install keeps the platform's registration under "MS SQL Server"; Uninstall puts it back and
  // then removes that key.
  EXPECT_EQ(platform::ReadValue(Hive::LocalMachine, kMsSqlServerDriverKey, "Driver"), kTds);
  EXPECT_EQ(platform::ReadValue(Hive::LocalMachine, kMsSqlServerDriverKey, "Setup"), kTdsSetup);
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    EXPECT_EQ(World::IsActive(hive), "active");
    EXPECT_EQ(platform::ReadValue(hive, kMainKey, "IsLogsActive"), "inactive");
    EXPECT_EQ(platform::ReadValue(hive, kMainKey, "LogPath"), w.box.Install() + "KavraLogs.txt");
    EXPECT_TRUE(platform::KeyExists(hive, kProfileKey));
  }
  EXPECT_EQ(World::Content(w.BulkCopy()), kOurLibrary);
  EXPECT_EQ(World::Content(w.Kept()), kPlatformLibrary);

  // Active: "SQL Server" opens the translating driver of the installation folder.
  EXPECT_NE(ConnectThroughDriverManager().find("Can't open lib '" + w.OurDriver() + "'"), std::string::npos);
  ASSERT_EQ(::symlink(kPsqlOdbc.c_str(), w.OurDriver().c_str()), 0);  // a stand-in that loads
  const std::string through_ours = ConnectThroughDriverManager();
  EXPECT_EQ(through_ours.find("FreeTDS"), std::string::npos) << through_ours;
  EXPECT_EQ(through_ours.find("Can't open lib"), std::string::npos) << through_ours;
  EXPECT_NE(through_ours.find("08001"), std::string::npos) << through_ours;

  ASSERT_EQ(Uninstall({}), 0);
  EXPECT_EQ(World::Driver(), kTds);
  EXPECT_EQ(World::Driver("Setup"), kTdsSetup);
  EXPECT_EQ(World::Driver("Kavra"), std::nullopt);
  EXPECT_FALSE(platform::KeyExists(Hive::LocalMachine, kMsSqlServerDriverKey));
  EXPECT_FALSE(platform::KeyExists(Hive::LocalMachine, kInfoKey));
  EXPECT_EQ(World::IsActive(), "inactive");
  EXPECT_EQ(World::Content(w.BulkCopy()), kPlatformLibrary);
  EXPECT_EQ(World::Content(w.Kept()), kNone);
  // Uninstall appends to the install log rather than rewriting it.
  EXPECT_EQ(w.Log(), log + "RollbackOdbcbcp::SUCCESS\n...\r\nRegUninst::success...\r\n");
  EXPECT_NE(ConnectThroughDriverManager().find("[FreeTDS]"), std::string::npos);
}

// Every case starts from an old log, to show Install replaces it. The exit code is 1 and the log
// holds the failing step's line.
TEST(Install, ReportsWhatFailed) {
  struct Case {
    const char* name;
    std::function<void(Fresh&)> prepare;
    bool quiet;
    int exit_code;
    std::string log_line;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"no platform registration",
       [](Fresh&) { test::OdbcConfig::Get().Reset(""); },
       true,
       1,
       "ERROR. Can not find HKEY_LOCAL_MACHINE\\Software\\ODBC registry entry....\r\n",
       {}},
      {"no platform registration, under Wine",
       [](Fresh&) {
         test::OdbcConfig::Get().Reset("");
         // The Wine key in the user's hive makes Install report a different line for the same
         // missing registration.
         ASSERT_EQ(platform::CreateKey(Hive::CurrentUser, "Software\\Wine"), 0);
       },
       true,
       1,
       "ERROR. The registry could not be prepared under Wine.",
       {}},
      {"in use: asked, and cancelled",
       [](Fresh& w) { World::Block(w.Kept()); },
       false,
       1,
       "MakeCopyOdbcbcp::Replacement of odbcbcp.dll after reboot canceled...\r\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh w;
    WriteFile(w.box.Install() + kInstallLogFile, "an old log\r\n");
    c.prepare(w);
    Ui ui;
    EXPECT_EQ(Install(c.quiet, ui.Make()), c.exit_code);
    const std::string log = w.Log();
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ(log.rfind("Log file created...\r\n", 0), 0u) << log;  // the old log is replaced
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& m : c.messages) expected.emplace_back("Error", m);
    EXPECT_EQ(ui.shown, expected);
  }
}

TEST(Install, WithoutAPlatformBulkCopyLibrarySucceedsBothWays) {
  Fresh w;
  w.UseOurBuiltLibrary(false);
  Ui ui;
  ASSERT_EQ(Install(false, ui.Make()), 0);
  EXPECT_TRUE(ui.shown.empty());
  const std::string log = w.Log();
  EXPECT_NE(log.find("RegInst::success...\r\n"
                     "MakeCopyOdbcbcp:: SUCCESS\n...\r\n"
                     "MakeCopyOdbcbcp:: SUCCESS Copy KAVRA/odbcbcp.dll > SYSTEM32/odbcdcp.dll.\n...\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(World::Driver(), w.OurDriver());
  EXPECT_EQ(World::Content(w.BulkCopy()), ReadFile(KAVRA_BCP_PATH));
  EXPECT_EQ(World::Content(w.Kept()), kNone);

  ASSERT_EQ(Uninstall(ui.Make()), 0);
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_EQ(w.Log(), log + "RollbackOdbcbcp::SUCCESS\n...\r\nRegUninst::success...\r\n");
  EXPECT_EQ(World::Driver(), kTds);
  EXPECT_EQ(World::Content(w.BulkCopy()), kNone);
  EXPECT_EQ(World::Content(w.Kept()), kNone);
}

// Deleting the copy key after Install makes Uninstall return 1, log two lines, and show one
// message.
TEST(Install, UninstallReportsARegistryFailure) {
  Fresh w;
  ASSERT_EQ(Install(true, {}), 0);
  ASSERT_EQ(RegWorkDeleteKey(kMsSqlServerDriverKey), 0);
  Ui ui;
  EXPECT_EQ(Uninstall(ui.Make()), 1);
  const std::string log = w.Log();
  EXPECT_NE(
      log.find("ERROR access registry.\n...\r\n"
               "ERROR. Can not access registry key HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI\\MS SQL "
               "SERVER....\r\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(ui.shown,
            (std::vector<std::pair<std::string, std::string>>{{"Error", "Can not access system registy"}}));
}

// The "SQL Server" driver path is checked against IsActive. If either is unreadable, the check
// stops. Active with the platform's driver goes on hold by writing inactive to both hives and goes
// on; if that write fails, it stops with IsActive unchanged.
TEST(ConsistencyCheck, DriverAgainstIsActive) {
  const std::string warning =
      "Unable to get KAVRA ODBC driver path from system registry. Possible system registry was edited "
      "independently of KAVRA by another program. KAVRA will now be on hold.";
  const std::string held =
      "KAVRA is held on successfuly. In case, translator will not work properly after starting KAVRA - "
      "reinstall the application.";
  const std::string unreadable =
      "Unable to get current ODBC driver path from system registry. Program execution is stopped.";
  struct Case {
    const char* name;
    std::optional<std::string> driver, is_active;
    bool writes_fail;
    bool go_on;
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> is_active_after;
  };
  // A path unlike kTds. The cases show it is accepted as ours without the file existing.
  const std::string ours = "/opt/kavra/libpsqlodbc35wkavra.so";
  const Case cases[] = {
      {"driver unreadable", std::nullopt, "active", false, false, {{"Error", unreadable}}, "active"},
      {"IsActive unreadable", kTds, std::nullopt, false, false, {{"Error", unreadable}}, std::nullopt},
      {"active and ours", ours, "active", false, true, {}, "active"},
      {"inactive and the platform's", kTds, "inactive", false, true, {}, "inactive"},
      {"inactive and ours", ours, "inactive", false, true, {}, "inactive"},
      {"active but the platform's: held",
       kTds,
       "active",
       false,
       true,
       {{"Warning", warning}, {"Message", held}},
       "inactive"},
      {"active but the platform's, and it can't be held",
       kTds,
       "active",
       true,
       false,
       {{"Warning", warning}, {"Critical error", "Error while trying to deactivate KAVRA."}},
       "active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // With no driver, the list is emptied, which leaves the path unreadable.
    test::OdbcConfig::Get().Reset(c.driver ? "[SQL Server]\nDriver=" + *c.driver + "\n" : "");
    if (c.is_active)
      w.SetIsActive(*c.is_active);
    else
      w.RemoveIsActive();
    Ui ui;
    bool go_on = false;
    {
      // Emplaced only when the case asks. It is destroyed at the end of the block, before the
      // hives are read back.
      std::optional<test::NoFileWrites> no_writes;
      if (c.writes_fail) no_writes.emplace();
      go_on = CheckConsistency(ui.Make());
    }
    EXPECT_EQ(go_on, c.go_on);
    EXPECT_EQ(ui.shown, c.shown);
    EXPECT_EQ(World::IsActive(Hive::CurrentUser), c.is_active_after);
    EXPECT_EQ(World::IsActive(Hive::LocalMachine), c.is_active_after);
  }
}

}  // namespace
}  // namespace kavra
