/* The bulk-copy interface of libodbcbcp.so, as SQL Server's ODBC bulk-copy library declares it
 * (plain names; the ANSI and wide variants of the entries that take text). Applications load rows
 * with bcp_initA, bcp_bind, bcp_collen, bcp_sendrow, bcp_batch and bcp_done on their ODBC
 * connection; the other entries exist so that no caller fails to load the library. */
#ifndef KAVRA_BULKCOPY_ODBCBCP_H
#define KAVRA_BULKCOPY_ODBCBCP_H

#include <sql.h>
#include <sqlext.h>
#include <sqltypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int DBINT;
typedef DBINT* LPDBINT;
typedef const unsigned char* LPCBYTE;

/* results of the bulk-copy entries (GoogleTest has macros of these names: include it first) */
#ifndef SUCCEED
#define SUCCEED 1
#endif
#ifndef FAIL
#define FAIL 0
#endif

/* directions of bcp_initA */
#define DB_IN 1
#define DB_OUT 2

/* data types of bcp_bind (type tokens) */
#define SQLCHARACTER 0x2f
#define SQLVARCHAR 0x27
#define SQLINT1 0x30
#define SQLBIT 0x32
#define SQLINT2 0x34
#define SQLINT4 0x38

/* lengths of bcp_bind and bcp_collen; a length of SQL_NULL_DATA (sql.h) sends NULL */
#define SQL_VARLEN_DATA (-10)

/* the value of the connection attribute that switches bulk copy on (SQL_COPT_SS_BCP) */
#define SQL_COPT_SS_BCP 1219
#define SQL_BCP_ON 1L
#define SQL_BCP_OFF 0L

DBINT bcp_batch(SQLHDBC hdbc);
RETCODE bcp_bind(SQLHDBC hdbc, LPCBYTE data, int indicator_length, DBINT data_length, LPCBYTE terminator,
                 int terminator_length, int data_type, int column);
RETCODE bcp_colfmt(SQLHDBC hdbc, int user_column, unsigned char user_data_type, int indicator_length,
                   DBINT user_data_length, LPCBYTE terminator, int terminator_length, int server_column);
RETCODE bcp_collen(SQLHDBC hdbc, DBINT data_length, int column);
RETCODE bcp_colptr(SQLHDBC hdbc, LPCBYTE data, int column);
RETCODE bcp_columns(SQLHDBC hdbc, int column_count);
RETCODE bcp_control(SQLHDBC hdbc, int option, void* value);
DBINT bcp_done(SQLHDBC hdbc);
RETCODE bcp_exec(SQLHDBC hdbc, LPDBINT rows_processed);
RETCODE bcp_getcolfmt(SQLHDBC hdbc, int field, int property, void* value, int value_size, int* length);
RETCODE bcp_initA(SQLHDBC hdbc, const char* table, const char* data_file, const char* error_file, int direction);
RETCODE bcp_initW(SQLHDBC hdbc, const SQLWCHAR* table, const SQLWCHAR* data_file, const SQLWCHAR* error_file,
                  int direction);
RETCODE bcp_moretext(SQLHDBC hdbc, DBINT data_length, LPCBYTE data);
RETCODE bcp_readfmtA(SQLHDBC hdbc, const char* format_file);
RETCODE bcp_readfmtW(SQLHDBC hdbc, const SQLWCHAR* format_file);
RETCODE bcp_sendrow(SQLHDBC hdbc);
RETCODE bcp_setcolfmt(SQLHDBC hdbc, int field, int property, void* value, int value_size);
RETCODE bcp_writefmtA(SQLHDBC hdbc, const char* format_file);
RETCODE bcp_writefmtW(SQLHDBC hdbc, const SQLWCHAR* format_file);
char* dbprtypeA(int token);
SQLWCHAR* dbprtypeW(int token);
SQLRETURN SQLLinkedServers(SQLHSTMT hstmt);
SQLRETURN SQLLinkedCatalogsA(SQLHSTMT hstmt, const SQLCHAR* server, SQLSMALLINT length);
SQLRETURN SQLLinkedCatalogsW(SQLHSTMT hstmt, const SQLWCHAR* server, SQLSMALLINT length);
void* SQLInitEnumServers(SQLWCHAR* server, SQLWCHAR* instance);
RETCODE SQLGetNextEnumeration(void* enumeration, unsigned char* data, int* length);
RETCODE SQLCloseEnumServers(void* enumeration);

/* The library's version text, "KAVRA@Bramwick v.1.1.0". */
const char* GetVersionKavra(void);
/* The load-time choice of the mode (reason 1: attach, 0: detach); the library runs it itself
 * when it is loaded and unloaded. Nonzero for success. */
int LibMain(void* module, unsigned long reason, void* reserved);

#ifdef __cplusplus
}
#endif

#endif
