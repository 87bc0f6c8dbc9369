// Diagnostic records the driver raises itself (those of psqlODBC stay with psqlODBC's handles).
#ifndef KAVRA_DRIVER_DIAG_H
#define KAVRA_DRIVER_DIAG_H

#include <string>
#include <vector>

#include "driver/odbc.h"

namespace kavra::driver {

struct DiagRecord {
  std::string sqlstate;  // five characters
  std::string message;   // boundary code page
  SQLINTEGER native = 0;
};

class Diagnostics {
 public:
  // Every entry point starts by forgetting the records of the previous call.
  void Clear() {
    records_.clear();
    active_ = false;
    return_code_ = SQL_SUCCESS;
  }
  // Makes the driver's own records the handle's diagnostics for this call.
  SQLRETURN Raise(std::string sqlstate, std::string message, SQLRETURN rc = SQL_ERROR);
  SQLRETURN Raise(std::vector<DiagRecord> records, SQLRETURN rc);
  bool active() const { return active_; }
  const std::vector<DiagRecord>& records() const { return records_; }

  // SQLGetDiagRec(W) and SQLGetDiagField(W) over the own records.
  SQLRETURN GetRec(SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT capacity,
                   SQLSMALLINT* length) const;
  SQLRETURN GetRecW(SQLSMALLINT rec, SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* text, SQLSMALLINT capacity,
                    SQLSMALLINT* length) const;
  SQLRETURN GetField(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT capacity,
                     SQLSMALLINT* length, bool wide) const;

 private:
  std::vector<DiagRecord> records_;
  bool active_ = false;
  SQLRETURN return_code_ = SQL_SUCCESS;
};

}  // namespace kavra::driver

#endif
