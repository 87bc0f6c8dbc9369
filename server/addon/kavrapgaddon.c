/*
 * kavrapgaddon: server-side add-on of Kavra.
 *
 * getserverhostname() returns the host name of the machine the PostgreSQL server runs on;
 * the support scripts publish it as host_name().
 *
 * kavra_lock_table(text) is the stand-in for the shared lock a SQL Server reader takes, run in
 * front of every translated statement that reads a table: ROW SHARE on the named table (with
 * its inheritance children, or the tables under a view), as LOCK TABLE takes it. A name that is
 * no valid table name, a table that does not exist and a table the user may only read are left
 * alone (false). The support scripts publish it when the server has the add-on, else a PL/pgSQL
 * function that does the same at several times the cost.
 */
#include "postgres.h"

#include <limits.h>
#include <unistd.h>

#include "fmgr.h"
#include "catalog/namespace.h"
#include "catalog/pg_class.h"
#include "commands/dbcommands.h"
#include "commands/lockcmds.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "nodes/makefuncs.h"
#include "nodes/parsenodes.h"
#include "utils/acl.h"
#include "utils/builtins.h"
#include "utils/lsyscache.h"
#include "utils/varlena.h"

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

PG_FUNCTION_INFO_V1(kavra_lock_table);

/*
 * The table that `name` names as to_regclass() reads it (dotted parts, quoted or lower-cased,
 * at most database, schema and table, the database only the current one), or InvalidOid where
 * to_regclass() finds none or refuses the name.
 */
static Oid
named_relation(char *name)
{
	List	   *parts;
	RangeVar   *rv;

	if (!SplitIdentifierString(name, '.', &parts) || parts == NIL || list_length(parts) > 3)
		return InvalidOid;
	rv = makeRangeVar(NULL, (char *) llast(parts), -1);
	if (list_length(parts) >= 2)
		rv->schemaname = (char *) list_nth(parts, list_length(parts) - 2);
	if (list_length(parts) == 3)
	{
		char	   *current = get_database_name(MyDatabaseId);

		rv->catalogname = (char *) linitial(parts);
		if (current == NULL || strcmp(rv->catalogname, current) != 0)
			return InvalidOid;
	}
	return RangeVarGetRelid(rv, NoLock, true);
}

Datum
kavra_lock_table(PG_FUNCTION_ARGS)
{
	Oid			rel;
	char		kind;
	bool		missing = false;
	char	   *schema;
	char	   *relname;
	LockStmt   *lock;

	if (PG_ARGISNULL(0))
		PG_RETURN_BOOL(false);
	rel = named_relation(text_to_cstring(PG_GETARG_TEXT_PP(0)));
	if (!OidIsValid(rel))
		PG_RETURN_BOOL(false);
	kind = get_rel_relkind(rel);
	if (kind != RELKIND_RELATION && kind != RELKIND_PARTITIONED_TABLE && kind != RELKIND_VIEW &&
		kind != RELKIND_MATVIEW)
		PG_RETURN_BOOL(false);
	/* any one of the privileges of a writer will do */
	if (pg_class_aclcheck_ext(rel, GetUserId(), ACL_UPDATE | ACL_DELETE | ACL_TRUNCATE, &missing) != ACLCHECK_OK ||
		missing)
		PG_RETURN_BOOL(false);
	schema = get_namespace_name(get_rel_namespace(rel));
	relname = get_rel_name(rel);
	if (schema == NULL || relname == NULL)
		PG_RETURN_BOOL(false);	/* dropped meanwhile */
	/* what LOCK TABLE schema.name IN ROW SHARE MODE runs */
	lock = makeNode(LockStmt);
	lock->relations = list_make1(makeRangeVar(schema, relname, -1));
	lock->mode = RowShareLock;
	lock->nowait = false;
	LockTableCommand(lock);
	PG_RETURN_BOOL(true);
}
