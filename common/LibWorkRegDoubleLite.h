// Settings of all deliverables, named by their position in RegRecords and kept in two hives
// (current user first, then local machine).
#ifndef KAVRA_LIBWORKREGDOUBLELITE_H
#define KAVRA_LIBWORKREGDOUBLELITE_H

#include "platform/registry.h"

namespace kavra {

// Key paths of the configuration and of the two ODBC driver registrations.
inline constexpr const char* kMainKey = "Software\\Bramwick\\KAVRA@Bramwick";
inline constexpr const char* kInfoKey = "Software\\Bramwick\\KAVRA@Bramwick\\info";
inline constexpr const char* kProfileKey = "Software\\Bramwick\\KAVRA@Bramwick\\Profile";
inline constexpr const char* kSqlServerDriverKey = "Software\\ODBC\\ODBCINST.INI\\SQL Server";
inline constexpr const char* kMsSqlServerDriverKey = "Software\\ODBC\\ODBCINST.INI\\MS SQL Server";

// The hives in search order: the current user's, then the local machine's.
inline constexpr int kHiveCount = 2;
extern const platform::Hive m_RegPlacehkey[kHiveCount];

struct RegRecord {
  const char* value;  // value name
  const char* key;    // key path
};

inline constexpr int kRegRecordCount = 22;
extern const RegRecord RegRecords[kRegRecordCount];

// Positions of RegRecords.
enum RegPosition {
  REG_IS_ACTIVE = 0,
  REG_IS_LOGS_ACTIVE = 1,
  REG_LOG_PATH = 2,
  REG_INSTALLED = 3,
  REG_PATH = 4,
  REG_PRODUCT_NAME = 5,
  REG_VERSION = 6,
  REG_MS_CONV_SRV = 7,
  REG_MS_CONV_DB = 8,
  REG_MS_CONV_USR = 9,
  REG_POST_CONV_SRV = 10,
  REG_POST_CONV_DB = 11,
  REG_POST_CONV_USR = 12,
  REG_CONN_SRV = 13,
  REG_CONN_USR = 14,
  REG_DRIVER = 15,
  REG_SETUP = 16,
  REG_KAVRA = 17,
  REG_MS_DRIVER = 18,
  REG_UPLOAD_DUMP_SRV = 19,
  REG_UPLOAD_DUMP_DB = 20,
  REG_UPLOAD_DUMP_USR = 21,
};

// A malloc'ed, NUL-terminated copy of the value at `position` (current user's hive first, then
// the local machine's), or null when it is set in neither. The caller frees it.
char* RegWorkRead(int position);

// The changing operations work on both hives and return 0 when they succeeded in at least one,
// else the error (an errno value) of the local machine's hive. EINVAL for a bad position or a
// null text.

// Stores `text` as the value at `position`, in the hives where its key exists.
int RegWorkWrite(int position, const char* text);
// Removes the value at `position`.
int RegWorkDelete(int position);
// Creates the key path with every missing level.
int RegWorkCreateKey(const char* path);
// Removes the last key of the path with all its subkeys.
int RegWorkDeleteKey(const char* path);
// For each hive, copies every value of the key `source` (of that hive, or of the other hive
// when the key is missing there) into the existing key `target` of that hive.
int RegWorkCopyValues(const char* source, const char* target);

}  // namespace kavra

#endif
