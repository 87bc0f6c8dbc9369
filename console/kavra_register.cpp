// kavra-register: the installation's registration step, run by the Debian package's scripts, or
// by hand after `cmake --install` (as root: it writes the machine hive and odbcinst.ini).
//
//   kavra-register install [FOLDER]   FOLDER (default: lib/kavra/ beside the bin folder of this
//                                     program) becomes the value Path; the platform's SQL Server
//                                     driver is registered under "SQL Server" when it is not yet
//                                     (a copy of the FreeTDS registration); then the installation
//                                     step of the manager program runs without questions: the
//                                     registration is kept as "MS SQL Server" and the system is
//                                     switched on. A system already registered only gets its Path.
//   kavra-register remove             switches the system off and removes the registration.
//
// Exit code 0 on success, 1 on failure (the steps are in <Path>Install.log), 2 on bad arguments.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "LibWorkRegDoubleLite.h"
#include "activation.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

using kavra::platform::Hive;

constexpr const char* kFreeTdsKey = "Software\\ODBC\\ODBCINST.INI\\FreeTDS";
constexpr const char* kFreeTdsDriver = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
constexpr const char* kFreeTdsSetup = "/usr/lib/x86_64-linux-gnu/odbc/libtdsS.so";

// lib/kavra/ beside the folder of this program.
std::string DefaultFolder() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string bin(self, static_cast<size_t>(n));
  bin.erase(bin.rfind('/'));
  const size_t slash = bin.rfind('/');
  return (slash == std::string::npos ? std::string() : bin.substr(0, slash)) + "/lib/kavra/";
}

// The platform's driver under "SQL Server": kept when there, else a copy of the FreeTDS
// registration, else FreeTDS by its usual path.
bool RegisterPlatformDriver() {
  if (kavra::platform::KeyExists(Hive::LocalMachine, kavra::kSqlServerDriverKey)) return true;
  kavra::platform::ValueList values;
  if (auto tds = kavra::platform::ReadValues(Hive::LocalMachine, kFreeTdsKey)) {
    for (auto& [name, value] : *tds)
      if (name == "Driver" || name == "Setup" || name == "Description") values.emplace_back(name, value);
  }
  if (values.empty() && kavra::platform::FileExists(kFreeTdsDriver))
    values = {{"Description", "FreeTDS"}, {"Driver", kFreeTdsDriver}, {"Setup", kFreeTdsSetup}};
  if (values.empty()) {
    std::fprintf(stderr,
                 "kavra-register: no SQL Server driver to keep: install FreeTDS (package tdsodbc) or register "
                 "the platform's SQL Server driver under the name \"SQL Server\" first\n");
    return false;
  }
  return kavra::platform::CreateKey(Hive::LocalMachine, kavra::kSqlServerDriverKey) == 0 &&
         kavra::platform::WriteValues(Hive::LocalMachine, kavra::kSqlServerDriverKey, values) == 0;
}

int Install(std::string folder) {
  if (folder.empty()) folder = DefaultFolder();
  if (folder.empty() || folder[0] != '/') {
    std::fprintf(stderr, "kavra-register: the installation folder must be an absolute path\n");
    return 2;
  }
  if (folder.back() != '/') folder += '/';
  if (!kavra::platform::FileExists(folder + kavra::kDriverLibrary)) {
    std::fprintf(stderr, "kavra-register: %s%s is missing: not an installation folder\n", folder.c_str(),
                 kavra::kDriverLibrary);
    return 2;
  }
  const bool registered = kavra::platform::KeyExists(Hive::LocalMachine, kavra::kMsSqlServerDriverKey);
  if (!registered && !RegisterPlatformDriver()) return 1;
  if (kavra::platform::CreateKey(Hive::LocalMachine, kavra::kInfoKey) != 0 ||
      kavra::platform::CreateKey(Hive::LocalMachine, kavra::kMainKey) != 0 ||
      kavra::platform::WriteValue(Hive::LocalMachine, kavra::kInfoKey, "Path", folder) != 0) {
    std::fprintf(stderr, "kavra-register: can't write %s\n", kavra::platform::HivePath(Hive::LocalMachine).c_str());
    return 1;
  }
  if (registered) {
    std::printf("Kavra is registered already; Path is %s\n", folder.c_str());
    return 0;
  }
  const int rc = kavra::Install(true, {});
  std::printf("%s (log: %s%s)\n", rc == 0 ? "Kavra is registered and active" : "Kavra registration failed",
              folder.c_str(), kavra::kInstallLogFile);
  return rc;
}

int Remove() {
  const int rc = kavra::Uninstall({});
  std::printf("%s\n", rc == 0 ? "Kavra is switched off and unregistered" : "Kavra removal failed");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "install" && argc <= 3) return Install(argc == 3 ? argv[2] : "");
  if (command == "remove" && argc == 2) return Remove();
  std::fprintf(stderr, "usage: kavra-register install [FOLDER] | kavra-register remove\n");
  return 2;
}
