/*
 * kavrapgaddon: server-side add-on of Kavra.
 *
 * getserverhostname() returns the host name of the machine the PostgreSQL server runs on;
 * the support scripts publish it as host_name().
 */
#include "postgres.h"

#include <limits.h>
#include <unistd.h>

#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "utils/builtins.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(getserverhostname);

Datum
getserverhostname(PG_FUNCTION_ARGS)
{
	char		name[HOST_NAME_MAX + 1];
	int			len;

	if (gethostname(name, sizeof(name)) != 0)
		ereport(ERROR,
				(errcode(ERRCODE_SYSTEM_ERROR),
				 errmsg("could not read the server's host name: %m")));
	name[HOST_NAME_MAX] = '\0';
	len = strlen(name);
	/* the name reaches clients as text of the database encoding */
	pg_verifymbstr(name, len, false);
	PG_RETURN_TEXT_P(cstring_to_text_with_len(name, len));
}
