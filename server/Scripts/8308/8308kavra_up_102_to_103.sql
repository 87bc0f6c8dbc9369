-- Kavra support objects: upgrade of a database from version 1.02 to 1.03.
-- The database manager runs the steps of the version chain from the database's version up to
-- the current one, in order, in one transaction. Versions before 1.10 have no objects of their
-- own on this platform (the install script makes those of 1.10): a step checks the version it
-- starts from and records the next one as a row whose num is the difference.
DO $do$
BEGIN
  IF to_regclass('public.pg_kavra_version') IS NULL THEN
    RAISE EXCEPTION 'Kavra support is not installed in database %', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
  IF (SELECT coalesce(sum(num), 0) FROM public.pg_kavra_version WHERE ver LIKE 'KAVRA%') <> 102 THEN
    RAISE EXCEPTION 'database % is not at Kavra version 1.02', current_database()
      USING ERRCODE = 'object_not_in_prerequisite_state', HINT = 'This step upgrades from 1.02 to 1.03.';
  END IF;
END
$do$;

INSERT INTO public.pg_kavra_version VALUES ('KAVRA@Bramwick 1.03', 1);
