// CREATE TABLE, ALTER TABLE, DROP TABLE, INSERT, indexes, views and table variables as they
// appear in the output: the statements a table definition becomes, the names derived from the
// table's name, and the refused forms with their reports.
#include <gtest/gtest.h>

#include <string>

#include "translate_util.h"

using kavra::test::ErrorHead;
using kavra::test::Translate;

namespace {

using Case = kavra::test::TextCase;

// Parameterized fixture with no setup of its own; each INSTANTIATE_TEST_SUITE_P below supplies
// rows of Case, whose source is the T-SQL batch and whose text is the exact expected translation.
// Suites share this one fixture and are told apart only by their prefix, such as CreateTable or
// Names.
class Batch : public testing::TestWithParam<Case> {};

// The whole output is compared as one string, so spacing, ";\n" separators and quoting all count.
// For example, a column REFERENCES prints "u"("id") with no space, while a table FOREIGN KEY
// prints "u" ("id"). Any change to the translator's layout breaks every row that shows it.
TEST_P(Batch, Text) { EXPECT_EQ(GetParam().text, Translate(GetParam().source)); }

// The companion, its rule and the update-trigger call that every permanent table t gets.
#define COMPANION_T(columns, names, values)                                                    \
  L";\nCREATE TABLE \"_insert_t\" (" columns L");\nCREATE RULE \"_rule_insert_t\" AS ON INSERT " \
  L"TO \"_insert_t\" DO INSTEAD INSERT INTO \"t\" (" names L") VALUES (" values L");\n"           \
  L"SELECT pg_create_trigger_for_update('\"t\"')"

// COMPANION_T is spliced in by literal concatenation and hard-codes the table name t, so it fits
// only rows whose table is t. Its arguments are ordinary wide literals, not raw ones, so
// backslashes are doubled: L"E'\\\\x20'" gives the same E'\\x20' as the raw table text. The rows
// show these rules: constraint names get the table suffix (pk becomes "pk_t"); VARCHAR, CHAR and
// IMAGE map to MVARCHAR, MCHAR and BYTEA; an INT default of 0x20 becomes 32; identity and computed
// columns stay out of the companion, while defaults stay in it.
INSTANTIATE_TEST_SUITE_P(
    CreateTable, Batch,
    testing::Values(
        // identity column with its sequence first and OWNED BY after the table; the companion
        // holds the other columns and the rule names them
        Case{L"CREATE TABLE t (id INT IDENTITY(1,1) PRIMARY KEY, a VARCHAR(10) NOT NULL, "
             L"CONSTRAINT fk FOREIGN KEY (a) REFERENCES u (b))",
             LR"(CREATE SEQUENCE "sec_t_id" INCREMENT BY 1 START WITH 1;
CREATE TABLE "t" ("id" INT DEFAULT nextval('"sec_t_id"') PRIMARY KEY, "a" MVARCHAR (10) NOT NULL, CONSTRAINT "fk_t" FOREIGN KEY ("a") REFERENCES "u" ("b"));
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id")" COMPANION_T(L"\"a\" MVARCHAR (10)", L"\"a\"", L"NEW.\"a\"")},
        // a temporary table: no companion, no rule, no update-trigger call
        Case{L"CREATE TABLE #w (a INT NOT NULL, b CHAR(2))",
             LR"(CREATE TEMPORARY TABLE "w" ("a" INT NOT NULL, "b" MCHAR (2)))"},
        // a table constraint last: the companion lists only the columns
        Case{L"CREATE TABLE t (a INT, b INT NULL, CONSTRAINT pk PRIMARY KEY (a, b))",
             LR"(CREATE TABLE "t" ("a" INT, "b" INT NULL, CONSTRAINT "pk_t" PRIMARY KEY ("a", "b")))"
             COMPANION_T(L"\"a\" INT, \"b\" INT", L"\"a\", \"b\"", L"NEW.\"a\", NEW.\"b\"")},
        // actions with both words; a FOREIGN KEY without a referenced column list
        Case{L"CREATE TABLE t (a INT, CONSTRAINT fk FOREIGN KEY (a) REFERENCES u ON DELETE SET NULL ON UPDATE cascade)",
             LR"(CREATE TABLE "t" ("a" INT, CONSTRAINT "fk_t" FOREIGN KEY ("a") REFERENCES "u" ON DELETE SET NULL ON UPDATE cascade))"
             COMPANION_T(L"\"a\" INT", L"\"a\"", L"NEW.\"a\"")},
        // ON filegroup: TABLESPACE pg_default; TEXTIMAGE_ON and index options are dropped, key
        // columns lose ASC/DESC
        Case{L"CREATE TABLE t (a INT NOT NULL, CONSTRAINT pk PRIMARY KEY NONCLUSTERED (a ASC) WITH (PAD_INDEX = OFF, "
             L"FILLFACTOR = 90) ON [PRIMARY]) ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]",
             LR"(CREATE TABLE "t" ("a" INT NOT NULL, CONSTRAINT "pk_t" PRIMARY KEY ("a")) TABLESPACE pg_default)"
             COMPANION_T(L"\"a\" INT", L"\"a\"", L"NEW.\"a\"")},
        // a hexadecimal default of a binary column keeps its bytes
        Case{L"CREATE TABLE t (a IMAGE NOT NULL DEFAULT 0x20, b IMAGE DEFAULT (0x20), c INT DEFAULT 0x20)",
             LR"(CREATE TABLE "t" ("a" BYTEA NOT NULL DEFAULT E'\\x20'::bytea, "b" BYTEA DEFAULT (E'\\x20'::bytea), "c" INT DEFAULT 32))"
             COMPANION_T(L"\"a\" BYTEA DEFAULT E'\\\\x20'::bytea, \"b\" BYTEA DEFAULT (E'\\\\x20'::bytea), \"c\" INT DEFAULT 32",
                         L"\"a\", \"b\", \"c\"", L"NEW.\"a\", NEW.\"b\", NEW.\"c\"")},
        // a column followed by a CHECK, unnamed and named
        Case{L"CREATE TABLE t (a INT CHECK (a > 0), b INT CONSTRAINT ck CHECK (b < 5))",
             LR"(CREATE TABLE "t" ("a" INT CHECK ("a" > 0), "b" INT CONSTRAINT "ck_t" CHECK ("b" < 5)))"
             COMPANION_T(L"\"a\" INT, \"b\" INT", L"\"a\", \"b\"", L"NEW.\"a\", NEW.\"b\"")},
        // a column with a DEFAULT keeps its constraint and its name; the name in front of
        // DEFAULT is the default's, which PostgreSQL does not name; the companion has the default
        Case{L"CREATE TABLE t (a INT NOT NULL CONSTRAINT df DEFAULT 0 CONSTRAINT pk PRIMARY KEY, "
             L"b CHAR(1) DEFAULT 'A' UNIQUE, c INT DEFAULT 1 REFERENCES u (id) ON DELETE CASCADE)",
             LR"(CREATE TABLE "t" ("a" INT NOT NULL DEFAULT 0 CONSTRAINT "pk_t" PRIMARY KEY, "b" MCHAR (1) DEFAULT 'A' UNIQUE, "c" INT DEFAULT 1 REFERENCES "u"("id") ON DELETE CASCADE))"
             COMPANION_T(L"\"a\" INT DEFAULT 0, \"b\" MCHAR (1) DEFAULT 'A', \"c\" INT DEFAULT 1", L"\"a\", \"b\", \"c\"",
                         L"NEW.\"a\", NEW.\"b\", NEW.\"c\"")},
        // CLUSTER names the index PostgreSQL makes: the named key's, or an unnamed clustered
        // key's, which is named as PostgreSQL would name it
        Case{L"CREATE TABLE t (a INT, CONSTRAINT pk PRIMARY KEY CLUSTERED (a))",
             LR"(CREATE TABLE "t" ("a" INT, CONSTRAINT "pk_t" PRIMARY KEY ("a"));
ALTER TABLE "t" CLUSTER ON "pk_t")" COMPANION_T(L"\"a\" INT", L"\"a\"", L"NEW.\"a\"")},
        Case{L"CREATE TABLE t (a INT PRIMARY KEY CLUSTERED, b INT UNIQUE)",
             LR"(CREATE TABLE "t" ("a" INT CONSTRAINT "t_pkey" PRIMARY KEY, "b" INT UNIQUE);
ALTER TABLE "t" CLUSTER ON "t_pkey")" COMPANION_T(L"\"a\" INT, \"b\" INT", L"\"a\", \"b\"", L"NEW.\"a\", NEW.\"b\"")},
        Case{L"CREATE TABLE t (a INT, b INT, CONSTRAINT uq UNIQUE NONCLUSTERED (a), UNIQUE CLUSTERED (a, b))",
             LR"(CREATE TABLE "t" ("a" INT, "b" INT, CONSTRAINT "uq_t" UNIQUE ("a"), CONSTRAINT "t_a_b_key" UNIQUE ("a", "b"));
ALTER TABLE "t" CLUSTER ON "t_a_b_key")" COMPANION_T(L"\"a\" INT, \"b\" INT", L"\"a\", \"b\"", L"NEW.\"a\", NEW.\"b\"")},
        Case{L"CREATE TABLE t (a INT CONSTRAINT uq UNIQUE CLUSTERED)",
             LR"(CREATE TABLE "t" ("a" INT CONSTRAINT "uq_t" UNIQUE);
ALTER TABLE "t" CLUSTER ON "uq_t")" COMPANION_T(L"\"a\" INT", L"\"a\"", L"NEW.\"a\"")},
        // REFERENCES without actions, PRIMARY KEY followed by NOT NULL
        Case{L"CREATE TABLE t (id INT PRIMARY KEY NOT NULL, b INT REFERENCES u (id), c INT FOREIGN KEY REFERENCES u)",
             LR"(CREATE TABLE "t" ("id" INT PRIMARY KEY NOT NULL, "b" INT REFERENCES "u"("id"), "c" INT REFERENCES "u"))"
             COMPANION_T(L"\"id\" INT, \"b\" INT, \"c\" INT", L"\"id\", \"b\", \"c\"", L"NEW.\"id\", NEW.\"b\", NEW.\"c\"")},
        // a computed column that is not the last: text with an empty default in the table, left
        // out of the companion (positional values skip it), computed by the trigger
        Case{L"CREATE TABLE t (a INT, c AS a + 1, b INT)",
             LR"(CREATE TABLE "t" ("a" INT, "c" text DEFAULT '', "b" INT))"
             COMPANION_T(L"\"a\" INT, \"b\" INT", L"\"a\", \"b\"", L"NEW.\"a\", NEW.\"b\"")
             LR"(;
CREATE FUNCTION "tkavra_trigfunc_computed"() RETURNS TRIGGER AS $$
DECLARE
"a" INT := NEW."a";
"b" INT := NEW."b";
BEGIN
NEW."c":="a"+1;
RETURN NEW;
END
$$ LANGUAGE plpgsql;
CREATE TRIGGER "tkavra_trig_computed" BEFORE UPDATE OR INSERT ON "t" FOR EACH ROW EXECUTE PROCEDURE "tkavra_trigfunc_computed"())"}));

// Traced through the rows, an ascending sequence gets MINVALUE equal to the start when the start
// is below 1: (0,1) gives MINVALUE 0 and (-5,1) gives MINVALUE -5, while (1,1) adds nothing. A
// descending sequence gets MAXVALUE equal to the start when the start is above -1: (5,-1) gives
// MAXVALUE 5, (0,-1) gives MAXVALUE 0, and (-1,-2) adds nothing. The sequence is named
// sec_<table>_<column>. It is TEMPORARY for a # table, and it is created before the table because
// the DEFAULT's nextval refers to it.
INSTANTIATE_TEST_SUITE_P(
    Identity, Batch,
    testing::Values(
        // a start at or beyond PostgreSQL's default end becomes the end; BIGINT stays BIGINT
        Case{L"CREATE TABLE #t (id BIGINT IDENTITY(0,1) NOT NULL)",
             LR"(CREATE TEMPORARY SEQUENCE "sec_t_id" INCREMENT BY 1 START WITH 0 MINVALUE 0;
CREATE TEMPORARY TABLE "t" ("id" BIGINT NOT NULL DEFAULT nextval('"sec_t_id"'));
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id")"},
        Case{L"CREATE TABLE #t (id INT IDENTITY(-5,1))",
             LR"(CREATE TEMPORARY SEQUENCE "sec_t_id" INCREMENT BY 1 START WITH -5 MINVALUE -5;
CREATE TEMPORARY TABLE "t" ("id" INT DEFAULT nextval('"sec_t_id"'));
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id")"},
        Case{L"CREATE TABLE #t (id SMALLINT IDENTITY(5,-1))",
             LR"(CREATE TEMPORARY SEQUENCE "sec_t_id" INCREMENT BY -1 START WITH 5 MAXVALUE 5;
CREATE TEMPORARY TABLE "t" ("id" SMALLINT DEFAULT nextval('"sec_t_id"'));
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id")"},
        Case{L"CREATE TABLE #t (id INT IDENTITY(0,-1))",
             LR"(CREATE TEMPORARY SEQUENCE "sec_t_id" INCREMENT BY -1 START WITH 0 MAXVALUE 0;
CREATE TEMPORARY TABLE "t" ("id" INT DEFAULT nextval('"sec_t_id"'));
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id")"},
        Case{L"CREATE TABLE #t (id INT IDENTITY(-1,-2))",
             LR"(CREATE TEMPORARY SEQUENCE "sec_t_id" INCREMENT BY -2 START WITH -1;
CREATE TEMPORARY TABLE "t" ("id" INT DEFAULT nextval('"sec_t_id"'));
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id")"},
        // IDENTITY alone is IDENTITY(1,1); a table of nothing but an identity column inserts
        // DEFAULT VALUES
        Case{L"CREATE TABLE t (id INT IDENTITY)",
             LR"(CREATE SEQUENCE "sec_t_id" INCREMENT BY 1 START WITH 1;
CREATE TABLE "t" ("id" INT DEFAULT nextval('"sec_t_id"'));
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id";
CREATE TABLE "_insert_t" ();
CREATE RULE "_rule_insert_t" AS ON INSERT TO "_insert_t" DO INSTEAD INSERT INTO "t" DEFAULT VALUES;
SELECT pg_create_trigger_for_update('"t"'))"}));

// Each table in a batch is translated on its own and the results are joined with ";\n", so the
// same pk yields "pk_a" and "pk_b". Derived names are lowercased and lose their brackets: [Order
// ID] becomes "order id" and [PK] becomes pk. Double quotes inside an identifier are doubled.
// Apostrophes are doubled only where the name sits inside a string literal, as in
// nextval('"sec_it''s ""x_order id"'). The computed-column function DECLAREs every other column,
// including the identity column, but the companion omits both. When the function body contains $$,
// the dollar tag becomes $k0$ so the body cannot close the quote early.
INSTANTIATE_TEST_SUITE_P(
    Names, Batch,
    testing::Values(
        // several tables in one batch: each its own constraint names, sequence and identity data
        Case{L"CREATE TABLE a (id INT IDENTITY(1,1), CONSTRAINT pk PRIMARY KEY (id)) "
             L"CREATE TABLE #b (id INT IDENTITY(10,5), CONSTRAINT pk PRIMARY KEY (id))",
             LR"(CREATE SEQUENCE "sec_a_id" INCREMENT BY 1 START WITH 1;
CREATE TABLE "a" ("id" INT DEFAULT nextval('"sec_a_id"'), CONSTRAINT "pk_a" PRIMARY KEY ("id"));
ALTER SEQUENCE "sec_a_id" OWNED BY "a"."id";
CREATE TABLE "_insert_a" ();
CREATE RULE "_rule_insert_a" AS ON INSERT TO "_insert_a" DO INSTEAD INSERT INTO "a" DEFAULT VALUES;
SELECT pg_create_trigger_for_update('"a"');
CREATE TEMPORARY SEQUENCE "sec_b_id" INCREMENT BY 5 START WITH 10;
CREATE TEMPORARY TABLE "b" ("id" INT DEFAULT nextval('"sec_b_id"'), CONSTRAINT "pk_b" PRIMARY KEY ("id"));
ALTER SEQUENCE "sec_b_id" OWNED BY "b"."id")"},
        // a schema-qualified table: sequence and companion in its schema; constraint, rule and
        // trigger named without it; the computed function of a temporary table is temporary
        Case{L"CREATE TABLE s.t (id INT IDENTITY(1,1), a INT, c AS a * 2, CONSTRAINT pk PRIMARY KEY CLUSTERED (id))",
             LR"(CREATE SEQUENCE "s"."sec_t_id" INCREMENT BY 1 START WITH 1;
CREATE TABLE "s"."t" ("id" INT DEFAULT nextval('"s"."sec_t_id"'), "a" INT, "c" text DEFAULT '', CONSTRAINT "pk_t" PRIMARY KEY ("id"));
ALTER SEQUENCE "s"."sec_t_id" OWNED BY "s"."t"."id";
ALTER TABLE "s"."t" CLUSTER ON "pk_t";
CREATE TABLE "s"."_insert_t" ("a" INT);
CREATE RULE "_rule_insert_t" AS ON INSERT TO "s"."_insert_t" DO INSTEAD INSERT INTO "s"."t" ("a") VALUES (NEW."a");
SELECT pg_create_trigger_for_update('"s"."t"');
CREATE FUNCTION "s"."tkavra_trigfunc_computed"() RETURNS TRIGGER AS $$
DECLARE
"id" INT := NEW."id";
"a" INT := NEW."a";
BEGIN
NEW."c":="a"*2;
RETURN NEW;
END
$$ LANGUAGE plpgsql;
CREATE TRIGGER "tkavra_trig_computed" BEFORE UPDATE OR INSERT ON "s"."t" FOR EACH ROW EXECUTE PROCEDURE "s"."tkavra_trigfunc_computed"())"},
        Case{L"CREATE TABLE #t (a INT, c AS a * 2)",
             LR"(CREATE TEMPORARY TABLE "t" ("a" INT, "c" text DEFAULT '');
CREATE FUNCTION pg_temp."tkavra_trigfunc_computed"() RETURNS TRIGGER AS $$
DECLARE
"a" INT := NEW."a";
BEGIN
NEW."c":="a"*2;
RETURN NEW;
END
$$ LANGUAGE plpgsql;
CREATE TRIGGER "tkavra_trig_computed" BEFORE UPDATE OR INSERT ON "t" FOR EACH ROW EXECUTE PROCEDURE pg_temp."tkavra_trigfunc_computed"())"},
        // names with blanks, quotes and apostrophes: derived names are quoted once, names in
        // literals escaped
        Case{L"CREATE TABLE [it's \"x] ([Order ID] INT IDENTITY, CONSTRAINT [PK] PRIMARY KEY CLUSTERED ([Order ID]))",
             LR"(CREATE SEQUENCE "sec_it's ""x_order id" INCREMENT BY 1 START WITH 1;
CREATE TABLE "it's ""x" ("order id" INT DEFAULT nextval('"sec_it''s ""x_order id"'), CONSTRAINT "pk_it's ""x" PRIMARY KEY ("order id"));
ALTER SEQUENCE "sec_it's ""x_order id" OWNED BY "it's ""x"."order id";
ALTER TABLE "it's ""x" CLUSTER ON "pk_it's ""x";
CREATE TABLE "_insert_it's ""x" ();
CREATE RULE "_rule_insert_it's ""x" AS ON INSERT TO "_insert_it's ""x" DO INSTEAD INSERT INTO "it's ""x" DEFAULT VALUES;
SELECT pg_create_trigger_for_update('"it''s ""x"'))"},
        // a function computed by a trigger whose body holds $$ gets another tag
        Case{L"CREATE TABLE #t (a VARCHAR(5), c AS a + '$$')",
             LR"(CREATE TEMPORARY TABLE "t" ("a" MVARCHAR (5), "c" text DEFAULT '');
CREATE FUNCTION pg_temp."tkavra_trigfunc_computed"() RETURNS TRIGGER AS $k0$
DECLARE
"a" MVARCHAR (5) := NEW."a";
BEGIN
NEW."c":="a"||'$$';
RETURN NEW;
END
$k0$ LANGUAGE plpgsql;
CREATE TRIGGER "tkavra_trig_computed" BEFORE UPDATE OR INSERT ON "t" FOR EACH ROW EXECUTE PROCEDURE pg_temp."tkavra_trigfunc_computed"())"}));

// Each listed item gets its own ADD. kavra_companion_sync receives the added column names as plain
// strings, or an empty text[] when no column was added, as with a DEFAULT FOR constraint. A
// nullable column with a DEFAULT but without WITH VALUES is split into ADD followed by ALTER ...
// SET DEFAULT, so existing rows stay NULL. WITH NOCHECK produces nothing. Only named primary keys
// go into pg_indexes_name, recorded with the source spelling ('PK_Two') next to the derived name.
// Column drops are wrapped between kavra_companion_detach and a sync. A bare name after COLUMN
// stays a column until CONSTRAINT appears again.
INSTANTIATE_TEST_SUITE_P(
    AlterTable, Batch,
    testing::Values(
        // added columns join the companion, whose rule the server makes anew
        Case{L"ALTER TABLE t ADD c INT, d INT",
             LR"(ALTER TABLE "t" ADD "c" INT, ADD "d" INT;
SELECT kavra_companion_sync('"t"', ARRAY['c', 'd']::text[]))"},
        // a nullable column's default reaches only new rows unless WITH VALUES; NOT NULL fills
        Case{L"ALTER TABLE t ADD c INT NULL DEFAULT 0, d INT NULL DEFAULT 0 WITH VALUES, e INT NOT NULL DEFAULT 1",
             LR"(ALTER TABLE "t" ADD "c" INT NULL, ALTER "c" SET DEFAULT 0, ADD "d" INT NULL DEFAULT 0, ADD "e" INT NOT NULL DEFAULT 1;
SELECT kavra_companion_sync('"t"', ARRAY['c', 'd', 'e']::text[]))"},
        Case{L"ALTER TABLE t ADD CONSTRAINT df DEFAULT 0 FOR c",
             LR"(ALTER TABLE "t" ALTER "c" SET DEFAULT 0;
SELECT kavra_companion_sync('"t"', ARRAY[]::text[]))"},
        // constraints are named as CREATE TABLE names them; a named primary key is recorded
        Case{L"ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY CLUSTERED (a)",
             LR"(ALTER TABLE "t" ADD CONSTRAINT "pk_t" PRIMARY KEY ("a");
ALTER TABLE "t" CLUSTER ON "pk_t";
INSERT INTO pg_indexes_name VALUES('pk', '"t"', '"pk_t"'))"},
        // each entry with its own name: an unnamed primary key is not recorded
        Case{L"ALTER TABLE t WITH NOCHECK ADD x INT, CONSTRAINT fk FOREIGN KEY (x) REFERENCES u (id), PRIMARY KEY (a), "
             L"CONSTRAINT [PK_Two] PRIMARY KEY (b)",
             LR"(ALTER TABLE "t" ADD "x" INT, ADD CONSTRAINT "fk_t" FOREIGN KEY ("x") REFERENCES "u" ("id"), ADD PRIMARY KEY ("a"), ADD CONSTRAINT "pk_two_t" PRIMARY KEY ("b");
SELECT kavra_companion_sync('"t"', ARRAY['x']::text[]);
INSERT INTO pg_indexes_name VALUES('PK_Two', '"t"', '"pk_two_t"'))"},
        // an identity column added later gets its sequence
        Case{L"ALTER TABLE t ADD id INT IDENTITY(1,1)",
             LR"(CREATE SEQUENCE "sec_t_id" INCREMENT BY 1 START WITH 1;
ALTER TABLE "t" ADD "id" INT DEFAULT nextval('"sec_t_id"');
ALTER SEQUENCE "sec_t_id" OWNED BY "t"."id")"},
        Case{L"ALTER TABLE s.t DROP CONSTRAINT pk",
             LR"(ALTER TABLE "s"."t" DROP CONSTRAINT "pk_t";
DELETE FROM pg_indexes_name WHERE tabname = '"s"."t"' AND to_regclass('"s".' || indexname) IS NULL)"},
        // dropping columns: the rule goes first and is made again after
        Case{L"ALTER TABLE t DROP COLUMN x, y",
             LR"(SELECT kavra_companion_detach('"t"');
ALTER TABLE "t" DROP COLUMN "x", DROP COLUMN "y";
SELECT kavra_companion_sync('"t"', ARRAY[]::text[]);
DELETE FROM pg_indexes_name WHERE tabname = '"t"' AND to_regclass(indexname) IS NULL)"},
        // a bare name is a constraint unless it follows COLUMN
        Case{L"ALTER TABLE t DROP pk, COLUMN a, b, CONSTRAINT c",
             LR"(SELECT kavra_companion_detach('"t"');
ALTER TABLE "t" DROP CONSTRAINT "pk_t", DROP COLUMN "a", DROP COLUMN "b", DROP CONSTRAINT "c_t";
SELECT kavra_companion_sync('"t"', ARRAY[]::text[]);
DELETE FROM pg_indexes_name WHERE tabname = '"t"' AND to_regclass(indexname) IS NULL)"},
        // a temporary table has no companion and no bookkeeping
        Case{L"ALTER TABLE #t ADD c INT, CONSTRAINT pk PRIMARY KEY (a)",
             LR"(ALTER TABLE "t" ADD "c" INT, ADD CONSTRAINT "pk_t" PRIMARY KEY ("a"))"},
        Case{L"ALTER TABLE #t DROP COLUMN c", LR"(ALTER TABLE "t" DROP COLUMN "c")"},
        Case{L"ALTER TABLE t ADD c INT NULL DEFAULT 0 WITH VALUES",
             LR"(ALTER TABLE "t" ADD "c" INT NULL DEFAULT 0;
SELECT kavra_companion_sync('"t"', ARRAY['c']::text[]))"}));

// A permanent table yields four statements in this order: drop the computed-column function, which
// is IF EXISTS because the table may have no computed column and CASCADE so its trigger goes too;
// drop the companion, also IF EXISTS; drop the table with CASCADE; then delete its pg_indexes_name
// rows. A # table yields only the pg_temp function drop and a plain DROP TABLE. The schema dbo is
// removed. The function name is the bare table name followed directly by kavra_trigfunc_computed,
// giving "it'skavra_trigfunc_computed".
INSTANTIATE_TEST_SUITE_P(
    DropTable, Batch,
    testing::Values(
        Case{L"DROP TABLE a, #b",
             LR"(DROP FUNCTION IF EXISTS "akavra_trigfunc_computed"() CASCADE;
DROP TABLE IF EXISTS "_insert_a";
DROP TABLE "a" CASCADE;
DELETE FROM pg_indexes_name WHERE tabname = '"a"';
DROP FUNCTION IF EXISTS pg_temp."bkavra_trigfunc_computed"() CASCADE;
DROP TABLE "b")"},
        Case{L"DROP TABLE dbo.[it's], s.t",
             LR"(DROP FUNCTION IF EXISTS "it'skavra_trigfunc_computed"() CASCADE;
DROP TABLE IF EXISTS "_insert_it's";
DROP TABLE "it's" CASCADE;
DELETE FROM pg_indexes_name WHERE tabname = '"it''s"';
DROP FUNCTION IF EXISTS "s"."tkavra_trigfunc_computed"() CASCADE;
DROP TABLE IF EXISTS "s"."_insert_t";
DROP TABLE "s"."t" CASCADE;
DELETE FROM pg_indexes_name WHERE tabname = '"s"."t"')"}));

// A permanent target is rewritten to its companion "_insert_<name>" in the same schema, and dbo is
// removed. A #w target stays "w", while tempdb..#w becomes "pg_temp"."w". The column list follows
// the name with no space. DEFAULT is uppercased in any spelling, ? parameters pass through, and
// LEN(x) becomes length(rtrim((x)::text)). A DECLARE makes the batch a temp_proc_ function that is
// created, called and dropped. Its DECLARE section is empty here, which leaves " BEGIN" with its
// leading space, and @t becomes the unquoted _t.
INSTANTIATE_TEST_SUITE_P(
    Insert, Batch,
    testing::Values(
        Case{L"INSERT t (a, b) VALUES (1, DEFAULT)", LR"(INSERT INTO "_insert_t"("a", "b") VALUES (1, DEFAULT))"},
        Case{L"INSERT INTO sales.orders VALUES (1)", LR"(INSERT INTO "sales"."_insert_orders" VALUES (1))"},
        Case{L"INSERT INTO dbo.orders VALUES (1)", LR"(INSERT INTO "_insert_orders" VALUES (1))"},
        Case{L"INSERT INTO #w VALUES (1)", LR"(INSERT INTO "w" VALUES (1))"},
        Case{L"INSERT INTO tempdb..#w VALUES (1)", LR"(INSERT INTO "pg_temp"."w" VALUES (1))"},
        Case{L"INSERT INTO t DEFAULT VALUES", LR"(INSERT INTO "_insert_t" DEFAULT VALUES)"},
        Case{L"INSERT INTO t VALUES (1, default, Default)", LR"(INSERT INTO "_insert_t" VALUES (1, DEFAULT, DEFAULT))"},
        Case{L"INSERT INTO t (a) SELECT x FROM u WHERE y = 'it''s'",
             LR"(INSERT INTO "_insert_t"("a") SELECT "x" FROM "u" WHERE "y" = 'it''s')"},
        Case{L"INSERT t (a) VALUES (LEN('x') + ?)", LR"(INSERT INTO "_insert_t"("a") VALUES (length(rtrim(('x')::text))+?))"},
        // a table variable is addressed by its variable text
        Case{L"DECLARE @t TABLE (a INT) INSERT @t VALUES (1) INSERT INTO @t DEFAULT VALUES",
             LR"(CREATE OR REPLACE FUNCTION temp_proc_() RETURNS VOID AS $$
DECLARE
 BEGIN
IF to_regclass('pg_temp._t') IS NOT NULL THEN DROP TABLE pg_temp._t; END IF;
CREATE TEMPORARY TABLE _t ("a" INT) ON COMMIT DROP;
INSERT INTO _t VALUES (1);
INSERT INTO _t DEFAULT VALUES;
END;
$$ LANGUAGE plpgsql; SELECT temp_proc_(); DROP FUNCTION temp_proc_())"}));

// @T becomes the unquoted _T, keeping its case in the text, while every derived name is
// lowercased: "sec__t_id", "_t_pkey", "ck__t". Any existing _T is dropped first through a
// to_regclass check, and ON COMMIT DROP limits the table to the call's transaction. UPDATE ...
// FROM @T x becomes UPDATE _T "x" with the FROM removed.
INSTANTIATE_TEST_SUITE_P(
    TableVariables, Batch,
    testing::Values(
        // a temporary table of the batch, with its identity sequence and clustered key
        Case{L"DECLARE @T TABLE (id INT IDENTITY(1,1) PRIMARY KEY CLUSTERED, b INT, CONSTRAINT ck CHECK (b > 0)) "
             L"UPDATE x SET b = 2 FROM @T x DELETE FROM @T WHERE b = 2",
             LR"(CREATE OR REPLACE FUNCTION temp_proc_() RETURNS VOID AS $$
DECLARE
 BEGIN
IF to_regclass('pg_temp._T') IS NOT NULL THEN DROP TABLE pg_temp._T; END IF;
CREATE TEMPORARY SEQUENCE "sec__t_id" INCREMENT BY 1 START WITH 1;
CREATE TEMPORARY TABLE _T ("id" INT DEFAULT nextval('"sec__t_id"') CONSTRAINT "_t_pkey" PRIMARY KEY, "b" INT, CONSTRAINT "ck__t" CHECK ("b" > 0)) ON COMMIT DROP;
ALTER SEQUENCE "sec__t_id" OWNED BY _T."id";
ALTER TABLE _T CLUSTER ON "_t_pkey";
UPDATE _T "x" SET "b"=2;
DELETE FROM _T WHERE "b" = 2;
END;
$$ LANGUAGE plpgsql; SELECT temp_proc_(); DROP FUNCTION temp_proc_())"}));

// Index names get the table suffix and are lowercased ("ix_t"). Unlike table-constraint keys,
// index keys keep DESC, printed as "a" DESC , "b" with a space before the comma. Only UNIQUE
// CLUSTERED adds CLUSTER ... USING. The pg_indexes_name insert here has no spaces after its
// commas, unlike the ALTER TABLE form. A # table gets no bookkeeping. WITH options become an
// inline comment, and ON [PRIMARY] is dropped. DROP INDEX t.ix becomes one DROP_INDEX call per
// index, all in a single SELECT.
INSTANTIATE_TEST_SUITE_P(
    IndexesAndViews, Batch,
    testing::Values(
        Case{L"CREATE UNIQUE CLUSTERED INDEX ix ON t (a DESC, b)",
             LR"(CREATE UNIQUE INDEX "ix_t" ON "t" ("a" DESC , "b");
CLUSTER "t" USING "ix_t";
INSERT INTO pg_indexes_name VALUES('ix','"t"','"ix_t"'))"},
        // a clustered index that is not unique gets no CLUSTER statement
        Case{L"CREATE CLUSTERED INDEX ix ON t (a)",
             LR"(CREATE INDEX "ix_t" ON "t" ("a");
INSERT INTO pg_indexes_name VALUES('ix','"t"','"ix_t"'))"},
        Case{L"CREATE INDEX ix ON #t (a)", LR"(CREATE INDEX "ix_t" ON "t" ("a"))"},
        Case{L"CREATE NONCLUSTERED INDEX [IX it's] ON s.t (a) WITH (FILLFACTOR = 80) ON [PRIMARY]",
             LR"(CREATE INDEX "ix it's_t" ON "s"."t" ("a") /*with expression for indexes is not implemented*/;
INSERT INTO pg_indexes_name VALUES('IX it''s','"s"."t"','"ix it''s_t"'))"},
        Case{L"DROP INDEX t.ix, u.[IY]", LR"(SELECT DROP_INDEX('"ix_t"', '"t"'), DROP_INDEX('"iy_u"', '"u"'))"},
        Case{L"CREATE VIEW dbo.v AS SELECT a FROM t WHERE a > 1", LR"(CREATE VIEW "v" AS SELECT "a" FROM "t" WHERE "a" > 1)"},
        Case{L"DROP VIEW v, s.w", LR"(DROP VIEW "v", "s"."w")"}));

// Inside a generated function body a statement's own query becomes PERFORM.
INSTANTIATE_TEST_SUITE_P(
    InFunction, Batch,
    testing::Values(
        Case{L"DECLARE @n INT CREATE TABLE t (a INT) DROP INDEX t.ix ALTER TABLE t ADD b INT",
             LR"(CREATE OR REPLACE FUNCTION temp_proc_() RETURNS VOID AS $$
DECLARE
_n INT;
BEGIN
CREATE TABLE "t" ("a" INT);
CREATE TABLE "_insert_t" ("a" INT);
CREATE RULE "_rule_insert_t" AS ON INSERT TO "_insert_t" DO INSTEAD INSERT INTO "t" ("a") VALUES (NEW."a");
PERFORM pg_create_trigger_for_update('"t"');
PERFORM DROP_INDEX('"ix_t"', '"t"');
ALTER TABLE "t" ADD "b" INT;
PERFORM kavra_companion_sync('"t"', ARRAY['b']::text[]);
END;
$$ LANGUAGE plpgsql; SELECT temp_proc_(); DROP FUNCTION temp_proc_())"}));

// ---------------------------------------------------------------- refused forms

class Refused : public testing::TestWithParam<Case> {};

// Each refused row holds only the report that follows the common head, so its text is compared
// after ErrorHead of the same source.
TEST_P(Refused, Report) {
  // The source is kept in a local so that ErrorHead and Translate both receive the same string.
  const std::wstring source = GetParam().source;
  // A report takes one of three forms: "Not implemented yet" with a rule or data line plus a
  // 1-based line and column; a one-line "ERROR! ..."; or a plain message with no position, as in
  // the DROP INDEX rows.
  EXPECT_EQ(ErrorHead(source) + GetParam().text, Translate(source));
}

// The column counts characters from 1. For ROWGUIDCOL it is 17, the start of the column definition
// a, since "CREATE TABLE t (" has 16 characters. For PERSISTED it is 31, at the word itself. For
// the NOT FOR REPLICATION after ON DELETE CASCADE it is 59, reported as data NOT. A DEFAULT FOR
// inside CREATE TABLE is refused even though ALTER TABLE accepts it, and only without WITH VALUES.
// A table variable must be declared in its own DECLARE, and a four-part name is refused.
INSTANTIATE_TEST_SUITE_P(
    Tables, Refused,
    testing::Values(
        Case{L"CREATE TABLE t (a UNIQUEIDENTIFIER ROWGUIDCOL)",
             L"Not implemented yet\n\trule:\t<column_def> ::= Id <Type name> <Collation> <Nullable> ROWGUIDCOL\n\tline:\t1\n\tcolumn:\t17\n"},
        Case{L"CREATE TABLE t (a INT, b AS a PERSISTED)",
             L"Not implemented yet\n\trule:\t<persist> ::= PERSISTED\n\tline:\t1\n\tcolumn:\t31\n"},
        Case{L"CREATE TABLE t (a INT IDENTITY(1,1) NOT FOR REPLICATION)",
             L"Not implemented yet\n\trule:\t<identity_addons> ::= <identity_addons> NOT FOR REPLICATION\n\tline:\t1\n\tcolumn:\t31\n"},
        Case{L"CREATE TABLE t (a INT, CHECK NOT FOR REPLICATION (a > 0))",
             L"Not implemented yet\n\trule:\t<table_constraint> ::= <Constraint_name> CHECK NOT FOR REPLICATION ( <Expression> )\n"
             L"\tline:\t1\n\tcolumn:\t24\n"},
        Case{L"CREATE TABLE t (a INT REFERENCES u (id) ON DELETE CASCADE NOT FOR REPLICATION)",
             L"Not implemented yet\n\tdata:\tNOT\n\tline:\t1\n\tcolumn:\t59\n"},
        Case{L"CREATE TABLE t (a INT, CONSTRAINT df DEFAULT 0 FOR a)",
             L"ERROR! A DEFAULT constraint FOR a column is added by ALTER TABLE ADD, not in a table definition!\n"},
        Case{L"ALTER TABLE t ADD CONSTRAINT df DEFAULT 0 FOR a WITH VALUES",
             L"Not implemented yet\n\trule:\t<table_constraint> ::= <Constraint_name> DEFAULT <Expression> FOR <Full Id> WITH VALUES\n"
             L"\tline:\t1\n\tcolumn:\t19\n"},
        Case{L"ALTER TABLE t ADD c AS a + 1", L"ERROR! ALTER TABLE ADD of a computed column is not implemented!\n"},
        Case{L"ALTER TABLE t ALTER COLUMN c INT NOT NULL",
             L"Unknown rule\n\trule:\t<Alter table> ::= ALTER TABLE <Full Id> ALTER COLUMN Id <alter_col>\n\tline:\t1\n\tcolumn:\t1\n"},
        Case{L"DECLARE @a INT, @t TABLE (b INT)", L"ERROR! Declare a table variable in a DECLARE statement of its own!\n"},
        Case{L"CREATE TABLE srv.db.s.t (a INT)", L"ERROR! A table on another server is not supported!\n"}));

// Traced on the source text: NEWID sits at column 27, since "INSERT INTO t (a) VALUES (" is 26
// characters long, and TOP sits at column 8. A table hint after the target is reported as data
// WITH at column 15. EXEC as the insert source is reported against the whole statement rule, at
// column 1.
INSTANTIATE_TEST_SUITE_P(
    Inserts, Refused,
    testing::Values(
        Case{L"INSERT INTO t (a) VALUES (NEWID())", L"Not implemented yet\n\tdata:\tNEWID\n\tline:\t1\n\tcolumn:\t27\n"},
        Case{L"INSERT TOP (1) INTO t VALUES (1)",
             L"Not implemented yet\n\trule:\t<Top Clause> ::= TOP <Expression>\n\tline:\t1\n\tcolumn:\t8\n"},
        Case{L"WITH c AS (SELECT 1 AS x) INSERT INTO t SELECT x FROM c",
             L"Not implemented yet\n\trule:\t<With Clause> ::= WITH <common_table_expression>\n\tline:\t1\n\tcolumn:\t1\n"},
        Case{L"INSERT INTO t OUTPUT inserted.a VALUES (1)",
             L"Not implemented yet\n\trule:\t<OUTPUT Clause> ::= OUTPUT <dml_select_list>\n\tline:\t1\n\tcolumn:\t15\n"},
        Case{L"INSERT INTO t WITH (TABLOCK) VALUES (1)", L"Not implemented yet\n\tdata:\tWITH\n\tline:\t1\n\tcolumn:\t15\n"},
        Case{L"INSERT INTO t EXEC p",
             L"Not implemented yet\n\trule:\t<Insert Stm> ::= <With Clause> INSERT <Top Clause> <is_into> <insert_source> "
             L"<EXEC Clause>\n\tline:\t1\n\tcolumn:\t1\n"}));

// DROP INDEX is accepted only in the table.index form shown above. A bare index name and a
// three-part name both give the same positionless message, while the ON form fails on its rule at
// column 12. A view column list, WITH SCHEMABINDING and WITH CHECK OPTION are each refused at the
// clause that carries them.
INSTANTIATE_TEST_SUITE_P(
    IndexesAndViews, Refused,
    testing::Values(
        Case{L"CREATE INDEX ix ON t (a) INCLUDE (b)",
             L"Not implemented yet\n\trule:\t<Include clause> ::= INCLUDE ( <Id List> )\n\tline:\t1\n\tcolumn:\t26\n"},
        Case{L"DROP INDEX ix", L"DROP INDEX in such way is not implemented!\n"},
        Case{L"DROP INDEX s.t.ix", L"DROP INDEX in such way is not implemented!\n"},
        Case{L"DROP INDEX ix ON t",
             L"Not implemented yet\n\trule:\t<drop index list> ::= <Full Id> ON <Full Id> <with_drop_index>\n\tline:\t1\n\tcolumn:\t12\n"},
        Case{L"CREATE VIEW v (x) AS SELECT a FROM t",
             L"Not implemented yet\n\trule:\t<Id List2> ::= ( <Id List> )\n\tline:\t1\n\tcolumn:\t15\n"},
        Case{L"CREATE VIEW v WITH SCHEMABINDING AS SELECT a FROM t",
             L"Not implemented yet\n\trule:\t<with_view_attr> ::= WITH <view_attribute>\n\tline:\t1\n\tcolumn:\t15\n"},
        Case{L"CREATE VIEW v AS SELECT a FROM t WHERE a > 0 WITH CHECK OPTION",
             L"Not implemented yet\n\trule:\t<with_check_opt> ::= WITH CHECK OPTION\n\tline:\t1\n\tcolumn:\t46\n"}));

}  // namespace
