/* A plain ODBC application: connects with a connection string, runs one statement per input
 * line and prints every result set (values joined by "|", NULL as nothing), the row count of a
 * result without columns ("rows affected: N", when the driver knows it) and every diagnostic
 * record ("[SQLSTATE]message"). Text after a tab on the line is the values of the statement's
 * parameter markers, one per tab, bound as character data.
 *   kavra_odbc_client [-p] CONNECTION-STRING < statements
 * -p runs each statement through SQLPrepare and SQLExecute instead of SQLExecDirect. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>

#define MAX_PARAMS 16

static void print_diag(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6], text[8192];
  SQLINTEGER native;
  SQLSMALLINT len;
  for (SQLSMALLINT rec = 1; SQL_SUCCEEDED(SQLGetDiagRec(type, h, rec, state, &native, text, sizeof text, &len)); ++rec)
    printf("[%s]%s\n", (char*)state, (char*)text);
}

static void print_results(SQLHSTMT st) {
  do {
    SQLSMALLINT cols = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(st, &cols))) continue;
    if (cols == 0) {
      SQLLEN rows = -1;
      if (SQL_SUCCEEDED(SQLRowCount(st, &rows)) && rows >= 0) printf("rows affected: %ld\n", (long)rows);
      continue;
    }
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
      for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)cols; ++c) {
        char buf[8192];
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind))) print_diag(SQL_HANDLE_STMT, st);
        printf("%s%s", c > 1 ? "|" : "", ind == SQL_NULL_DATA ? "" : buf);
      }
      printf("\n");
    }
    if (rc == SQL_ERROR) print_diag(SQL_HANDLE_STMT, st);
  } while (SQL_SUCCEEDED(SQLMoreResults(st)));
}

int main(int argc, char** argv) {
  int prepared = argc > 2 && strcmp(argv[1], "-p") == 0;
  if (argc < 2 + prepared) {
    fprintf(stderr, "usage: %s [-p] CONNECTION-STRING < statements\n", argv[0]);
    return 2;
  }
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1 + prepared], SQL_NTS, NULL, 0, NULL,
                                      SQL_DRIVER_NOPROMPT))) {
    print_diag(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  static char line[65536];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (!line[0]) continue;
    SQLLEN lengths[MAX_PARAMS];
    SQLUSMALLINT params = 0;
    for (char* tab = strchr(line, '\t'); tab && params < MAX_PARAMS; tab = strchr(tab + 1, '\t')) {
      *tab = '\0';
      char* value = tab + 1;
      lengths[params] = (SQLLEN)strcspn(value, "\t");
      SQLBindParameter(st, params + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, value, 0, &lengths[params]);
      ++params;
    }
    SQLRETURN rc;
    if (prepared) {
      rc = SQLPrepare(st, (SQLCHAR*)line, SQL_NTS);
      if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
    } else {
      rc = SQLExecDirect(st, (SQLCHAR*)line, SQL_NTS);
    }
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)  /* no data: a change of no row */
      print_results(st);
    else
      print_diag(SQL_HANDLE_STMT, st);
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    fflush(stdout);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
