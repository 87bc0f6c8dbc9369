#include "LibWorkRegDoubleLite.h"

#include <cstdlib>
#include <cstring>

#include "platform/registry.h"

namespace kavra {

namespace {
constexpr const char* kMain = "Software\\Bramwick\\KAVRA@Bramwick";
constexpr const char* kInfo = "Software\\Bramwick\\KAVRA@Bramwick\\info";
constexpr const char* kProfile = "Software\\Bramwick\\KAVRA@Bramwick\\Profile";
constexpr const char* kSqlServerDriver = "Software\\ODBC\\ODBCINST.INI\\SQL Server";
constexpr const char* kMsSqlServerDriver = "Software\\ODBC\\ODBCINST.INI\\MS SQL Server";
}  // namespace

const RegRecord RegRecords[kRegRecordCount] = {
    {"IsActive", kMain},           {"IsLogsActive", kMain},      {"LogPath", kMain},
    {"Installed", kInfo},          {"Path", kInfo},              {"ProductName", kInfo},
    {"Version", kInfo},            {"MsConvSrv", kProfile},      {"MsConvDB", kProfile},
    {"MsConvUsr", kProfile},       {"PostConvSrv", kProfile},    {"PostConvDB", kProfile},
    {"PostConvUsr", kProfile},     {"ConnSrv", kProfile},        {"ConnUsr", kProfile},
    {"Driver", kSqlServerDriver},  {"Setup", kSqlServerDriver},  {"Kavra", kSqlServerDriver},
    {"Driver", kMsSqlServerDriver}, {"UploadDumpSrv", kProfile}, {"UploadDumpDB", kProfile},
    {"UploadDumpUsr", kProfile},
};

char* RegWorkRead(int position) {
  if (position < 0 || position >= kRegRecordCount) return nullptr;
  const RegRecord& r = RegRecords[position];
  for (auto hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine}) {
    if (auto value = platform::ReadValue(hive, r.key, r.value)) {
      char* out = static_cast<char*>(std::malloc(value->size() + 1));
      if (!out) return nullptr;
      std::memcpy(out, value->c_str(), value->size() + 1);
      return out;
    }
  }
  return nullptr;
}

}  // namespace kavra
