// The ODBC declarations the driver implements (unixODBC's headers; the driver never links the
// driver manager itself).
#ifndef KAVRA_DRIVER_ODBC_H
#define KAVRA_DRIVER_ODBC_H

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#endif
