-- Kavra support objects, part 3 removed: the built-in functions. Every object is dropped by name
-- without CASCADE, so the script fails (and the caller's transaction with it) while the database
-- still uses one, for example in a view. Runs inside the caller's transaction, before part 2 is
-- removed.

DO $do$
BEGIN
  IF to_regprocedure('public.patindex(text, text)') IS NULL THEN
    RAISE EXCEPTION 'Kavra built-in functions are not installed in database %', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
END
$do$;

DROP AGGREGATE kavra_avg(smallint), kavra_avg(integer), kavra_avg(bigint), kavra_avg(numeric),
  kavra_avg(double precision), kavra_avg(real);

DROP FUNCTION
  kavra_trunc(numeric), kavra_trunc(double precision), kavra_trunc(smallint), kavra_trunc(integer),
  kavra_trunc(bigint), kavra_trunc(text), to_bit(numeric), to_bit(double precision), to_bit(text),
  to_text(timestamp, integer), to_text(text, integer), to_text(numeric, integer),
  to_text(double precision, integer), to_text(smallint, integer), to_text(integer, integer),
  to_text(bigint, integer),
  kavra_number_text(text, integer), to_time(text, integer), to_time(timestamp, integer),
  to_time(numeric, integer), space(integer), replicate(text, integer),
  stuff(text, integer, integer, text), kavra_replace(text, text, text), patindex(text, text),
  quotename(text, text), isnumeric(text), isnumeric(numeric), isnumeric(double precision),
  isdate(text), isdate(timestamp), round(numeric, integer, integer), round(double precision, integer),
  round(double precision, integer, integer), round(bigint, integer),
  kavra_avg_int(bigint[]), kavra_avg_accum(numeric[], bigint), kavra_avg_combine(numeric[], numeric[]),
  kavra_avg_bigint(numeric[]), db_name(), db_name(integer), db_id(), db_id(text), getutcdate(),
  sysdatetime(), sysutcdatetime(), datefromparts(integer, integer, integer),
  datetimefromparts(integer, integer, integer, integer, integer, integer, integer),
  eomonth(timestamp, integer), eomonth(text, integer), "nchar"(integer), unicode(text), "trim"(text),
  user_name(), suser_name(), app_name(), newid(), rand(), rand(integer), object_name(integer),
  parsename(text, integer);
