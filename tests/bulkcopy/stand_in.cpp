// A stand-in for the platform's bulk-copy library: every entry records its name and arguments
// and answers with a value of its own, so that a test sees what reached it and what came back.
// Built twice: whole, and (KAVRA_STAND_IN_PARTIAL) with only bcp_initA and bcp_sendrow.
#include <cstdio>
#include <string>

#include "bulkcopy/odbcbcp.h"

namespace {

// Kept as a function-local static so the log exists on the first call from any entry, whatever
// order the loading program initialises its static objects in. Every entry appends to this one
// string, and it grows for the life of the process.
std::string& Calls() {
  static std::string calls;
  return calls;
}

// Logs an address rather than the bytes behind it, so an entry never reads through a pointer it
// was given. snprintf truncates at 31 characters instead of writing past the array.
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// Keeps a null pointer and an empty string apart in the log: null logs as null, and "" logs as two
// quote marks. For example "t" logs as "t" with its quotes.
std::string Text(const char* s) { return s ? std::string("\"") + s + "\"" : "null"; }

// Each call becomes one newline-terminated line, so the log reads as the calls in the order they
// arrived.
void Record(const std::string& line) { Calls() += line + "\n"; }

}  // namespace

// C linkage keeps the unmangled names a caller resolves, and default visibility keeps them
// exported even when the build hides symbols by default.
#define STAND_IN extern "C" __attribute__((visibility("default")))

// Lets a test fetch the whole log by name. The pointer is into the static string, so it may no
// longer be valid once a later entry appends.
STAND_IN const char* stand_in_calls() { return Calls().c_str(); }

// Logs every argument, with the narrow names quoted. It answers a number that no other entry
// returns, so a test can tell whose result came back.
STAND_IN RETCODE bcp_initA(SQLHDBC hdbc, const char* table, const char* data_file, const char* error_file,
                           int direction) {
  Record("bcp_initA " + Hex(hdbc) + " " + Text(table) + " " + Text(data_file) + " " + Text(error_file) + " " +
         std::to_string(direction));
  return 11;
}

// Kept in both builds, together with bcp_initA.
STAND_IN RETCODE bcp_sendrow(SQLHDBC hdbc) {
  Record("bcp_sendrow " + Hex(hdbc));
  return 12;
}

#ifndef KAVRA_STAND_IN_PARTIAL

// data and terminator are logged by address only. The lengths are logged as numbers and never used
// to read anything.
STAND_IN RETCODE bcp_bind(SQLHDBC hdbc, LPCBYTE data, int indicator_length, DBINT data_length, LPCBYTE terminator,
                          int terminator_length, int data_type, int column) {
  Record("bcp_bind " + Hex(hdbc) + " " + Hex(data) + " " + std::to_string(indicator_length) + " " +
         std::to_string(data_length) + " " + Hex(terminator) + " " + std::to_string(terminator_length) + " " +
         std::to_string(data_type) + " " + std::to_string(column));
  return 13;
}

STAND_IN RETCODE bcp_collen(SQLHDBC hdbc, DBINT data_length, int column) {
  Record("bcp_collen " + Hex(hdbc) + " " + std::to_string(data_length) + " " + std::to_string(column));
  return 14;
}

// Returns a DBINT rather than a RETCODE, and its answer, like bcp_done's 1600, sits well apart
// from the small codes of the other entries.
STAND_IN DBINT bcp_batch(SQLHDBC hdbc) {
  Record("bcp_batch " + Hex(hdbc));
  return 1500;
}

STAND_IN DBINT bcp_done(SQLHDBC hdbc) {
  Record("bcp_done " + Hex(hdbc));
  return 1600;
}

// Unlike bcp_initA, the wide names are logged by address only, so the log does not depend on any
// conversion of SQLWCHAR text.
STAND_IN RETCODE bcp_initW(SQLHDBC hdbc, const SQLWCHAR* table, const SQLWCHAR* data_file,
                           const SQLWCHAR* error_file, int direction) {
  Record("bcp_initW " + Hex(hdbc) + " " + Hex(table) + " " + Hex(data_file) + " " + Hex(error_file) + " " +
         std::to_string(direction));
  return 15;
}

// std::to_string promotes the unsigned char to int, so user_data_type is logged as a number and
// not as a character.
STAND_IN RETCODE bcp_colfmt(SQLHDBC hdbc, int user_column, unsigned char user_data_type, int indicator_length,
                            DBINT user_data_length, LPCBYTE terminator, int terminator_length, int server_column) {
  Record("bcp_colfmt " + Hex(hdbc) + " " + std::to_string(user_column) + " " + std::to_string(user_data_type) + " " +
         std::to_string(indicator_length) + " " + std::to_string(user_data_length) + " " + Hex(terminator) + " " +
         std::to_string(terminator_length) + " " + std::to_string(server_column));
  return 16;
}

STAND_IN RETCODE bcp_colptr(SQLHDBC hdbc, LPCBYTE data, int column) {
  Record("bcp_colptr " + Hex(hdbc) + " " + Hex(data) + " " + std::to_string(column));
  return 17;
}

STAND_IN RETCODE bcp_columns(SQLHDBC hdbc, int column_count) {
  Record("bcp_columns " + Hex(hdbc) + " " + std::to_string(column_count));
  return 18;
}

// value is logged as an address and is never dereferenced, whatever the option.
STAND_IN RETCODE bcp_control(SQLHDBC hdbc, int option, void* value) {
  Record("bcp_control " + Hex(hdbc) + " " + std::to_string(option) + " " + Hex(value));
  return 19;
}

// Nothing is written through value or length, so the caller's buffers stay as they were.
STAND_IN RETCODE bcp_getcolfmt(SQLHDBC hdbc, int field, int property, void* value, int value_size, int* length) {
  Record("bcp_getcolfmt " + Hex(hdbc) + " " + std::to_string(field) + " " + std::to_string(property) + " " +
         Hex(value) + " " + std::to_string(value_size) + " " + Hex(length));
  return 20;
}

STAND_IN RETCODE bcp_setcolfmt(SQLHDBC hdbc, int field, int property, void* value, int value_size) {
  Record("bcp_setcolfmt " + Hex(hdbc) + " " + std::to_string(field) + " " + std::to_string(property) + " " +
         Hex(value) + " " + std::to_string(value_size));
  return 21;
}

// rows_processed is left unwritten; only its address reaches the log.
STAND_IN RETCODE bcp_exec(SQLHDBC hdbc, LPDBINT rows_processed) {
  Record("bcp_exec " + Hex(hdbc) + " " + Hex(rows_processed));
  return 22;
}

STAND_IN RETCODE bcp_moretext(SQLHDBC hdbc, DBINT data_length, LPCBYTE data) {
  Record("bcp_moretext " + Hex(hdbc) + " " + std::to_string(data_length) + " " + Hex(data));
  return 23;
}

STAND_IN RETCODE bcp_readfmtA(SQLHDBC hdbc, const char* format_file) {
  Record("bcp_readfmtA " + Hex(hdbc) + " " + Text(format_file));
  return 24;
}

STAND_IN RETCODE bcp_readfmtW(SQLHDBC hdbc, const SQLWCHAR* format_file) {
  Record("bcp_readfmtW " + Hex(hdbc) + " " + Hex(format_file));
  return 25;
}

STAND_IN RETCODE bcp_writefmtA(SQLHDBC hdbc, const char* format_file) {
  Record("bcp_writefmtA " + Hex(hdbc) + " " + Text(format_file));
  return 26;
}

STAND_IN RETCODE bcp_writefmtW(SQLHDBC hdbc, const SQLWCHAR* format_file) {
  Record("bcp_writefmtW " + Hex(hdbc) + " " + Hex(format_file));
  return 27;
}

// A static buffer keeps the returned pointer valid after the call. The same text comes back for
// every token.
STAND_IN char* dbprtypeA(int token) {
  static char name[] = "stand-in type";
  Record("dbprtypeA " + std::to_string(token));
  return name;
}

// Holds one character followed by the terminating zero.
STAND_IN SQLWCHAR* dbprtypeW(int token) {
  static SQLWCHAR name[] = {'w', 0};
  Record("dbprtypeW " + std::to_string(token));
  return name;
}

STAND_IN SQLRETURN SQLLinkedServers(SQLHSTMT hstmt) {
  Record("SQLLinkedServers " + Hex(hstmt));
  return 28;
}

// The server name is read up to its terminating zero; length is only logged.
STAND_IN SQLRETURN SQLLinkedCatalogsA(SQLHSTMT hstmt, const SQLCHAR* server, SQLSMALLINT length) {
  Record("SQLLinkedCatalogsA " + Hex(hstmt) + " " + Text(reinterpret_cast<const char*>(server)) + " " +
         std::to_string(length));
  return 29;
}

STAND_IN SQLRETURN SQLLinkedCatalogsW(SQLHSTMT hstmt, const SQLWCHAR* server, SQLSMALLINT length) {
  Record("SQLLinkedCatalogsW " + Hex(hstmt) + " " + Hex(server) + " " + std::to_string(length));
  return 30;
}

// Answers a fixed non-null handle that points to nothing. A test can check that this same value
// reaches SQLGetNextEnumeration and SQLCloseEnumServers, which only log it.
STAND_IN void* SQLInitEnumServers(SQLWCHAR* server, SQLWCHAR* instance) {
  Record("SQLInitEnumServers " + Hex(server) + " " + Hex(instance));
  return reinterpret_cast<void*>(0x5eed);
}

STAND_IN RETCODE SQLGetNextEnumeration(void* enumeration, unsigned char* data, int* length) {
  Record("SQLGetNextEnumeration " + Hex(enumeration) + " " + Hex(data) + " " + Hex(length));
  return 31;
}

STAND_IN RETCODE SQLCloseEnumServers(void* enumeration) {
  Record("SQLCloseEnumServers " + Hex(enumeration));
  return 32;
}

#endif
