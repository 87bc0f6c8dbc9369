// The hive files and the ODBC driver registrations of the platform layer.
#include "platform/registry.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "tests/platform/sandbox.h"

namespace kavra::platform {
namespace {

using test::FolderEntries;
using test::ReadFile;
using test::Sandbox;
using test::WriteFile;

// Key paths use backslashes between their parts, like the section names written into the hive
// files.
const std::string kKey = "Software\\Bramwick\\KAVRA@Bramwick";
// A key below ODBC\ODBCINST.INI is served from the unixODBC driver list rather than from a hive
// file, as the driver-list tests show.
const std::string kDriverKey = "Software\\ODBC\\ODBCINST.INI\\SQL Server";

// Returns the permission bits including setuid, setgid and sticky, or 0 when stat fails, so a
// missing file never matches an expected mode.
unsigned Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each value must read back byte for byte, including blanks at either end, quotes, line breaks,
// control bytes and text that looks like a comment or a section header.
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
  // Only the first '=' splits name from value, so the rest of "a=b=c" stays in the value.
  EXPECT_NE(ReadFile(box.UserHive()).find("\nV11=a=b=c\n"), std::string::npos);
}

TEST(Registry, ReadsHandWrittenHives) {
  struct Case {
    std::string text, key, name;
    std::optional<std::string> expected;
  };
  // Among these cases: text before any section belongs to no key, an empty value reads as "" while
  // a missing one reads as nullopt, quotes keep inner blanks, and when a key's section appears
  // twice the first match wins.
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
  // The refused write must not even create the hive file.
  EXPECT_EQ(WriteValue(Hive::LocalMachine, kKey, "IsActive", "active"), ENOENT);
  EXPECT_FALSE(test::Exists(box.MachineHive()));
  // A key exists through its subkeys.
  WriteFile(box.MachineHive(), "[" + kKey + "\\info]\nPath=/opt/\n");
  EXPECT_TRUE(KeyExists(Hive::LocalMachine, kKey));
  // Keys match on whole parts of the path, so the prefix "inf" of "info" is not a key.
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
  // Deletion is case-blind and takes the key with all its subkeys, but "A\BC" only shares text
  // with "A\B" and is kept.
  ASSERT_EQ(DeleteKeyTree(Hive::CurrentUser, "a\\b"), 0);
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, "A\\B"));
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, "A\\B\\C"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "A\\BC"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "A"));
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "Z"));
  EXPECT_EQ(DeleteKeyTree(Hive::CurrentUser, "A\\B"), ENOENT);
  // Creating a key that exists changes nothing.
  std::string before = ReadFile(box.UserHive());
  // "z" matches the existing "Z" case-blind, so the file must stay identical byte for byte.
  ASSERT_EQ(CreateKey(Hive::CurrentUser, "z"), 0);
  EXPECT_EQ(ReadFile(box.UserHive()), before);
}

TEST(Registry, DeletingValuesKeepsTheRestOfTheFile) {
  Sandbox box;
  WriteFile(box.MachineHive(), "; kept comment\n[A]\nX=1\n# note\nY=2\n\n[B]\nX=3\n");
  ASSERT_EQ(DeleteValue(Hive::LocalMachine, "A", "x"), 0);
  // Only the deleted line goes; comments, blank lines and other sections stay as written.
  EXPECT_EQ(ReadFile(box.MachineHive()), "; kept comment\n[A]\n# note\nY=2\n\n[B]\nX=3\n");
  EXPECT_EQ(DeleteValue(Hive::LocalMachine, "A", "X"), ENOENT);
  EXPECT_EQ(DeleteValue(Hive::LocalMachine, "Missing", "X"), ENOENT);
  ASSERT_EQ(WriteValue(Hive::LocalMachine, "A", "Z", "4"), 0);
  // A new value goes after the last line of its section, before the blank line that separates it
  // from the next.
  EXPECT_EQ(ReadFile(box.MachineHive()), "; kept comment\n[A]\n# note\nY=2\nZ=4\n\n[B]\nX=3\n");
}

TEST(Registry, ChangesKeepEveryOtherLineAsItWas) {
  // Line breaks, blanks around names and values, and a last line without a line break.
  const std::string text = "; kept comment\r\n[ A ]\r\n  X  =  1  \r\nY = \" two \"\r\n\r\n[B]\nX=3";
  struct Case {
    const char* name;
    int (*change)();
    std::string expected;
  };
  // The replaced line keeps its CRLF while added lines end in a plain line feed; every change also
  // ends the unterminated last line with a line feed; a new key is appended after a blank line;
  // deleting a key drops its header and values but keeps the line before it.
  const Case cases[] = {
      {"replace", [] { return WriteValue(Hive::LocalMachine, "a", "y", "2"); },
       "; kept comment\r\n[ A ]\r\n  X  =  1  \r\nY=2\r\n\r\n[B]\nX=3\n"},
      {"add", [] { return WriteValue(Hive::LocalMachine, "A", "Z", "4"); },
       "; kept comment\r\n[ A ]\r\n  X  =  1  \r\nY = \" two \"\r\nZ=4\n\r\n[B]\nX=3\n"},
      {"delete", [] { return DeleteValue(Hive::LocalMachine, "A", "X"); },
       "; kept comment\r\n[ A ]\r\nY = \" two \"\r\n\r\n[B]\nX=3\n"},
      {"create key", [] { return CreateKey(Hive::LocalMachine, "C"); },
       "; kept comment\r\n[ A ]\r\n  X  =  1  \r\nY = \" two \"\r\n\r\n[B]\nX=3\n\n[C]\n"},
      {"delete key", [] { return DeleteKeyTree(Hive::LocalMachine, "B"); },
       "; kept comment\r\n[ A ]\r\n  X  =  1  \r\nY = \" two \"\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    WriteFile(box.MachineHive(), text);
    ASSERT_EQ(c.change(), 0);
    EXPECT_EQ(ReadFile(box.MachineHive()), c.expected);
  }
}

TEST(Registry, ReadsLargeHivesAndLongLines) {
  // Lines of every length cross the places where the file is read piece by piece; one value is
  // longer than a piece, and the last line has no line break.
  Sandbox box;
  std::string text;
  ValueList expected;
  // Builds a file of more than 3 MiB (3u << 20 is 3145728 bytes); every 50th entry first opens
  // [Other] and then reopens the key as [k], so ReadValues on "K" must gather the values of every
  // case-blind match of the section and none of [Other].
  for (int i = 0; text.size() < (3u << 20); ++i) {
    std::string name = "V" + std::to_string(i);
    // Value lengths run from 0 to 96 characters, mixing LF and CRLF endings, and entry 5000 holds
    // a single value of 700000 characters.
    std::string value = i == 5000 ? std::string(700000, 'x') : std::string(i % 97, 'a' + i % 26);
    text += (i % 50 == 0 ? "[Other]\r\nV=1\r\n[k]\r\n" : "") + name + "=" + value + (i % 3 ? "\n" : "\r\n");
    expected.emplace_back(name, value);
  }
  text += "[K]\nLast=end";
  expected.emplace_back("Last", "end");
  WriteFile(box.MachineHive(), "[K]\n" + text);
  EXPECT_EQ(ReadValues(Hive::LocalMachine, "K"), expected);
  EXPECT_EQ(ReadValue(Hive::LocalMachine, "k", "V5000"), std::string(700000, 'x'));
  EXPECT_EQ(ReadValue(Hive::LocalMachine, "K", "last"), "end");
  EXPECT_EQ(ReadValue(Hive::LocalMachine, "Other", "V"), "1");
  EXPECT_TRUE(KeyExists(Hive::LocalMachine, "K"));
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, "L"));
}

TEST(Registry, RefusesNamesTheFileCannotHold) {
  Sandbox box;
  ASSERT_EQ(CreateKey(Hive::CurrentUser, "A"), 0);
  // Rejected names: empty, containing '=', with blanks at either end, starting with a section or
  // comment character, or holding a line break.
  for (const std::string name : {"", "a=b", " lead", "trail ", "[x", ";x", "#x", "new\nline"})
    EXPECT_EQ(WriteValue(Hive::CurrentUser, "A", name, "v"), EINVAL) << name;
  // A value holding a NUL byte is refused as well.
  EXPECT_EQ(WriteValue(Hive::CurrentUser, "A", "v", std::string("nul\0in", 6)), EINVAL);
  for (const std::string key : {"", " A", "A\nB"})
    EXPECT_EQ(CreateKey(Hive::CurrentUser, key), EINVAL) << key;
  // None of the refused writes may have left anything in the key.
  EXPECT_EQ(ReadValues(Hive::CurrentUser, "A"), ValueList{});
}

TEST(Registry, WritesAreAtomicAndKeepModes) {
  Sandbox box;
  // New hives: the machine's readable by all, the user's by its owner only.
  ASSERT_EQ(CreateKey(Hive::LocalMachine, "A"), 0);
  ASSERT_EQ(CreateKey(Hive::CurrentUser, "A"), 0);
  // A new machine hive is readable by everyone, a new user hive only by its owner.
  EXPECT_EQ(Mode(box.MachineHive()), 0644u);
  EXPECT_EQ(Mode(box.UserHive()), 0600u);
  ASSERT_EQ(::chmod(box.MachineHive().c_str(), 0640), 0);
  ASSERT_EQ(WriteValue(Hive::LocalMachine, "A", "v", "1"), 0);
  EXPECT_EQ(Mode(box.MachineHive()), 0640u);
  // Only the hive and its lock file remain, so the rewrite leaves no temporary file behind.
  EXPECT_EQ(FolderEntries(box.Root() + "/machine"),
            (std::vector<std::string>{".registry.ini.lock", "registry.ini"}));

  // A hive behind a symbolic link is written where the link points.
  std::string real = box.Root() + "/real.ini";
  WriteFile(real, "[A]\n");
  std::string link = box.Root() + "/link.ini";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ::setenv("KAVRA_USER_REGISTRY", link.c_str(), 1);
  // The write must go to the file the link points to and keep the link itself as a link.
  ASSERT_EQ(WriteValue(Hive::CurrentUser, "A", "v", "2"), 0);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), "[A]\nv=2\n");

  // Missing folders are created.
  ::setenv("KAVRA_USER_REGISTRY", (box.Root() + "/new/deeper/registry.ini").c_str(), 1);
  EXPECT_EQ(CreateKey(Hive::CurrentUser, "A"), 0);
  // Folders created for a new user hive are private to the owner.
  EXPECT_EQ(Mode(box.Root() + "/new/deeper"), 0700u);
}

TEST(Registry, TwoProcessesWritingOneHiveKeepEveryValue) {
  Sandbox box;
  ASSERT_EQ(CreateKey(Hive::LocalMachine, kKey), 0);
  constexpr int kWriters = 2, kWrites = 200;
  // Each child closes its copy of the write end and blocks reading the pipe; the read returns at
  // end of file only once every write end is closed, which the parent does after starting all
  // children.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(test::StartChild([&] {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // returns when the parent closes the gate: both start at once
      int failed = 0;
      // Each write is a read-modify-write of the whole file, so without locking between processes
      // one writer's rewrite could drop the other's values.
      for (int i = 0; i < kWrites; ++i)
        failed += WriteValue(Hive::LocalMachine, kKey, "W" + std::to_string(w) + "." + std::to_string(i),
                             std::to_string(i)) != 0;
      return failed == 0 ? 0 : 1;
    }));
    ASSERT_GT(writers.back(), 0);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t writer : writers) EXPECT_EQ(test::WaitChild(writer), 0) << "a write reported a failure";
  int missing = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kWrites; ++i)
      missing += ReadValue(Hive::LocalMachine, kKey, "W" + std::to_string(w) + "." + std::to_string(i)) !=
                 std::to_string(i);
  // All 400 values must be present afterwards.
  EXPECT_EQ(missing, 0) << "of " << kWriters * kWrites;
}

TEST(Registry, ThreadsWritingOneHiveKeepEveryValue) {
  Sandbox box;
  // The driver-list file starts with one Driver value, so the later count includes it.
  test::OdbcConfig::Get().Reset("[SQL Server]\nDriver=/usr/lib/tds.so\n");
  ASSERT_EQ(CreateKey(Hive::CurrentUser, kKey), 0);
  constexpr int kThreads = 4, kWrites = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "T" + std::to_string(t) + "." + std::to_string(i);
        failed += WriteValue(Hive::CurrentUser, kKey, name, std::to_string(i)) != 0;
        // Changes of the driver list take turns too: each checks the list after libodbcinst wrote it.
        if (i % 4 == 0) failed += WriteValue(Hive::CurrentUser, kDriverKey, name, std::to_string(i)) != 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  auto values = ReadValues(Hive::CurrentUser, kKey);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), size_t{kThreads * kWrites});
  auto driver = ReadValues(Hive::CurrentUser, kDriverKey);
  ASSERT_TRUE(driver);
  // Each thread writes the driver key when i is a multiple of 4, 10 times out of 40, so 4 threads
  // add 40 names to the 1 existing: 41.
  EXPECT_EQ(driver->size(), size_t{1 + kThreads * kWrites / 4});
}

TEST(Registry, AHiveTheCallerMayNotWriteIsLeftAsItIs) {
  Sandbox box;
  const std::string text = "[A]\nv=old\n";
  // Everyone may add and replace files in the hive's folder.
  ASSERT_EQ(::chmod(box.Root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((box.Root() + "/machine").c_str(), 0777), 0);
  const std::vector<std::pair<const char*, int (*)()>> steps = {
      {"WriteValue", [] { return WriteValue(Hive::LocalMachine, "A", "v", "new"); }},
      {"WriteValues",
       [] {
         return WriteValues(Hive::LocalMachine, "A", {{"w", "new"}});
       }},
      {"DeleteValue", [] { return DeleteValue(Hive::LocalMachine, "A", "v"); }},
      {"CreateKey", [] { return CreateKey(Hive::LocalMachine, "B"); }},
      {"DeleteKeyTree", [] { return DeleteKeyTree(Hive::LocalMachine, "A"); }},
      {"CanWriteMachineHive", [] { return CanWriteMachineHive() ? 0 : EACCES; }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    ::unlink(box.MachineHive().c_str());
    WriteFile(box.MachineHive(), text);
    ASSERT_EQ(::chmod(box.MachineHive().c_str(), 0444), 0);
    pid_t child = test::StartChild([step = step] {
      // Root may write any file: the writer is then an ordinary user, and the hive another user's.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 255;
      return step();
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(test::WaitChild(child), EACCES);
    // Neither the content nor the 0444 mode may change.
    EXPECT_EQ(ReadFile(box.MachineHive()), text);
    EXPECT_EQ(Mode(box.MachineHive()), 0444u);
  }
}

TEST(Registry, ADanglingLinkIsWrittenThrough) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (under the sandbox) -> target
    std::string file;                                        // where the hive ends up
  };
  const Case cases[] = {
      {"absolute target", {{"user/link.ini", "@/real.ini"}}, "real.ini"},
      {"relative target in a missing folder",
       {{"user/link.ini", "../elsewhere/hive.ini"}},
       "elsewhere/hive.ini"},
      {"chain of links", {{"user/link.ini", "second.ini"}, {"user/second.ini", "@/last.ini"}}, "last.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    for (const auto& [link, target] : c.links) {
      // A target starting with '@' is turned into an absolute path under the sandbox; other
      // targets stay relative to the link's own folder.
      std::string to = target[0] == '@' ? box.Root() + target.substr(1) : target;
      ASSERT_EQ(::symlink(to.c_str(), (box.Root() + "/" + link).c_str()), 0);
    }
    const std::string link = box.Root() + "/" + c.links.front().first;
    ::setenv("KAVRA_USER_REGISTRY", link.c_str(), 1);
    ASSERT_EQ(CreateKey(Hive::CurrentUser, "A"), 0);
    ASSERT_EQ(WriteValue(Hive::CurrentUser, "A", "v", "1"), 0);
    for (const auto& entry : c.links) {
      struct stat st;
      ASSERT_EQ(::lstat((box.Root() + "/" + entry.first).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << entry.first;
    }
    // Every link in the chain stays a link and the hive is created at the final target, creating a
    // missing folder on the way, with owner-only mode.
    EXPECT_EQ(ReadFile(box.Root() + "/" + c.file), "[A]\nv=1\n");
    EXPECT_EQ(Mode(box.Root() + "/" + c.file), 0600u);
    EXPECT_EQ(ReadValue(Hive::CurrentUser, "A", "v"), "1");
  }
}

TEST(Registry, SectionsThatDifferInCaseAreOneKey) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"[A]\nName=first\n[B]\n[a]\nName=second\n", "[A]\nName=new\n[B]\n[a]\n"},
      {"[A]\nOther=1\n[a]\nNAME=second\n[A]\nname=third\n", "[A]\nOther=1\n[a]\nNAME=new\n[A]\n"},
      {"[A]\nName=1\n; note\nname=2\n", "[A]\nName=new\n; note\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sandbox box;
    WriteFile(box.MachineHive(), c.text);
    ASSERT_EQ(WriteValue(Hive::LocalMachine, "a", "name", "new"), 0);
    EXPECT_EQ(ReadFile(box.MachineHive()), c.written);
    EXPECT_EQ(ReadValue(Hive::LocalMachine, "A", "Name"), "new");
    auto values = ReadValues(Hive::LocalMachine, "A");
    ASSERT_TRUE(values);
    EXPECT_EQ(std::count_if(values->begin(), values->end(), [](const auto& v) { return v.second == "new"; }),
              1);
    // Deleting the value removes it from every section of the key.
    ASSERT_EQ(DeleteValue(Hive::LocalMachine, "A", "NAME"), 0);
    EXPECT_EQ(ReadValue(Hive::LocalMachine, "a", "name"), std::nullopt);
  }
}

TEST(Registry, ABrokenHiveFailsEveryStep) {
  Sandbox box;
  box.BreakUserHive();
  // With the user hive broken, reads give nullopt or false, and changes give ENOTDIR.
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
    // While this guard lives, file writes fail with EFBIG; the hive must keep its old text and no
    // temporary file may stay in the folder.
    test::NoFileWrites no_writes;
    EXPECT_EQ(WriteValue(Hive::LocalMachine, "A", "v", "new"), EFBIG);
  }
  EXPECT_EQ(ReadFile(box.MachineHive()), "[A]\nv=old\n");
  EXPECT_EQ(FolderEntries(box.Root() + "/machine"),
            (std::vector<std::string>{".registry.ini.lock", "registry.ini"}));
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
  // A write through the user hive shows up under the machine hive and in the driver-list file
  // itself.
  EXPECT_EQ(ReadValue(Hive::LocalMachine, kDriverKey, "Setup"), "/opt/k/s.so");
  EXPECT_NE(ReadFile(odbc.File()).find("Setup=/opt/k/s.so"), std::string::npos);

  const std::string ms = "Software\\ODBC\\ODBCINST.INI\\MS SQL Server";
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, ms));
  // As with hive keys, a driver entry must exist before values can be written to it.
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
  // A ']' could not be written into a section header, so the name is refused.
  EXPECT_EQ(CreateKey(Hive::LocalMachine, "Software\\ODBC\\ODBCINST.INI\\bad]name"), EINVAL);
}

TEST(Registry, AFailedDriverListWriteLeavesTheListAsItWas) {
  Sandbox box;
  test::OdbcConfig& odbc = test::OdbcConfig::Get();
  const std::string list = "[SQL Server]\nDriver=/usr/lib/tds.so\n\n[Other]\nDriver=o.so\n";
  odbc.Reset(list);
  const std::string folder = odbc.File().substr(0, odbc.File().rfind('/'));
  // A file size limit of 0 and one equal to the old list's size; the 200-character value makes the
  // new list bigger than either.
  for (rlim_t limit : {rlim_t(0), rlim_t(list.size())}) {
    // With no room at all nothing is tried; with room for the old list only, libodbcinst's
    // rewrite fails half-way and the list is put back.
    test::FileSizeLimit no_room(limit);
    EXPECT_NE(WriteValue(Hive::LocalMachine, kDriverKey, "Setup", std::string(200, 's')), 0) << limit;
  }
  EXPECT_EQ(ReadFile(odbc.File()), list);
  // The list keeps its old text and only the list and its lock file remain.
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{".odbcinst.ini.lock", "odbcinst.ini"}));
}

TEST(Registry, AdministratorMeansTheMachineHiveCanBeWritten) {
  Sandbox box;
  EXPECT_TRUE(CanWriteMachineHive());
  // Missing folders that could be created count as writable, and are not created by the test.
  ::setenv("KAVRA_MACHINE_REGISTRY", (box.Root() + "/etc/kavra/registry.ini").c_str(), 1);
  // A path whose missing folders could be created counts as writable, and checking must not create
  // them.
  EXPECT_TRUE(CanWriteMachineHive());
  EXPECT_FALSE(test::Exists(box.Root() + "/etc"));
  box.BreakMachineHive();
  EXPECT_FALSE(CanWriteMachineHive());
  // Skipped for root, which could create the folder under /etc and so would count as able to write
  // it.
  if (::geteuid() != 0) {
    ::setenv("KAVRA_MACHINE_REGISTRY", "/etc/kavra-no-such-folder/registry.ini", 1);
    EXPECT_FALSE(CanWriteMachineHive());
  }
}

}  // namespace
}  // namespace kavra::platform
