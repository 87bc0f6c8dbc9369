// The configuration registry: positions, hive order and the result rules of the writers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "LibWorkRegDoubleLite.h"
#include "tests/platform/sandbox.h"

namespace kavra {
namespace {

using platform::Hive;
using test::ReadFile;
using test::Sandbox;
using test::WriteFile;

// Copies RegWorkRead's heap string into a std::string and releases it with std::free, so a null
// return becomes nullopt and an empty stored value stays "".
std::optional<std::string> Read(int position) {
  char* p = RegWorkRead(position);
  if (!p) return std::nullopt;
  std::string s(p);
  std::free(p);
  return s;
}

// Looks in a single hive through the platform layer instead of RegWork, taking the key and value
// name from the position's RegRecords entry, so each hive's contents can be checked on its own.
std::optional<std::string> InHive(Hive hive, int position) {
  return platform::ReadValue(hive, RegRecords[position].key, RegRecords[position].value);
}

// How a hive is prepared for a case.
enum HiveState { kNoFile, kBroken, kNoKey, kKeyOnly, kValue, kEmptyValue };

// Only kValue uses the value argument. kNoKey puts a LogPath under a different key, so a match
// there means the lookup ignored the key. kKeyOnly has the main key with some other value.
void Prepare(Sandbox& box, Hive hive, HiveState state, const std::string& value) {
  const std::string path = hive == Hive::CurrentUser ? box.UserHive() : box.MachineHive();
  const std::string key = std::string("[") + kMainKey + "]\n";
  switch (state) {
    case kNoFile: break;
    case kBroken: hive == Hive::CurrentUser ? box.BreakUserHive() : box.BreakMachineHive(); break;
    case kNoKey: WriteFile(path, "[Software\\Other]\nLogPath=elsewhere\n"); break;
    case kKeyOnly: WriteFile(path, key + "IsActive=active\n"); break;
    case kValue: WriteFile(path, key + "LogPath=" + value + "\n"); break;
    case kEmptyValue: WriteFile(path, key + "LogPath=\n"); break;
  }
}

// Each case gives the user hive state, the machine hive state and the expected read. A hive counts
// as a miss whether its file is absent, unreadable, lacks the key or lacks the value.
TEST(RegWork, ReadsTheUsersHiveFirstThenTheMachines) {
  struct Case {
    HiveState user, machine;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {kValue, kValue, "user"},         {kEmptyValue, kValue, ""},     // an empty value is a value
      {kNoFile, kValue, "machine"},     {kBroken, kValue, "machine"},  // the user's hive can't be read at all
      {kNoKey, kValue, "machine"},      {kKeyOnly, kValue, "machine"},    {kValue, kBroken, "user"},
      {kNoFile, kNoFile, std::nullopt}, {kBroken, kBroken, std::nullopt}, {kKeyOnly, kNoKey, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << c.user << ", machine " << c.machine);
    Sandbox box;
    Prepare(box, Hive::CurrentUser, c.user, "user");
    Prepare(box, Hive::LocalMachine, c.machine, "machine");
    // For example, {kKeyOnly, kValue} gives "machine": the user's hive has the key but no LogPath,
    // so the machine's value is used.
    EXPECT_EQ(Read(REG_LOG_PATH), c.expected);
  }
}

// The write succeeds when at least one hive took the value. When none did, the result is an errno:
// ENOENT for a missing file or key, and ENOTDIR for the broken machine hive, whose error wins over
// the user's ENOENT.
TEST(RegWork, WriteStoresInEveryHiveThatHasTheKey) {
  struct Case {
    HiveState user, machine;
    int expected;
    bool in_user, in_machine;
  };
  const Case cases[] = {
      {kKeyOnly, kKeyOnly, 0, true, true},      {kNoFile, kKeyOnly, 0, false, true},
      {kKeyOnly, kNoKey, 0, true, false},       {kKeyOnly, kBroken, 0, true, false},
      {kBroken, kKeyOnly, 0, false, true},      {kNoFile, kNoKey, ENOENT, false, false},
      {kNoKey, kBroken, ENOTDIR, false, false},  // the machine hive's error is reported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << c.user << ", machine " << c.machine);
    Sandbox box;
    Prepare(box, Hive::CurrentUser, c.user, "");
    Prepare(box, Hive::LocalMachine, c.machine, "");
    EXPECT_EQ(RegWorkWrite(REG_LOG_PATH, "/var/log/kavra.txt"), c.expected);
    EXPECT_EQ(InHive(Hive::CurrentUser, REG_LOG_PATH).has_value(), c.in_user);
    EXPECT_EQ(InHive(Hive::LocalMachine, REG_LOG_PATH).has_value(), c.in_machine);
    // Only the user's hive is checked for the stored text.
    if (c.in_user) {
      EXPECT_EQ(InHive(Hive::CurrentUser, REG_LOG_PATH), "/var/log/kavra.txt");
    }
  }
}

TEST(RegWork, DeleteCreateAndDeleteTreeFollowTheSameRule) {
  Sandbox box;
  Prepare(box, Hive::CurrentUser, kKeyOnly, "");
  Prepare(box, Hive::LocalMachine, kValue, "/x");
  // The value is in the machine's hive only: deleting it there is enough.
  EXPECT_EQ(RegWorkDelete(REG_LOG_PATH), 0);
  EXPECT_EQ(Read(REG_LOG_PATH), std::nullopt);
  // With the value gone from both hives, a second delete reports ENOENT instead of succeeding
  // again.
  EXPECT_EQ(RegWorkDelete(REG_LOG_PATH), ENOENT);

  EXPECT_EQ(RegWorkCreateKey(kInfoKey), 0);
  EXPECT_TRUE(platform::KeyExists(Hive::CurrentUser, kInfoKey));
  EXPECT_TRUE(platform::KeyExists(Hive::LocalMachine, kInfoKey));
  EXPECT_EQ(RegWorkWrite(REG_PATH, "/opt/kavra/"), 0);
  // Deleting the key clears it from both hives but leaves its parent, the main key, in place.
  EXPECT_EQ(RegWorkDeleteKey(kInfoKey), 0);
  EXPECT_FALSE(platform::KeyExists(Hive::CurrentUser, kInfoKey));
  EXPECT_FALSE(platform::KeyExists(Hive::LocalMachine, kInfoKey));
  EXPECT_TRUE(platform::KeyExists(Hive::LocalMachine, kMainKey));
  EXPECT_EQ(RegWorkDeleteKey(kInfoKey), ENOENT);

  // With the machine hive broken, key creation still returns 0 because the user's hive accepts the
  // key. Once both hives are broken, the call reports ENOTDIR.
  box.BreakMachineHive();
  EXPECT_EQ(RegWorkCreateKey(kProfileKey), 0);  // stored in the user's hive
  EXPECT_TRUE(platform::KeyExists(Hive::CurrentUser, kProfileKey));
  box.BreakUserHive();
  EXPECT_EQ(RegWorkCreateKey(kProfileKey), ENOTDIR);

  // Positions outside 0 to kRegRecordCount-1 and a null value are rejected with EINVAL before any
  // hive is touched.
  EXPECT_EQ(RegWorkWrite(-1, "x"), EINVAL);
  EXPECT_EQ(RegWorkWrite(kRegRecordCount, "x"), EINVAL);
  EXPECT_EQ(RegWorkWrite(REG_PATH, nullptr), EINVAL);
  EXPECT_EQ(RegWorkRead(kRegRecordCount), nullptr);
}

TEST(RegWork, CopyTakesTheSourceFromTheOtherHiveWhenMissing) {
  Sandbox box;
  const std::string src = "Software\\Src", dst = "Software\\Dst";
  WriteFile(box.UserHive(), "[" + dst + "]\nKeep=user\n");
  // Surrounding quotes are dropped and the inner spaces are kept, so B is read back as " two ".
  WriteFile(box.MachineHive(), "[" + src + "]\nA=1\nB=\" two \"\n\n[" + dst + "]\nA=old\n");
  ASSERT_EQ(RegWorkCopyValues(src.c_str(), dst.c_str()), 0);
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
    EXPECT_EQ(platform::ReadValue(hive, dst, "A"), "1");
    EXPECT_EQ(platform::ReadValue(hive, dst, "B"), " two ");
  }
  // Copying adds and overwrites values but keeps the target's other values.
  EXPECT_EQ(platform::ReadValue(Hive::CurrentUser, dst, "Keep"), "user");

  // Each hive copies its own source when it has one; a hive without the target fails alone.
  WriteFile(box.UserHive(), "[" + src + "]\nA=mine\n");
  // The user's hive now has only the source key. The machine's target keeps its earlier copy, and
  // the user's hive gets no target created, yet the call still returns 0.
  ASSERT_EQ(RegWorkCopyValues(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(platform::ReadValue(Hive::LocalMachine, dst, "A"), "1");
  EXPECT_FALSE(platform::KeyExists(Hive::CurrentUser, dst));

  // With no source key in either hive, the copy returns ENOENT.
  EXPECT_EQ(RegWorkCopyValues("Software\\Nothing", dst.c_str()), ENOENT);
}

TEST(RegWork, DriverPositionsAreUnixOdbcsDriverList) {
  Sandbox box;
  test::OdbcConfig::Get().Reset(
      "[SQL Server]\nDriver=/usr/lib/tds.so\n\n[MS SQL Server]\nDriver=/usr/lib/ms.so\n");
  // Both hives are broken, so the successful reads and writes below can only come from unixODBC's
  // driver list file.
  box.BreakUserHive();
  box.BreakMachineHive();
  EXPECT_EQ(Read(REG_DRIVER), "/usr/lib/tds.so");
  EXPECT_EQ(Read(REG_MS_DRIVER), "/usr/lib/ms.so");
  EXPECT_EQ(Read(REG_SETUP), std::nullopt);
  EXPECT_EQ(RegWorkWrite(REG_KAVRA, "/opt/kavra/libkavra.so"), 0);
  // A write to a driver position shows up in that file as a "Kavra=" line.
  EXPECT_NE(ReadFile(test::OdbcConfig::Get().File()).find("Kavra=/opt/kavra/libkavra.so"), std::string::npos);
  EXPECT_EQ(RegWorkCopyValues(kSqlServerDriverKey, kMsSqlServerDriverKey), 0);
  EXPECT_EQ(Read(REG_MS_DRIVER), "/usr/lib/tds.so");
  EXPECT_EQ(RegWorkDelete(REG_KAVRA), 0);
  EXPECT_EQ(Read(REG_KAVRA), std::nullopt);
}

}  // namespace
}  // namespace kavra
