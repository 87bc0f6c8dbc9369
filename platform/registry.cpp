#include "registry.h"

#include <odbcinst.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace kavra::platform {

namespace {

const char kOdbcInstPrefix[] = "Software\\ODBC\\ODBCINST.INI\\";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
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
  if (key.size() <= prefix.size() || !EqualNoCase(key.substr(0, prefix.size()), prefix))
    return std::nullopt;
  std::string driver = key.substr(prefix.size());
  if (driver.find('\\') != std::string::npos) return std::nullopt;
  return driver;
}

std::optional<std::string> ReadValue(Hive hive, const std::string& key, const std::string& name) {
  if (auto driver = OdbcDriverSection(key)) {
    // Both hives of the driver registrations are unixODBC's one driver list.
    std::vector<char> buffer(4096);
    const char kMissing[] = "\x01kavra-missing\x01";
    int n = SQLGetPrivateProfileString(driver->c_str(), name.c_str(), kMissing, buffer.data(),
                                       static_cast<int>(buffer.size()), "ODBCINST.INI");
    std::string value(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
    if (n < 0 || value == kMissing) return std::nullopt;
    return value;
  }
  std::ifstream in(HivePath(hive));
  if (!in) return std::nullopt;
  std::string line;
  bool in_key = false;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      in_key = EqualNoCase(t.substr(1, t.size() - 2), key);
      continue;
    }
    if (!in_key) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (EqualNoCase(Trim(t.substr(0, eq)), name)) return Trim(t.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace kavra::platform
