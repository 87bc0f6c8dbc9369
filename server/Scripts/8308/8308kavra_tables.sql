-- Kavra support objects, part 3: what translated tables need beyond part 2 (their insert
-- companions kept in step with ALTER TABLE, the last identity value). Runs after part 2, inside
-- the same transaction; removed by part 2's uninstall script.

DO $do$
BEGIN
  IF to_regclass('public.pg_kavra_version') IS NULL THEN
    RAISE EXCEPTION 'Kavra support part 2 must be installed in database % first', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
  IF to_regprocedure('public.kavra_companion(text)') IS NOT NULL THEN
    RAISE EXCEPTION 'Kavra table support is already installed in database %', current_database()
      USING ERRCODE = 'duplicate_object';
  END IF;
END
$do$;

-- Tables and data. A translated table t has an insert companion _insert_t beside it (the columns
-- an INSERT fills, with their defaults) whose rule _rule_insert_t forwards each inserted row to
-- t. ALTER TABLE keeps it in step: before columns of t are dropped the rule goes (it names
-- them); afterwards kavra_companion_sync gives the companion the columns just added to t (by
-- name, as t has them), drops those t no longer has, takes t's defaults again and makes the
-- rule anew. A table without a companion is left alone (0).
CREATE FUNCTION kavra_companion(tabname text) RETURNS regclass
  AS $$ SELECT c.oid::regclass FROM pg_class t JOIN pg_class c ON c.relnamespace = t.relnamespace
         WHERE t.oid = to_regclass($1) AND c.relname = '_insert_' || t.relname AND c.relkind = 'r' $$ LANGUAGE sql STABLE;

CREATE FUNCTION kavra_companion_detach(tabname text) RETURNS integer AS $$
DECLARE
  comp regclass := public.kavra_companion(tabname);
BEGIN
  IF comp IS NULL THEN
    RETURN 0;
  END IF;
  EXECUTE format('DROP RULE IF EXISTS %I ON %s', '_rule_insert_' || (SELECT relname FROM pg_class WHERE oid = to_regclass(tabname)), comp);
  RETURN 1;
END
$$ LANGUAGE plpgsql;

CREATE FUNCTION kavra_companion_sync(tabname text, added text[]) RETURNS integer AS $$
DECLARE
  rel regclass := to_regclass(tabname);
  comp regclass := public.kavra_companion(tabname);
  r record;
  cols text := '';
  vals text := '';
BEGIN
  IF comp IS NULL THEN
    RETURN 0;
  END IF;
  FOR r IN SELECT a.attname FROM pg_attribute a WHERE a.attrelid = comp AND a.attnum > 0 AND NOT a.attisdropped
              AND NOT EXISTS (SELECT 1 FROM pg_attribute b WHERE b.attrelid = rel AND b.attname = a.attname AND NOT b.attisdropped) LOOP
    EXECUTE format('ALTER TABLE %s DROP COLUMN %I', comp, r.attname);
  END LOOP;
  FOR r IN SELECT a.attname, format_type(a.atttypid, a.atttypmod) AS typ FROM pg_attribute a
            WHERE a.attrelid = rel AND a.attname = ANY (added) AND a.attnum > 0 AND NOT a.attisdropped
              AND NOT EXISTS (SELECT 1 FROM pg_attribute b WHERE b.attrelid = comp AND b.attname = a.attname AND NOT b.attisdropped)
            ORDER BY a.attnum LOOP
    EXECUTE format('ALTER TABLE %s ADD COLUMN %I %s', comp, r.attname, r.typ);
  END LOOP;
  FOR r IN SELECT c.attname, pg_get_expr(d.adbin, d.adrelid) AS def FROM pg_attribute c
             JOIN pg_attribute a ON a.attrelid = rel AND a.attname = c.attname AND NOT a.attisdropped
             LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
            WHERE c.attrelid = comp AND c.attnum > 0 AND NOT c.attisdropped ORDER BY c.attnum LOOP
    IF r.def IS NULL THEN
      EXECUTE format('ALTER TABLE %s ALTER COLUMN %I DROP DEFAULT', comp, r.attname);
    ELSE
      EXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET DEFAULT %s', comp, r.attname, r.def);
    END IF;
    cols := cols || CASE WHEN cols = '' THEN '' ELSE ', ' END || quote_ident(r.attname);
    vals := vals || CASE WHEN vals = '' THEN '' ELSE ', ' END || 'NEW.' || quote_ident(r.attname);
  END LOOP;
  EXECUTE format('CREATE OR REPLACE RULE %I AS ON INSERT TO %s DO INSTEAD INSERT INTO %s %s',
                 '_rule_insert_' || (SELECT relname FROM pg_class WHERE oid = rel), comp, rel,
                 CASE WHEN cols = '' THEN 'DEFAULT VALUES' ELSE '(' || cols || ') VALUES (' || vals || ')' END);
  RETURN 1;
END
$$ LANGUAGE plpgsql;

-- @@IDENTITY and SCOPE_IDENTITY(): the value the session's last nextval gave (identity columns
-- take theirs from sequences), NULL before the first.
CREATE FUNCTION kavra_identity() RETURNS bigint AS $$
BEGIN
  RETURN lastval();
EXCEPTION WHEN object_not_in_prerequisite_state THEN
  RETURN NULL;
END
$$ LANGUAGE plpgsql;
CREATE FUNCTION scope_identity() RETURNS bigint AS $$ SELECT public.kavra_identity() $$ LANGUAGE sql;
