// The configuration registry on Linux: two hives, each an INI file whose sections are key paths
// and whose entries are string values (see ini_file.h for the file format). Keys under
// Software\ODBC\ODBCINST.INI\<driver> are unixODBC's driver registrations (the section <driver>
// of odbcinst.ini), read and written through libodbcinst, which honours $ODBCSYSINI and
// $ODBCINSTINI; both hives of that subtree are that one file. The driver list is reached only
// through the keys of single drivers: keys above them live in the hive files.
//
// Key paths and value names compare without regard to ASCII case. Functions that change a hive
// return 0 or an errno value; a hive file is rewritten atomically, under a lock that keeps
// changes made at the same time by other processes and threads (see UpdateIniFile), and is left
// alone when this process may not write it (EACCES). All functions may be called from several
// threads at once; only a read of the driver list made while it is being changed may find it
// half-written, since libodbcinst rewrites it in place.
#ifndef KAVRA_PLATFORM_REGISTRY_H
#define KAVRA_PLATFORM_REGISTRY_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavra::platform {

enum class Hive { CurrentUser, LocalMachine };

using ValueList = std::vector<std::pair<std::string, std::string>>;

// The hive file: $KAVRA_USER_REGISTRY (default ${XDG_CONFIG_HOME:-$HOME/.config}/kavra/registry.ini)
// or $KAVRA_MACHINE_REGISTRY (default /etc/kavra/registry.ini). A new user hive is created
// readable by its owner only, a new machine hive readable by everyone.
std::string HivePath(Hive hive);

// The driver name when `key` lies in the ODBC driver registrations, else nullopt.
std::optional<std::string> OdbcDriverSection(const std::string& key);

bool KeyExists(Hive hive, const std::string& key);

// The string value `name` of `key` in `hive`, or nullopt when the hive can't be read or the key
// or the value is missing.
std::optional<std::string> ReadValue(Hive hive, const std::string& key, const std::string& name);

// Every value of `key`, or nullopt when the hive can't be read or the key is missing.
std::optional<ValueList> ReadValues(Hive hive, const std::string& key);

// Stores string values in an existing key (ENOENT when the key is missing; EINVAL for a name
// that can't be kept, or a value with NUL, or with a control character for a driver key).
// WriteValues stores all of them in one rewrite of the hive.
int WriteValue(Hive hive, const std::string& key, const std::string& name, const std::string& value);
int WriteValues(Hive hive, const std::string& key, const ValueList& values);

// Removes a value (ENOENT when it is missing).
int DeleteValue(Hive hive, const std::string& key, const std::string& name);

// Creates the key; its parents exist through it.
int CreateKey(Hive hive, const std::string& key);

// Removes the key with every key below it (ENOENT when it is missing).
int DeleteKeyTree(Hive hive, const std::string& key);

// Whether this process can write the local machine hive: the "administrator" test.
bool CanWriteMachineHive();

}  // namespace kavra::platform

#endif
