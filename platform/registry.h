// The configuration registry on Linux: two hives, each an INI file whose sections are key paths
// and whose entries are string values. Keys under Software\ODBC\ODBCINST.INI\<driver> are
// unixODBC's driver registrations (odbcinst.ini), reached through libodbcinst.
#ifndef KAVRA_PLATFORM_REGISTRY_H
#define KAVRA_PLATFORM_REGISTRY_H

#include <optional>
#include <string>

namespace kavra::platform {

enum class Hive { CurrentUser, LocalMachine };

// The hive file: $KAVRA_USER_REGISTRY (default ${XDG_CONFIG_HOME:-$HOME/.config}/kavra/registry.ini)
// or $KAVRA_MACHINE_REGISTRY (default /etc/kavra/registry.ini).
std::string HivePath(Hive hive);

// The driver name when `key` lies in the ODBC driver registrations, else nullopt.
std::optional<std::string> OdbcDriverSection(const std::string& key);

// The string value `name` of `key` in `hive`, or nullopt when the key or the value is missing.
std::optional<std::string> ReadValue(Hive hive, const std::string& key, const std::string& name);

}  // namespace kavra::platform

#endif
