// Text that crosses the driver's entry points: narrow text is in the boundary code page (the one
// the translator library speaks), wide text is UTF-16 (SQLWCHAR).
#ifndef KAVRA_DRIVER_TEXT_H
#define KAVRA_DRIVER_TEXT_H

#include <optional>
#include <string>
#include <string_view>

#include "driver/odbc.h"

namespace kavra::driver {

// A statement or argument text as the application gave it: exactly one of the two is in use.
struct SqlText {
  bool wide = false;
  std::string narrow;
  std::u16string utf16;
};

// The text of an (pointer, length) argument; length SQL_NTS means NUL-terminated. The text ends
// at its first NUL even when the length says more (callers often count the terminator).
std::string NarrowArg(const SQLCHAR* text, SQLINTEGER length);
std::u16string WideArg(const SQLWCHAR* text, SQLINTEGER length);
// The same for optional arguments (catalog functions): null pointer gives nullopt.
std::optional<std::string> OptionalNarrow(const SQLCHAR* text, SQLSMALLINT length);
std::optional<std::u16string> OptionalWide(const SQLWCHAR* text, SQLSMALLINT length);

// Between UTF-16 and the boundary code page. Every narrow text inside the driver is in that code
// page, also what a wide entry point received: the connection's pairs, catalog arguments and
// statement text alike (the translator speaks it). A character the code page can't hold becomes
// "?".
std::string Utf16ToCodePage(std::u16string_view s);
std::u16string CodePageToUtf16(std::string_view s);

// Copies `value` into an output buffer of `capacity` units (bytes or SQLWCHARs), always
// NUL-terminated when capacity > 0, and reports the full length in units through `length`.
// Returns true when the value was cut.
bool CopyOut(std::string_view value, SQLCHAR* buffer, SQLLEN capacity, SQLLEN* length);
bool CopyOut(std::u16string_view value, SQLWCHAR* buffer, SQLLEN capacity, SQLLEN* length);

}  // namespace kavra::driver

#endif
