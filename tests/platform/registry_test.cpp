// The hive files and the ODBC driver registrations of the platform layer.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "tests/platform/sandbox.h"

namespace kavra::platform {
namespace {

using test::FolderEntries;
using test::ReadFile;
using test::Sandbox;
using test::WriteFile;

const std::string kKey = "Software\\Bramwick\\KAVRA@Bramwick";
const std::string kDriverKey = "Software\\ODBC\\ODBCINST.INI\\SQL Server";

unsigned Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Registry, ValuesSurviveTheFileUnchanged) {
  const std::string values[] = {
      "plain",           "",
      " leading",        "trailing ",
      "\"quoted\"",      "\"",
      "end\"",           "two\nlines",
      "cr\r\n",          "tab\tin",
      "back\\slash\\",   "a=b=c",
      "; not a comment", "[not a section]",
      "UTF-8 äöü тест",  "\x01\x1f\x7f",
      "\\x41 stays",     "#hash",
  };
  Sandbox box;
  ASSERT_EQ(CreateKey(Hive::CurrentUser, kKey), 0);
  int n = 0;
  for (const std::string& v : values) {
    std::string name = "V" + std::to_string(n++);
    ASSERT_EQ(WriteValue(Hive::CurrentUser, kKey, name, v), 0) << v;
  }
  n = 0;
  for (const std::string& v : values) {
    std::string name = "V" + std::to_string(n++);
    EXPECT_EQ(ReadValue(Hive::CurrentUser, kKey, name), v) << name;
  }
  // Ordinary values stay readable by people and other tools.
  EXPECT_NE(ReadFile(box.UserHive()).find("\nV0=plain\n"), std::string::npos);
  EXPECT_NE(ReadFile(box.UserHive()).find("\nV11=a=b=c\n"), std::string::npos);
}

TEST(Registry, ReadsHandWrittenHives) {
  struct Case {
    std::string text, key, name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"[A]\nName=v\n", "A", "Name", "v"},
      {"[A]\nName=v\n", "a", "NAME", "v"},                    // names are case-blind
      {"[ A ]\r\n  Name  =  v w  \r\n", "A", "Name", "v w"},  // blanks around, CRLF
      {"[A]\n; Name=x\n# Name=y\nName=z\n", "A", "Name", "z"},
      {"[A]\nName=\n", "A", "Name", ""},
      {"[A]\nOther=v\n", "A", "Name", std::nullopt},
      {"[A\\B]\nName=v\n", "A", "Name", std::nullopt},  // a subkey's value is not the key's
      {"[A]\nName=first\n[B]\n[a]\nName=second\n", "A", "Name", "first"},
      {"[A]\nName=\"  padded  \"\n", "A", "Name", "  padded  "},
      {"Name=outside\n[A]\n", "A", "Name", std::nullopt},
      {"", "A", "Name", std::nullopt},
  };
  for (const Case& c : cases) {
    Sandbox box;
    WriteFile(box.MachineHive(), c.text);
    EXPECT_EQ(ReadValue(Hive::LocalMachine, c.key, c.name), c.expected) << c.text;
  }
}

TEST(Registry, WritesNeedAnExistingKey) {
  Sandbox box;
  EXPECT_EQ(WriteValue(Hive::LocalMachine, kKey, "IsActive", "active"), ENOENT);
  EXPECT_FALSE(test::Exists(box.MachineHive()));
  // A key exists through its subkeys.
  WriteFile(box.MachineHive(), "[" + kKey + "\\info]\nPath=/opt/\n");
  EXPECT_TRUE(KeyExists(Hive::LocalMachine, kKey));
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, kKey + "\\inf"));
  ASSERT_EQ(WriteValue(Hive::LocalMachine, kKey, "IsActive", "active"), 0);
  EXPECT_EQ(ReadValue(Hive::LocalMachine, kKey, "IsActive"), "active");
  EXPECT_EQ(ReadValue(Hive::LocalMachine, kKey + "\\info", "Path"), "/opt/");
  // Writing again replaces the value in place.
  ASSERT_EQ(WriteValue(Hive::LocalMachine, kKey, "isactive", "inactive"), 0);
  EXPECT_EQ(ReadValues(Hive::LocalMachine, kKey), (ValueList{{"IsActive", "inactive"}}));
}

TEST(Registry, KeyTreesGoWithTheirSubkeysOnly) {
  Sandbox box;
  for (const char* key : {"A", "A\\B", "A\\B\\C", "A\\BC", "Z"})
    ASSERT_EQ(CreateKey(Hive::CurrentUser, key), 0);
  ASSERT_EQ(WriteValue(Hive::CurrentUser, "A\\B\\C", "v", "1"), 0);
  ASSERT_EQ(DeleteKeyTree(Hive::CurrentUser, "a\\b"), 0);
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, "A\\B"));
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, "A\\B\\C"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "A\\BC"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "A"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "Z"));
  EXPECT_EQ(DeleteKeyTree(Hive::CurrentUser, "A\\B"), ENOENT);
  // Creating a key that exists changes nothing.
  std::string before = ReadFile(box.UserHive());
  ASSERT_EQ(CreateKey(Hive::CurrentUser, "z"), 0);
  EXPECT_EQ(ReadFile(box.UserHive()), before);
}

TEST(Registry, DeletingValuesKeepsTheRestOfTheFile) {
  Sandbox box;
  WriteFile(box.MachineHive(), "; kept comment\n[A]\nX=1\n# note\nY=2\n\n[B]\nX=3\n");
  ASSERT_EQ(DeleteValue(Hive::LocalMachine, "A", "x"), 0);
  EXPECT_EQ(ReadFile(box.MachineHive()), "; kept comment\n[A]\n# note\nY=2\n\n[B]\nX=3\n");
  EXPECT_EQ(DeleteValue(Hive::LocalMachine, "A", "X"), ENOENT);
  EXPECT_EQ(DeleteValue(Hive::LocalMachine, "Missing", "X"), ENOENT);
  ASSERT_EQ(WriteValue(Hive::LocalMachine, "A", "Z", "4"), 0);
  EXPECT_EQ(ReadFile(box.MachineHive()), "; kept comment\n[A]\n# note\nY=2\nZ=4\n\n[B]\nX=3\n");
}

TEST(Registry, RefusesNamesTheFileCannotHold) {
  Sandbox box;
  ASSERT_EQ(CreateKey(Hive::CurrentUser, "A"), 0);
  for (const std::string name : {"", "a=b", " lead", "trail ", "[x", ";x", "#x", "new\nline"})
    EXPECT_EQ(WriteValue(Hive::CurrentUser, "A", name, "v"), EINVAL) << name;
  EXPECT_EQ(WriteValue(Hive::CurrentUser, "A", "v", std::string("nul\0in", 6)), EINVAL);
  for (const std::string key : {"", " A", "A\nB"})
    EXPECT_EQ(CreateKey(Hive::CurrentUser, key), EINVAL) << key;
  EXPECT_EQ(ReadValues(Hive::CurrentUser, "A"), ValueList{});
}

TEST(Registry, WritesAreAtomicAndKeepModes) {
  Sandbox box;
  // New hives: the machine's readable by all, the user's by its owner only.
  ASSERT_EQ(CreateKey(Hive::LocalMachine, "A"), 0);
  ASSERT_EQ(CreateKey(Hive::CurrentUser, "A"), 0);
  EXPECT_EQ(Mode(box.MachineHive()), 0644u);
  EXPECT_EQ(Mode(box.UserHive()), 0600u);
  ASSERT_EQ(::chmod(box.MachineHive().c_str(), 0640), 0);
  ASSERT_EQ(WriteValue(Hive::LocalMachine, "A", "v", "1"), 0);
  EXPECT_EQ(Mode(box.MachineHive()), 0640u);
  EXPECT_EQ(FolderEntries(box.Root() + "/machine"), std::vector<std::string>{"registry.ini"});

  // A hive behind a symbolic link is written where the link points.
  std::string real = box.Root() + "/real.ini";
  WriteFile(real, "[A]\n");
  std::string link = box.Root() + "/link.ini";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ::setenv("KAVRA_USER_REGISTRY", link.c_str(), 1);
  ASSERT_EQ(WriteValue(Hive::CurrentUser, "A", "v", "2"), 0);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), "[A]\nv=2\n");

  // Missing folders are created.
  ::setenv("KAVRA_USER_REGISTRY", (box.Root() + "/new/deeper/registry.ini").c_str(), 1);
  EXPECT_EQ(CreateKey(Hive::CurrentUser, "A"), 0);
  EXPECT_EQ(Mode(box.Root() + "/new/deeper"), 0700u);
}

TEST(Registry, ABrokenHiveFailsEveryStep) {
  Sandbox box;
  box.BreakUserHive();
  EXPECT_EQ(ReadValue(Hive::CurrentUser, "A", "v"), std::nullopt);
  EXPECT_EQ(ReadValues(Hive::CurrentUser, "A"), std::nullopt);
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, "A"));
  EXPECT_EQ(CreateKey(Hive::CurrentUser, "A"), ENOTDIR);
  EXPECT_EQ(WriteValue(Hive::CurrentUser, "A", "v", "1"), ENOTDIR);
  EXPECT_EQ(DeleteKeyTree(Hive::CurrentUser, "A"), ENOTDIR);
}

TEST(Registry, AFailedWriteLeavesTheHiveAsItWas) {
  Sandbox box;
  WriteFile(box.MachineHive(), "[A]\nv=old\n");
  {
    test::NoFileWrites no_writes;
    EXPECT_EQ(WriteValue(Hive::LocalMachine, "A", "v", "new"), EFBIG);
  }
  EXPECT_EQ(ReadFile(box.MachineHive()), "[A]\nv=old\n");
  EXPECT_EQ(FolderEntries(box.Root() + "/machine"), std::vector<std::string>{"registry.ini"});
}

TEST(Registry, DriverKeysAreUnixOdbcsDriverList) {
  Sandbox box;
  test::OdbcConfig& odbc = test::OdbcConfig::Get();
  odbc.Reset("[SQL Server]\nDescription=TDS\nDriver=/usr/lib/tds.so\n\n[Other]\nDriver=o.so\n");
  // Both hives are the one file.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    EXPECT_EQ(ReadValue(hive, kDriverKey, "Driver"), "/usr/lib/tds.so");
    EXPECT_EQ(ReadValue(hive, "software\\odbc\\odbcinst.ini\\sql server", "driver"), "/usr/lib/tds.so");
    EXPECT_EQ(ReadValues(hive, kDriverKey),
              (ValueList{{"Description", "TDS"}, {"Driver", "/usr/lib/tds.so"}}));
  }
  EXPECT_FALSE(test::Exists(box.UserHive()));

  ASSERT_EQ(WriteValue(Hive::CurrentUser, kDriverKey, "Setup", "/opt/k/s.so"), 0);
  EXPECT_EQ(ReadValue(Hive::LocalMachine, kDriverKey, "Setup"), "/opt/k/s.so");
  EXPECT_NE(ReadFile(odbc.File()).find("Setup=/opt/k/s.so"), std::string::npos);

  const std::string ms = "Software\\ODBC\\ODBCINST.INI\\MS SQL Server";
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, ms));
  EXPECT_EQ(WriteValue(Hive::LocalMachine, ms, "Driver", "x"), ENOENT);
  ASSERT_EQ(CreateKey(Hive::LocalMachine, ms), 0);
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, ms));
  EXPECT_EQ(ReadValues(Hive::LocalMachine, ms), ValueList{});
  ASSERT_EQ(WriteValues(Hive::LocalMachine, ms, {{"Driver", "d"}, {"Setup", "s"}}), 0);
  EXPECT_EQ(ReadValues(Hive::LocalMachine, ms), (ValueList{{"Driver", "d"}, {"Setup", "s"}}));

  EXPECT_EQ(DeleteValue(Hive::LocalMachine, ms, "Setup"), 0);
  EXPECT_EQ(DeleteValue(Hive::LocalMachine, ms, "Setup"), ENOENT);
  EXPECT_EQ(WriteValue(Hive::LocalMachine, ms, "Driver", "two\nlines"), EINVAL);
  ASSERT_EQ(DeleteKeyTree(Hive::LocalMachine, ms), 0);
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, ms));
  EXPECT_EQ(DeleteKeyTree(Hive::LocalMachine, ms), ENOENT);
  EXPECT_EQ(ReadValue(Hive::LocalMachine, "Software\\ODBC\\ODBCINST.INI\\Other", "Driver"), "o.so");
  EXPECT_EQ(CreateKey(Hive::LocalMachine, "Software\\ODBC\\ODBCINST.INI\\bad]name"), EINVAL);
}

TEST(Registry, AFailedDriverListWriteLeavesTheListAsItWas) {
  Sandbox box;
  test::OdbcConfig& odbc = test::OdbcConfig::Get();
  const std::string list = "[SQL Server]\nDriver=/usr/lib/tds.so\n\n[Other]\nDriver=o.so\n";
  odbc.Reset(list);
  const std::string folder = odbc.File().substr(0, odbc.File().rfind('/'));
  for (rlim_t limit : {rlim_t(0), rlim_t(list.size())}) {
    // With no room at all nothing is tried; with room for the old list only, libodbcinst's
    // rewrite fails half-way and the list is put back.
    test::FileSizeLimit no_room(limit);
    EXPECT_NE(WriteValue(Hive::LocalMachine, kDriverKey, "Setup", std::string(200, 's')), 0) << limit;
  }
  EXPECT_EQ(ReadFile(odbc.File()), list);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"odbcinst.ini"});
}

TEST(Registry, AdministratorMeansTheMachineHiveCanBeWritten) {
  Sandbox box;
  EXPECT_TRUE(CanWriteMachineHive());
  // Missing folders that could be created count as writable, and are not created by the test.
  ::setenv("KAVRA_MACHINE_REGISTRY", (box.Root() + "/etc/kavra/registry.ini").c_str(), 1);
  EXPECT_TRUE(CanWriteMachineHive());
  EXPECT_FALSE(test::Exists(box.Root() + "/etc"));
  box.BreakMachineHive();
  EXPECT_FALSE(CanWriteMachineHive());
  if (::geteuid() != 0) {
    ::setenv("KAVRA_MACHINE_REGISTRY", "/etc/kavra-no-such-folder/registry.ini", 1);
    EXPECT_FALSE(CanWriteMachineHive());
  }
}

}  // namespace
}  // namespace kavra::platform
