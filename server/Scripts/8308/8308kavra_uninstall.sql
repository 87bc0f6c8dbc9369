-- Kavra support objects, part 2 removed. Every object is dropped by name without CASCADE, so
-- the script fails (and the caller's transaction with it) while the database still uses one,
-- for example an MS_BIT column or a translated trigger. The closing triggers that the
-- translated CREATE TABLE gave every table are support objects only and go first.
-- Runs inside the caller's transaction; the MCHAR script is removed after this one.

DO $do$
DECLARE
  r record;
BEGIN
  IF to_regclass('pg_kavra_version') IS NULL THEN
    RAISE EXCEPTION 'Kavra support is not installed in database %', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
  FOR r IN SELECT tgname, tgrelid::regclass AS rel FROM pg_trigger WHERE tgfoid = 'kavra_trig_end'::regproc LOOP
    EXECUTE format('DROP TRIGGER %I ON %s', r.tgname, r.rel);
  END LOOP;
END
$do$;

DROP EVENT TRIGGER kavra_trigger_created;
DROP VIEW sysobjects;
DROP FUNCTION IF EXISTS host_name();
DROP TABLE pg_kavra_version, pg_func_names, pg_indexes_name, sysmessages, pg_trigger_table_mask;

DROP FUNCTION
  to_time(timestamp), to_time(timestamptz), to_time(date), to_time(text), to_time(mchar),
  to_time(mvarchar), to_time(numeric),
  to_char(text), to_char(anyelement), to_mchar(text), to_mchar(anyelement), to_mchar(timestamp, text),
  to_mvarchar(text), to_mvarchar(anyelement), to_mvarchar(timestamp, text), str(numeric, integer),
  "object_id"(text), "object_id"(text, text), kavra_split_name(text), kavra_lock_table(text),
  exec_query(text), updatewithsaverowcount(text), updateifsaverowcount(text, boolean), updateifsaverowcount(text, boolean, text), kavra_rowcount(),
  drop_function(text), drop_index(text, text), kavra_reindex(text), kavra_reindex(text, text, integer), drop_trigger(text),
  kavra_trigger_created(), kavra_add_trig_end(regclass), kavra_trigger_fires(), kavra_trig_end(),
  trig_kavra_f1(), trig_kavra_f2(), kavra_trig_storage(oid), kavra_trig_drop_views(), kavra_trig_end_name(),
  pg_create_trigger_for_update(text), pg_create_delete_trigger_from_mask(), kavra_row_id_sync(regclass),
  kavra_row_id_keep(), kavra_is_service_table(regclass),
  obj_rename(text, text), obj_rename(text, text, text), kavra_rendered(text, text), kavra_own_rel(text, text), kavra_is_user_schema(oid);

-- tables and data
DROP FUNCTION kavra_companion(text), kavra_companion_detach(text), kavra_companion_sync(text, text[]),
  kavra_identity(), scope_identity();

DROP DOMAIN ms_bit, tinyint;
