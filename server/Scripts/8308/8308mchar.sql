-- Kavra support objects, part 1: the character types MCHAR and MVARCHAR.
--
-- MCHAR (n) and MVARCHAR (n) store text like char (n) and varchar (n): MCHAR pads to its length,
-- both refuse values that are too long except for trailing blanks. Unlike PostgreSQL's own types
-- they compare the way SQL Server applications expect of a case-insensitive collation: letter
-- case and trailing blanks are ignored by =, <, LIKE, SIMILAR TO, ORDER BY, GROUP BY, DISTINCT,
-- MIN, MAX, joins, indexes and primary keys. Values keep the case they were stored with.
--
-- The script runs inside the caller's transaction; it contains no transaction statements.
-- It is plain SQL text without client commands, so it can be sent as one query string.

DO $do$
BEGIN
  IF to_regtype('mchar') IS NOT NULL OR to_regtype('mvarchar') IS NOT NULL THEN
    RAISE EXCEPTION 'MCHAR support is already installed in database %', current_database()
      USING ERRCODE = 'duplicate_object';
  END IF;
END
$do$;

-- The types reuse the storage format and the input and output routines of bpchar and varchar.
CREATE TYPE mchar;
CREATE FUNCTION mchar_in(cstring, oid, integer) RETURNS mchar
  AS 'bpcharin' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mchar_out(mchar) RETURNS cstring
  AS 'bpcharout' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mchar_recv(internal, oid, integer) RETURNS mchar
  AS 'bpcharrecv' LANGUAGE internal STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mchar_send(mchar) RETURNS bytea
  AS 'bpcharsend' LANGUAGE internal STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mchar_typmod_in(cstring[]) RETURNS integer
  AS 'bpchartypmodin' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mchar_typmod_out(integer) RETURNS cstring
  AS 'bpchartypmodout' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE TYPE mchar (
  INPUT = mchar_in, OUTPUT = mchar_out, RECEIVE = mchar_recv, SEND = mchar_send,
  TYPMOD_IN = mchar_typmod_in, TYPMOD_OUT = mchar_typmod_out,
  INTERNALLENGTH = VARIABLE, ALIGNMENT = int4, STORAGE = extended, CATEGORY = 'S');

CREATE TYPE mvarchar;
CREATE FUNCTION mvarchar_in(cstring, oid, integer) RETURNS mvarchar
  AS 'varcharin' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_out(mvarchar) RETURNS cstring
  AS 'varcharout' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_recv(internal, oid, integer) RETURNS mvarchar
  AS 'varcharrecv' LANGUAGE internal STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_send(mvarchar) RETURNS bytea
  AS 'varcharsend' LANGUAGE internal STABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_typmod_in(cstring[]) RETURNS integer
  AS 'varchartypmodin' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_typmod_out(integer) RETURNS cstring
  AS 'varchartypmodout' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE TYPE mvarchar (
  INPUT = mvarchar_in, OUTPUT = mvarchar_out, RECEIVE = mvarchar_recv, SEND = mvarchar_send,
  TYPMOD_IN = mvarchar_typmod_in, TYPMOD_OUT = mvarchar_typmod_out,
  INTERNALLENGTH = VARIABLE, ALIGNMENT = int4, STORAGE = extended, CATEGORY = 'S');

-- Length coercions: MCHAR pads to n, both refuse more than n characters other than blanks
-- (explicit casts cut instead). mchar(value, typmod, explicit) is also the probe that tells
-- whether a database already has the type.
CREATE FUNCTION mchar(mchar, integer, boolean) RETURNS mchar
  AS 'bpchar' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar(mvarchar, integer, boolean) RETURNS mvarchar
  AS 'varchar' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE CAST (mchar AS mchar) WITH FUNCTION mchar(mchar, integer, boolean) AS IMPLICIT;
CREATE CAST (mvarchar AS mvarchar) WITH FUNCTION mvarchar(mvarchar, integer, boolean) AS IMPLICIT;

-- All three share one representation, so the casts keep the value as it is (MCHAR keeps its
-- padding, as SQL Server does when it converts char to varchar). Other types convert through
-- their text form.
CREATE CAST (mchar AS text) WITHOUT FUNCTION AS IMPLICIT;
CREATE CAST (text AS mchar) WITHOUT FUNCTION AS IMPLICIT;
CREATE CAST (mvarchar AS text) WITHOUT FUNCTION AS IMPLICIT;
CREATE CAST (text AS mvarchar) WITHOUT FUNCTION AS IMPLICIT;
CREATE CAST (mchar AS mvarchar) WITHOUT FUNCTION AS IMPLICIT;
CREATE CAST (mvarchar AS mchar) WITHOUT FUNCTION AS IMPLICIT;

-- Comparison. Every pair of MCHAR, MVARCHAR and text gets its own operators, so that a mixed
-- comparison never falls back to the case-sensitive text operators. The comparison key of a
-- value is lower(rtrim(value)), ordered by the database's collation.
DO $do$
DECLARE
  pairs text[] := ARRAY['mchar,mchar', 'mvarchar,mvarchar', 'mchar,mvarchar', 'mvarchar,mchar',
                        'mchar,text', 'text,mchar', 'mvarchar,text', 'text,mvarchar'];
  ops text[] := ARRAY[
    -- name, operator, commutator, negator, restriction, join
    'eq,=,=,<>,eqsel,eqjoinsel', 'ne,<>,<>,=,neqsel,neqjoinsel',
    'lt,<,>,>=,scalarltsel,scalarltjoinsel', 'le,<=,>=,>,scalarlesel,scalarlejoinsel',
    'gt,>,<,<=,scalargtsel,scalargtjoinsel', 'ge,>=,<=,<,scalargesel,scalargejoinsel'];
  p text; o text; l text; r text; f text[];
BEGIN
  FOREACH p IN ARRAY pairs LOOP
    l := split_part(p, ',', 1);
    r := split_part(p, ',', 2);
    EXECUTE format($f$CREATE FUNCTION %1$s_%2$s_cmp(%1$s, %2$s) RETURNS integer AS $b$
      DECLARE a text := lower(rtrim($1::text)); b text := lower(rtrim($2::text));
      BEGIN RETURN CASE WHEN a < b THEN -1 WHEN a > b THEN 1 ELSE 0 END; END
      $b$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE$f$, l, r);
    FOREACH o IN ARRAY ops LOOP
      f := string_to_array(o, ',');
      EXECUTE format($f$CREATE FUNCTION %1$s_%2$s_%3$s(%1$s, %2$s) RETURNS boolean AS $b$
        BEGIN RETURN lower(rtrim($1::text)) %4$s lower(rtrim($2::text)); END
        $b$ LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE$f$, l, r, f[1], f[2]);
      EXECUTE format('CREATE OPERATOR %4$s (LEFTARG = %1$s, RIGHTARG = %2$s, PROCEDURE = %1$s_%2$s_%3$s, '
                     'COMMUTATOR = %5$s, NEGATOR = %6$s, RESTRICT = %7$s, JOIN = %8$s%9$s)',
                     l, r, f[1], f[2], f[3], f[4], f[5], f[6],
                     CASE WHEN f[1] = 'eq' THEN ', HASHES, MERGES' ELSE '' END);
    END LOOP;
  END LOOP;
END
$do$;

CREATE FUNCTION mchar_hash(mchar) RETURNS integer
  AS $$ SELECT hashtext(lower(rtrim($1::text))) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_hash(mvarchar) RETURNS integer
  AS $$ SELECT hashtext(lower(rtrim($1::text))) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mchar_text_ci_hash(text) RETURNS integer
  AS $$ SELECT hashtext(lower(rtrim($1))) $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;

CREATE OPERATOR FAMILY mchar_ci_ops USING btree;
CREATE OPERATOR CLASS mchar_ops DEFAULT FOR TYPE mchar USING btree FAMILY mchar_ci_ops AS
  OPERATOR 1 <, OPERATOR 2 <=, OPERATOR 3 =, OPERATOR 4 >=, OPERATOR 5 >,
  FUNCTION 1 mchar_mchar_cmp(mchar, mchar);
CREATE OPERATOR CLASS mvarchar_ops DEFAULT FOR TYPE mvarchar USING btree FAMILY mchar_ci_ops AS
  OPERATOR 1 <, OPERATOR 2 <=, OPERATOR 3 =, OPERATOR 4 >=, OPERATOR 5 >,
  FUNCTION 1 mvarchar_mvarchar_cmp(mvarchar, mvarchar);
CREATE OPERATOR FAMILY mchar_ci_hash_ops USING hash;
CREATE OPERATOR CLASS mchar_hash_ops DEFAULT FOR TYPE mchar USING hash FAMILY mchar_ci_hash_ops AS
  OPERATOR 1 =, FUNCTION 1 mchar_hash(mchar);
CREATE OPERATOR CLASS mvarchar_hash_ops DEFAULT FOR TYPE mvarchar USING hash FAMILY mchar_ci_hash_ops AS
  OPERATOR 1 =, FUNCTION 1 mvarchar_hash(mvarchar);
ALTER OPERATOR FAMILY mchar_ci_hash_ops USING hash ADD FUNCTION 1 (text, text) mchar_text_ci_hash(text);

DO $do$
DECLARE
  pairs text[] := ARRAY['mchar,mvarchar', 'mvarchar,mchar', 'mchar,text', 'text,mchar',
                        'mvarchar,text', 'text,mvarchar'];
  p text; l text; r text;
BEGIN
  FOREACH p IN ARRAY pairs LOOP
    l := split_part(p, ',', 1);
    r := split_part(p, ',', 2);
    EXECUTE format('ALTER OPERATOR FAMILY mchar_ci_ops USING btree ADD '
                   'OPERATOR 1 < (%1$s, %2$s), OPERATOR 2 <= (%1$s, %2$s), OPERATOR 3 = (%1$s, %2$s), '
                   'OPERATOR 4 >= (%1$s, %2$s), OPERATOR 5 > (%1$s, %2$s), '
                   'FUNCTION 1 (%1$s, %2$s) %1$s_%2$s_cmp(%1$s, %2$s)', l, r);
    EXECUTE format('ALTER OPERATOR FAMILY mchar_ci_hash_ops USING hash ADD OPERATOR 1 = (%1$s, %2$s)', l, r);
  END LOOP;
END
$do$;

-- MIN and MAX by the same order.
CREATE FUNCTION mchar_smaller(mchar, mchar) RETURNS mchar
  AS $$ SELECT CASE WHEN $1 <= $2 THEN $1 ELSE $2 END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mchar_larger(mchar, mchar) RETURNS mchar
  AS $$ SELECT CASE WHEN $1 >= $2 THEN $1 ELSE $2 END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_smaller(mvarchar, mvarchar) RETURNS mvarchar
  AS $$ SELECT CASE WHEN $1 <= $2 THEN $1 ELSE $2 END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION mvarchar_larger(mvarchar, mvarchar) RETURNS mvarchar
  AS $$ SELECT CASE WHEN $1 >= $2 THEN $1 ELSE $2 END $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE AGGREGATE min(mchar) (SFUNC = mchar_smaller, STYPE = mchar, SORTOP = <, COMBINEFUNC = mchar_smaller, PARALLEL = SAFE);
CREATE AGGREGATE max(mchar) (SFUNC = mchar_larger, STYPE = mchar, SORTOP = >, COMBINEFUNC = mchar_larger, PARALLEL = SAFE);
CREATE AGGREGATE min(mvarchar) (SFUNC = mvarchar_smaller, STYPE = mvarchar, SORTOP = <, COMBINEFUNC = mvarchar_smaller, PARALLEL = SAFE);
CREATE AGGREGATE max(mvarchar) (SFUNC = mvarchar_larger, STYPE = mvarchar, SORTOP = >, COMBINEFUNC = mvarchar_larger, PARALLEL = SAFE);

-- Pattern matching: LIKE, ILIKE and SIMILAR TO (which the parser turns into the regular
-- expression operator ~) ignore case and the value's trailing blanks.
DO $do$
DECLARE
  ops text[] := ARRAY[
    -- name, operator, negator, body
    'like,~~,!~~,rtrim($1::text) ILIKE $2', 'notlike,!~~,~~,rtrim($1::text) NOT ILIKE $2',
    'ilike,~~*,!~~*,rtrim($1::text) ILIKE $2', 'notilike,!~~*,~~*,rtrim($1::text) NOT ILIKE $2',
    'regex,~,!~,rtrim($1::text) ~* $2', 'notregex,!~,~,rtrim($1::text) !~* $2',
    'iregex,~*,!~*,rtrim($1::text) ~* $2', 'notiregex,!~*,~*,rtrim($1::text) !~* $2'];
  t text; o text; f text[];
BEGIN
  FOREACH t IN ARRAY ARRAY['mchar', 'mvarchar'] LOOP
    FOREACH o IN ARRAY ops LOOP
      f := string_to_array(o, ',');
      EXECUTE format('CREATE FUNCTION %1$s_%2$s(%1$s, text) RETURNS boolean AS $b$ SELECT %3$s $b$ '
                     'LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE', t, f[1], f[4]);
      EXECUTE format('CREATE OPERATOR %3$s (LEFTARG = %1$s, RIGHTARG = text, PROCEDURE = %1$s_%2$s, '
                     'NEGATOR = %4$s, RESTRICT = %5$s, JOIN = %6$s)', t, f[1], f[2], f[3],
                     CASE WHEN f[1] LIKE 'not%' THEN 'neqsel' ELSE 'eqsel' END,
                     CASE WHEN f[1] LIKE 'not%' THEN 'neqjoinsel' ELSE 'eqjoinsel' END);
    END LOOP;
  END LOOP;
END
$do$;

-- Concatenation gives MVARCHAR, so that what it builds still compares without regard to case.
-- "+" concatenates too, as it does between character values in Transact-SQL.
DO $do$
DECLARE
  pairs text[] := ARRAY['mchar,mchar', 'mvarchar,mvarchar', 'mchar,mvarchar', 'mvarchar,mchar',
                        'mchar,text', 'text,mchar', 'mvarchar,text', 'text,mvarchar'];
  p text; l text; r text;
BEGIN
  FOREACH p IN ARRAY pairs LOOP
    l := split_part(p, ',', 1);
    r := split_part(p, ',', 2);
    EXECUTE format('CREATE FUNCTION %1$s_%2$s_concat(%1$s, %2$s) RETURNS mvarchar '
                   'AS $b$ SELECT ($1::text || $2::text)::mvarchar $b$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE', l, r);
    EXECUTE format('CREATE OPERATOR || (LEFTARG = %1$s, RIGHTARG = %2$s, PROCEDURE = %1$s_%2$s_concat)', l, r);
    EXECUTE format('CREATE OPERATOR + (LEFTARG = %1$s, RIGHTARG = %2$s, PROCEDURE = %1$s_%2$s_concat)', l, r);
  END LOOP;
END
$do$;
-- Between two texts (what functions such as UPPER give) "+" concatenates as well; PostgreSQL
-- could otherwise not choose between the operators above.
CREATE FUNCTION text_text_concat(text, text) RETURNS mvarchar
  AS $$ SELECT ($1 || $2)::mvarchar $$ LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE;
CREATE OPERATOR + (LEFTARG = text, RIGHTARG = text, PROCEDURE = text_text_concat);

-- String functions. length counts characters without the trailing blanks, as LEN does;
-- strpos ignores case and finds nothing for an empty search text, as CHARINDEX does; the others
-- work as their text versions and give MVARCHAR.
CREATE FUNCTION length(mchar) RETURNS integer AS 'bpcharlen' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION length(mvarchar) RETURNS integer AS 'bpcharlen' LANGUAGE internal IMMUTABLE STRICT PARALLEL SAFE;
DO $do$
DECLARE
  funcs text[] := ARRAY[
    -- name, arguments after the first, result, body
    'strpos|text|integer|CASE WHEN $2 = $e$$e$ THEN 0 ELSE strpos(lower($1::text), lower($2)) END',
    'substr|integer|mvarchar|substr($1::text, $2)::mvarchar',
    'substr|integer, integer|mvarchar|substr($1::text, $2, $3)::mvarchar',
    'overlay|text, integer, integer|mvarchar|overlay($1::text placing $2 from $3 for $4)::mvarchar',
    'overlay|text, integer|mvarchar|overlay($1::text placing $2 from $3)::mvarchar',
    'repeat|integer|mvarchar|repeat($1::text, $2)::mvarchar',
    'lpad|integer|mvarchar|lpad($1::text, $2)::mvarchar',
    'lpad|integer, text|mvarchar|lpad($1::text, $2, $3)::mvarchar',
    'rpad|integer|mvarchar|rpad($1::text, $2)::mvarchar',
    'rpad|integer, text|mvarchar|rpad($1::text, $2, $3)::mvarchar',
    'left|integer|mvarchar|left($1::text, $2)::mvarchar',
    'right|integer|mvarchar|right($1::text, $2)::mvarchar'];
  t text; d text; f text[];
BEGIN
  FOREACH t IN ARRAY ARRAY['mchar', 'mvarchar'] LOOP
    FOREACH d IN ARRAY funcs LOOP
      f := string_to_array(d, '|');
      EXECUTE format('CREATE FUNCTION %1$I(%2$s, %3$s) RETURNS %4$s AS $b$ SELECT %5$s $b$ '
                     'LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE', f[1], t, f[2], f[3], f[4]);
    END LOOP;
  END LOOP;
END
$do$;
