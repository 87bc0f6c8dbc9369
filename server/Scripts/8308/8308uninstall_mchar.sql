-- Kavra support objects, part 1 removed: the types MCHAR and MVARCHAR and everything made for
-- them. Every object is dropped by name without CASCADE, so the script fails (and the caller's
-- transaction with it) while anything of the database still uses the types, such as a column
-- or a function of the application. Runs inside the caller's transaction.

DO $do$
BEGIN
  IF to_regtype('mchar') IS NULL OR to_regtype('mvarchar') IS NULL THEN
    RAISE EXCEPTION 'MCHAR support is not installed in database %', current_database()
      USING ERRCODE = 'undefined_object';
  END IF;
END
$do$;

DROP AGGREGATE min(mchar), max(mchar), min(mvarchar), max(mvarchar);
DROP FUNCTION mchar_smaller(mchar, mchar), mchar_larger(mchar, mchar),
              mvarchar_smaller(mvarchar, mvarchar), mvarchar_larger(mvarchar, mvarchar);

DROP OPERATOR CLASS mchar_ops USING btree;
DROP OPERATOR CLASS mvarchar_ops USING btree;
DROP OPERATOR CLASS mchar_hash_ops USING hash;
DROP OPERATOR CLASS mvarchar_hash_ops USING hash;
DROP OPERATOR FAMILY mchar_ci_ops USING btree;
DROP OPERATOR FAMILY mchar_ci_hash_ops USING hash;
DROP FUNCTION mchar_hash(mchar), mvarchar_hash(mvarchar), mchar_text_ci_hash(text);

DO $do$
DECLARE
  pairs text[] := ARRAY['mchar,mchar', 'mvarchar,mvarchar', 'mchar,mvarchar', 'mvarchar,mchar',
                        'mchar,text', 'text,mchar', 'mvarchar,text', 'text,mvarchar'];
  cmp text[] := ARRAY['eq,=', 'ne,<>', 'lt,<', 'le,<=', 'gt,>', 'ge,>='];
  pat text[] := ARRAY['like,~~', 'notlike,!~~', 'ilike,~~*', 'notilike,!~~*',
                      'regex,~', 'notregex,!~', 'iregex,~*', 'notiregex,!~*'];
  funcs text[] := ARRAY['strpos|text', 'substr|integer', 'substr|integer, integer',
                        'overlay|text, integer, integer', 'overlay|text, integer', 'repeat|integer',
                        'lpad|integer', 'lpad|integer, text', 'rpad|integer', 'rpad|integer, text',
                        'left|integer', 'right|integer'];
  p text; l text; r text; o text; t text;
BEGIN
  FOREACH p IN ARRAY pairs LOOP
    l := split_part(p, ',', 1);
    r := split_part(p, ',', 2);
    FOREACH o IN ARRAY cmp LOOP
      EXECUTE format('DROP OPERATOR %s (%s, %s)', split_part(o, ',', 2), l, r);
    END LOOP;
    FOREACH o IN ARRAY cmp LOOP
      EXECUTE format('DROP FUNCTION %1$s_%2$s_%3$s(%1$s, %2$s)', l, r, split_part(o, ',', 1));
    END LOOP;
    EXECUTE format('DROP FUNCTION %1$s_%2$s_cmp(%1$s, %2$s)', l, r);
    EXECUTE format('DROP OPERATOR || (%s, %s)', l, r);
    EXECUTE format('DROP OPERATOR + (%s, %s)', l, r);
    EXECUTE format('DROP FUNCTION %1$s_%2$s_concat(%1$s, %2$s)', l, r);
  END LOOP;
  FOREACH t IN ARRAY ARRAY['mchar', 'mvarchar'] LOOP
    FOREACH o IN ARRAY pat LOOP
      EXECUTE format('DROP OPERATOR %s (%s, text)', split_part(o, ',', 2), t);
    END LOOP;
    FOREACH o IN ARRAY pat LOOP
      EXECUTE format('DROP FUNCTION %1$s_%2$s(%1$s, text)', t, split_part(o, ',', 1));
    END LOOP;
    FOREACH o IN ARRAY funcs LOOP
      EXECUTE format('DROP FUNCTION %I(%s, %s)', split_part(o, '|', 1), t, split_part(o, '|', 2));
    END LOOP;
  END LOOP;
END
$do$;
DROP OPERATOR + (text, text);
DROP FUNCTION text_text_concat(text, text);
DROP FUNCTION length(mchar), length(mvarchar);

DROP CAST (mchar AS text);
DROP CAST (text AS mchar);
DROP CAST (mvarchar AS text);
DROP CAST (text AS mvarchar);
DROP CAST (mchar AS mvarchar);
DROP CAST (mvarchar AS mchar);
DROP CAST (mchar AS mchar);
DROP CAST (mvarchar AS mvarchar);
DROP FUNCTION mchar(mchar, integer, boolean), mvarchar(mvarchar, integer, boolean);

-- What is left depending on the types must be their own input and output functions; anything
-- else belongs to the database's users and keeps the types in place.
DO $do$
DECLARE
  users text;
BEGIN
  SELECT string_agg(pg_describe_object(d.classid, d.objid, d.objsubid), ', ')
    INTO users
    FROM pg_depend d
   WHERE d.refclassid = 'pg_type'::regclass AND d.refobjid IN ('mchar'::regtype, 'mvarchar'::regtype)
     AND d.deptype = 'n'
     AND NOT (d.classid = 'pg_proc'::regclass AND d.objid IN (
           'mchar_in'::regproc, 'mchar_out'::regproc, 'mchar_recv'::regproc, 'mchar_send'::regproc,
           'mvarchar_in'::regproc, 'mvarchar_out'::regproc, 'mvarchar_recv'::regproc, 'mvarchar_send'::regproc));
  IF users IS NOT NULL THEN
    RAISE EXCEPTION 'cannot remove MCHAR support: still in use by %', users
      USING ERRCODE = 'dependent_objects_still_exist';
  END IF;
END
$do$;
DROP TYPE mchar, mvarchar CASCADE;
DROP FUNCTION mchar_typmod_in(cstring[]), mchar_typmod_out(integer),
              mvarchar_typmod_in(cstring[]), mvarchar_typmod_out(integer);
