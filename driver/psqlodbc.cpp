/*
 * Finds psqlODBC from the environment, a registry value or a fixed path, and loads it once per
 * process under a mutex, binding every entry point listed by KAVRA_PSQLODBC_ENTRIES into one
 * PsqlOdbc. A failure leaves `loaded` empty, so the next call tries again; a success keeps the
 * table until the process ends.
 */
#include "driver/psqlodbc.h"

#include <cstdlib>
#include <mutex>

#include "platform/registry.h"

namespace kavra::driver {

std::string PsqlOdbcPath() {
  // An empty variable counts as unset and falls through to the registry.
  if (const char* env = std::getenv("KAVRA_PSQLODBC"); env && *env) return env;
  if (auto v = platform::ReadValue(platform::Hive::LocalMachine, "Software\\ODBC\\ODBCINST.INI\\SQL Server", "PsqlOdbc");
      v && !v->empty())
    return *v;
  return kDefaultPsqlOdbcPath;
}

const PsqlOdbc* LoadPsqlOdbc(std::string* error) {
  static std::mutex lock;
  static std::unique_ptr<PsqlOdbc> loaded;
  std::lock_guard guard(lock);
  if (loaded) return loaded.get();
  const std::string path = PsqlOdbcPath();
  std::string why;
  // psqlODBC brings libpq and OpenSSL, whose thread-local data and exit handlers must outlive
  // this driver when the driver manager unloads it: they stay loaded
  auto lib = Library::Open(path, &why, true);
  if (!lib) {
    if (error) *error = "Could not load the PostgreSQL ODBC driver " + path + ": " + why;
    return nullptr;
  }
  auto p = std::make_unique<PsqlOdbc>();
#define KAVRA_PSQLODBC_BIND(name)                                                    \
  p->name = reinterpret_cast<decltype(&::name)>(lib->Symbol(#name));                 \
  if (!p->name) {                                                                    \
    if (error) *error = "The PostgreSQL ODBC driver " + path + " has no entry " #name; \
    return nullptr;                                                                  \
  }
  // A missing entry returns before `loaded` is set, and the handle is dropped, but a resident
  // library stays mapped.
  KAVRA_PSQLODBC_ENTRIES(KAVRA_PSQLODBC_BIND)
#undef KAVRA_PSQLODBC_BIND
  p->library = std::move(lib);
  loaded = std::move(p);
  return loaded.get();
}

}  // namespace kavra::driver
