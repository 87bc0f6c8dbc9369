// Settings of all deliverables, named by their position in RegRecords and kept in two hives
// (current user first, then local machine).
#ifndef KAVRA_LIBWORKREGDOUBLELITE_H
#define KAVRA_LIBWORKREGDOUBLELITE_H

namespace kavra {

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

}  // namespace kavra

#endif
