/*
 * Builds the SQL text of PostgreSQL catalog queries that answer ODBC SQLColumns and SQLTables in
 * the shape ODBC expects, for names the translator wrote. Table names are matched both as given
 * and lower-cased through NameMatches, and every user text enters the SQL only through SqlLiteral.
 * DboColumnsQuery nests three selects: the innermost reads pg_class, pg_attribute, pg_type and
 * pg_attrdef and classifies each column; the middle derives size and scale from the type modifier;
 * the outer casts everything into the SQLColumns result columns. TablesQuery turns the optional
 * type list into a set of relkind letters.
 */
#include "driver/catalog.h"

#include <algorithm>
#include <cctype>

namespace kavra::driver {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  // Casting to unsigned char keeps toupper defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// A relation name test: the pattern as given or in lower case, as the translator lower-cases
// every identifier it writes.
std::string NameMatches(std::string_view column, const std::string& pattern) {
  const std::string lit = SqlLiteral(pattern);
  // Both tests use the same literal, so escaping is done once; e.g. pattern "Orders" also finds a
  // relation named "orders".
  return "(" + std::string(column) + " LIKE " + lit + " OR " + std::string(column) + " LIKE lower(" + lit + "))";
}

// The bulk-copy library's name for a PostgreSQL type name, or NULL.
std::string KnownType(std::string_view t) {
  const std::string c(t);
  // A CASE without ELSE yields NULL for any other type, which lets the caller's COALESCE fall
  // through to the next candidate. int8, float4, float8 and money are all reported as numeric.
  return "CASE " + c +
         " WHEN 'int4' THEN 'int4' WHEN 'int2' THEN 'int2' WHEN 'tinyint' THEN 'tinyint'"
         " WHEN 'ms_bit' THEN 'bit' WHEN 'bit' THEN 'bit' WHEN 'bool' THEN 'bool'"
         " WHEN 'numeric' THEN 'numeric' WHEN 'int8' THEN 'numeric' WHEN 'float4' THEN 'numeric'"
         " WHEN 'float8' THEN 'numeric' WHEN 'money' THEN 'numeric'"
         " WHEN 'timestamp' THEN 'datetime' WHEN 'timestamptz' THEN 'datetime' WHEN 'date' THEN 'datetime'"
         " WHEN 'time' THEN 'datetime' WHEN 'timetz' THEN 'datetime'"
         " WHEN 'bpchar' THEN 'char' WHEN 'mchar' THEN 'char' WHEN 'char' THEN 'char'"
         " WHEN 'varchar' THEN 'varchar' WHEN 'mvarchar' THEN 'varchar'"
         " WHEN 'text' THEN 'text' WHEN 'name' THEN 'name' WHEN 'oid' THEN 'oid' END";
}

}  // namespace

bool IsDbo(const std::optional<std::string>& schema) { return schema && Upper(*schema) == "DBO"; }

std::string SqlLiteral(std::string_view text) {
  std::string out = "E'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// The CASE values in the outer select are ODBC SQL type codes keyed on the bulk-copy name k. In
// the middle select, PostgreSQL numeric typmods hold (precision << 16 | scale) + 4, e.g.
// numeric(10,2) has 655366, giving size 10 and scale 2; char and varchar typmods are length + 4,
// so varchar(20) has 24 and size 20. For a domain, the domain's typmod and base type are used
// instead of the column's. Integer columns with an identity or a nextval default become 'int
// identity'. ORDINAL_POSITION comes from row_number over attnum, so dropped columns leave no gaps.
std::string DboColumnsQuery(const std::string& table, const std::optional<std::string>& column) {
  // k: the bulk-copy type name; m: the character length of the type modifier
  std::string q =
      "SELECT CAST(current_database() AS varchar(128)) AS \"TABLE_CAT\","
      " CAST('dbo' AS varchar(128)) AS \"TABLE_SCHEM\","
      " CAST(x.relname AS varchar(128)) AS \"TABLE_NAME\","
      " CAST(x.attname AS varchar(128)) AS \"COLUMN_NAME\","
      " CAST(CASE x.k WHEN 'int identity' THEN 4 WHEN 'int4' THEN 4 WHEN 'int2' THEN 5 WHEN 'tinyint' THEN -6"
      " WHEN 'bit' THEN -7 WHEN 'bool' THEN -7 WHEN 'numeric' THEN 2 WHEN 'datetime' THEN 93 WHEN 'char' THEN 1"
      " WHEN 'varchar' THEN 12 WHEN 'name' THEN 12 WHEN 'text' THEN -1 WHEN 'oid' THEN 4 ELSE 12 END AS smallint)"
      " AS \"DATA_TYPE\","
      " CAST(x.k AS varchar(128)) AS \"TYPE_NAME\","
      " CAST(x.size AS integer) AS \"COLUMN_SIZE\","
      " CAST(CASE x.k WHEN 'int identity' THEN 4 WHEN 'int4' THEN 4 WHEN 'int2' THEN 2 WHEN 'tinyint' THEN 1"
      " WHEN 'bit' THEN 1 WHEN 'bool' THEN 1 WHEN 'oid' THEN 4 WHEN 'datetime' THEN 16 WHEN 'numeric' THEN x.size + 2"
      " ELSE x.size END AS integer) AS \"BUFFER_LENGTH\","
      " CAST(CASE WHEN x.k = 'numeric' THEN x.scale WHEN x.k IN ('int identity','int4','int2','tinyint','bit') THEN 0"
      " WHEN x.k = 'datetime' AND x.base IN ('timestamp','timestamptz') THEN 6 END AS smallint) AS \"DECIMAL_DIGITS\","
      " CAST(CASE WHEN x.k IN ('numeric','int identity','int4','int2','tinyint') THEN 10 END AS smallint)"
      " AS \"NUM_PREC_RADIX\","
      " CAST(CASE WHEN x.attnotnull THEN 0 ELSE 1 END AS smallint) AS \"NULLABLE\","
      " CAST(x.remarks AS varchar(254)) AS \"REMARKS\","
      " CAST(x.def AS varchar(4000)) AS \"COLUMN_DEF\","
      " CAST(CASE x.k WHEN 'int identity' THEN 4 WHEN 'int4' THEN 4 WHEN 'int2' THEN 5 WHEN 'tinyint' THEN -6"
      " WHEN 'bit' THEN -7 WHEN 'bool' THEN -7 WHEN 'numeric' THEN 2 WHEN 'datetime' THEN 9 WHEN 'char' THEN 1"
      " WHEN 'varchar' THEN 12 WHEN 'name' THEN 12 WHEN 'text' THEN -1 WHEN 'oid' THEN 4 ELSE 12 END AS smallint)"
      " AS \"SQL_DATA_TYPE\","
      " CAST(CASE WHEN x.k = 'datetime' THEN 3 END AS smallint) AS \"SQL_DATETIME_SUB\","
      " CAST(CASE WHEN x.k IN ('char','varchar','text','name') THEN x.size END AS integer) AS \"CHAR_OCTET_LENGTH\","
      " CAST(x.pos AS integer) AS \"ORDINAL_POSITION\","
      " CAST(CASE WHEN x.attnotnull THEN 'NO' ELSE 'YES' END AS varchar(3)) AS \"IS_NULLABLE\""
      " FROM (SELECT y.*,"
      " CASE y.k WHEN 'int identity' THEN 10 WHEN 'int4' THEN 10 WHEN 'int2' THEN 5 WHEN 'tinyint' THEN 3"
      " WHEN 'bit' THEN 1 WHEN 'bool' THEN 1 WHEN 'oid' THEN 10 WHEN 'name' THEN 63 WHEN 'text' THEN 2147483647"
      " WHEN 'numeric' THEN CASE y.base WHEN 'int8' THEN 19 WHEN 'float4' THEN 7 WHEN 'float8' THEN 15"
      " WHEN 'money' THEN 19 ELSE CASE WHEN y.mod > 4 THEN ((y.mod - 4) >> 16) & 65535 ELSE 28 END END"
      " WHEN 'datetime' THEN CASE y.base WHEN 'date' THEN 10 WHEN 'time' THEN 15 WHEN 'timetz' THEN 21 ELSE 26 END"
      " WHEN 'char' THEN CASE WHEN y.mod > 4 THEN y.mod - 4 WHEN y.base = 'char' THEN 1 ELSE 255 END"
      " WHEN 'varchar' THEN CASE WHEN y.mod > 4 THEN y.mod - 4 ELSE 255 END"
      " ELSE CASE WHEN y.typlen > 0 THEN y.typlen END END AS size,"
      " CASE WHEN y.k = 'numeric' AND y.base = 'numeric' AND y.mod > 4 THEN (y.mod - 4) & 65535"
      " WHEN y.k = 'numeric' AND y.base IN ('int8','money') THEN 0 END AS scale"
      " FROM (SELECT c.relname, a.attname, a.attnum, a.attnotnull, t.typlen,"
      " COALESCE(bt.typname, t.typname) AS base,"
      " CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END AS mod,"
      " pg_catalog.col_description(c.oid, a.attnum) AS remarks,"
      " pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS def,"
      " row_number() OVER (PARTITION BY c.oid ORDER BY a.attnum) AS pos,"
      " CASE WHEN COALESCE(bt.typname, t.typname) IN ('int2','int4','int8')"
      " AND (a.attidentity <> '' OR pg_catalog.pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%')"
      " THEN 'int identity' ELSE COALESCE(" +
      KnownType("t.typname") + ", " + KnownType("bt.typname") +
      ", t.typname::text) END AS k"
      " FROM pg_catalog.pg_class c"
      " JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped"
      " JOIN pg_catalog.pg_type t ON t.oid = a.atttypid"
      " LEFT JOIN pg_catalog.pg_type bt ON t.typtype = 'd' AND bt.oid = t.typbasetype"
      " LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum"
      " WHERE c.relkind IN ('r','p','v','m','f') AND pg_catalog.pg_table_is_visible(c.oid) AND " +
      NameMatches("c.relname", table) + ") y";
  // Closes the middle select so the column filter and ordering apply to the derived rows named x.
  q += ") x";
  // The column pattern is matched only as given, not also in lower case.
  if (column) q += " WHERE x.attname LIKE " + SqlLiteral(*column);
  q += " ORDER BY x.relname, x.attnum";
  return q;
}

std::string TablesQuery(const std::string& table, const std::optional<std::string>& types) {
  std::string kinds = "'r','p','f','v','m'";
  // An absent or empty list, or "%", keeps every table and view kind.
  if (types && !types->empty() && *types != "%") {
    bool tables = false, views = false;
    std::string item;
    auto flush = [&] {
      std::string t;
      for (char c : item)
        if (c != '\'' && !std::isspace(static_cast<unsigned char>(c))) t.push_back(c);
      t = Upper(t);
      if (t == "TABLE") tables = true;
      if (t == "VIEW") views = true;
      item.clear();
    };
    for (char c : *types) {
      if (c == ',') flush();
      else item.push_back(c);
    }
    flush();
    // Starts from an empty-string literal so the IN list stays valid when no known type was named;
    // relkind is never empty, so e.g. "SYSTEM TABLE" alone yields no rows.
    kinds = "''";
    if (tables) kinds += ",'r','p','f'";
    if (views) kinds += ",'v','m'";
  }
  // ORDER BY 4, 2, 3 sorts by TABLE_TYPE, then TABLE_SCHEM, then TABLE_NAME.
  return "SELECT CAST(current_database() AS varchar(128)) AS \"TABLE_CAT\","
         " CAST(n.nspname AS varchar(128)) AS \"TABLE_SCHEM\","
         " CAST(c.relname AS varchar(128)) AS \"TABLE_NAME\","
         " CAST(CASE WHEN c.relkind IN ('v','m') THEN 'VIEW' ELSE 'TABLE' END AS varchar(128)) AS \"TABLE_TYPE\","
         " CAST(pg_catalog.obj_description(c.oid, 'pg_class') AS varchar(254)) AS \"REMARKS\""
         " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
         " WHERE c.relkind IN (" +
         kinds + ") AND pg_catalog.pg_table_is_visible(c.oid) AND " + NameMatches("c.relname", table) +
         " ORDER BY 4, 2, 3";
}

}  // namespace kavra::driver
