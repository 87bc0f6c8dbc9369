-- Kavra support objects, part 2: the functions, tables and views that translated statements call.
-- Needs the MCHAR script first. Runs inside the caller's transaction; plain SQL without client
-- commands. Identifiers that reach dynamic SQL are always quoted (format %I, regclass).
-- Inside the functions the support objects are named with their schema (public.<name>): the
-- functions run with the caller's search_path, since they resolve the caller's table names,
-- and a same-named function or table of the caller's own schemas must not stand in for them.

DO $do$
BEGIN
  -- the functions call each other and name the support tables as public.<name>
  IF current_schema() IS DISTINCT FROM 'public' THEN
    RAISE EXCEPTION 'Kavra support belongs in schema public, not in %', current_schema()
      USING ERRCODE = 'invalid_schema_name', HINT = 'Install with search_path = public.';
  END IF;
  IF to_regtype('public.mchar') IS NULL OR to_regtype('public.mvarchar') IS NULL THEN
    RAISE EXCEPTION 'MCHAR support must be installed in database % first', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
  IF to_regclass('pg_kavra_version') IS NOT NULL THEN
    RAISE EXCEPTION 'Kavra support is already installed in database %', current_database()
      USING ERRCODE = 'duplicate_object';
  END IF;
END
$do$;

-- Version: the Kavra rows add up to 110, the PostgreSQL rows to the scripts level 8308.
-- The service database "master" carries a row whose text marks it as such.
CREATE TABLE pg_kavra_version (ver text NOT NULL, num integer NOT NULL);
INSERT INTO pg_kavra_version VALUES ('KAVRA@Bramwick 1.10', 110), ('PostgreSQL 8.3.8', 8308);
INSERT INTO pg_kavra_version SELECT 'master KAVRA@Bramwick 1.10', 0 WHERE current_database() = 'master';

-- SQL Server's bit and tinyint.
CREATE DOMAIN ms_bit AS smallint CHECK (VALUE IN (0, 1));
CREATE DOMAIN tinyint AS smallint CHECK (VALUE BETWEEN 0 AND 255);

-- to_time: any date or character value as a timestamp. An empty text is 1900-01-01, and a
-- number counts days from that date, as in SQL Server's datetime conversions.
CREATE FUNCTION to_time(timestamp) RETURNS timestamp
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(timestamptz) RETURNS timestamp
  AS $$ SELECT $1::timestamp $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(date) RETURNS timestamp
  AS $$ SELECT $1::timestamp $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(text) RETURNS timestamp
  AS $$ SELECT CASE WHEN btrim($1) = '' THEN timestamp '1900-01-01' ELSE btrim($1)::timestamp END $$
  LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(mchar) RETURNS timestamp
  AS $$ SELECT public.to_time($1::text) $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(mvarchar) RETURNS timestamp
  AS $$ SELECT public.to_time($1::text) $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(numeric) RETURNS timestamp
  AS $$ SELECT timestamp '1900-01-01' + $1 * interval '1 day' $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- Conversions to text and to the character types.
CREATE FUNCTION to_char(text) RETURNS text
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_char(anyelement) RETURNS text
  AS $$ SELECT $1::text $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_mchar(text) RETURNS mchar
  AS $$ SELECT $1::public.mchar $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_mchar(anyelement) RETURNS mchar
  AS $$ SELECT $1::text::public.mchar $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_mchar(timestamp, text) RETURNS mchar
  AS $$ SELECT to_char($1, $2)::public.mchar $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_mvarchar(text) RETURNS mvarchar
  AS $$ SELECT $1::public.mvarchar $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_mvarchar(anyelement) RETURNS mvarchar
  AS $$ SELECT $1::text::public.mvarchar $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_mvarchar(timestamp, text) RETURNS mvarchar
  AS $$ SELECT to_char($1, $2)::public.mvarchar $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;

-- STR(number, length): the number right-aligned in length characters. When it does not fit,
-- decimals are dropped (with rounding) until it does; when even the integer part does not fit
-- the result is length asterisks; a length below 1 gives NULL.
CREATE FUNCTION str(numeric, integer) RETURNS text AS $$
DECLARE
  s text := $1::text;
  d integer := scale($1);
BEGIN
  IF $2 < 1 THEN
    RETURN NULL;
  END IF;
  WHILE length(s) > $2 AND d > 0 LOOP
    d := d - 1;
    s := round($1, d)::text;
  END LOOP;
  IF length(s) > $2 THEN
    RETURN repeat('*', $2);
  END IF;
  RETURN lpad(s, $2);
END
$$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE;

-- Splits an object name as SQL Server writes it ([db].[schema].name, "x", #temp) into
-- {schema, name}, lower case as the translator writes identifiers; the schema is NULL when the
-- name has none or names dbo, and a leading # of a temporary object is dropped.
CREATE FUNCTION kavra_split_name(name text) RETURNS text[] AS $$
DECLARE
  parts text[] := ARRAY[]::text[];
  cur text := '';
  closing text := NULL;
  ch text;
  i integer;
  n integer;
BEGIN
  FOR i IN 1 .. coalesce(length(name), 0) LOOP
    ch := substr(name, i, 1);
    IF closing IS NOT NULL THEN
      IF ch = closing THEN closing := NULL; ELSE cur := cur || ch; END IF;
    ELSIF ch = '[' THEN closing := ']';
    ELSIF ch = '"' THEN closing := '"';
    ELSIF ch = '.' THEN parts := parts || cur; cur := '';
    ELSE cur := cur || ch;
    END IF;
  END LOOP;
  parts := parts || cur;
  n := array_length(parts, 1);
  parts[n] := ltrim(lower(btrim(parts[n])), '#');
  IF n > 1 AND lower(btrim(parts[n - 1])) NOT IN ('', 'dbo') THEN
    RETURN ARRAY[lower(btrim(parts[n - 1])), parts[n]];
  END IF;
  RETURN ARRAY[NULL, parts[n]];
END
$$ LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE;

-- OBJECT_ID(name [, type]): the object's id (its PostgreSQL oid as an integer) or NULL. Looks
-- for tables and views (U, V, S), routines (P, FN, IF, TF), triggers (TR) and constraints
-- (PK, UQ, F, C) in the schemas the session sees; system tables (S) are not SQL Server's.
CREATE FUNCTION "object_id"(name text, objtype text) RETURNS integer AS $$
DECLARE
  n text[] := public.kavra_split_name(name);
  t text := upper(btrim(objtype));
  r oid;
BEGIN
  IF n[2] = '' THEN
    RETURN NULL;
  END IF;
  IF t IS NULL OR t IN ('U', 'V', 'S') THEN
    SELECT c.oid INTO r FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace
     WHERE c.relname = n[2]
       AND c.relkind = ANY (CASE t WHEN 'U' THEN '{r,p}' WHEN 'V' THEN '{v,m}' WHEN 'S' THEN '{}' ELSE '{r,p,v,m}' END::"char"[])
       AND (CASE WHEN n[1] IS NULL THEN pg_table_is_visible(c.oid) ELSE s.nspname = n[1] END)
     LIMIT 1;
  END IF;
  IF r IS NULL AND (t IS NULL OR t IN ('P', 'FN', 'IF', 'TF', 'X')) THEN
    SELECT p.oid INTO r FROM pg_proc p JOIN pg_namespace s ON s.oid = p.pronamespace
     WHERE p.proname = n[2] AND p.prokind IN ('f', 'p')
       AND (CASE WHEN n[1] IS NULL THEN pg_function_is_visible(p.oid) ELSE s.nspname = n[1] END)
     LIMIT 1;
  END IF;
  IF r IS NULL AND (t IS NULL OR t = 'TR') THEN
    SELECT g.oid INTO r FROM pg_trigger g JOIN pg_class c ON c.oid = g.tgrelid JOIN pg_namespace s ON s.oid = c.relnamespace
     WHERE g.tgname = n[2] AND NOT g.tgisinternal
       AND (CASE WHEN n[1] IS NULL THEN pg_table_is_visible(c.oid) ELSE s.nspname = n[1] END)
     LIMIT 1;
  END IF;
  IF r IS NULL AND (t IS NULL OR t IN ('PK', 'UQ', 'F', 'C')) THEN
    SELECT k.oid INTO r FROM pg_constraint k JOIN pg_namespace s ON s.oid = k.connamespace
     WHERE k.conname = n[2] AND k.contype = ANY (CASE t WHEN 'PK' THEN '{p}'::"char"[] WHEN 'UQ' THEN '{u}'::"char"[]
                                                      WHEN 'F' THEN '{f}'::"char"[] WHEN 'C' THEN '{c}'::"char"[]
                                                      ELSE '{p,u,f,c}'::"char"[] END)
       AND (n[1] IS NULL OR s.nspname = n[1])
     LIMIT 1;
  END IF;
  RETURN r::integer;
END
$$ LANGUAGE plpgsql STABLE;
CREATE FUNCTION "object_id"(name text) RETURNS integer
  AS $$ SELECT public."object_id"($1, NULL) $$ LANGUAGE sql STABLE;

-- Stand-in for the shared lock a SQL Server reader takes: ROW SHARE waits for a writer that
-- holds the whole table (TABLOCKX, UPDLOCK give EXCLUSIVE) but not for ordinary writers. A
-- table that does not exist (yet), that the user may only read, or whose name is not a valid
-- table name at all, is left alone.
CREATE FUNCTION kavra_lock_table(tabname text) RETURNS boolean AS $$
DECLARE
  rel regclass;
BEGIN
  BEGIN
    rel := to_regclass(tabname);
  EXCEPTION WHEN invalid_name OR syntax_error OR feature_not_supported THEN
    RETURN false;  -- "", "a b", "a.b.c.d", a name in another database
  END;
  IF rel IS NULL OR NOT EXISTS (SELECT 1 FROM pg_class WHERE oid = rel AND relkind IN ('r', 'p', 'v', 'm')) THEN
    RETURN false;
  END IF;
  IF NOT has_table_privilege(rel, 'UPDATE, DELETE, TRUNCATE') THEN
    RETURN false;
  END IF;
  EXECUTE format('LOCK TABLE %s IN ROW SHARE MODE', rel);
  RETURN true;
END
$$ LANGUAGE plpgsql;
-- The add-on does the same in C, without the subtransaction, the query and the dynamic LOCK of
-- the function above: it runs in front of every statement that reads a table.
DO $do$
BEGIN
  CREATE OR REPLACE FUNCTION kavra_lock_table(tabname text) RETURNS boolean
    AS '$libdir/kavrapgaddon', 'kavra_lock_table' LANGUAGE c VOLATILE;
EXCEPTION WHEN undefined_file OR undefined_function THEN
  NULL;  -- no add-on, or one without the function: the PL/pgSQL function stays
END
$do$;

-- Row counts. The count of the last statement run through these functions is kept for the
-- session, so that a later test of @@ROWCOUNT (UPDATEIFSAVEROWCOUNT) sees it.
CREATE FUNCTION kavra_rowcount() RETURNS bigint
  AS $$ SELECT coalesce(nullif(current_setting('kavra.rowcount', true), '')::bigint, 0) $$ LANGUAGE sql STABLE;

-- Runs a statement text (several statements separated by ";" are allowed) and keeps the row
-- count of its last statement. When the last statement is itself one of these calls (a
-- nested IF or UPDATE), the count it kept stands. The nested call is known by the end of the
-- text: its statement text literal closes with '...'::text) or, dollar-quoted, $tag$::text);
-- the test of an IF ends with ::text, TRUE) or ::text, FALSE); a nested CASE with "\nEND".
CREATE FUNCTION exec_query(query text) RETURNS integer AS $$
DECLARE
  n bigint;
  tail text;
BEGIN
  IF query IS NULL THEN
    RAISE EXCEPTION 'the statement text to run is NULL' USING ERRCODE = 'null_value_not_allowed';
  END IF;
  PERFORM set_config('kavra.rowcount', '', false);
  EXECUTE query;
  GET DIAGNOSTICS n = ROW_COUNT;
  tail := rtrim(query, ' ;' || chr(9) || chr(10) || chr(13));
  IF current_setting('kavra.rowcount', true) IS NOT DISTINCT FROM ''
     OR NOT (tail LIKE '%''::text)' OR tail LIKE '%$::text)' OR tail LIKE '%::text, TRUE)' OR tail LIKE '%::text, FALSE)'
             OR right(tail, 4) = chr(10) || 'END') THEN
    PERFORM set_config('kavra.rowcount', n::text, false);
  END IF;
  RETURN public.kavra_rowcount();
END
$$ LANGUAGE plpgsql;

CREATE FUNCTION updatewithsaverowcount(query text) RETURNS integer AS $$
DECLARE
  n bigint;
BEGIN
  IF query IS NULL THEN
    RAISE EXCEPTION 'the statement text to run is NULL' USING ERRCODE = 'null_value_not_allowed';
  END IF;
  EXECUTE query;
  GET DIAGNOSTICS n = ROW_COUNT;
  PERFORM set_config('kavra.rowcount', n::text, false);
  RETURN n;
END
$$ LANGUAGE plpgsql;

-- Runs the statement when the kept row count matches the test: rows_found = true runs it after
-- a statement that touched rows, false after one that touched none.
CREATE FUNCTION updateifsaverowcount(query text, rows_found boolean) RETURNS integer AS $$
BEGIN
  IF rows_found IS NULL OR (public.kavra_rowcount() > 0) <> rows_found THEN
    RETURN NULL;
  END IF;
  RETURN public.exec_query(query);
END
$$ LANGUAGE plpgsql;

-- The same test with an else branch, which runs when the row count does not match.
CREATE FUNCTION updateifsaverowcount(query text, rows_found boolean, else_query text) RETURNS integer AS $$
BEGIN
  IF rows_found IS NOT NULL AND (public.kavra_rowcount() > 0) = rows_found THEN
    RETURN public.exec_query(query);
  END IF;
  RETURN public.exec_query(else_query);
END
$$ LANGUAGE plpgsql;

-- Translated procedures and functions: name and signature text, one row per name.
CREATE TABLE pg_func_names (name text PRIMARY KEY, signature text);

CREATE FUNCTION drop_function(funcname text) RETURNS integer AS $$
DECLARE
  n text[] := parse_ident(funcname);
  fname text := n[array_length(n, 1)];
  sch text := CASE WHEN array_length(n, 1) > 1 THEN n[array_length(n, 1) - 1] END;
  f regprocedure;
  aux regclass;
  found_any boolean := false;
BEGIN
  FOR f IN SELECT p.oid FROM pg_proc p JOIN pg_namespace s ON s.oid = p.pronamespace
            WHERE p.proname = fname AND p.prokind IN ('f', 'p')
              AND (CASE WHEN sch IS NULL THEN pg_function_is_visible(p.oid) ELSE s.nspname = sch END) LOOP
    EXECUTE format('DROP FUNCTION %s', f);
    found_any := true;
  END LOOP;
  -- the row type that a table-valued function was created with
  aux := to_regclass(CASE WHEN sch IS NULL THEN '' ELSE format('%I.', sch) END || format('%I', fname || '_kavratype'));
  IF aux IS NOT NULL THEN
    IF (SELECT relkind FROM pg_class WHERE oid = aux) = 'v' THEN
      EXECUTE format('DROP VIEW %s', aux);
    ELSE
      EXECUTE format('DROP TYPE %s', aux::text);
    END IF;
  END IF;
  DELETE FROM public.pg_func_names WHERE name = funcname;
  IF NOT found_any THEN
    RAISE EXCEPTION 'cannot drop the routine %: it does not exist', funcname USING ERRCODE = 'undefined_function';
  END IF;
  RETURN 0;
END
$$ LANGUAGE plpgsql;

-- Indexes and primary keys by the name they have in the application (relname), the table's
-- rendered name (tabname) and the PostgreSQL index name (indexname).
CREATE TABLE pg_indexes_name (relname text, tabname text, indexname text);

CREATE FUNCTION drop_index(index_name text, table_name text) RETURNS integer AS $$
DECLARE
  rel regclass := to_regclass(table_name);
  n text[] := parse_ident(index_name);
  idx regclass;
  con text;
BEGIN
  IF rel IS NULL THEN
    RAISE EXCEPTION 'cannot drop index %: table % does not exist', index_name, table_name USING ERRCODE = 'undefined_table';
  END IF;
  SELECT i.indexrelid INTO idx FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid
   WHERE i.indrelid = rel AND c.relname = n[array_length(n, 1)];
  IF idx IS NULL THEN
    RAISE EXCEPTION 'cannot drop index %: it does not exist on table %', index_name, table_name USING ERRCODE = 'undefined_object';
  END IF;
  SELECT conname INTO con FROM pg_constraint WHERE conindid = idx AND conrelid = rel;
  IF con IS NOT NULL THEN
    RAISE EXCEPTION 'cannot drop index % explicitly: it enforces constraint %', index_name, con
      USING ERRCODE = 'dependent_objects_still_exist';
  END IF;
  EXECUTE format('DROP INDEX %s', idx);
  DELETE FROM public.pg_indexes_name WHERE tabname = table_name AND indexname = index_name;
  RETURN 0;
END
$$ LANGUAGE plpgsql;

-- DBCC DBREINDEX('name'): rebuilds the indexes of the table. The name is read as SQL Server
-- writes it (t, [t], "t", dbo.t, db.dbo.t, Schema.T): in lower case, without a database part
-- and without the schema dbo, as OBJECT_ID reads it; a table that does not exist is an error.
-- Gives nothing (void): SELECT kavra_reindex(...) yields one row with an empty value.
CREATE FUNCTION kavra_reindex(name text) RETURNS void AS $$
DECLARE
  n text[] := public.kavra_split_name(name);
  rel regclass;
BEGIN
  IF n[2] <> '' THEN
    rel := to_regclass(CASE WHEN n[1] IS NULL THEN '' ELSE quote_ident(n[1]) || '.' END || quote_ident(n[2]));
  END IF;
  IF rel IS NULL THEN
    RAISE EXCEPTION 'DBCC DBREINDEX: table % does not exist', name USING ERRCODE = 'undefined_table';
  ELSIF (SELECT relkind FROM pg_class WHERE oid = rel) NOT IN ('r', 'p', 'm') THEN
    RAISE EXCEPTION 'DBCC DBREINDEX: % is not a table', name USING ERRCODE = 'wrong_object_type';
  END IF;
  -- a partitioned table is rebuilt partition by partition (REINDEX refuses it inside a function)
  FOR rel IN SELECT rel UNION ALL SELECT t.relid FROM pg_partition_tree(rel) t JOIN pg_class c ON c.oid = t.relid
              WHERE c.relkind = 'r' LOOP
    IF (SELECT relkind FROM pg_class WHERE oid = rel) <> 'p' THEN
      EXECUTE format('REINDEX TABLE %s', rel);
    END IF;
  END LOOP;
END
$$ LANGUAGE plpgsql;

-- DBCC DBREINDEX (table, index [, fill factor]): all the table's indexes are rebuilt, the named
-- one among them; the fill factor stays as it is.
CREATE FUNCTION kavra_reindex(name text, index_name text, fill_factor integer DEFAULT 0) RETURNS void
  AS $$ SELECT public.kavra_reindex(name) $$ LANGUAGE sql;

-- RAISERROR messages by number.
CREATE TABLE sysmessages (
  message_id integer PRIMARY KEY,
  language_id smallint NOT NULL DEFAULT 1033,
  severity smallint NOT NULL DEFAULT 16,
  is_event_logged boolean NOT NULL DEFAULT false,
  text mvarchar(2048) NOT NULL);

-- Trigger emulation.
--
-- A translated trigger is an AFTER statement trigger whose body reads the pseudo-tables
-- "inserted" and "deleted". Two auxiliary triggers fill them: trig_kavra_f1 (BEFORE
-- statement) prepares them, trig_kavra_f2 (BEFORE row) adds each old and new row with a
-- common number "soid" that pairs the two versions of an updated row. The rows live in
-- session-private tables kavra_ins_<table oid> and kavra_del_<table oid>, tagged with the
-- trigger depth of their statement; "inserted" and "deleted" are views of the rows of the
-- current depth of the table whose trigger runs. A statement that a trigger body runs on
-- another table switches the views; the closing trigger kavra_trig_end (AFTER statement, named
-- to fire after every other trigger of the table) switches them back. A statement that a
-- trigger body runs on its own table does not fire that table's triggers again, as in SQL
-- Server without recursive triggers: such a level is recorded as "s" (skipped) and the
-- translated trigger carries the condition kavra_trigger_fires().
--
-- The level records are transaction-local settings kavra.trig_<depth> = <table oid>[s].

CREATE FUNCTION kavra_trig_end_name() RETURNS text
  AS $$ SELECT chr(1114111) || 'kavra_trig_end' $$ LANGUAGE sql IMMUTABLE;

CREATE FUNCTION kavra_trig_drop_views() RETURNS void AS $$
BEGIN
  IF to_regclass('pg_temp.inserted') IS NOT NULL THEN
    DROP VIEW pg_temp.inserted;
  END IF;
  IF to_regclass('pg_temp.deleted') IS NOT NULL THEN
    DROP VIEW pg_temp.deleted;
  END IF;
END
$$ LANGUAGE plpgsql;

-- Makes the storage of table rel current: (re)creates it when missing or when the table's
-- columns changed, and points the views at it.
CREATE FUNCTION kavra_trig_storage(rel oid) RETURNS void AS $$
DECLARE
  ins text := 'kavra_ins_' || rel;
  del text := 'kavra_del_' || rel;
  cols text;
  colnames text;
  have text;
BEGIN
  SELECT string_agg(format('%I %s', attname, format_type(atttypid, atttypmod)), ', ' ORDER BY attnum),
         string_agg(format('%I', attname), ', ' ORDER BY attnum)
    INTO cols, colnames
    FROM pg_attribute WHERE attrelid = rel AND attnum > 0 AND NOT attisdropped;
  SELECT string_agg(format('%I %s', a.attname, format_type(a.atttypid, a.atttypmod)), ', ' ORDER BY a.attnum)
    INTO have
    FROM pg_attribute a
   WHERE a.attrelid = to_regclass('pg_temp.' || quote_ident(ins)) AND a.attnum > 0 AND NOT a.attisdropped
     AND a.attname NOT IN ('soid', 'kavra_level');
  IF have IS DISTINCT FROM cols THEN
    PERFORM public.kavra_trig_drop_views();
    PERFORM set_config('kavra.trig_view', '', false);
    IF have IS NOT NULL THEN
      EXECUTE format('DROP TABLE pg_temp.%I, pg_temp.%I', ins, del);
    END IF;
    EXECUTE format('CREATE TEMP TABLE %I (%s, soid integer, kavra_level integer)', ins, cols);
    EXECUTE format('CREATE TEMP TABLE %I (%s, soid integer, kavra_level integer)', del, cols);
  END IF;
  IF current_setting('kavra.trig_view', true) IS DISTINCT FROM rel::text THEN
    PERFORM public.kavra_trig_drop_views();
    EXECUTE format('CREATE TEMP VIEW inserted AS SELECT %s, soid FROM pg_temp.%I WHERE kavra_level = pg_trigger_depth()',
                   colnames, ins);
    EXECUTE format('CREATE TEMP VIEW deleted AS SELECT %s, soid FROM pg_temp.%I WHERE kavra_level = pg_trigger_depth()',
                   colnames, del);
    PERFORM set_config('kavra.trig_view', rel::text, false);
  END IF;
END
$$ LANGUAGE plpgsql;

CREATE FUNCTION trig_kavra_f1() RETURNS trigger AS $$
DECLARE
  d integer := pg_trigger_depth();
  outer_level text := CASE WHEN d > 1 THEN nullif(current_setting('kavra.trig_' || (d - 1), true), '') END;
  skipped boolean := outer_level IS NOT NULL AND rtrim(outer_level, 's')::oid = TG_RELID;
BEGIN
  IF outer_level IS NOT NULL AND NOT skipped AND NOT EXISTS (
       SELECT 1 FROM pg_trigger WHERE tgrelid = TG_RELID AND tgname = public.kavra_trig_end_name()) THEN
    RAISE EXCEPTION 'table % lacks the trigger support that nested triggers need', TG_RELID::regclass
      USING ERRCODE = 'object_not_in_prerequisite_state',
            HINT = 'Run SELECT pg_create_delete_trigger_from_mask() in the database.';
  END IF;
  IF NOT skipped THEN
    PERFORM public.kavra_trig_storage(TG_RELID);
    EXECUTE format('DELETE FROM pg_temp.%I WHERE kavra_level >= $1', 'kavra_ins_' || TG_RELID) USING d;
    EXECUTE format('DELETE FROM pg_temp.%I WHERE kavra_level >= $1', 'kavra_del_' || TG_RELID) USING d;
  END IF;
  PERFORM set_config('kavra.trig_' || d, TG_RELID::text || CASE WHEN skipped THEN 's' ELSE '' END, true);
  RETURN NULL;
END
$$ LANGUAGE plpgsql;

CREATE FUNCTION trig_kavra_f2() RETURNS trigger AS $$
DECLARE
  d integer := pg_trigger_depth();
  lvl text := current_setting('kavra.trig_' || d, true);
  soid bigint;
BEGIN
  IF lvl IS NOT DISTINCT FROM TG_RELID::text THEN
    -- a counter of the session, not a sequence: the last value a sequence gave stays the
    -- identity value that @@IDENTITY reads
    soid := coalesce(nullif(current_setting('kavra.soid', true), ''), '0')::bigint + 1;
    PERFORM set_config('kavra.soid', soid::text, false);
    IF TG_OP IN ('INSERT', 'UPDATE') THEN
      EXECUTE format('INSERT INTO pg_temp.%I SELECT ($1).*, $2, $3', 'kavra_ins_' || TG_RELID) USING NEW, soid, d;
    END IF;
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
      EXECUTE format('INSERT INTO pg_temp.%I SELECT ($1).*, $2, $3', 'kavra_del_' || TG_RELID) USING OLD, soid, d;
    END IF;
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END
$$ LANGUAGE plpgsql;

CREATE FUNCTION kavra_trig_end() RETURNS trigger AS $$
DECLARE
  d integer := pg_trigger_depth();
  lvl text := nullif(current_setting('kavra.trig_' || d, true), '');
  outer_level text := CASE WHEN d > 1 THEN nullif(current_setting('kavra.trig_' || (d - 1), true), '') END;
BEGIN
  IF lvl IS NULL OR rtrim(lvl, 's')::oid <> TG_RELID THEN
    RETURN NULL;
  END IF;
  PERFORM set_config('kavra.trig_' || d, '', true);
  IF right(lvl, 1) <> 's' THEN
    EXECUTE format('DELETE FROM pg_temp.%I WHERE kavra_level >= $1', 'kavra_ins_' || TG_RELID) USING d;
    EXECUTE format('DELETE FROM pg_temp.%I WHERE kavra_level >= $1', 'kavra_del_' || TG_RELID) USING d;
    IF outer_level IS NOT NULL THEN
      PERFORM public.kavra_trig_storage(rtrim(outer_level, 's')::oid);
    END IF;
  END IF;
  RETURN NULL;
END
$$ LANGUAGE plpgsql;

-- The condition of every translated trigger: false for a statement that the table's own
-- trigger body runs on the table.
CREATE FUNCTION kavra_trigger_fires() RETURNS boolean
  AS $$ SELECT right(coalesce(current_setting('kavra.trig_' || (pg_trigger_depth() + 1), true), ''), 1) <> 's' $$
  LANGUAGE sql STABLE;

CREATE FUNCTION kavra_add_trig_end(rel regclass) RETURNS integer AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = rel AND tgname = public.kavra_trig_end_name()) THEN
    RETURN 0;
  END IF;
  EXECUTE format('CREATE TRIGGER %I AFTER INSERT OR UPDATE OR DELETE ON %s FOR EACH STATEMENT EXECUTE FUNCTION public.kavra_trig_end()',
                 public.kavra_trig_end_name(), rel);
  RETURN 1;
END
$$ LANGUAGE plpgsql;

-- Gives each translated trigger (an AFTER statement trigger on a table that has
-- trig_kavra_f1) its condition, and makes sure the table has the closing trigger.
CREATE FUNCTION kavra_trigger_created() RETURNS event_trigger AS $$
DECLARE
  r record;
  def text;
BEGIN
  FOR r IN SELECT t.oid, t.tgname, t.tgrelid FROM pg_event_trigger_ddl_commands() c JOIN pg_trigger t ON t.oid = c.objid
            WHERE c.classid = 'pg_trigger'::regclass AND NOT t.tgisinternal AND t.tgqual IS NULL
              AND t.tgtype & 67 = 0  -- a statement trigger, neither BEFORE nor INSTEAD OF
              AND t.tgfoid NOT IN ('public.kavra_trig_end'::regproc, 'public.trig_kavra_f1'::regproc, 'public.trig_kavra_f2'::regproc)
              AND EXISTS (SELECT 1 FROM pg_trigger a WHERE a.tgrelid = t.tgrelid AND a.tgfoid = 'public.trig_kavra_f1'::regproc) LOOP
    PERFORM public.kavra_add_trig_end(r.tgrelid);
    def := replace(pg_get_triggerdef(r.oid), ' FOR EACH STATEMENT EXECUTE ',
                   ' FOR EACH STATEMENT WHEN (public.kavra_trigger_fires()) EXECUTE ');
    EXECUTE format('DROP TRIGGER %I ON %s', r.tgname, r.tgrelid::regclass);
    EXECUTE def;
  END LOOP;
END
$$ LANGUAGE plpgsql;
CREATE EVENT TRIGGER kavra_trigger_created ON ddl_command_end WHEN TAG IN ('CREATE TRIGGER')
  EXECUTE FUNCTION kavra_trigger_created();

CREATE FUNCTION drop_trigger(trigname text) RETURNS integer AS $$
DECLARE
  n text[] := parse_ident(trigname);
  tg text := n[array_length(n, 1)];
  sch text := CASE WHEN array_length(n, 1) > 1 THEN n[array_length(n, 1) - 1] END;
  rel regclass;
  fn regprocedure;
  cnt integer;
BEGIN
  SELECT count(*), (array_agg(t.tgrelid))[1], (array_agg(t.tgfoid))[1]
    INTO cnt, rel, fn
    FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace s ON s.oid = c.relnamespace
   WHERE t.tgname = tg AND NOT t.tgisinternal
     AND (CASE WHEN sch IS NULL THEN pg_table_is_visible(c.oid) ELSE s.nspname = sch END);
  IF cnt = 0 THEN
    RAISE EXCEPTION 'cannot drop trigger %: it does not exist', trigname USING ERRCODE = 'undefined_object';
  ELSIF cnt > 1 THEN
    RAISE EXCEPTION 'cannot drop trigger %: tables % have a trigger of that name', trigname,
      (SELECT string_agg(tgrelid::regclass::text, ', ') FROM pg_trigger WHERE tgname = tg)
      USING ERRCODE = 'ambiguous_alias';
  END IF;
  EXECUTE format('DROP TRIGGER %I ON %s', tg, rel);
  IF fn NOT IN ('public.kavra_trig_end()'::regprocedure, 'public.trig_kavra_f1()'::regprocedure, 'public.trig_kavra_f2()'::regprocedure)
     AND NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgfoid = fn) THEN
    EXECUTE format('DROP FUNCTION %s', fn);
  END IF;
  -- the auxiliary triggers go with the table's last translated trigger
  IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = rel AND NOT tgisinternal AND tgtype & 67 = 0
                    AND tgfoid NOT IN ('public.kavra_trig_end'::regproc, 'public.trig_kavra_f1'::regproc, 'public.trig_kavra_f2'::regproc)) THEN
    FOR tg IN SELECT tgname FROM pg_trigger WHERE tgrelid = rel AND tgfoid IN ('public.trig_kavra_f1'::regproc, 'public.trig_kavra_f2'::regproc) LOOP
      EXECUTE format('DROP TRIGGER %I ON %s', tg, rel);
    END LOOP;
  END IF;
  RETURN 0;
END
$$ LANGUAGE plpgsql;

-- Cursor support. A cursor declared FOR UPDATE OF reads the column row_id of its table and
-- updates through it. The tables that get that column (a serial number kept unique and
-- stable by a trigger) are those whose names match a pattern (LIKE, case-insensitive) in
-- pg_trigger_table_mask; other tables stay as created, since the extra column shows in
-- SELECT *. pg_create_delete_trigger_from_mask() brings every table in line with the masks.
CREATE TABLE pg_trigger_table_mask (mask mvarchar(256) PRIMARY KEY);

CREATE FUNCTION kavra_row_id_keep() RETURNS trigger AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    NEW.row_id := nextval(pg_get_serial_sequence(TG_RELID::regclass::text, 'row_id'));
  ELSE
    NEW.row_id := OLD.row_id;
  END IF;
  RETURN NEW;
END
$$ LANGUAGE plpgsql;

CREATE FUNCTION kavra_is_service_table(rel regclass) RETURNS boolean
  AS $$ SELECT c.relname IN ('pg_kavra_version', 'pg_func_names', 'pg_indexes_name', 'pg_trigger_table_mask', 'sysmessages')
               OR left(c.relname, 8) = '_insert_'
          FROM pg_class c WHERE c.oid = $1 $$ LANGUAGE sql STABLE;

CREATE FUNCTION kavra_row_id_sync(rel regclass) RETURNS integer AS $$
DECLARE
  wanted boolean := NOT public.kavra_is_service_table(rel) AND EXISTS (
    SELECT 1 FROM pg_class c, public.pg_trigger_table_mask m WHERE c.oid = rel AND rtrim(c.relname) ILIKE m.mask::text);
  have boolean := EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = rel AND tgname = 'kavra_row_id');
BEGIN
  IF wanted AND NOT have THEN
    IF EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = rel AND attname = 'row_id' AND NOT attisdropped) THEN
      RAISE EXCEPTION 'table % already has a column row_id of its own', rel USING ERRCODE = 'duplicate_column';
    END IF;
    EXECUTE format('ALTER TABLE %s ADD COLUMN row_id serial', rel);
    EXECUTE format('CREATE UNIQUE INDEX ON %s (row_id)', rel);
    EXECUTE format('CREATE TRIGGER kavra_row_id BEFORE INSERT OR UPDATE ON %s FOR EACH ROW EXECUTE FUNCTION public.kavra_row_id_keep()', rel);
    RETURN 1;
  ELSIF have AND NOT wanted THEN
    EXECUTE format('DROP TRIGGER kavra_row_id ON %s', rel);
    EXECUTE format('ALTER TABLE %s DROP COLUMN row_id', rel);
    RETURN 1;
  END IF;
  RETURN 0;
END
$$ LANGUAGE plpgsql;

-- Called for every table that a translated CREATE TABLE makes.
CREATE FUNCTION pg_create_trigger_for_update(tabname text) RETURNS integer AS $$
DECLARE
  rel regclass := to_regclass(tabname);
BEGIN
  IF rel IS NULL THEN
    RAISE EXCEPTION 'table % does not exist', tabname USING ERRCODE = 'undefined_table';
  END IF;
  RETURN public.kavra_add_trig_end(rel) + public.kavra_row_id_sync(rel);
END
$$ LANGUAGE plpgsql;

-- Renews the trigger and cursor support of every table of the database that the user may alter
-- (the tables of roles the user acts as; others are skipped); gives the number of changes made.
CREATE FUNCTION pg_create_delete_trigger_from_mask() RETURNS integer AS $$
DECLARE
  rel regclass;
  n integer := 0;
BEGIN
  FOR rel IN SELECT c.oid FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace
              WHERE c.relkind IN ('r', 'p') AND c.relpersistence <> 't'
                AND s.nspname <> 'information_schema' AND s.nspname !~ '^pg_'
                AND pg_has_role(c.relowner, 'USAGE') ORDER BY c.oid LOOP
    IF NOT public.kavra_is_service_table(rel) THEN
      n := n + public.kavra_add_trig_end(rel) + public.kavra_row_id_sync(rel);
    END IF;
  END LOOP;
  RETURN n;
END
$$ LANGUAGE plpgsql;

-- sp_rename: OBJ_RENAME(name, new name [, 'COLUMN' | 'INDEX' | 'OBJECT']). Renaming a table
-- also renames what the translation made with the table's name in it: the insert companion
-- and its rule, the auxiliary triggers and the computed-column trigger and function, the
-- constraints and indexes named after the table, and the bookkeeping rows. The companions are
-- looked for beside the table, in its schema; one that belongs to a role the user cannot act
-- as is not the user's translation and is left alone.
CREATE FUNCTION kavra_rendered(sch text, name text) RETURNS text
  AS $$ SELECT CASE WHEN sch IS NULL THEN '' ELSE '"' || replace(sch, '"', '""') || '".' END
               || '"' || replace(name, '"', '""') || '"' $$ LANGUAGE sql IMMUTABLE;

CREATE FUNCTION kavra_own_rel(sch text, name text) RETURNS regclass
  AS $$ SELECT c.oid::regclass FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace
         WHERE s.nspname = $1 AND c.relname = $2 AND pg_has_role(c.relowner, 'USAGE') $$ LANGUAGE sql STABLE;

CREATE FUNCTION obj_rename(objname text, newname text, objtype text) RETURNS integer AS $$
DECLARE
  src text[] := public.kavra_split_name(objname);
  newn text := (public.kavra_split_name(newname))[2];
  kind text := upper(coalesce(btrim(objtype), 'OBJECT'));
  tab text[];
  rel regclass;
  sch text;
  aux regclass;
  ixs text[];
  f regprocedure;
  r record;
  oldt text;
  newt text;
BEGIN
  IF newn IS NULL OR newn = '' THEN
    RAISE EXCEPTION 'sp_rename: the new name is empty' USING ERRCODE = 'invalid_parameter_value';
  END IF;
  IF kind IN ('COLUMN', 'INDEX') THEN
    -- objname is table.column or table.index
    tab := public.kavra_split_name(regexp_replace(objname, '[.][^.]*$', ''));
    rel := to_regclass(public.kavra_rendered(tab[1], tab[2]));
    IF rel IS NULL THEN
      RAISE EXCEPTION 'sp_rename: table % does not exist', tab[2] USING ERRCODE = 'undefined_table';
    END IF;
    sch := (SELECT s.nspname FROM pg_namespace s JOIN pg_class c ON c.relnamespace = s.oid WHERE c.oid = rel);
    IF kind = 'COLUMN' THEN
      EXECUTE format('ALTER TABLE %s RENAME COLUMN %I TO %I', rel, src[2], newn);
      aux := public.kavra_own_rel(sch, '_insert_' || tab[2]);
      IF EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = aux AND attname = src[2] AND NOT attisdropped) THEN
        EXECUTE format('ALTER TABLE %s RENAME COLUMN %I TO %I', aux, src[2], newn);
      END IF;
    ELSE
      EXECUTE format('ALTER INDEX %s RENAME TO %I', public.kavra_rendered(sch, src[2] || '_' || tab[2]), newn || '_' || tab[2]);
      UPDATE public.pg_indexes_name SET relname = btrim(newname, '[]"'), indexname = public.kavra_rendered(NULL, newn || '_' || tab[2])
       WHERE tabname = public.kavra_rendered(tab[1], tab[2]) AND indexname = public.kavra_rendered(NULL, src[2] || '_' || tab[2]);
    END IF;
    RETURN 0;
  ELSIF kind <> 'OBJECT' THEN
    RAISE EXCEPTION 'sp_rename: unknown object type %', objtype USING ERRCODE = 'invalid_parameter_value';
  END IF;

  rel := to_regclass(public.kavra_rendered(src[1], src[2]));
  IF rel IS NOT NULL AND (SELECT relkind FROM pg_class WHERE oid = rel) IN ('r', 'p') THEN
    oldt := src[2];
    newt := newn;
    sch := (SELECT s.nspname FROM pg_namespace s JOIN pg_class c ON c.relnamespace = s.oid WHERE c.oid = rel);
    ixs := ARRAY(SELECT c.relname::text FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = rel);
    EXECUTE format('ALTER TABLE %s RENAME TO %I', rel, newt);
    aux := public.kavra_own_rel(sch, '_insert_' || oldt);
    IF aux IS NOT NULL THEN
      EXECUTE format('ALTER RULE %I ON %s RENAME TO %I', '_rule_insert_' || oldt, aux, '_rule_insert_' || newt);
      EXECUTE format('ALTER TABLE %s RENAME TO %I', aux, '_insert_' || newt);
    END IF;
    FOR r IN SELECT tgname FROM pg_trigger WHERE tgrelid = rel AND tgname IN
               ('__trig_kavra1_' || oldt, '_trig_kavra2_' || oldt, oldt || 'kavra_trig_computed') LOOP
      EXECUTE format('ALTER TRIGGER %I ON %s RENAME TO %I', r.tgname, rel,
                     CASE WHEN r.tgname = oldt || 'kavra_trig_computed' THEN newt || 'kavra_trig_computed'
                          ELSE left(r.tgname, length(r.tgname) - length(oldt)) || newt END);
    END LOOP;
    f := to_regprocedure(public.kavra_rendered(sch, oldt || 'kavra_trigfunc_computed') || '()');
    IF f IS NOT NULL AND pg_has_role((SELECT proowner FROM pg_proc WHERE oid = f), 'USAGE') THEN
      EXECUTE format('ALTER FUNCTION %s RENAME TO %I', f, newt || 'kavra_trigfunc_computed');
    END IF;
    FOR r IN SELECT conname FROM pg_constraint WHERE conrelid = rel
               AND (conname = oldt || '_pkey' OR (right(conname, length(oldt)) = oldt AND length(conname) > length(oldt))) LOOP
      EXECUTE format('ALTER TABLE %s RENAME CONSTRAINT %I TO %I', rel, r.conname,
                     CASE WHEN r.conname = oldt || '_pkey' THEN newt || '_pkey'
                          ELSE left(r.conname, length(r.conname) - length(oldt)) || newt END);
    END LOOP;
    -- the rows of this table's indexes (by their names before the renaming): a table of the
    -- same name in another schema has rows of the same table name, and they stay as they are
    FOR r IN SELECT ctid AS id, (parse_ident(indexname))[1] AS ix FROM public.pg_indexes_name
              WHERE tabname = public.kavra_rendered(src[1], oldt) LOOP
      CONTINUE WHEN NOT r.ix = ANY (ixs);
      aux := (SELECT indexrelid FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = rel AND c.relname = r.ix);
      IF aux IS NOT NULL AND right(r.ix, length(oldt) + 1) = '_' || oldt THEN
        EXECUTE format('ALTER INDEX %s RENAME TO %I', aux, left(r.ix, length(r.ix) - length(oldt)) || newt);
      END IF;
      UPDATE public.pg_indexes_name
         SET tabname = public.kavra_rendered(src[1], newt),
             indexname = CASE WHEN right(indexname, length(oldt) + 2) = '_' || oldt || '"'
                              THEN left(indexname, length(indexname) - length(oldt) - 1) || newt || '"' ELSE indexname END
       WHERE ctid = r.id;
    END LOOP;
    RETURN 0;
  ELSIF rel IS NOT NULL AND (SELECT relkind FROM pg_class WHERE oid = rel) IN ('v', 'm') THEN
    EXECUTE format('ALTER %s %s RENAME TO %I',
                   CASE WHEN (SELECT relkind FROM pg_class WHERE oid = rel) = 'v' THEN 'VIEW' ELSE 'MATERIALIZED VIEW' END, rel, newn);
    RETURN 0;
  END IF;
  FOR f IN SELECT p.oid FROM pg_proc p JOIN pg_namespace s ON s.oid = p.pronamespace
            WHERE p.proname = src[2] AND p.prokind IN ('f', 'p')
              AND (CASE WHEN src[1] IS NULL THEN pg_function_is_visible(p.oid) ELSE s.nspname = src[1] END) LOOP
    EXECUTE format('ALTER FUNCTION %s RENAME TO %I', f, newn);
    UPDATE public.pg_func_names
       SET name = public.kavra_rendered(src[1], newn),
           signature = public.kavra_rendered(src[1], newn) || substr(signature, length(name) + 1)
     WHERE name = public.kavra_rendered(src[1], src[2]);
    RETURN 0;
  END LOOP;
  RAISE EXCEPTION 'sp_rename: object % does not exist', objname USING ERRCODE = 'undefined_object';
END
$$ LANGUAGE plpgsql;
CREATE FUNCTION obj_rename(objname text, newname text) RETURNS integer
  AS $$ SELECT public.obj_rename($1, $2, NULL) $$ LANGUAGE sql;

-- SQL Server's catalog view of objects: user tables (type U, sysstat & 15 = 3), views (V, 2),
-- translated routines (P, FN, TF; 4 for procedures) and translated triggers (TR, 8), of the
-- database's own schemas and the session's temporary tables (named with a leading #).
CREATE FUNCTION kavra_is_user_schema(oid) RETURNS boolean
  AS $$ SELECT s.nspname <> 'information_schema' AND (s.nspname !~ '^pg_' OR s.oid = pg_my_temp_schema())
          FROM pg_namespace s WHERE s.oid = $1 $$ LANGUAGE sql STABLE;

CREATE VIEW sysobjects AS
SELECT o.name::mvarchar(128) AS name, o.id, o.xtype::mchar(2) AS xtype, 1::smallint AS uid,
       0::smallint AS info, 0 AS status, 0 AS base_schema_ver, 0 AS replinfo, o.parent_obj,
       NULL::timestamp AS crdate, 0::smallint AS ftcatid, 0 AS schema_ver, 0 AS stats_schema_ver,
       o.xtype::mchar(2) AS type, 0::smallint AS userstat, o.sysstat::smallint AS sysstat,
       0::smallint AS indexdel, NULL::timestamp AS refdate, 0 AS version, 0 AS deltrig, 0 AS instrig,
       0 AS updtrig, 0 AS seltrig, 0 AS category, 0::smallint AS cache
  FROM (SELECT CASE WHEN c.relpersistence = 't' THEN '#' ELSE '' END || c.relname AS name, c.oid::integer AS id,
               CASE WHEN c.relkind IN ('r', 'p') THEN 'U' ELSE 'V' END AS xtype, 0 AS parent_obj,
               CASE WHEN c.relkind IN ('r', 'p') THEN 3 ELSE 2 END AS sysstat
          FROM pg_class c
         WHERE c.relkind IN ('r', 'p', 'v', 'm') AND kavra_is_user_schema(c.relnamespace)
           AND NOT (c.relkind = 'r' AND left(c.relname, 8) = '_insert_')
           AND NOT (c.relpersistence = 't' AND c.relname ~ '^(inserted|deleted|kavra_(ins|del)_[0-9]+)$')
        UNION ALL
        SELECT p.proname, p.oid::integer,
               CASE WHEN p.proretset THEN 'TF' WHEN p.prorettype = 'void'::regtype OR p.proargmodes IS NOT NULL THEN 'P' ELSE 'FN' END,
               0, CASE WHEN p.proretset OR (p.prorettype <> 'void'::regtype AND p.proargmodes IS NULL) THEN 0 ELSE 4 END
          FROM pg_proc p
         WHERE kavra_is_user_schema(p.pronamespace)
           AND EXISTS (SELECT 1 FROM pg_func_names f
                        WHERE f.name = '"' || p.proname || '"' OR f.name LIKE '%."' || p.proname || '"')
        UNION ALL
        SELECT t.tgname, t.oid::integer, 'TR', t.tgrelid::integer, 8
          FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid
         WHERE NOT t.tgisinternal AND t.tgtype & 67 = 0 AND kavra_is_user_schema(c.relnamespace)
           AND t.tgfoid NOT IN ('public.kavra_trig_end'::regproc, 'public.trig_kavra_f1'::regproc, 'public.trig_kavra_f2'::regproc)) o;

-- HOST_NAME() comes from the add-on library when the server has it.
DO $do$
BEGIN
  CREATE FUNCTION host_name() RETURNS text AS '$libdir/kavrapgaddon', 'getserverhostname' LANGUAGE c STABLE;
EXCEPTION WHEN undefined_file THEN
  RAISE WARNING 'the add-on library kavrapgaddon is not installed on this server: host_name() is not available';
END
$do$;

-- What an application's own role (no superuser) needs besides executing the functions, which
-- PostgreSQL grants to everyone: reading the version, the messages, the cursor masks and the
-- object list, and keeping the bookkeeping rows of the routines and indexes that its
-- translated statements create, rename and drop. Messages, masks and version are the
-- administrator's to change.
GRANT SELECT ON pg_kavra_version, sysmessages, pg_trigger_table_mask, sysobjects TO PUBLIC;
GRANT SELECT, INSERT, UPDATE, DELETE ON pg_func_names, pg_indexes_name TO PUBLIC;
