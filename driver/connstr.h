// Connection strings: parsing the application's "KEY=value;..." text and building the one that
// psqlODBC receives.
#ifndef KAVRA_DRIVER_CONNSTR_H
#define KAVRA_DRIVER_CONNSTR_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::driver {

struct Attribute {
  std::string key;
  std::string value;
};

// Keyword/value pairs in their order. A value may be enclosed in braces, inside which ";" is
// ordinary and "}}" stands for "}". Keywords keep their spelling; lookups ignore case. Returns
// nullopt for a malformed string (a brace that is never closed, a pair without "=").
std::optional<std::vector<Attribute>> ParseConnectionString(std::string_view text);

// The value of the first pair named `key` (case-insensitive), as ODBC wants the first occurrence
// of a repeated keyword to count.
const std::string* FindAttribute(const std::vector<Attribute>& attrs, std::string_view key);
// Adds or replaces `key`.
void SetAttribute(std::vector<Attribute>& attrs, std::string_view key, std::string value);

// A value ready to stand after "KEY=": unchanged when it is plain, otherwise enclosed in braces
// with every "}" doubled, so that no value can end its pair early or add pairs of its own.
std::string QuoteValue(std::string_view value);

// The statements every session of the driver runs at connect time.
inline constexpr std::string_view kSessionSettings =
    "SET standard_conforming_strings = off;SET escape_string_warning = off";

// psqlODBC's connection string for the application's pairs. The application's keywords UID, PWD,
// SERVER (also as "host,port"), DATABASE, Port, APP and UseProcForPrepare become psqlODBC's;
// DRIVER, DSN, FILEDSN and SAVEFILE are the driver manager's and are dropped; any other pair is
// passed on as it is. `database`, when set, takes the place of DATABASE. The session settings
// always run first (an application's own ConnSettings run after them). Every value that needs
// braces gets them; psqlODBC keeps the braces of SERVER, Port, DATABASE and UID as part of the
// value, so such a value of those goes to libpq through pqopt (host, port, dbname, user).
std::string PsqlOdbcConnectionString(const std::vector<Attribute>& attrs,
                                     const std::optional<std::string>& database);

}  // namespace kavra::driver

#endif
