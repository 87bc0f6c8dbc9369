// The mode of libodbcbcp.so chosen when it is loaded: with IsActive "active" its own, otherwise
// every entry goes unchanged to the platform's library libms_odbcbcp.so in the system directory
// (here a stand-in that records its calls). Each case loads a fresh copy of the library, so
// that its load-time choice runs again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "bulkcopy/odbcbcp.h"
#include "platform/files.h"
#include "platform/version_block.h"
#include "tests/platform/sandbox.h"

namespace {

using kavra::test::Sandbox;
using kavra::test::WriteFile;

// Function pointers, one per entry that entries.inc lists plus two more exports, all looked up in
// one loaded copy; a name that dlsym can't find leaves its pointer null.
struct Entries {
  void* handle = nullptr;
#define KAVRA_BCP_ENTRY(name) decltype(&::name) name = nullptr;
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
  decltype(&::GetVersionKavra) GetVersionKavra = nullptr;
  decltype(&::LibMain) LibMain = nullptr;
};

// A copy of the library under a name of its own, loaded: its load-time choice runs now.
Entries LoadCopy(const Sandbox& box) {
  // Each copy gets a fresh file name because dlopen of a path that is already loaded returns the
  // existing handle without running the library's load-time code again.
  static int serial = 0;
  const std::string copy = box.Root() + "/libodbcbcp-" + std::to_string(++serial) + ".so";
  // EXPECT rather than ASSERT, since this function returns a value; a failed copy then shows up as
  // the failure of dlopen.
  EXPECT_EQ(kavra::platform::CopyFile(KAVRA_BCP_PATH, copy, true), 0);
  Entries e;
  e.handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(e.handle, nullptr) << dlerror();
  if (!e.handle) return e;
// Each entry is looked up by its own name, so an export missing from the copy shows as a null
// pointer, which VersionAndExports checks.
#define KAVRA_BCP_ENTRY(name) e.name = reinterpret_cast<decltype(&::name)>(dlsym(e.handle, #name));
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
  e.GetVersionKavra = reinterpret_cast<decltype(&::GetVersionKavra)>(dlsym(e.handle, "GetVersionKavra"));
  e.LibMain = reinterpret_cast<decltype(&::LibMain)>(dlsym(e.handle, "LibMain"));
  return e;
}

const std::string kMainKey = "Software\\Bramwick\\KAVRA@Bramwick";

// The hives with IsActive as given (nullopt: no such value in that hive).
void SetIsActive(const Sandbox& box, std::optional<std::string> user, std::optional<std::string> machine) {
  // Each hive gets the main key's section, and an IsActive line only when a value is given. So
  // nullopt leaves the key present without the value, and "active" gives
  // "[key]\nIsActive=active\n".
  auto hive = [&](const std::optional<std::string>& v) {
    return "[" + kMainKey + "]\n" + (v ? "IsActive=" + *v + "\n" : std::string());
  };
  WriteFile(box.UserHive(), hive(user));
  WriteFile(box.MachineHive(), hive(machine));
}

// The platform's library as the stand-in `path`, or none.
void PlacePlatformLibrary(const Sandbox& box, const char* path) {
  // A null path leaves the system directory without the platform's library, for the case where
  // there is nothing to forward to.
  if (path) {
    ASSERT_EQ(kavra::platform::CopyFile(path, box.System("libms_odbcbcp.so"), true), 0);
  }
}

// The calls the stand-in loaded by the library recorded; nullopt when it was not loaded.
std::optional<std::string> StandInCalls(const Sandbox& box) {
  // RTLD_NOLOAD gives a handle only when the process already has that file loaded, here through
  // the copy, so nullopt proves the copy never loaded it. The dlclose drops just the reference
  // taken here.
  void* h = dlopen(box.System("libms_odbcbcp.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return std::nullopt;
  auto calls = reinterpret_cast<const char* (*)()>(dlsym(h, "stand_in_calls"));
  // A loaded library that lacks the recording function gives a text that matches no expected
  // record.
  std::string out = calls ? calls() : "<no record>";
  dlclose(h);
  return out;
}

template <class T>
void* P(T value) {
  return reinterpret_cast<void*>(value);
}
// Distinct non-null addresses that are never dereferenced; the records print them as pointers,
// with "(nil)" for null, so a changed or swapped argument shows up in the text.
SQLHDBC const H = P(0x1001);
SQLHSTMT const S = P(0x2002);
LPCBYTE const D = static_cast<LPCBYTE>(P(0x3003));
LPCBYTE const T = static_cast<LPCBYTE>(P(0x4004));
void* const V = P(0x5005);
SQLWCHAR* const W = static_cast<SQLWCHAR*>(P(0x6006));
SQLWCHAR* const W2 = static_cast<SQLWCHAR*>(P(0x7007));

std::string Text(const char* s) { return s ? s : "null"; }
// Narrows only the first code unit to a char: a returned wide text starting with 'w' reads "w".
std::string Text(const SQLWCHAR* s) { return s ? std::string(s, s + 1) : "null"; }
std::string Text(const void* p) { return p ? "pointer" : "null"; }

// One entry's call, together with the record line the platform's library must log, its result when
// forwarded, and its result in the own mode or with nothing to forward to.
struct EntryCase {
  const char* name;
  std::function<std::string(const Entries&)> call;
  std::string record;     // the stand-in's line
  std::string forwarded;  // the result passed back
  std::string failure;    // the result without anything to forward to, and in the own mode
};

// Built once per process; CheckEntries calls the entries in this order, so the expected record is
// the forwarded lines in the same order.
const std::vector<EntryCase>& EntryCases() {
  static const std::vector<EntryCase> cases = {
      {"bcp_initA", [](const Entries& e) { return std::to_string(e.bcp_initA(H, "items", "in.dat", "err.txt", 2)); },
       "bcp_initA 0x1001 \"items\" \"in.dat\" \"err.txt\" 2", "11", "0"},
      {"bcp_bind",
       [](const Entries& e) { return std::to_string(e.bcp_bind(H, D, 4, SQL_VARLEN_DATA, T, 1, SQLCHARACTER, 3)); },
       "bcp_bind 0x1001 0x3003 4 -10 0x4004 1 47 3", "13", "0"},
      {"bcp_collen", [](const Entries& e) { return std::to_string(e.bcp_collen(H, 7, 2)); },
       "bcp_collen 0x1001 7 2", "14", "0"},
      {"bcp_sendrow", [](const Entries& e) { return std::to_string(e.bcp_sendrow(H)); }, "bcp_sendrow 0x1001", "12",
       "0"},
      {"bcp_batch", [](const Entries& e) { return std::to_string(e.bcp_batch(H)); }, "bcp_batch 0x1001", "1500", "0"},
      {"bcp_done", [](const Entries& e) { return std::to_string(e.bcp_done(H)); }, "bcp_done 0x1001", "1600", "0"},
      {"bcp_initW", [](const Entries& e) { return std::to_string(e.bcp_initW(H, W, W2, nullptr, 1)); },
       "bcp_initW 0x1001 0x6006 0x7007 (nil) 1", "15", "0"},
      {"bcp_colfmt", [](const Entries& e) { return std::to_string(e.bcp_colfmt(H, 1, SQLVARCHAR, 0, 40, T, 1, 2)); },
       "bcp_colfmt 0x1001 1 39 0 40 0x4004 1 2", "16", "0"},
      {"bcp_colptr", [](const Entries& e) { return std::to_string(e.bcp_colptr(H, D, 2)); },
       "bcp_colptr 0x1001 0x3003 2", "17", "0"},
      {"bcp_columns", [](const Entries& e) { return std::to_string(e.bcp_columns(H, 5)); }, "bcp_columns 0x1001 5",
       "18", "0"},
      {"bcp_control", [](const Entries& e) { return std::to_string(e.bcp_control(H, 4, V)); },
       "bcp_control 0x1001 4 0x5005", "19", "0"},
      {"bcp_getcolfmt",
       [](const Entries& e) { return std::to_string(e.bcp_getcolfmt(H, 1, 2, V, 8, static_cast<int*>(P(0x8008)))); },
       "bcp_getcolfmt 0x1001 1 2 0x5005 8 0x8008", "20", "0"},
      {"bcp_setcolfmt", [](const Entries& e) { return std::to_string(e.bcp_setcolfmt(H, 1, 2, V, 8)); },
       "bcp_setcolfmt 0x1001 1 2 0x5005 8", "21", "0"},
      {"bcp_exec", [](const Entries& e) { return std::to_string(e.bcp_exec(H, static_cast<LPDBINT>(P(0x8008)))); },
       "bcp_exec 0x1001 0x8008", "22", "0"},
      {"bcp_moretext", [](const Entries& e) { return std::to_string(e.bcp_moretext(H, 9, D)); },
       "bcp_moretext 0x1001 9 0x3003", "23", "0"},
      {"bcp_readfmtA", [](const Entries& e) { return std::to_string(e.bcp_readfmtA(H, "in.fmt")); },
       "bcp_readfmtA 0x1001 \"in.fmt\"", "24", "0"},
      {"bcp_readfmtW", [](const Entries& e) { return std::to_string(e.bcp_readfmtW(H, W)); },
       "bcp_readfmtW 0x1001 0x6006", "25", "0"},
      {"bcp_writefmtA", [](const Entries& e) { return std::to_string(e.bcp_writefmtA(H, "out.fmt")); },
       "bcp_writefmtA 0x1001 \"out.fmt\"", "26", "0"},
      {"bcp_writefmtW", [](const Entries& e) { return std::to_string(e.bcp_writefmtW(H, W)); },
       "bcp_writefmtW 0x1001 0x6006", "27", "0"},
      {"dbprtypeA", [](const Entries& e) { return Text(e.dbprtypeA(SQLINT4)); }, "dbprtypeA 56", "stand-in type",
       "null"},
      {"dbprtypeW", [](const Entries& e) { return Text(e.dbprtypeW(SQLINT4)); }, "dbprtypeW 56", "w", "null"},
      // SQLRETURN entries: failure is SQL_ERROR, since 0 would read as SQL_SUCCESS
      {"SQLLinkedServers", [](const Entries& e) { return std::to_string(e.SQLLinkedServers(S)); },
       "SQLLinkedServers 0x2002", "28", "-1"},
      {"SQLLinkedCatalogsA",
       [](const Entries& e) {
         // The length is passed as 3 rather than SQL_NTS, so the record shows that the length
         // arrives unchanged.
         return std::to_string(e.SQLLinkedCatalogsA(S, reinterpret_cast<const SQLCHAR*>("srv"), 3));
       },
       "SQLLinkedCatalogsA 0x2002 \"srv\" 3", "29", "-1"},
      {"SQLLinkedCatalogsW", [](const Entries& e) { return std::to_string(e.SQLLinkedCatalogsW(S, W, 2)); },
       "SQLLinkedCatalogsW 0x2002 0x6006 2", "30", "-1"},
      {"SQLInitEnumServers", [](const Entries& e) { return Text(e.SQLInitEnumServers(W, W2)); },
       "SQLInitEnumServers 0x6006 0x7007", "pointer", "null"},
      {"SQLGetNextEnumeration",
       [](const Entries& e) {
         return std::to_string(
             e.SQLGetNextEnumeration(V, static_cast<unsigned char*>(P(0x3003)), static_cast<int*>(P(0x8008))));
       },
       "SQLGetNextEnumeration 0x5005 0x3003 0x8008", "31", "0"},
      {"SQLCloseEnumServers", [](const Entries& e) { return std::to_string(e.SQLCloseEnumServers(V)); },
       "SQLCloseEnumServers 0x5005", "32", "0"},
  };
  return cases;
}

// Calls every entry; the results, and the stand-in's record of the calls that reached it.
void CheckEntries(const Entries& e, const Sandbox& box, std::function<bool(const EntryCase&)> forwarded,
                  bool stand_in_loaded) {
  // Only forwarded cases add to the expected record, each line ending in a newline. With the
  // partial library, for example, it is the bcp_initA line followed by "bcp_sendrow 0x1001\n".
  std::string expected_record;
  for (const EntryCase& c : EntryCases()) {
    SCOPED_TRACE(c.name);
    const bool fwd = forwarded(c);
    EXPECT_EQ(c.call(e), fwd ? c.forwarded : c.failure);
    if (fwd) expected_record += c.record + "\n";
  }
  const auto record = StandInCalls(box);
  // In the own mode, or without the library, the lookup must find the platform's library not
  // loaded at all, not merely loaded with no calls.
  if (stand_in_loaded) {
    EXPECT_EQ(record, expected_record);
  } else {
    EXPECT_EQ(record, std::nullopt);
  }
}

TEST(Forwarding, EveryEntryReachesThePlatformLibraryUnchanged) {
  // anything but "active", in the first hive that has the value, forwards
  struct Case {
    const char* name;
    std::optional<std::string> user, machine;
  };
  // The test is case-sensitive ("Active" forwards), an empty value forwards, and a value in the
  // user hive decides even when the machine hive says "active".
  const Case cases[] = {
      {"inactive", "inactive", "inactive"},
      {"not set in either hive", std::nullopt, std::nullopt},
      {"empty", "", "active"},
      {"another letter case", "Active", "active"},
      {"the user's hive first", "inactive", "active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox per case, so hives and the system directory of one case can't reach the
    // next.
    Sandbox box;
    SetIsActive(box, c.user, c.machine);
    PlacePlatformLibrary(box, KAVRA_STAND_IN_PATH);
    Entries e = LoadCopy(box);
    ASSERT_NE(e.handle, nullptr);
    CheckEntries(e, box, [](const EntryCase&) { return true; }, true);
  }
}

TEST(Forwarding, OwnModeWhenActive) {
  // the platform's library is not even loaded
  for (bool in_user_hive : {true, false}) {
    SCOPED_TRACE(in_user_hive ? "user hive" : "machine hive");
    Sandbox box;
    // In the second pass the user hive lacks the value, so the machine hive's "active" decides.
    SetIsActive(box, in_user_hive ? std::optional<std::string>("active") : std::nullopt, "active");
    PlacePlatformLibrary(box, KAVRA_STAND_IN_PATH);
    Entries e = LoadCopy(box);
    ASSERT_NE(e.handle, nullptr);
    CheckEntries(e, box, [](const EntryCase&) { return false; }, false);
  }
}

TEST(Forwarding, WithoutThePlatformLibraryEveryEntryFails) {
  Sandbox box;
  SetIsActive(box, "inactive", "inactive");
  Entries e = LoadCopy(box);
  ASSERT_NE(e.handle, nullptr);
  CheckEntries(e, box, [](const EntryCase&) { return false; }, false);
  // the choice reports it
  EXPECT_EQ(e.LibMain(nullptr, 1, nullptr), 0);
  PlacePlatformLibrary(box, KAVRA_STAND_IN_PATH);
  EXPECT_EQ(e.LibMain(nullptr, 1, nullptr), 1);
  EXPECT_EQ(e.bcp_batch(H), 1500);
}

TEST(Forwarding, AnEntryThePlatformLibraryLacksFails) {
  Sandbox box;
  SetIsActive(box, std::nullopt, "inactive");
  // The user hive has no value, so the machine hive's "inactive" decides. The partial library has
  // only bcp_initA and bcp_sendrow, so those forward and every other entry fails.
  PlacePlatformLibrary(box, KAVRA_PARTIAL_STAND_IN_PATH);
  Entries e = LoadCopy(box);
  ASSERT_NE(e.handle, nullptr);
  CheckEntries(
      e, box, [](const EntryCase& c) { return c.name == std::string("bcp_initA") || c.name == std::string("bcp_sendrow"); },
      true);
}

TEST(Library, VersionAndExports) {
  Sandbox box;
  // With "active" in both hives the copy loads nothing from the system directory, so only the
  // library's own exports are checked.
  SetIsActive(box, "active", "active");
  Entries e = LoadCopy(box);
  ASSERT_NE(e.handle, nullptr);
  ASSERT_NE(e.GetVersionKavra, nullptr);
  EXPECT_STREQ(e.GetVersionKavra(), "KAVRA@Bramwick v.1.1.0");
#define KAVRA_BCP_ENTRY(name) EXPECT_NE(reinterpret_cast<void*>(e.name), nullptr) << #name;
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
  // Reads the original file on disk without loading it; its texts must agree with the string that
  // the loaded copy's GetVersionKavra returns.
  const auto v = kavra::platform::ReadVersionInfo(KAVRA_BCP_PATH);
  EXPECT_EQ(v.product_name, "KAVRA@Bramwick");
  EXPECT_EQ(v.product_version, "1.1.0");
  EXPECT_EQ(v.file_version, "1.1.0");
}

}  // namespace
