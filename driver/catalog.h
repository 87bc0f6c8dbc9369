// Catalog queries the driver answers itself, so that the names the translator writes (tables
// reached through the search path, lower-cased identifiers) and the type names the bulk-copy
// library understands come back.
#ifndef KAVRA_DRIVER_CATALOG_H
#define KAVRA_DRIVER_CATALOG_H

#include <optional>
#include <string>
#include <string_view>

namespace kavra::driver {

// True for the SQL Server schema "dbo" (any case).
bool IsDbo(const std::optional<std::string>& schema);

// A text as a PostgreSQL string literal that reads the same whatever standard_conforming_strings is.
std::string SqlLiteral(std::string_view text);

// SQLColumns for schema "dbo": the columns of the visible tables matching `table` (an ODBC search
// pattern, also tried in lower case), with the bulk-copy type names in TYPE_NAME.
std::string DboColumnsQuery(const std::string& table, const std::optional<std::string>& column);

// SQLTables for a table name alone (catalog empty, schema empty or "dbo"): the visible tables and
// views matching `table` (also tried in lower case). `types` is the optional list of table types
// ("TABLE", "VIEW", quoted or not, comma-separated).
std::string TablesQuery(const std::string& table, const std::optional<std::string>& types);

}  // namespace kavra::driver

#endif
