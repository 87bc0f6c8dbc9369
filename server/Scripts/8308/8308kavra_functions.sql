-- Kavra support objects, part 3: SQL Server's built-in functions that PostgreSQL lacks or reads
-- differently, under the names the translation calls them by. Needs parts 1 and 2 first; runs
-- inside the caller's transaction as they do, plain SQL without client commands. The functions
-- call each other and the other support objects as public.<name>. Function bodies write a
-- backslash only inside E'...' literals, so that they read the same whatever the session's
-- standard_conforming_strings.

DO $do$
BEGIN
  IF current_schema() IS DISTINCT FROM 'public' THEN
    RAISE EXCEPTION 'Kavra support belongs in schema public, not in %', current_schema()
      USING ERRCODE = 'invalid_schema_name', HINT = 'Install with search_path = public.';
  END IF;
  IF to_regclass('public.pg_kavra_version') IS NULL THEN
    RAISE EXCEPTION 'Kavra support must be installed in database % first', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
  IF to_regprocedure('public.patindex(text, text)') IS NOT NULL THEN
    RAISE EXCEPTION 'Kavra built-in functions are already installed in database %', current_database()
      USING ERRCODE = 'duplicate_object';
  END IF;
END
$do$;

-- CAST and CONVERT to a whole-number type cut the fraction toward zero (PostgreSQL rounds):
-- CAST(kavra_trunc(x) AS INT). Whole numbers and texts pass unchanged, so that a text converts,
-- or fails, by the rules of the target type.
CREATE FUNCTION kavra_trunc(numeric) RETURNS numeric
  AS $$ SELECT trunc($1) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_trunc(double precision) RETURNS double precision
  AS $$ SELECT trunc($1) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_trunc(smallint) RETURNS smallint
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_trunc(integer) RETURNS integer
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_trunc(bigint) RETURNS bigint
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_trunc(text) RETURNS text
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- CAST and CONVERT to BIT: every number other than 0 is 1; the texts 'TRUE' and 'FALSE' are 1
-- and 0, other texts convert as numbers.
CREATE FUNCTION to_bit(numeric) RETURNS ms_bit
  AS $$ SELECT (CASE WHEN $1 = 0 THEN 0 ELSE 1 END)::public.ms_bit $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_bit(double precision) RETURNS ms_bit
  AS $$ SELECT (CASE WHEN $1 = 0 THEN 0 ELSE 1 END)::public.ms_bit $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_bit(text) RETURNS ms_bit
  AS $$ SELECT CASE upper(btrim($1)) WHEN 'TRUE' THEN 1::public.ms_bit WHEN 'FALSE' THEN 0::public.ms_bit
                    ELSE public.to_bit(btrim($1)::numeric) END $$
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- CONVERT(character type, date, style): the date in the style's format. Styles below 100 write
-- the year with two digits where SQL Server has such a style; 126 and 127 leave out a zero
-- millisecond part; a style SQL Server does not know counts as 0, as there.
CREATE FUNCTION to_text(value timestamp, style integer) RETURNS text AS $$
DECLARE
  y text := CASE WHEN style < 100 THEN 'YY' ELSE 'YYYY' END;
  -- day and hour of the styles 0 and 9 are filled with a blank
  dd text := lpad(to_char(value, 'FMDD'), 2);
  hh text := lpad(to_char(value, 'FMHH12'), 2);
BEGIN
  CASE style
    WHEN 1, 101 THEN RETURN to_char(value, 'MM/DD/' || y);
    WHEN 2, 102 THEN RETURN to_char(value, y || '.MM.DD');
    WHEN 3, 103 THEN RETURN to_char(value, 'DD/MM/' || y);
    WHEN 4, 104 THEN RETURN to_char(value, 'DD.MM.' || y);
    WHEN 5, 105 THEN RETURN to_char(value, 'DD-MM-' || y);
    WHEN 6, 106 THEN RETURN to_char(value, 'DD Mon ' || y);
    WHEN 7, 107 THEN RETURN to_char(value, 'Mon DD, ' || y);
    WHEN 8, 108 THEN RETURN to_char(value, 'HH24:MI:SS');
    WHEN 9, 109 THEN RETURN to_char(value, 'Mon ') || dd || to_char(value, ' YYYY ') || hh || to_char(value, ':MI:SS:MSAM');
    WHEN 10, 110 THEN RETURN to_char(value, 'MM-DD-' || y);
    WHEN 11, 111 THEN RETURN to_char(value, y || '/MM/DD');
    WHEN 12, 112 THEN RETURN to_char(value, y || 'MMDD');
    WHEN 13, 113 THEN RETURN to_char(value, 'DD Mon YYYY HH24:MI:SS:MS');
    WHEN 14, 114 THEN RETURN to_char(value, 'HH24:MI:SS:MS');
    WHEN 20, 120 THEN RETURN to_char(value, 'YYYY-MM-DD HH24:MI:SS');
    WHEN 21, 121 THEN RETURN to_char(value, 'YYYY-MM-DD HH24:MI:SS.MS');
    WHEN 23 THEN RETURN to_char(value, 'YYYY-MM-DD');
    WHEN 126, 127 THEN
      RETURN to_char(value, 'YYYY-MM-DD"T"HH24:MI:SS') || CASE WHEN to_char(value, 'MS') = '000' THEN '' ELSE to_char(value, '.MS') END;
    WHEN 130, 131 THEN
      RAISE EXCEPTION 'the Hijri date styles 130 and 131 are not supported' USING ERRCODE = 'feature_not_supported';
    ELSE RETURN to_char(value, 'Mon ') || dd || to_char(value, ' YYYY ') || hh || to_char(value, ':MIAM');
  END CASE;
END
$$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE;
-- A character value or a whole number keeps its text, whatever the style; other numbers take
-- style 0 only (the money and float styles, which add separators or an exponent, are refused
-- rather than ignored).
CREATE FUNCTION to_text(value text, style integer) RETURNS text
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_number_text(value text, style integer) RETURNS text AS $$
BEGIN
  IF style <> 0 THEN
    RAISE EXCEPTION 'CONVERT style % for numbers is not supported', style USING ERRCODE = 'feature_not_supported';
  END IF;
  RETURN value;
END
$$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_text(value numeric, style integer) RETURNS text
  AS $$ SELECT public.kavra_number_text($1::text, $2) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_text(value double precision, style integer) RETURNS text
  AS $$ SELECT public.kavra_number_text($1::text, $2) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_text(value smallint, style integer) RETURNS text
  AS $$ SELECT $1::text $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_text(value integer, style integer) RETURNS text
  AS $$ SELECT $1::text $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_text(value bigint, style integer) RETURNS text
  AS $$ SELECT $1::text $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- CONVERT(datetime, text, style): the text read in the style's order of day, month and year
-- (1/101, 10/110: month first; 3/103, 4/104, 5/105: day first; 2/102, 11/111, 23: year first;
-- 12/112: digits only; 8/108, 14/114: a time of 1900-01-01), with any of the separators - / .
-- and a time after the date. A two-digit year below 50 is in the 2000s, else in the 1900s. A
-- text that begins with a four-digit year is always read year first. Other styles read the
-- text as CONVERT without a style does (":" before milliseconds as in styles 9, 13 and 14).
CREATE FUNCTION to_time(value text, style integer) RETURNS timestamp AS $$
DECLARE
  s text := btrim(value);
  ord text := CASE WHEN style IN (1, 101, 10, 110) THEN 'mdy' WHEN style IN (3, 103, 4, 104, 5, 105) THEN 'dmy'
                   WHEN style IN (2, 102, 11, 111, 23) THEN 'ymd' END;
  p text[];
  y integer;
  m integer;
  d integer;
  rest text;
BEGIN
  s := regexp_replace(s, '([0-9]+:[0-9]+:[0-9]+):([0-9]+)', E'\\1.\\2');
  IF s = '' THEN
    RETURN timestamp '1900-01-01';
  ELSIF style IN (8, 108, 14, 114) THEN
    RETURN date '1900-01-01' + s::time;
  ELSIF style IN (12, 112) THEN
    p := regexp_match(s, '^([0-9]{4}|[0-9]{2})([0-9]{2})([0-9]{2})(.*)$');
    ord := 'ymd';
  ELSIF ord IS NOT NULL THEN
    p := regexp_match(s, '^([0-9]{1,4})[-/.]([0-9]{1,2})[-/.]([0-9]{1,4})(.*)$');
  ELSE
    RETURN public.to_time(s);
  END IF;
  IF p IS NULL THEN
    RAISE EXCEPTION 'Conversion failed when converting date and/or time from character string.'
      USING ERRCODE = 'invalid_datetime_format';
  END IF;
  IF length(p[1]) = 4 THEN
    ord := 'ymd';
  END IF;
  y := CASE ord WHEN 'ymd' THEN p[1] ELSE p[3] END;
  m := CASE ord WHEN 'dmy' THEN p[2] WHEN 'mdy' THEN p[1] ELSE p[2] END;
  d := CASE ord WHEN 'dmy' THEN p[1] WHEN 'mdy' THEN p[2] ELSE p[3] END;
  IF length(CASE ord WHEN 'ymd' THEN p[1] ELSE p[3] END) <= 2 THEN
    y := y + CASE WHEN y < 50 THEN 2000 ELSE 1900 END;
  END IF;
  rest := btrim(p[4]);
  RETURN make_date(y, m, d) + CASE WHEN rest = '' THEN time '00:00' ELSE rest::time END;
END
$$ LANGUAGE plpgsql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(value timestamp, style integer) RETURNS timestamp
  AS $$ SELECT $1 $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION to_time(value numeric, style integer) RETURNS timestamp
  AS $$ SELECT public.to_time($1) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- SPACE(n) and REPLICATE(s, n): NULL for a negative count.
CREATE FUNCTION space(integer) RETURNS mvarchar
  AS $$ SELECT CASE WHEN $1 >= 0 THEN repeat(' ', $1)::public.mvarchar END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION replicate(text, integer) RETURNS mvarchar
  AS $$ SELECT CASE WHEN $2 >= 0 THEN repeat($1, $2)::public.mvarchar END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- STUFF(s, start, length, insert): NULL when start lies outside s or length is negative; a NULL
-- insert text only deletes.
CREATE FUNCTION stuff(text, integer, integer, text) RETURNS mvarchar
  AS $$ SELECT CASE WHEN $2 >= 1 AND $2 <= length($1) AND $3 >= 0
                    THEN overlay($1 placing coalesce($4, '') from $2 for $3)::public.mvarchar END $$
  LANGUAGE sql IMMUTABLE PARALLEL SAFE;

-- REPLACE ignores letter case, as under SQL Server's default collation. PostgreSQL's own
-- replace comes first in every search path, so the translation calls this one by its own name.
CREATE FUNCTION kavra_replace(text, text, text) RETURNS mvarchar
  AS $$ SELECT (CASE WHEN $2 = '' THEN $1
                     ELSE regexp_replace($1, '***=' || $2, replace($3, E'\\', E'\\\\'), 'gi') END)::public.mvarchar $$
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- PATINDEX(pattern, s): where the LIKE pattern (%, _, [...], [^...]) first matches s, 0 when it
-- does not; letter case is ignored. Without a leading % the match must begin at the start,
-- without a trailing % it must reach the end.
CREATE FUNCTION patindex(text, text) RETURNS integer AS $$
DECLARE
  re text := '';
  i integer := 1;
  j integer;
  c text;
BEGIN
  -- a leading % only lets the match begin anywhere
  WHILE substr($1, i, 1) = '%' LOOP
    i := i + 1;
  END LOOP;
  IF i > length($1) THEN
    RETURN CASE WHEN i > 1 THEN 1 ELSE regexp_instr($2, '^$') END;
  END IF;
  WHILE i <= length($1) LOOP
    c := substr($1, i, 1);
    IF c = '%' THEN
      re := re || '.*';
    ELSIF c = '_' THEN
      re := re || '.';
    ELSIF c = '[' AND strpos(substr($1, i + 2), ']') > 0 THEN
      j := i + 1 + strpos(substr($1, i + 2), ']');
      re := re || '[' || replace(substr($1, i + 1, j - i - 1), E'\\', E'\\\\') || ']';
      i := j;
    ELSIF c ~ '[[:alnum:]]' THEN
      re := re || c;
    ELSE
      re := re || E'\\' || c;
    END IF;
    i := i + 1;
  END LOOP;
  IF left($1, 1) <> '%' THEN
    re := '^' || re;
  END IF;
  RETURN regexp_instr($2, re || '$', 1, 1, 0, 'i');
END
$$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE;

-- QUOTENAME(s [, q]): s between the delimiters that q names ([ or ], ", ', ( or ), < or >, { or },
-- `), the closing one doubled inside; NULL for another q or for more than 128 characters.
CREATE FUNCTION quotename(text, text DEFAULT '[') RETURNS mvarchar AS $$
  SELECT CASE WHEN length($1) <= 128 THEN
    (SELECT o || replace($1, c, c || c) || c
       FROM (VALUES ('[', '[', ']'), (']', '[', ']'), ('"', '"', '"'), ('''', '''', ''''), ('(', '(', ')'),
                    (')', '(', ')'), ('<', '<', '>'), ('>', '<', '>'), ('{', '{', '}'), ('}', '{', '}'),
                    ('`', '`', '`')) d (q, o, c)
      WHERE q = $2)::public.mvarchar END
$$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- ISNUMERIC(x): 1 when x converts to one of SQL Server's number types (with blanks around it, a
-- currency sign, a sign, thousands separators, a decimal point, an exponent), else 0, also
-- for NULL.
CREATE FUNCTION isnumeric(text) RETURNS integer
  AS $$ SELECT CASE WHEN $1 ~ '^[[:space:]]*[$]?[[:space:]]*[-+]?[[:space:]]*[$]?[0-9,]*[.]?[0-9]*([eEdD][-+]?[0-9]+)?[[:space:]]*$'
                     AND $1 ~ '[0-9$.,+-]' AND $1 !~ '^[^0-9]*[eEdD]' THEN 1 ELSE 0 END $$
  LANGUAGE sql IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION isnumeric(numeric) RETURNS integer
  AS $$ SELECT CASE WHEN $1 IS NULL THEN 0 ELSE 1 END $$ LANGUAGE sql IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION isnumeric(double precision) RETURNS integer
  AS $$ SELECT CASE WHEN $1 IS NULL THEN 0 ELSE 1 END $$ LANGUAGE sql IMMUTABLE PARALLEL SAFE;

-- ISDATE(x): 1 when x converts to a datetime (the years 1753 to 9999), else 0, also for NULL and
-- an empty text.
CREATE FUNCTION isdate(text) RETURNS integer AS $$
BEGIN
  IF $1 IS NULL OR btrim($1) = '' THEN
    RETURN 0;
  END IF;
  RETURN CASE WHEN extract(year FROM public.to_time($1)) BETWEEN 1753 AND 9999 THEN 1 ELSE 0 END;
EXCEPTION WHEN data_exception THEN
  RETURN 0;
END
$$ LANGUAGE plpgsql STABLE PARALLEL SAFE;
CREATE FUNCTION isdate(timestamp) RETURNS integer
  AS $$ SELECT CASE WHEN extract(year FROM $1) BETWEEN 1753 AND 9999 THEN 1 ELSE 0 END $$ LANGUAGE sql IMMUTABLE PARALLEL SAFE;

-- ROUND(x, n, f): a function f other than 0 cuts instead of rounding. A float rounds half away
-- from zero, as SQL Server rounds it (PostgreSQL has no ROUND(float, n)); a bigint stays exact.
CREATE FUNCTION round(numeric, integer, integer) RETURNS numeric
  AS $$ SELECT CASE WHEN $3 = 0 THEN round($1, $2) ELSE trunc($1, $2) END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION round(double precision, integer) RETURNS double precision
  AS $$ SELECT round($1::numeric, $2)::double precision $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION round(double precision, integer, integer) RETURNS double precision
  AS $$ SELECT public.round($1::numeric, $2, $3)::double precision $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION round(bigint, integer) RETURNS bigint
  AS $$ SELECT round($1::numeric, $2)::bigint $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

-- AVG of whole numbers is a whole number, cut toward zero (int for tinyint, smallint and int,
-- bigint for bigint); other numbers average as in PostgreSQL. PostgreSQL's own avg comes first
-- in every search path, so the translation calls this one by its own name.
CREATE FUNCTION kavra_avg_int(bigint[]) RETURNS integer
  AS $$ SELECT CASE WHEN $1[1] > 0 THEN trunc($1[2]::numeric / $1[1])::integer END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_avg_accum(numeric[], bigint) RETURNS numeric[]
  AS $$ SELECT ARRAY[$1[1] + 1, $1[2] + $2] $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_avg_combine(numeric[], numeric[]) RETURNS numeric[]
  AS $$ SELECT ARRAY[$1[1] + $2[1], $1[2] + $2[2]] $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION kavra_avg_bigint(numeric[]) RETURNS bigint
  AS $$ SELECT CASE WHEN $1[1] > 0 THEN trunc($1[2] / $1[1])::bigint END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE AGGREGATE kavra_avg(smallint) (SFUNC = int2_avg_accum, STYPE = bigint[], FINALFUNC = public.kavra_avg_int,
  COMBINEFUNC = int4_avg_combine, INITCOND = '{0,0}', PARALLEL = SAFE);
CREATE AGGREGATE kavra_avg(integer) (SFUNC = int4_avg_accum, STYPE = bigint[], FINALFUNC = public.kavra_avg_int,
  COMBINEFUNC = int4_avg_combine, INITCOND = '{0,0}', PARALLEL = SAFE);
CREATE AGGREGATE kavra_avg(bigint) (SFUNC = public.kavra_avg_accum, STYPE = numeric[], FINALFUNC = public.kavra_avg_bigint,
  COMBINEFUNC = public.kavra_avg_combine, INITCOND = '{0,0}', PARALLEL = SAFE);
CREATE AGGREGATE kavra_avg(numeric) (SFUNC = numeric_avg_accum, STYPE = internal, FINALFUNC = numeric_avg,
  COMBINEFUNC = numeric_avg_combine, SERIALFUNC = numeric_avg_serialize, DESERIALFUNC = numeric_avg_deserialize,
  PARALLEL = SAFE);
CREATE AGGREGATE kavra_avg(double precision) (SFUNC = float8_accum, STYPE = double precision[], FINALFUNC = float8_avg,
  COMBINEFUNC = float8_combine, INITCOND = '{0,0,0}', PARALLEL = SAFE);
CREATE AGGREGATE kavra_avg(real) (SFUNC = float4_accum, STYPE = double precision[], FINALFUNC = float8_avg,
  COMBINEFUNC = float8_combine, INITCOND = '{0,0,0}', PARALLEL = SAFE);

-- The database: DB_NAME() is the current one, DB_NAME(id) the one with that DB_ID (its oid).
CREATE FUNCTION db_name() RETURNS mvarchar
  AS $$ SELECT current_database()::text::public.mvarchar $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION db_name(integer) RETURNS mvarchar
  AS $$ SELECT datname::text::public.mvarchar FROM pg_database WHERE oid = $1 $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION db_id() RETURNS integer
  AS $$ SELECT oid::integer FROM pg_database WHERE datname = current_database() $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION db_id(text) RETURNS integer
  AS $$ SELECT oid::integer FROM pg_database WHERE lower(datname) = lower($1) ORDER BY datname = $1 DESC LIMIT 1 $$
  LANGUAGE sql STABLE STRICT PARALLEL SAFE;

-- Dates and times.
CREATE FUNCTION getutcdate() RETURNS timestamp
  AS $$ SELECT now() AT TIME ZONE 'UTC' $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION sysdatetime() RETURNS timestamp
  AS $$ SELECT localtimestamp $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION sysutcdatetime() RETURNS timestamp
  AS $$ SELECT now() AT TIME ZONE 'UTC' $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION datefromparts(integer, integer, integer) RETURNS date
  AS $$ SELECT make_date($1, $2, $3) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION datetimefromparts(integer, integer, integer, integer, integer, integer, integer) RETURNS timestamp
  AS $$ SELECT make_timestamp($1, $2, $3, $4, $5, $6 + $7 / 1000.0) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
-- EOMONTH(date [, months]): the last day of the month, months later.
CREATE FUNCTION eomonth(timestamp, integer DEFAULT 0) RETURNS date
  AS $$ SELECT (date_trunc('month', $1) + ($2 + 1) * interval '1 month' - interval '1 day')::date $$
  LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION eomonth(text, integer DEFAULT 0) RETURNS date
  AS $$ SELECT public.eomonth(public.to_time($1), $2) $$ LANGUAGE sql STABLE STRICT PARALLEL SAFE;

-- OBJECT_NAME(id): the name of the object whose id OBJECT_ID gives.
CREATE FUNCTION object_name(integer) RETURNS mvarchar
  AS $$ SELECT coalesce((SELECT relname FROM pg_class WHERE oid = $1::oid), (SELECT proname FROM pg_proc WHERE oid = $1::oid),
                        (SELECT tgname FROM pg_trigger WHERE oid = $1::oid),
                        (SELECT conname FROM pg_constraint WHERE oid = $1::oid))::text::public.mvarchar $$
  LANGUAGE sql STABLE STRICT;

-- PARSENAME(name, piece): a piece of an object name, counted from the right (1 the object, 2
-- the schema, 3 the database, 4 the server), without its [] or "" (a doubled closing one stands
-- for itself); NULL for a missing or empty piece and for a name of more than four pieces.
CREATE FUNCTION parsename(text, integer) RETURNS mvarchar AS $$
DECLARE
  parts text[] := ARRAY[]::text[];
  cur text := '';
  closing text;
  ch text;
  i integer := 1;
BEGIN
  WHILE i <= length($1) LOOP
    ch := substr($1, i, 1);
    IF closing IS NOT NULL THEN
      IF ch <> closing THEN
        cur := cur || ch;
      ELSIF substr($1, i + 1, 1) = closing THEN
        cur := cur || ch;
        i := i + 1;
      ELSE
        closing := NULL;
      END IF;
    ELSIF ch = '[' THEN
      closing := ']';
    ELSIF ch = '"' THEN
      closing := '"';
    ELSIF ch = '.' THEN
      parts := parts || cur;
      cur := '';
    ELSE
      cur := cur || ch;
    END IF;
    i := i + 1;
  END LOOP;
  parts := parts || cur;
  IF array_length(parts, 1) > 4 OR $2 NOT BETWEEN 1 AND array_length(parts, 1) THEN
    RETURN NULL;
  END IF;
  RETURN nullif(parts[array_length(parts, 1) + 1 - $2], '')::public.mvarchar;
END
$$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE;

-- Characters, names and numbers.
CREATE FUNCTION "nchar"(integer) RETURNS mvarchar
  AS $$ SELECT chr($1)::public.mvarchar $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION unicode(text) RETURNS integer
  AS $$ SELECT CASE WHEN $1 <> '' THEN ascii($1) END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION "trim"(text) RETURNS mvarchar
  AS $$ SELECT btrim($1, ' ')::public.mvarchar $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION user_name() RETURNS mvarchar
  AS $$ SELECT current_user::text::public.mvarchar $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION suser_name() RETURNS mvarchar
  AS $$ SELECT session_user::text::public.mvarchar $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION app_name() RETURNS mvarchar
  AS $$ SELECT current_setting('application_name')::public.mvarchar $$ LANGUAGE sql STABLE PARALLEL SAFE;
CREATE FUNCTION newid() RETURNS uuid
  AS $$ SELECT gen_random_uuid() $$ LANGUAGE sql VOLATILE PARALLEL SAFE;
-- RAND([seed]): a seed starts a repeatable sequence, as in SQL Server.
CREATE FUNCTION rand() RETURNS double precision
  AS $$ SELECT random() $$ LANGUAGE sql VOLATILE;
CREATE FUNCTION rand(integer) RETURNS double precision
  AS $$ SELECT setseed($1::double precision / 2147483648); SELECT random() $$ LANGUAGE sql VOLATILE STRICT;
