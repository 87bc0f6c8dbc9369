/*
 * Keeps the diagnostic records of one ODBC handle and answers SQLGetDiagRec and SQLGetDiagField,
 * in narrow or wide form, from them. Raise replaces the whole record list and remembers the return
 * code; the getters only read it. Text goes out through CopyOut, which reports truncation and the
 * full length; wide output converts the code-page text to UTF-16 first.
 */
#include "driver/diag.h"

#include "driver/text.h"

namespace kavra::driver {

namespace {

SQLRETURN Put(std::string_view value, SQLPOINTER buffer, SQLSMALLINT capacity_bytes, SQLSMALLINT* length, bool wide) {
  SQLLEN full = 0;
  bool cut;
  if (wide) {
    cut = CopyOut(CodePageToUtf16(value), static_cast<SQLWCHAR*>(buffer),
                  capacity_bytes / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)), &full);
    full *= static_cast<SQLLEN>(sizeof(SQLWCHAR));
  } else {
    cut = CopyOut(value, static_cast<SQLCHAR*>(buffer), capacity_bytes, &full);
  }
  if (length) *length = static_cast<SQLSMALLINT>(full);
  // Truncation is reported only when a buffer was given, so a length-only query with a null buffer
  // returns SQL_SUCCESS.
  return cut && buffer ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

std::string ClassOrigin(const std::string& state) {
  // SQLSTATEs of class IM are defined by ODBC, all others are reported as defined by ISO 9075.
  return state.starts_with("IM") ? "ODBC 3.0" : "ISO 9075";
}

}  // namespace

SQLRETURN Diagnostics::Raise(std::string sqlstate, std::string message, SQLRETURN rc) {
  return Raise({DiagRecord{std::move(sqlstate), std::move(message), 0}}, rc);
}

// Replaces earlier records instead of appending, and returns rc so a caller can write return
// Raise(...).
SQLRETURN Diagnostics::Raise(std::vector<DiagRecord> records, SQLRETURN rc) {
  records_ = std::move(records);
  active_ = true;
  return_code_ = rc;
  return rc;
}

SQLRETURN Diagnostics::GetRec(SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                              SQLSMALLINT capacity, SQLSMALLINT* length) const {
  if (rec < 1) return SQL_ERROR;
  if (static_cast<size_t>(rec) > records_.size()) return SQL_NO_DATA;
  const DiagRecord& r = records_[static_cast<size_t>(rec - 1)];
  // A SQLSTATE is five characters, so six leaves room for the terminator.
  if (state) CopyOut(r.sqlstate, state, 6, nullptr);
  if (native) *native = r.native;
  SQLLEN full = 0;
  const bool cut = CopyOut(r.message, text, capacity, &full);
  if (length) *length = static_cast<SQLSMALLINT>(full);
  return cut && text ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN Diagnostics::GetRecW(SQLSMALLINT rec, SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* text,
                               SQLSMALLINT capacity, SQLSMALLINT* length) const {
  if (rec < 1) return SQL_ERROR;
  if (static_cast<size_t>(rec) > records_.size()) return SQL_NO_DATA;
  const DiagRecord& r = records_[static_cast<size_t>(rec - 1)];
  if (state) CopyOut(CodePageToUtf16(r.sqlstate), state, 6, nullptr);
  if (native) *native = r.native;
  SQLLEN full = 0;
  const bool cut = CopyOut(CodePageToUtf16(r.message), text, capacity, &full);
  if (length) *length = static_cast<SQLSMALLINT>(full);
  return cut && text ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN Diagnostics::GetField(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT capacity,
                                SQLSMALLINT* length, bool wide) const {
  // header fields
  switch (field) {
    case SQL_DIAG_NUMBER:
      if (value) *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(records_.size());
      return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
      if (value) *static_cast<SQLRETURN*>(value) = return_code_;
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_ROW_COUNT:
      if (value) *static_cast<SQLLEN*>(value) = 0;
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      return Put("", value, capacity, length, wide);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (value) *static_cast<SQLINTEGER*>(value) = SQL_DIAG_UNKNOWN_STATEMENT;
      return SQL_SUCCESS;
    default:
      break;
  }
  if (rec < 1) return SQL_ERROR;
  if (static_cast<size_t>(rec) > records_.size()) return SQL_NO_DATA;
  const DiagRecord& r = records_[static_cast<size_t>(rec - 1)];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return Put(r.sqlstate, value, capacity, length, wide);
    case SQL_DIAG_MESSAGE_TEXT:
      return Put(r.message, value, capacity, length, wide);
    case SQL_DIAG_NATIVE:
      if (value) *static_cast<SQLINTEGER*>(value) = r.native;
      return SQL_SUCCESS;
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return Put(ClassOrigin(r.sqlstate), value, capacity, length, wide);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return Put("", value, capacity, length, wide);
    case SQL_DIAG_COLUMN_NUMBER:
      if (value) *static_cast<SQLINTEGER*>(value) = SQL_COLUMN_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      if (value) *static_cast<SQLLEN*>(value) = SQL_ROW_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    default:
      // Any other record field is refused with SQL_ERROR.
      return SQL_ERROR;
  }
}

}  // namespace kavra::driver
