/*
 * Maps each settings position to a value name and key path, and runs registry reads and changes
 * over the two hives in m_RegPlacehkey. Reads stop at the first hive that has the value. Every
 * changing call goes through OnBothHives, which tries both hives and counts the call a success
 * when either of them succeeds.
 */
#include "LibWorkRegDoubleLite.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kavra {

using platform::Hive;

// Order matters: reads and OnBothHives visit the current user's hive first, so its value wins on a
// read, and when both hives fail the local machine's error is the one returned.
const Hive m_RegPlacehkey[kHiveCount] = {Hive::CurrentUser, Hive::LocalMachine};

// Indexed by RegPosition, so entries must keep the enum's order. REG_DRIVER (15) names Driver in
// the SQL Server driver key, while REG_MS_DRIVER (18) names the same value name in the MS SQL
// Server key.
const RegRecord RegRecords[kRegRecordCount] = {
    {"IsActive", kMainKey},
    {"IsLogsActive", kMainKey},
    {"LogPath", kMainKey},
    {"Installed", kInfoKey},
    {"Path", kInfoKey},
    {"ProductName", kInfoKey},
    {"Version", kInfoKey},
    {"MsConvSrv", kProfileKey},
    {"MsConvDB", kProfileKey},
    {"MsConvUsr", kProfileKey},
    {"PostConvSrv", kProfileKey},
    {"PostConvDB", kProfileKey},
    {"PostConvUsr", kProfileKey},
    {"ConnSrv", kProfileKey},
    {"ConnUsr", kProfileKey},
    {"Driver", kSqlServerDriverKey},
    {"Setup", kSqlServerDriverKey},
    {"Kavra", kSqlServerDriverKey},
    {"Driver", kMsSqlServerDriverKey},
    {"UploadDumpSrv", kProfileKey},
    {"UploadDumpDB", kProfileKey},
    {"UploadDumpUsr", kProfileKey},
};

namespace {

bool ValidPosition(int position) { return position >= 0 && position < kRegRecordCount; }

// Runs `step` on both hives: 0 when it succeeded in one of them, else the last error.
template <class Step>
int OnBothHives(Step step) {
  bool stored = false;
  int error = 0;
  for (Hive hive : m_RegPlacehkey) {
    int rc = step(hive);
    if (rc == 0)
      stored = true;
    else
      error = rc;
  }
  return stored ? 0 : error;
}

}  // namespace

char* RegWorkRead(int position) {
  if (!ValidPosition(position)) return nullptr;
  const RegRecord& r = RegRecords[position];
  for (Hive hive : m_RegPlacehkey) {
    if (auto value = platform::ReadValue(hive, r.key, r.value)) {
      // A failed malloc also yields null, which callers cannot tell apart from a value that is set
      // in neither hive.
      char* out = static_cast<char*>(std::malloc(value->size() + 1));
      if (!out) return nullptr;
      std::memcpy(out, value->c_str(), value->size() + 1);
      return out;
    }
  }
  return nullptr;
}

int RegWorkWrite(int position, const char* text) {
  if (!ValidPosition(position) || !text) return EINVAL;
  const RegRecord& r = RegRecords[position];
  return OnBothHives([&](Hive hive) { return platform::WriteValue(hive, r.key, r.value, text); });
}

int RegWorkDelete(int position) {
  if (!ValidPosition(position)) return EINVAL;
  const RegRecord& r = RegRecords[position];
  return OnBothHives([&](Hive hive) { return platform::DeleteValue(hive, r.key, r.value); });
}

int RegWorkCreateKey(const char* path) {
  if (!path) return EINVAL;
  return OnBothHives([&](Hive hive) { return platform::CreateKey(hive, path); });
}

int RegWorkDeleteKey(const char* path) {
  if (!path) return EINVAL;
  return OnBothHives([&](Hive hive) { return platform::DeleteKeyTree(hive, path); });
}

int RegWorkCopyValues(const char* source, const char* target) {
  if (!source || !target) return EINVAL;
  return OnBothHives([&](Hive hive) {
    // When this hive lacks the source key, the other hive's values are copied into this hive's
    // target, so a source held in one hive serves both.
    auto values = platform::ReadValues(hive, source);
    if (!values) {
      Hive other = hive == Hive::CurrentUser ? Hive::LocalMachine : Hive::CurrentUser;
      values = platform::ReadValues(other, source);
    }
    if (!values) return ENOENT;
    return platform::WriteValues(hive, target, *values);
  });
}

}  // namespace kavra
