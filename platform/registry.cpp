#include "registry.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "files.h"
#include "ini_file.h"

// Exported by libodbcinst (declared only in its own sources): the folder and the name of
// odbcinst.ini, after $ODBCSYSINI and $ODBCINSTINI.
extern "C" char* odbcinst_system_file_path(char* buffer);
extern "C" char* odbcinst_system_file_name(char* buffer);

namespace kavra::platform {

namespace {

const char kOdbcInstPrefix[] = "Software\\ODBC\\ODBCINST.INI\\";
const char kOdbcInstFile[] = "ODBCINST.INI";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

unsigned NewHiveMode(Hive hive) { return hive == Hive::LocalMachine ? 0644 : 0600; }

bool HasControl(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// --- The driver registrations in odbcinst.ini, through libodbcinst ---
//
// libodbcinst keeps single values it has read for some seconds, keyed by section, entry and
// default text among others, and its writes to odbcinst.ini do not drop them. Reads here pass a
// default text never used before, so they always see the file; lists are not kept. (The driver
// manager's own reads are kept, so a process that connected just before a switch may open the
// old driver for a few seconds more.)

// A NUL-separated list from SQLGetPrivateProfileString (sections, or the entries of a section).
std::vector<std::string> OdbcList(const char* section) {
  std::vector<char> buffer(4096);
  for (;;) {
    int n = SQLGetPrivateProfileString(section, nullptr, "", buffer.data(), static_cast<int>(buffer.size()),
                                       kOdbcInstFile);
    if (n < 0) return {};
    if (static_cast<size_t>(n) + 2 < buffer.size() || buffer.size() >= (1u << 20)) {
      std::vector<std::string> out;
      size_t end = std::min(static_cast<size_t>(n), buffer.size() - 1);
      for (size_t i = 0; i < end;) {
        std::string item(buffer.data() + i);
        i += item.size() + 1;
        if (!item.empty()) out.push_back(std::move(item));
      }
      return out;
    }
    buffer.assign(buffer.size() * 4, '\0');
  }
}

bool OdbcSectionExists(const std::string& driver) {
  for (const std::string& s : OdbcList(nullptr))
    if (EqualNoCase(s, driver)) return true;
  return false;
}

std::optional<std::string> OdbcRead(const std::string& driver, const std::string& name) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string missing =
      "\x01kavra-missing-" + std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + "\x01";
  std::vector<char> buffer(4096);
  int n = SQLGetPrivateProfileString(driver.c_str(), name.c_str(), missing.c_str(), buffer.data(),
                                     static_cast<int>(buffer.size()), kOdbcInstFile);
  if (n < 0) return std::nullopt;
  // The count is 0 when the default was returned; the text is terminated either way.
  buffer.back() = '\0';
  std::string value(buffer.data());
  if (value == missing) return std::nullopt;
  return value;
}

// The driver list's file as libodbcinst names it, with symbolic links resolved.
std::string OdbcInstPath() {
  std::vector<char> dir(8192), name(8192);
  std::string path =
      std::string(odbcinst_system_file_path(dir.data())) + "/" + odbcinst_system_file_name(name.data());
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  return path;
}

// libodbcinst rewrites odbcinst.ini in place and does not notice when that fails half-way (a
// full disk), which would lose driver registrations. So the file is copied beside itself first,
// and put back unless it afterwards holds exactly the old list with the one change; without
// room for the copy nothing is written.
int OdbcWrite(const std::string& driver, const char* name, const char* value) {
  const std::string file = OdbcInstPath();
  std::string old_text, backup;
  IniFile expected;
  if (int rc = ReadWholeFile(file, old_text); rc == 0) {
    size_t slash = file.find_last_of('/');
    backup =
        file.substr(0, slash + 1) + "." + file.substr(slash + 1) + ".kavra-" + std::to_string(::getpid());
    if (int copied = CopyFile(file, backup, false)) return copied;
    expected.Parse(old_text);
  } else if (rc != ENOENT) {
    return rc;
  }
  if (!name) {
    expected.DeleteKeyTree(driver);
  } else if (!value) {
    expected.DeleteValue(driver, name);
  } else {
    std::string v = value;
    size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
    expected.SetValue(driver, name, DecodeIniValue(b == std::string::npos ? "" : v.substr(b, e - b + 1)));
  }
  errno = 0;
  int rc = 0;
  if (!SQLWritePrivateProfileString(driver.c_str(), name, value, kOdbcInstFile))
    rc = errno != 0 ? errno : EIO;
  if (rc == 0) {
    IniFile written;
    if (written.Load(file) != 0 || !written.SameContent(expected)) rc = EIO;
  }
  if (!backup.empty()) {
    if (rc != 0)
      ::rename(backup.c_str(), file.c_str());
    else
      ::unlink(backup.c_str());
  }
  return rc;
}

// Our changes of the driver list, in this and in other processes, take turns under this lock
// from their first look at the list to their last write: each compares the list with what it
// read, and the copy beside the file has one name per process. (Readers are not held up, so
// they may see the list while libodbcinst rewrites it.)
int LockDriverList(UniqueFd& lock) { return LockForChange(OdbcInstPath(), 0644, lock); }

// An entry that exists only for a moment, to create a section.
const char kScratchEntry[] = "KavraScratch";

bool ValidDriverName(const std::string& driver) {
  return ValidKeyPath(driver) && driver.find_first_of("[]") == std::string::npos;
}

// --- The hive files ---

int LoadHive(Hive hive, IniFile& file) { return file.Load(HivePath(hive)); }

// Changes a hive under its lock (see UpdateIniFile).
int UpdateHive(Hive hive, const std::function<int(IniFile&)>& change) {
  return UpdateIniFile(HivePath(hive), NewHiveMode(hive), change);
}

}  // namespace

std::string HivePath(Hive hive) {
  if (hive == Hive::LocalMachine) {
    std::string p = Env("KAVRA_MACHINE_REGISTRY");
    return p.empty() ? "/etc/kavra/registry.ini" : p;
  }
  std::string p = Env("KAVRA_USER_REGISTRY");
  if (!p.empty()) return p;
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty()) base = Env("HOME") + "/.config";
  return base + "/kavra/registry.ini";
}

std::optional<std::string> OdbcDriverSection(const std::string& key) {
  const std::string prefix = kOdbcInstPrefix;
  if (key.size() <= prefix.size() || !EqualNoCase(key.substr(0, prefix.size()), prefix)) return std::nullopt;
  std::string driver = key.substr(prefix.size());
  if (driver.find('\\') != std::string::npos) return std::nullopt;
  return driver;
}

bool KeyExists(Hive hive, const std::string& key) {
  if (auto driver = OdbcDriverSection(key)) return ValidDriverName(*driver) && OdbcSectionExists(*driver);
  bool exists = false;
  return ReadIniKeyExists(HivePath(hive), key, exists) == 0 && exists;
}

std::optional<std::string> ReadValue(Hive hive, const std::string& key, const std::string& name) {
  if (auto driver = OdbcDriverSection(key)) {
    if (!ValidDriverName(*driver) || !ValidValueName(name)) return std::nullopt;
    return OdbcRead(*driver, name);
  }
  std::optional<std::string> value;
  ReadIniValue(HivePath(hive), key, name, value);
  return value;
}

std::optional<ValueList> ReadValues(Hive hive, const std::string& key) {
  if (auto driver = OdbcDriverSection(key)) {
    if (!ValidDriverName(*driver) || !OdbcSectionExists(*driver)) return std::nullopt;
    ValueList out;
    for (const std::string& name : OdbcList(driver->c_str()))
      if (auto value = OdbcRead(*driver, name)) out.emplace_back(name, *value);
    return out;
  }
  std::optional<ValueList> values;
  ReadIniValues(HivePath(hive), key, values);
  return values;
}

int WriteValues(Hive hive, const std::string& key, const ValueList& values) {
  for (const auto& [name, value] : values)
    if (!ValidValueName(name) || value.find('\0') != std::string::npos) return EINVAL;
  if (auto driver = OdbcDriverSection(key)) {
    if (!ValidDriverName(*driver)) return EINVAL;
    for (const auto& entry : values)
      if (HasControl(entry.second)) return EINVAL;
    UniqueFd lock;
    if (int rc = LockDriverList(lock)) return rc;
    if (!OdbcSectionExists(*driver)) return ENOENT;
    for (const auto& [name, value] : values)
      if (int rc = OdbcWrite(*driver, name.c_str(), value.c_str())) return rc;
    return 0;
  }
  if (!ValidKeyPath(key)) return EINVAL;
  return UpdateHive(hive, [&](IniFile& file) {
    if (!file.KeyExists(key)) return ENOENT;
    for (const auto& [name, value] : values) file.SetValue(key, name, value);
    return 0;
  });
}

int WriteValue(Hive hive, const std::string& key, const std::string& name, const std::string& value) {
  return WriteValues(hive, key, {{name, value}});
}

int DeleteValue(Hive hive, const std::string& key, const std::string& name) {
  if (!ValidValueName(name)) return EINVAL;
  if (auto driver = OdbcDriverSection(key)) {
    if (!ValidDriverName(*driver)) return EINVAL;
    UniqueFd lock;
    if (int rc = LockDriverList(lock)) return rc;
    if (!OdbcRead(*driver, name)) return ENOENT;
    return OdbcWrite(*driver, name.c_str(), nullptr);
  }
  return UpdateHive(hive, [&](IniFile& file) { return file.DeleteValue(key, name) ? 0 : ENOENT; });
}

int CreateKey(Hive hive, const std::string& key) {
  if (auto driver = OdbcDriverSection(key)) {
    if (!ValidDriverName(*driver)) return EINVAL;
    if (OdbcSectionExists(*driver)) return 0;  // nothing to write: no lock needed
    UniqueFd lock;
    if (int rc = LockDriverList(lock)) return rc;
    if (OdbcSectionExists(*driver)) return 0;
    // libodbcinst creates a section by writing into it; the section stays when its only
    // entry is removed again.
    if (int rc = OdbcWrite(*driver, kScratchEntry, "")) return rc;
    return OdbcWrite(*driver, kScratchEntry, nullptr);
  }
  if (!ValidKeyPath(key)) return EINVAL;
  return UpdateHive(hive, [&](IniFile& file) {
    file.CreateKey(key);
    return 0;
  });
}

int DeleteKeyTree(Hive hive, const std::string& key) {
  if (auto driver = OdbcDriverSection(key)) {
    if (!ValidDriverName(*driver)) return EINVAL;
    UniqueFd lock;
    if (int rc = LockDriverList(lock)) return rc;
    if (!OdbcSectionExists(*driver)) return ENOENT;
    return OdbcWrite(*driver, nullptr, nullptr);
  }
  if (!ValidKeyPath(key)) return EINVAL;
  return UpdateHive(hive, [&](IniFile& file) { return file.DeleteKeyTree(key) ? 0 : ENOENT; });
}

bool CanWriteMachineHive() {
  const std::string path = HivePath(Hive::LocalMachine);
  IniFile file;
  if (LoadHive(Hive::LocalMachine, file) != 0) return false;
  std::string target;
  if (ResolveLinks(path, target) != 0) return false;
  // Writes need the right to write the hive itself, not only its folder.
  if (int rc = CheckWritable(target); rc != 0 && rc != ENOENT) return false;
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // The folders would be created: the nearest existing one must let us.
    while (::stat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      size_t s = dir.find_last_of('/');
      if (s == std::string::npos) {
        dir = ".";
      } else {
        dir = s == 0 ? "/" : dir.substr(0, s);
      }
    }
    return S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
  }
  // A hive is written through a new file beside it: try one.
  std::string probe = dir + "/.kavra-admin-test.XXXXXX";
  int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace kavra::platform
