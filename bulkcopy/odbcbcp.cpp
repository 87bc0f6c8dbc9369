// The exported entries of libodbcbcp.so. When the library is loaded it chooses its mode from the
// configuration value IsActive: "active" gives its own mode (rows become multi-row INSERT
// statements on the application's connection, see load.h); anything else forwards every entry
// unchanged to the platform's bulk-copy library libms_odbcbcp.so in the system directory.
#include "bulkcopy/odbcbcp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bulkcopy/load.h"
#include "common/LibWorkRegDoubleLite.h"
#include "common/activation.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/version_block.h"

KAVRA_EXPORT_VERSION_BLOCK("KAVRA@Bramwick", "1.1.0", "1.1.0");

namespace kavra::bulkcopy {
namespace {

const char kVersion[] = "KAVRA@Bramwick v.1.1.0";

// The platform's library and its entries; an entry it lacks stays null and reports failure.
struct Forward {
  std::unique_ptr<platform::Library> library;
#define KAVRA_BCP_ENTRY(name) decltype(&::name) name = nullptr;
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
};

// The mode, chosen when the library is loaded (LibMain). The platform's library is let go when the
// library is unloaded, with this object.
struct Mode {
  bool forward = false;
  std::unique_ptr<Forward> ms;  // null while forwarding means: nothing to forward to
};

Mode& TheMode() {
  static Mode mode;
  return mode;
}

// The bulk-copy operations in progress, one per connection: two connections of a process load
// at the same time without touching each other. A slot's lock serializes the calls on its
// connection; the table's lock is held only to find, add or remove a slot.
struct Slot {
  std::mutex lock;
  std::unique_ptr<BulkLoad> load;
};

class Loads {
 public:
  std::shared_ptr<Slot> Find(SQLHDBC dbc) {
    std::lock_guard guard(lock_);
    auto it = slots_.find(dbc);
    return it == slots_.end() ? nullptr : it->second;
  }
  void Put(SQLHDBC dbc, std::unique_ptr<BulkLoad> load) {
    auto slot = std::make_shared<Slot>();
    slot->load = std::move(load);
    std::lock_guard guard(lock_);
    slots_[dbc] = std::move(slot);
  }
  // Ends the connection's operation, if it has one (an open transaction of its own is rolled
  // back, its statement freed; not when the connection at that address is another session).
  void End(SQLHDBC dbc) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard guard(lock_);
      auto it = slots_.find(dbc);
      if (it == slots_.end()) return;
      slot = std::move(it->second);
      slots_.erase(it);
    }
    std::lock_guard guard(slot->lock);
    if (slot->load) slot->load->Close();
    slot->load.reset();
  }
  void Remove(SQLHDBC dbc, const std::shared_ptr<Slot>& slot) {
    std::lock_guard guard(lock_);
    auto it = slots_.find(dbc);
    if (it != slots_.end() && it->second == slot) slots_.erase(it);
  }

 private:
  std::mutex lock_;
  std::unordered_map<SQLHDBC, std::shared_ptr<Slot>> slots_;
};

// Never destroyed: at process exit the driver manager may be gone already, so an operation that
// the application left open must not call it then.
Loads& TheLoads() {
  static Loads* loads = new Loads;
  return *loads;
}

// Runs `f` on the connection's operation; `failure` when it has none. An operation found stale
// (its connection freed, another one at the address) is removed.
template <class R, class F>
R WithLoad(SQLHDBC dbc, R failure, F f) {
  std::shared_ptr<Slot> slot = TheLoads().Find(dbc);
  if (!slot) return failure;
  std::lock_guard guard(slot->lock);
  if (!slot->load) return failure;
  const R result = f(*slot->load);
  if (slot->load->stale()) {
    slot->load.reset();
    TheLoads().Remove(dbc, slot);
  }
  return result;
}

bool ReadIsActive() {
  char* value = RegWorkRead(REG_IS_ACTIVE);
  const bool active = value && std::strcmp(value, "active") == 0;
  std::free(value);
  return active;
}

__attribute__((constructor)) void Attach() { LibMain(nullptr, 1, nullptr); }

}  // namespace
}  // namespace kavra::bulkcopy

using kavra::bulkcopy::TheLoads;
using kavra::bulkcopy::TheMode;
using kavra::bulkcopy::WithLoad;

#define KAVRA_EXPORT extern "C" __attribute__((visibility("default")))

// In forwarding mode: the platform library's entry of the same name with the same arguments, or
// `failure` when there is no such entry.
#define KAVRA_FORWARD(name, failure, ...)                                  \
  do {                                                                     \
    const auto& mode = TheMode();                                          \
    if (mode.forward) {                                                    \
      const auto entry = mode.ms ? mode.ms->name : nullptr;                \
      return entry ? entry(__VA_ARGS__) : (failure);                       \
    }                                                                      \
  } while (0)

KAVRA_EXPORT int LibMain(void*, unsigned long reason, void*) {
  auto& mode = TheMode();
  if (reason == 1) {
    mode.ms.reset();
    mode.forward = !kavra::bulkcopy::ReadIsActive();
    if (!mode.forward) return 1;
    auto ms = std::make_unique<kavra::bulkcopy::Forward>();
    ms->library = kavra::platform::Library::Open(kavra::platform::SystemFile(kavra::kPlatformBulkCopyLibrary));
    if (!ms->library) return 0;
#define KAVRA_BCP_ENTRY(name) ms->name = ms->library->Function<decltype(&::name)>(#name);
#include "bulkcopy/entries.inc"
#undef KAVRA_BCP_ENTRY
    mode.ms = std::move(ms);
    return 1;
  }
  if (reason == 0) mode.ms.reset();
  return 1;
}

KAVRA_EXPORT const char* GetVersionKavra(void) { return kavra::bulkcopy::kVersion; }

// ---- the load-into-table path

KAVRA_EXPORT RETCODE bcp_initA(SQLHDBC hdbc, const char* table, const char* data_file, const char* error_file,
                               int direction) {
  KAVRA_FORWARD(bcp_initA, FAIL, hdbc, table, data_file, error_file, direction);
  // files and format files are not supported; nothing changes then, nor for a name too long
  if (error_file || data_file || direction != DB_IN || !table || !hdbc) return FAIL;
  if (std::strlen(table) > kavra::bulkcopy::kMaxTableName) return FAIL;
  // a new operation on the connection replaces the one it had
  TheLoads().End(hdbc);
  std::unique_ptr<kavra::bulkcopy::BulkLoad> load = kavra::bulkcopy::BulkLoad::Open(hdbc, table);
  if (!load) return FAIL;
  TheLoads().Put(hdbc, std::move(load));
  return SUCCEED;
}

KAVRA_EXPORT RETCODE bcp_bind(SQLHDBC hdbc, LPCBYTE data, int indicator_length, DBINT data_length,
                              LPCBYTE terminator, int terminator_length, int data_type, int column) {
  KAVRA_FORWARD(bcp_bind, FAIL, hdbc, data, indicator_length, data_length, terminator, terminator_length, data_type,
                column);
  return WithLoad(hdbc, RETCODE{FAIL}, [&](kavra::bulkcopy::BulkLoad& load) -> RETCODE {
    return load.Bind(data, data_length, data_type, column) ? SUCCEED : FAIL;
  });
}

KAVRA_EXPORT RETCODE bcp_collen(SQLHDBC hdbc, DBINT data_length, int column) {
  KAVRA_FORWARD(bcp_collen, FAIL, hdbc, data_length, column);
  return WithLoad(hdbc, RETCODE{FAIL}, [&](kavra::bulkcopy::BulkLoad& load) -> RETCODE {
    return load.SetLength(data_length, column) ? SUCCEED : FAIL;
  });
}

KAVRA_EXPORT RETCODE bcp_sendrow(SQLHDBC hdbc) {
  KAVRA_FORWARD(bcp_sendrow, FAIL, hdbc);
  return WithLoad(hdbc, RETCODE{FAIL},
                  [](kavra::bulkcopy::BulkLoad& load) -> RETCODE { return load.SendRow() ? SUCCEED : FAIL; });
}

KAVRA_EXPORT DBINT bcp_batch(SQLHDBC hdbc) {
  KAVRA_FORWARD(bcp_batch, FAIL, hdbc);
  return WithLoad(hdbc, DBINT{FAIL},
                  [](kavra::bulkcopy::BulkLoad& load) -> DBINT { return load.Batch() ? SUCCEED : FAIL; });
}

KAVRA_EXPORT DBINT bcp_done(SQLHDBC hdbc) {
  KAVRA_FORWARD(bcp_done, FAIL, hdbc);
  std::shared_ptr<kavra::bulkcopy::Slot> slot = TheLoads().Find(hdbc);
  if (!slot) return FAIL;
  std::lock_guard guard(slot->lock);
  if (!slot->load) return FAIL;
  // a failure keeps the operation and its pending statement for the caller to try again, unless
  // the operation turned out to belong to a connection that is gone
  const bool done = slot->load->Done();
  if (!done && !slot->load->stale()) return FAIL;
  slot->load.reset();
  TheLoads().Remove(hdbc, slot);
  return done ? SUCCEED : FAIL;
}

// ---- entries that only forward; in the own mode they report failure

KAVRA_EXPORT RETCODE bcp_initW(SQLHDBC hdbc, const SQLWCHAR* table, const SQLWCHAR* data_file,
                               const SQLWCHAR* error_file, int direction) {
  KAVRA_FORWARD(bcp_initW, FAIL, hdbc, table, data_file, error_file, direction);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_colfmt(SQLHDBC hdbc, int user_column, unsigned char user_data_type, int indicator_length,
                                DBINT user_data_length, LPCBYTE terminator, int terminator_length, int server_column) {
  KAVRA_FORWARD(bcp_colfmt, FAIL, hdbc, user_column, user_data_type, indicator_length, user_data_length, terminator,
                terminator_length, server_column);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_colptr(SQLHDBC hdbc, LPCBYTE data, int column) {
  KAVRA_FORWARD(bcp_colptr, FAIL, hdbc, data, column);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_columns(SQLHDBC hdbc, int column_count) {
  KAVRA_FORWARD(bcp_columns, FAIL, hdbc, column_count);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_control(SQLHDBC hdbc, int option, void* value) {
  KAVRA_FORWARD(bcp_control, FAIL, hdbc, option, value);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_getcolfmt(SQLHDBC hdbc, int field, int property, void* value, int value_size, int* length) {
  KAVRA_FORWARD(bcp_getcolfmt, FAIL, hdbc, field, property, value, value_size, length);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_setcolfmt(SQLHDBC hdbc, int field, int property, void* value, int value_size) {
  KAVRA_FORWARD(bcp_setcolfmt, FAIL, hdbc, field, property, value, value_size);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_exec(SQLHDBC hdbc, LPDBINT rows_processed) {
  KAVRA_FORWARD(bcp_exec, FAIL, hdbc, rows_processed);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_moretext(SQLHDBC hdbc, DBINT data_length, LPCBYTE data) {
  KAVRA_FORWARD(bcp_moretext, FAIL, hdbc, data_length, data);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_readfmtA(SQLHDBC hdbc, const char* format_file) {
  KAVRA_FORWARD(bcp_readfmtA, FAIL, hdbc, format_file);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_readfmtW(SQLHDBC hdbc, const SQLWCHAR* format_file) {
  KAVRA_FORWARD(bcp_readfmtW, FAIL, hdbc, format_file);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_writefmtA(SQLHDBC hdbc, const char* format_file) {
  KAVRA_FORWARD(bcp_writefmtA, FAIL, hdbc, format_file);
  return FAIL;
}

KAVRA_EXPORT RETCODE bcp_writefmtW(SQLHDBC hdbc, const SQLWCHAR* format_file) {
  KAVRA_FORWARD(bcp_writefmtW, FAIL, hdbc, format_file);
  return FAIL;
}

KAVRA_EXPORT char* dbprtypeA(int token) {
  KAVRA_FORWARD(dbprtypeA, nullptr, token);
  return nullptr;
}

KAVRA_EXPORT SQLWCHAR* dbprtypeW(int token) {
  KAVRA_FORWARD(dbprtypeW, nullptr, token);
  return nullptr;
}

// These three answer in SQLRETURN, where 0 would mean success.
KAVRA_EXPORT SQLRETURN SQLLinkedServers(SQLHSTMT hstmt) {
  KAVRA_FORWARD(SQLLinkedServers, SQL_ERROR, hstmt);
  return SQL_ERROR;
}

KAVRA_EXPORT SQLRETURN SQLLinkedCatalogsA(SQLHSTMT hstmt, const SQLCHAR* server, SQLSMALLINT length) {
  KAVRA_FORWARD(SQLLinkedCatalogsA, SQL_ERROR, hstmt, server, length);
  return SQL_ERROR;
}

KAVRA_EXPORT SQLRETURN SQLLinkedCatalogsW(SQLHSTMT hstmt, const SQLWCHAR* server, SQLSMALLINT length) {
  KAVRA_FORWARD(SQLLinkedCatalogsW, SQL_ERROR, hstmt, server, length);
  return SQL_ERROR;
}

KAVRA_EXPORT void* SQLInitEnumServers(SQLWCHAR* server, SQLWCHAR* instance) {
  KAVRA_FORWARD(SQLInitEnumServers, nullptr, server, instance);
  return nullptr;
}

KAVRA_EXPORT RETCODE SQLGetNextEnumeration(void* enumeration, unsigned char* data, int* length) {
  KAVRA_FORWARD(SQLGetNextEnumeration, FAIL, enumeration, data, length);
  return FAIL;
}

KAVRA_EXPORT RETCODE SQLCloseEnumServers(void* enumeration) {
  KAVRA_FORWARD(SQLCloseEnumServers, FAIL, enumeration);
  return FAIL;
}
