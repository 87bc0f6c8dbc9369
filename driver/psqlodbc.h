// psqlODBC, the PostgreSQL driver underneath: its entry points, loaded once per process.
#ifndef KAVRA_DRIVER_PSQLODBC_H
#define KAVRA_DRIVER_PSQLODBC_H

#include <memory>
#include <string>

#include "driver/library.h"
#include "driver/odbc.h"

namespace kavra::driver {

#define KAVRA_PSQLODBC_ENTRIES(X)                                                                 \
  X(SQLAllocHandle) X(SQLBindCol) X(SQLBindParameter) X(SQLBulkOperations) X(SQLCancel)           \
  X(SQLCloseCursor) X(SQLColAttribute) X(SQLColAttributeW) X(SQLColumnPrivileges)                 \
  X(SQLColumnPrivilegesW) X(SQLColumns) X(SQLColumnsW) X(SQLCopyDesc) X(SQLDescribeCol)           \
  X(SQLDescribeColW) X(SQLDescribeParam) X(SQLDisconnect) X(SQLDriverConnect)                     \
  X(SQLDriverConnectW) X(SQLEndTran) X(SQLExecDirect) X(SQLExecDirectW) X(SQLExecute)             \
  X(SQLExtendedFetch) X(SQLFetch) X(SQLFetchScroll) X(SQLForeignKeys) X(SQLForeignKeysW)          \
  X(SQLFreeHandle) X(SQLFreeStmt) X(SQLGetConnectAttr) X(SQLGetConnectAttrW) X(SQLGetCursorName)  \
  X(SQLGetCursorNameW) X(SQLGetData) X(SQLGetDescField) X(SQLGetDescFieldW) X(SQLGetDescRec)      \
  X(SQLGetDescRecW) X(SQLGetDiagField) X(SQLGetDiagFieldW) X(SQLGetDiagRec) X(SQLGetDiagRecW)     \
  X(SQLGetEnvAttr) X(SQLGetInfo) X(SQLGetInfoW) X(SQLGetStmtAttr) X(SQLGetStmtAttrW)              \
  X(SQLGetTypeInfo) X(SQLGetTypeInfoW) X(SQLMoreResults) X(SQLNativeSql) X(SQLNativeSqlW)         \
  X(SQLNumParams) X(SQLNumResultCols) X(SQLParamData) X(SQLPrepare) X(SQLPrepareW)                \
  X(SQLPrimaryKeys) X(SQLPrimaryKeysW) X(SQLProcedureColumns) X(SQLProcedureColumnsW)             \
  X(SQLProcedures) X(SQLProceduresW) X(SQLPutData) X(SQLRowCount) X(SQLSetConnectAttr)            \
  X(SQLSetConnectAttrW) X(SQLSetCursorName) X(SQLSetCursorNameW) X(SQLSetDescField)               \
  X(SQLSetDescFieldW) X(SQLSetDescRec) X(SQLSetEnvAttr) X(SQLSetPos)                              \
  X(SQLSetStmtAttr) X(SQLSetStmtAttrW) X(SQLSpecialColumns) X(SQLSpecialColumnsW)                 \
  X(SQLStatistics) X(SQLStatisticsW) X(SQLTablePrivileges) X(SQLTablePrivilegesW) X(SQLTables)    \
  X(SQLTablesW)

struct PsqlOdbc {
  std::unique_ptr<Library> library;
#define KAVRA_PSQLODBC_MEMBER(name) decltype(&::name) name = nullptr;
  KAVRA_PSQLODBC_ENTRIES(KAVRA_PSQLODBC_MEMBER)
#undef KAVRA_PSQLODBC_MEMBER
};

inline constexpr const char* kDefaultPsqlOdbcPath = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

// Where psqlODBC is: $KAVRA_PSQLODBC, else the value `PsqlOdbc` of the "SQL Server" driver
// registration in odbcinst.ini, else the Debian package's path.
std::string PsqlOdbcPath();

// psqlODBC, loaded on first use and kept until the driver itself is unloaded; null with the reason
// in *error when it can't be loaded (a later call tries again).
const PsqlOdbc* LoadPsqlOdbc(std::string* error);

}  // namespace kavra::driver

#endif
