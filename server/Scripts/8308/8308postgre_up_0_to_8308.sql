-- Kavra support objects: a database made for a PostgreSQL server before 8.3.8 brought to the
-- scripts level 8308, the level of every server that the scripts of this folder serve. The
-- database manager runs it in its own transaction. The objects are those of the install script;
-- the step records the level as a row whose num makes the PostgreSQL rows add up to 8308.
DO $do$
BEGIN
  IF to_regclass('public.pg_kavra_version') IS NULL THEN
    RAISE EXCEPTION 'Kavra support is not installed in database %', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
  IF (SELECT coalesce(sum(num), 0) FROM public.pg_kavra_version WHERE ver LIKE 'PostgreSQL%') >= 8308 THEN
    RAISE EXCEPTION 'database % is already at PostgreSQL level 8308', current_database()
      USING ERRCODE = 'object_not_in_prerequisite_state';
  END IF;
END
$do$;

INSERT INTO public.pg_kavra_version
  SELECT 'PostgreSQL 8.3.8', 8308 - coalesce(sum(num), 0) FROM public.pg_kavra_version WHERE ver LIKE 'PostgreSQL%';
