// Procedures, functions, EXEC and dynamic SQL, cursors and triggers as they appear in the output:
// the texts a routine becomes, the calls, and the refused forms with their reports.
#include <gtest/gtest.h>

#include <string>

#include "addfunc.h"
#include "translate_util.h"

using kavra::test::ErrorHead;
using kavra::test::Translate;

namespace {

using Case = kavra::test::TextCase;

class Routines : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { kavra::BaseClass::session_id = L"7"; }
};

TEST_P(Routines, Text) { EXPECT_EQ(GetParam().text, Translate(GetParam().source)); }

// The registration of a routine in pg_func_names.
#define REGISTER(name, signature)                                                                       \
  L"INSERT INTO pg_func_names SELECT '" name L"', '" signature L"' WHERE NOT EXISTS (SELECT 1 FROM " \
  L"pg_func_names WHERE name = ('" name L"'))"
// The name of a procedure's next result cursor: kavra_p and the session's counter, one up.
#define NEXT_RESULT_NAME                                                                                          \
  L"kavra_rs := 'kavra_p' || set_config('kavra.results', (COALESCE(NULLIF(current_setting('kavra.results', true), " \
  L"''), '0')::bigint + 1)::text, false)"
#define NEXT_RESULT NEXT_RESULT_NAME L";\n"
// the end of the block around a change or a call beside result cursors: its error is a result of
// its own (named with _f), and the routine ends there
#define ERROR_ENDS                                                                                        \
  L"EXCEPTION WHEN SQLSTATE 'KR001' THEN\nRAISE;\nWHEN OTHERS THEN\nkavra_s := SQLSTATE;\nkavra_e := SQLERRM;\n" \
  NEXT_RESULT_NAME L" || '_f';\nOPEN kavra_rs FOR SELECT kavra_s, kavra_e;\nRETURN;\nEND;\n"

INSTANTIATE_TEST_SUITE_P(
    Procedures, Routines,
    testing::Values(
        // no parameters: "()"; no RETURN: RETURNS VOID
        Case{L"CREATE PROCEDURE p AS UPDATE t SET a = 1",
             L"CREATE FUNCTION \"p\"() RETURNS VOID AS $$\nBEGIN\nUPDATE \"t\" SET \"a\"=1;\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(
                 L"\"p\"", L"\"p\"()") L";"},
        // an input and an OUTPUT parameter: OUT, no RETURNS, the input parameter's copy alone
        Case{L"CREATE PROC p @a INT, @b INT OUTPUT AS SET @b = @a",
             L"CREATE FUNCTION \"p\"(_a INT, OUT _b INT) AS $$\nDECLARE\n_a INT := _a;\nBEGIN\n_b = _a;\nEND;\n$$ LANGUAGE "
             L"plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"(_a INT, OUT _b INT)") L";"},
        // RETURN: RETURNS INTEGER; a body that can end without RETURN returns the status 0, a bare
        // RETURN too
        Case{L"CREATE PROC p AS BEGIN IF 1 = 1 RETURN 5 IF 2 = 2 RETURN END",
             L"CREATE FUNCTION \"p\"() RETURNS INTEGER AS $$\nBEGIN\nIF 1 = 1 THEN\nRETURN 5;END IF;\nIF 2 = 2 THEN\nRETURN "
             L"0;END IF;\nRETURN 0;\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"()") L";"},
        Case{L"CREATE PROC p AS RETURN 1",
             L"CREATE FUNCTION \"p\"() RETURNS INTEGER AS $$\nBEGIN\nRETURN 1;\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(
                 L"\"p\"", L"\"p\"()") L";"},
        // with OUTPUT parameters RETURN takes no value
        Case{L"CREATE PROC p @b INT OUT AS IF @b IS NULL RETURN -1",
             L"CREATE FUNCTION \"p\"(OUT _b INT) AS $$\nBEGIN\nIF _b IS NULL THEN\nRETURN;END IF;\nEND;\n$$ LANGUAGE "
             L"plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"(OUT _b INT)") L";"},
        // SELECT * of one table: the table's rows, each through temp_rec
        Case{L"CREATE PROC p AS SELECT * FROM dbo.[Order Details] WITH (NOLOCK) WHERE a = 1",
             L"CREATE FUNCTION \"p\"() RETURNS SETOF \"order details\" AS $$\nDECLARE\ntemp_rec RECORD;\nBEGIN\nFOR temp_rec "
             L"IN SELECT * FROM \"order details\" WHERE \"a\" = 1 LOOP\nRETURN NEXT temp_rec;\nEND LOOP;\nEND;\n$$ LANGUAGE "
             L"plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"()") L";"},
        // TINYINT parameters are INTEGER; a hexadecimal default is its value; a string default
        // is doubled once more inside the signature's literal; a parameter without a default
        // after one with a default gets NULL
        Case{L"CREATE PROCEDURE p (@x TINYINT = 0x10, @s VARCHAR(10) = 'it''s', @z INT) AS SET NOCOUNT ON",
             L"CREATE FUNCTION \"p\"(_x INTEGER  = 16, _s MVARCHAR (10)  = 'it''s', _z INT  = NULL) RETURNS VOID AS "
             L"$$\nDECLARE\n_x INTEGER := _x;\n_s MVARCHAR (10) := _s;\n_z INT := _z;\nBEGIN\nNULL;\nEND;\n$$ LANGUAGE "
             L"plpgsql;\n" REGISTER(L"\"p\"",
                                    L"\"p\"(_x INTEGER  = 16, _s MVARCHAR (10)  = ''it''''s'', _z INT  = NULL)") L";"},
        // a temporary procedure carries the session number and replaces its earlier version
        Case{L"CREATE PROC #p AS DELETE FROM #t",
             L"CREATE OR REPLACE FUNCTION \"p7\"() RETURNS VOID AS $$\nBEGIN\nDELETE FROM \"t\";\nEND;\n$$ LANGUAGE "
             L"plpgsql;\n" REGISTER(L"\"p7\"", L"\"p7\"()") L";"},
        // a name with an apostrophe stays one literal in the registration
        Case{L"CREATE PROC [it's] AS DELETE FROM t",
             L"CREATE FUNCTION \"it's\"() RETURNS VOID AS $$\nBEGIN\nDELETE FROM \"t\";\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(
                 L"\"it''s\"", L"\"it''s\"()") L";"},
        // a body holding $$ is quoted with another tag
        Case{L"CREATE PROC p AS UPDATE t SET a = '$$'",
             L"CREATE FUNCTION \"p\"() RETURNS VOID AS $k0$\nBEGIN\nUPDATE \"t\" SET \"a\"='$$';\nEND;\n$k0$ LANGUAGE "
             L"plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"()") L";"},
        // the lock statements of the body open it
        Case{L"CREATE PROC p AS DELETE FROM u WHERE EXISTS (SELECT 1 FROM t WITH (TABLOCKX HOLDLOCK))",
             L"CREATE FUNCTION \"p\"() RETURNS VOID AS $$\nBEGIN\nLOCK TABLE \"t\" IN EXCLUSIVE MODE;\nDELETE FROM \"u\" "
             L"WHERE EXISTS (SELECT 1 FROM \"t\");\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"()") L";"},
        // a procedure's rows: each SELECT opens a cursor of the session's next name and leaves it open
        Case{L"CREATE PROC p @c INT AS SELECT a FROM t WHERE b = @c",
             L"CREATE FUNCTION \"p\"(_c INT) RETURNS VOID AS $$\nDECLARE\n_c INT := _c;\nkavra_rs refcursor;\nBEGIN\n"
             L"PERFORM kavra_lock_table('\"t\"'::text);\n" NEXT_RESULT L"OPEN kavra_rs FOR SELECT \"a\" FROM \"t\" WHERE "
             L"\"b\" = _c;\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"(_c INT)") L";"},
        // with an OUTPUT parameter, and inside a loop (where a result may be open before each
        // statement: an error of one is a result of its own)
        Case{L"CREATE PROC p @n INT OUTPUT AS BEGIN SET @n = 0 WHILE @n < 2 BEGIN SET @n = @n + 1 SELECT @n AS n END END",
             L"CREATE FUNCTION \"p\"(OUT _n INT) AS $$\nDECLARE\nkavra_rs refcursor;\nkavra_e text;\nkavra_s text;\nBEGIN\n"
             L"_n = 0;\nWHILE _n < 2 LOOP\nBEGIN\n_n = _n+1;\n" ERROR_ENDS L"BEGIN\n" NEXT_RESULT L"OPEN kavra_rs FOR SELECT _n AS "
             L"\"n\";\n" ERROR_ENDS L"END LOOP;\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(
                 L"\"p\"", L"\"p\"(OUT _n INT)") L";"},
        // beside result cursors: the row count of a change (not after SET NOCOUNT ON) as an empty
        // cursor named with it, RAISERROR as a cursor of its state and message, named with _e
        Case{L"CREATE PROC p AS BEGIN UPDATE t SET a = 1 SET NOCOUNT ON DELETE FROM t SELECT a FROM t RAISERROR('bad', 16, 1) END",
             L"CREATE FUNCTION \"p\"() RETURNS VOID AS $$\nDECLARE\nkavra_e text;\nkavra_s text;\nkavra_rs refcursor;\n"
             L"kavra_n bigint;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nUPDATE \"t\" SET \"a\"=1;\n"
             L"GET DIAGNOSTICS kavra_n = ROW_COUNT;\n" NEXT_RESULT_NAME L" || '_' || kavra_n;\nOPEN kavra_rs FOR SELECT WHERE false;\n"
             L"NULL;\nDELETE FROM \"t\";\n" NEXT_RESULT L"OPEN kavra_rs FOR SELECT \"a\" FROM \"t\";\nBEGIN\nRAISE EXCEPTION USING "
             L"MESSAGE = 'bad';\nEXCEPTION WHEN OTHERS THEN\nkavra_s := SQLSTATE;\nkavra_e := SQLERRM;\nEND;\n" NEXT_RESULT_NAME
             L" || '_e';\nOPEN kavra_rs FOR SELECT kavra_s, kavra_e;\nEND;\n$$ LANGUAGE plpgsql;\n" REGISTER(L"\"p\"", L"\"p\"()") L";"},
        // DROP PROCEDURE: one call per name, the temporary one's with the session number
        Case{L"DROP PROCEDURE a, #b", L"SELECT DROP_FUNCTION('\"a\"');\nSELECT DROP_FUNCTION('\"b7\"')"},
        Case{L"DROP PROC dbo.[it's]", L"SELECT DROP_FUNCTION('\"it''s\"')"}));

INSTANTIATE_TEST_SUITE_P(
    Functions, Routines,
    testing::Values(
        // a scalar function: its declarations, the parameters' copies; a hexadecimal default
        Case{L"CREATE FUNCTION dbo.f(@a INT, @b INT = 0x10) RETURNS INT AS BEGIN DECLARE @r INT SET @r = @a + @b RETURN @r END",
             L"CREATE FUNCTION \"f\"(_a INT, _b INT = 16) RETURNS INT AS $$\nDECLARE _r INT;\n_a INT := _a;\n_b INT := "
             L"_b;\nBEGIN\n_r = _a+_b;\nRETURN _r;\nEND\n$$ LANGUAGE plpgsql;\n" REGISTER(L"\"f\"",
                                                                                     L"\"f\"(_a INT, _b INT = 16)")},
        // no parameters, no declarations: no DECLARE section; a type written as a name
        Case{L"CREATE FUNCTION f() RETURNS varchar(3) AS BEGIN RETURN 'abc' END",
             L"CREATE FUNCTION \"f\"() RETURNS MVARCHAR (3) AS $$\nBEGIN\nRETURN 'abc';\nEND\n$$ LANGUAGE plpgsql;\n" REGISTER(
                 L"\"f\"", L"\"f\"()")},
        Case{L"CREATE FUNCTION f(@a AS varchar, @b AS dbo.Amount = N'x') RETURNS INT AS BEGIN RETURN 1 END",
             L"CREATE FUNCTION \"f\"(_a Mvarchar , _b Amount = N'x') RETURNS INT AS $$\nDECLARE _a Mvarchar  := _a;\n_b Amount "
             L":= _b;\nBEGIN\nRETURN 1;\nEND\n$$ LANGUAGE plpgsql;\n" REGISTER(L"\"f\"",
                                                                             L"\"f\"(_a Mvarchar , _b Amount = N''x'')")},
        // an inline table-valued function: the view of its row type reads the parameters as NULLs
        Case{L"CREATE FUNCTION dbo.f(@a INT) RETURNS TABLE AS RETURN (SELECT a, b FROM t WHERE a > @a AND '_a' <> \"_a\")",
             L"CREATE VIEW \"f_kavratype\" AS SELECT * FROM (SELECT \"a\", \"b\" FROM \"t\" WHERE \"a\" > (NULL::INT) AND "
             L"'_a' <> \"_a\") AS kavra_rowtype LIMIT 0;\nCREATE FUNCTION \"f\"(_a INT) RETURNS SETOF \"f_kavratype\" AS "
             L"$$\nSELECT \"a\", \"b\" FROM \"t\" WHERE \"a\" > _a AND '_a' <> \"_a\"\n$$ LANGUAGE sql;\n" REGISTER(
                 L"\"f\"", L"\"f\"(_a INT)")},
        // a multi-statement table-valued function: its table is its own (a caller's @t stays)
        Case{L"CREATE FUNCTION f(@a INT) RETURNS @t TABLE (id INT PRIMARY KEY, name VARCHAR(10)) AS BEGIN "
             L"INSERT INTO @t SELECT a, b FROM t WHERE a > @a IF @a > 5 RETURN INSERT @t VALUES (0, '') RETURN END",
             L"CREATE TYPE \"f_kavratype\" AS (\"id\" INT, \"name\" MVARCHAR (10));\nCREATE FUNCTION \"f\"(_a INT) RETURNS "
             L"SETOF \"f_kavratype\" AS $$\nDECLARE _a INT := _a;\n BEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nDROP "
             L"TABLE IF EXISTS _t__f;\nCREATE TEMP TABLE _t__f(\"id\" INT PRIMARY KEY, \"name\" MVARCHAR (10));\nINSERT "
             L"INTO _t__f SELECT \"a\", \"b\" FROM \"t\" WHERE \"a\" > _a;\nIF _a > 5 THEN\nRETURN QUERY SELECT * FROM "
             L"_t__f;\nRETURN;END IF;\nINSERT INTO _t__f VALUES (0, '');\nRETURN QUERY SELECT * FROM _t__f;\nEND\n$$ "
             L"language plpgsql;\n" REGISTER(L"\"f\"", L"\"f\"(_a INT)")},
        Case{L"DROP FUNCTION a, dbo.b", L"SELECT DROP_FUNCTION('\"a\"');\nSELECT DROP_FUNCTION('\"b\"')"}));

struct Refusal {
  const wchar_t* source;
  const wchar_t* report;
};

void PrintTo(const Refusal& r, std::ostream* os) {
  const std::wstring s(r.source);
  *os << std::string(s.begin(), s.end());
}

class RoutineRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(RoutineRefusals, Report) {
  EXPECT_EQ(ErrorHead(GetParam().source) + GetParam().report, Translate(GetParam().source));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RoutineRefusals,
    testing::Values(
        Refusal{L"CREATE PROC p;2 AS SELECT 1",
                L"Not implemented yet\n\trule:\t<proc_num> ::= ; IntegerLiteral\n\tline:\t1\n\tcolumn:\t14\n"},
        Refusal{L"CREATE PROC p WITH RECOMPILE AS SELECT 1",
                L"Not implemented yet\n\trule:\t<procedure_option> ::= WITH <procedure_option>\n\tline:\t1\n\tcolumn:\t15\n"},
        Refusal{L"CREATE PROC p FOR REPLICATION AS SELECT 1",
                L"Not implemented yet\n\trule:\t<is_for_replication> ::= FOR REPLICATION\n\tline:\t1\n\tcolumn:\t15\n"},
        Refusal{L"CREATE PROC p @c CURSOR VARYING OUTPUT AS SELECT 1",
                L"Not implemented yet\n\trule:\t<is_varying> ::= VARYING\n\tline:\t1\n\tcolumn:\t25\n"},
        Refusal{L"CREATE PROC p @t TABLE (a INT) AS SELECT 1",
                L"ERROR! A table-valued parameter of a procedure is not translated: pass the rows in a table!\n"},
        Refusal{L"CREATE FUNCTION f() RETURNS INT WITH SCHEMABINDING AS BEGIN RETURN 1 END",
                L"Not implemented yet\n\trule:\t<fnct_with> ::= WITH <function_option>\n\tline:\t1\n\tcolumn:\t33\n"},
        Refusal{L"CREATE FUNCTION f() RETURNS INT AS EXTERNAL NAME a.b.c",
                L"Not implemented yet\n\trule:\t<Create function> ::= <Create CLR fnct>\n\tline:\t1\n\tcolumn:\t1\n"}));

// A batch that runs as a generated function (session number 7).
#define WRAPPED(declarations, body)                                                                  \
  L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n" declarations L"BEGIN\n" body \
  L";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"

INSTANTIATE_TEST_SUITE_P(
    Exec, Routines,
    testing::Values(
        // at batch level the call is a row source (PERFORM is PL/pgSQL's): a procedure's rows, its
        // status or its OUT values come back as rows
        Case{L"EXEC p", L"SELECT * FROM \"p\"()"},
        Case{L"EXEC p 1, 'a'", L"SELECT * FROM \"p\"(1, 'a')"},
        Case{L"EXECUTE dbo.p", L"SELECT * FROM \"p\"()"},
        // inside a function PERFORM; OUTPUT arguments come back through the call's row
        Case{L"DECLARE @r INT EXEC p 1, 'a' EXEC p 1, @r OUTPUT",
             WRAPPED(L"_r INT;\n", L"PERFORM \"p\"(1, 'a');\nSELECT * INTO _r FROM \"p\"(1)")},
        Case{L"DECLARE @r INT, @s INT EXEC p @a = 1, @b = @r OUTPUT, @c = @s OUTPUT",
             WRAPPED(L"_r INT;\n_s INT;\n", L"SELECT kavra_out._b, kavra_out._c INTO _r, _s FROM \"p\"(_a => 1) AS kavra_out")},
        // a temporary procedure of the session
        Case{L"EXEC #tmp_proc", L"SELECT * FROM \"tmp_proc7\"()"},
        // literals of every kind; a word alone is a string; DEFAULT leaves the default
        Case{L"EXEC p -1, 4.50, $10.00, -$2, NULL, N'x', abc, 0, @b = DEFAULT, @c = 3",
             L"SELECT * FROM \"p\"(-1, 4.50, 10.00, -2, NULL, N'x', 'abc', 0, _c => 3)"},
        Case{L"EXEC p 1, DEFAULT", L"SELECT * FROM \"p\"(1)"},
        // the return status: nothing (a procedure without RETURN) is 0
        Case{L"DECLARE @rc INT EXEC @rc = p 1",
             WRAPPED(L"_rc INT;\n", L"_rc := COALESCE(NULLIF((\"p\"(1))::text, '')::integer, 0)")},
        // system procedures
        Case{L"EXEC sp_rename 'a', 'b'", L"SELECT OBJ_RENAME('a', 'b')"},
        Case{L"EXEC sp_rename 't.a', 'b', 'COLUMN'", L"SELECT OBJ_RENAME('t.a', 'b', 'COLUMN')"},
        Case{L"EXEC sp_helpdb 'db'",
             L"SELECT datname,dattablespace,rolname FROM pg_database,pg_authid WHERE datname='db' AND "
             L"pg_authid.oid=pg_database.datdba"},
        Case{L"EXEC sp_dboption 'db', 'select into', true", L" "},
        // dynamic SQL at batch level: the translated statement in the EXEC's place
        Case{L"EXEC ('DELETE FROM t')", L"DELETE FROM \"t\""},
        Case{L"EXEC ('DELETE FROM t WHERE a = ''x''' + ' AND b = 1')", L"DELETE FROM \"t\" WHERE \"a\" = 'x' AND \"b\" = 1"},
        Case{L"EXEC sp_executesql N'SELECT * FROM t WHERE a = @x', N'@x int', 5",
             L"SELECT * FROM \"t\" WHERE \"a\" = 5"},
        Case{L"EXEC sp_executesql N'SELECT * FROM t WHERE a = @x AND b = @y', N'@x int, @y varchar(5)', @y = 'b', @x = 5",
             L"SELECT * FROM \"t\" WHERE \"a\" = 5 AND \"b\" = 'b'"},
        Case{L"EXEC sp_executesql N'SELECT 1'", L"SELECT 1"},
        // a statement that declares its own variables
        Case{L"EXEC sp_executesql N'DECLARE @n INT SET @n = 1'",
             L"CREATE OR REPLACE FUNCTION temp_proc_7_1() RETURNS VOID AS $$\nDECLARE\n_n INT;\nBEGIN\n_n = 1;\nEND;\n$$ "
             L"LANGUAGE plpgsql; SELECT temp_proc_7_1(); DROP FUNCTION temp_proc_7_1()"},
        // the parameters of one sp_executesql end with it: the next one's of the same name are its own
        Case{L"EXEC sp_executesql N'SELECT @x', N'@x int', 1 EXEC sp_executesql N'SELECT @x', N'@x int', 2",
             L"SELECT 1;\nSELECT 2"},
        // inside a function: EXECUTE of the dollar-quoted statement, the values spliced in as
        // literals where the statement (or one it embeds) reads them
        Case{L"DECLARE @v INT EXEC sp_executesql N'SELECT * FROM t WHERE a = @x', N'@x int', @v",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $k1$\nDECLARE\n_v INT;\nBEGIN\nPERFORM "
             L"kavra_lock_table('\"t\"'::text);\nEXECUTE $k0$SELECT * FROM \"t\" WHERE \"a\" = "
             L"$k0$||quote_nullable(_v)||$k0$$k0$;\nEND;\n$k1$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION "
             L"temp_proc_7()"},
        Case{L"DECLARE @v INT EXEC ('UPDATE t SET a = 1')",
             WRAPPED(L"_v INT;\n", L"EXECUTE ($k1$SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE \"t\" SET \"a\"=1$k0$::text)$k1$)")},
        // a batch of dynamic SQL that runs as a function inside one has a function of its own
        Case{L"DECLARE @v INT EXEC ('DECLARE @n INT SET @n = 1')",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $k1$\nDECLARE\n_v INT;\nBEGIN\nEXECUTE "
             L"($k0$CREATE OR REPLACE FUNCTION temp_proc_7_1() RETURNS VOID AS $$\nDECLARE\n_n INT;\nBEGIN\n_n = "
             L"1;\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7_1(); DROP FUNCTION temp_proc_7_1()$k0$);\nEND;\n$k1$ "
             L"LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // a statement in a variable runs as it is
        Case{L"DECLARE @s VARCHAR(100) EXEC (@s)", WRAPPED(L"_s MVARCHAR (100);\n", L"EXECUTE (_s)")}));

INSTANTIATE_TEST_SUITE_P(
    ExecRefusals, RoutineRefusals,
    testing::Values(
        Refusal{L"EXEC sp_executesql", L"ERROR! sp_executesql without a statement!\n"},
        Refusal{L"DECLARE @s NVARCHAR(100) EXEC sp_executesql @s",
                L"ERROR! sp_executesql is not implemented in such way!\n"},
        Refusal{L"EXEC sp_executesql N'SELECT @x + @y', N'@x int, @y int', 5",
                L"ERROR! sp_executesql: the parameter @y has no value!\n"},
        // the statement alone, or a variable the definitions leave out: never a name the server
        // does not know
        Refusal{L"EXEC sp_executesql N'SELECT a FROM t WHERE b = @x'",
                L"ERROR! sp_executesql: the statement reads @x, which is neither a declared parameter nor declared in "
                L"the statement!\n"},
        Refusal{L"EXEC sp_executesql N'SELECT @x + @y, ''@z'', [@w], @@ROWCOUNT', N'@x int', 1",
                L"ERROR! sp_executesql: the statement reads @y, which is neither a declared parameter nor declared in "
                L"the statement!\n"},
        Refusal{L"EXEC sp_executesql N'SELECT @x', N'@x int', 5, 6",
                L"ERROR! sp_executesql is given more values than it declares parameters!\n"},
        Refusal{L"DECLARE @n INT EXEC sp_executesql N'SELECT @c = COUNT(*) FROM t', N'@c int OUTPUT', @n OUTPUT",
                L"ERROR! sp_executesql with OUTPUT parameters is not translated!\n"},
        Refusal{L"EXEC p DEFAULT, 2",
                L"ERROR! EXEC \"p\" with DEFAULT before another argument is not translated: name the arguments after it!\n"},
        Refusal{L"DECLARE @s VARCHAR(10) EXEC ('SELECT * FROM ' + @s)",
                L"ERROR! EXEC of a string built with variables is not translated: the statement is known only when it runs!\n"},
        // a dynamic statement that does not translate ends the batch's translation
        Refusal{L"EXEC ('SELECT 1 GOTO x')",
                L"ERROR! Could not translate query:\n\"SELECT 1 GOTO x\",\nERROR! GOTO x (line 1, column 10) is not "
                L"translated: PL/pgSQL has no jump to a label!\n\n"}));

INSTANTIATE_TEST_SUITE_P(
    Calls, Routines,
    testing::Values(
        // a table-valued function in FROM, with arguments, none, DEFAULT for the last ones; the hint
        // list right after a table name stays a hint list
        Case{L"SELECT * FROM dbo.f(1, DEFAULT) a JOIN t (NOLOCK) ON 1 = 1 JOIN g() AS b ON 2 = 2",
             L"SELECT * FROM \"f\"(1) \"a\"  JOIN \"t\" ON 1 = 1  JOIN \"g\"() AS \"b\" ON 2 = 2"},
        Case{L"SELECT a FROM f(DEFAULT)", L"SELECT \"a\" FROM \"f\"()"},
        // DEFAULT as the last arguments of a scalar function
        Case{L"SELECT dbo.h(2, DEFAULT, DEFAULT), h(DEFAULT)", L"SELECT \"h\"(2), \"h\"()"}));

INSTANTIATE_TEST_SUITE_P(
    Cursors, Routines,
    testing::Values(
        // a batch holding only cursor statements runs as a function that declares the cursor; OPEN
        // and DEALLOCATE leave nothing; FETCH without INTO moves the cursor on
        Case{L"DECLARE c CURSOR FOR SELECT a FROM t OPEN c FETCH NEXT FROM c CLOSE c DEALLOCATE c",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n__fetch_status integer := -1;\n"
             L"\"c\" REFCURSOR;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nOPEN \"c\" FOR SELECT \"a\" FROM \"t\";\n"
             L"MOVE \"c\";\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nCLOSE \"c\";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // FOR READ ONLY after a blank
        Case{L"DECLARE @a INT DECLARE c CURSOR FOR SELECT a FROM t ORDER BY a DESC FOR READ ONLY OPEN c FETCH c INTO @a CLOSE c",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_a INT;\n__fetch_status integer := -1;\n"
             L"\"c\" REFCURSOR;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nOPEN \"c\" FOR SELECT \"a\" FROM \"t\" ORDER BY \"a\" DESC NULLS LAST FOR READ ONLY;\n"
             L"FETCH \"c\" INTO _a;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nCLOSE \"c\";\n"
             L"END;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // FOR UPDATE OF: the prefixed name, row_id read with every row, WHERE CURRENT OF through
        // _row_id_upd; @@FETCH_STATUS is the variable each FETCH sets
        Case{L"DECLARE @a INT DECLARE c CURSOR FOR SELECT a FROM t FOR UPDATE OF a OPEN c FETCH NEXT FROM c INTO @a WHILE @@FETCH_STATUS = 0 BEGIN UPDATE t SET a = @a + 1 WHERE CURRENT OF c FETCH NEXT FROM c INTO @a END CLOSE c DEALLOCATE c",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_a INT;\n__fetch_status integer := -1;\n"
             L"\"_for_upd_c\" REFCURSOR;\n_row_id_upd INTEGER;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\n"
             L"OPEN \"_for_upd_c\" FOR SELECT \"a\", row_id FROM \"t\";\nFETCH \"_for_upd_c\" INTO _a, _row_id_upd;\n"
             L"__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nWHILE __FETCH_STATUS = 0 LOOP\nUPDATE \"t\" SET \"a\"=_a+1 WHERE row_id=_row_id_upd;\n"
             L"FETCH \"_for_upd_c\" INTO _a, _row_id_upd;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\n"
             L"END LOOP;\nCLOSE \"_for_upd_c\";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // a cursor that a DELETE ... WHERE CURRENT OF reads updates; a FETCH without INTO still
        // reads the row_id
        Case{L"DECLARE c CURSOR FOR SELECT a FROM t OPEN c FETCH c DELETE FROM t WHERE CURRENT OF c CLOSE c",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n__fetch_status integer := -1;\n"
             L"kavra_fetched RECORD;\n\"_for_upd_c\" REFCURSOR;\n_row_id_upd INTEGER;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\n"
             L"OPEN \"_for_upd_c\" FOR SELECT \"a\", row_id FROM \"t\";\nFETCH \"_for_upd_c\" INTO kavra_fetched;\n"
             L"_row_id_upd := kavra_fetched.row_id;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\n"
             L"DELETE FROM \"t\" WHERE row_id=_row_id_upd;\nCLOSE \"_for_upd_c\";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // a SCROLL cursor reads in every direction
        Case{L"DECLARE @a INT DECLARE c SCROLL CURSOR FOR SELECT a FROM t OPEN c FETCH LAST FROM c INTO @a FETCH PRIOR FROM c INTO @a FETCH ABSOLUTE 2 FROM c INTO @a FETCH RELATIVE -1 FROM c INTO @a FETCH FIRST FROM c INTO @a CLOSE c",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_a INT;\n__fetch_status integer := -1;\n"
             L"\"c\" REFCURSOR;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nOPEN \"c\" SCROLL FOR SELECT \"a\" FROM \"t\";\n"
             L"FETCH LAST FROM \"c\" INTO _a;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nFETCH PRIOR FROM \"c\" INTO _a;\n"
             L"__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nFETCH ABSOLUTE 2 FROM \"c\" INTO _a;\n"
             L"__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nFETCH RELATIVE -1 FROM \"c\" INTO _a;\n"
             L"__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nFETCH FIRST FROM \"c\" INTO _a;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\n"
             L"CLOSE \"c\";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // a STATIC cursor scrolls
        Case{L"DECLARE @a INT DECLARE c CURSOR STATIC FOR SELECT a FROM t OPEN c FETCH PRIOR FROM c INTO @a",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_a INT;\n__fetch_status integer := -1;\n"
             L"\"c\" REFCURSOR;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nOPEN \"c\" SCROLL FOR SELECT \"a\" FROM \"t\";\n"
             L"FETCH PRIOR FROM \"c\" INTO _a;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nEND;\n"
             L"$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // a cursor variable
        Case{L"DECLARE @c CURSOR, @a INT SET @c = CURSOR FOR SELECT a FROM t OPEN @c FETCH NEXT FROM @c INTO @a CLOSE @c DEALLOCATE @c",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_c REFCURSOR;\n_a INT;\n"
             L"__fetch_status integer := -1;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nOPEN _c FOR SELECT \"a\" FROM \"t\";\n"
             L"FETCH _c INTO _a;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nCLOSE _c;\nEND;\n"
             L"$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // opened again after CLOSE; declared once
        Case{L"DECLARE @a INT DECLARE c CURSOR FOR SELECT a FROM t OPEN c FETCH c INTO @a CLOSE c OPEN c FETCH c INTO @a CLOSE c",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_a INT;\n__fetch_status integer := -1;\n"
             L"\"c\" REFCURSOR;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\nOPEN \"c\" FOR SELECT \"a\" FROM \"t\";\n"
             L"FETCH \"c\" INTO _a;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\nCLOSE \"c\";\n"
             L"OPEN \"c\" FOR SELECT \"a\" FROM \"t\";\nFETCH \"c\" INTO _a;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\n"
             L"CLOSE \"c\";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // opened inside a loop that the declaration stands outside of: the OPEN opens it on every turn
        Case{L"DECLARE @i INT SET @i = 0 DECLARE c CURSOR FOR SELECT a FROM t WHILE @i < 2 BEGIN OPEN c FETCH c INTO @i CLOSE c END",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_i INT;\n__fetch_status integer := -1;\n"
             L"\"c\" REFCURSOR;\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\n_i = 0;\nWHILE _i < 2 LOOP\n"
             L"OPEN \"c\" FOR SELECT \"a\" FROM \"t\";\nFETCH \"c\" INTO _i;\n__fetch_status := CASE WHEN FOUND THEN 0 ELSE -1 END;\n"
             L"CLOSE \"c\";\nEND LOOP;\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"}));

INSTANTIATE_TEST_SUITE_P(
    CursorRefusals, RoutineRefusals,
    testing::Values(
        // a cursor that does not scroll reads only forward: another direction is refused, never
        // read as the next row
        Refusal{L"DECLARE @a INT DECLARE c CURSOR FOR SELECT a FROM t OPEN c FETCH PRIOR FROM c INTO @a",
             L"ERROR! The fetch type PRIOR cannot be used with forward only cursors (declare the cursor SCROLL)!\n"},
        Refusal{L"DECLARE @a INT DECLARE c CURSOR FAST_FORWARD FOR SELECT a FROM t OPEN c FETCH ABSOLUTE 1 FROM c INTO @a",
             L"ERROR! The fetch type ABSOLUTE cannot be used with forward only cursors (declare the cursor SCROLL)!\n"},
        Refusal{L"FETCH NEXT FROM c",
             L"ERROR! The cursor c is not declared in this batch or procedure: a cursor is translated in the batch or procedure that declares it!\n"},
        Refusal{L"DECLARE c CURSOR GLOBAL FOR SELECT a FROM t OPEN GLOBAL c",
             L"Not implemented yet\n\trule:\t<cursor_id> ::= GLOBAL Id\n\tline:\t1\n\tcolumn:\t50\n"}));

INSTANTIATE_TEST_SUITE_P(
    Triggers, Routines,
    testing::Values(
        // FOR DELETE: the auxiliary triggers record every change, the trigger fires after the
        // statement; a body without variables has no DECLARE section
        Case{L"CREATE TRIGGER g ON t FOR DELETE AS DELETE FROM u WHERE u.id IN (SELECT id FROM deleted)",
             L"CREATE OR REPLACE TRIGGER \"__trig_kavra1_t\" BEFORE INSERT OR UPDATE OR DELETE ON \"t\" FOR EACH STATEMENT EXECUTE PROCEDURE trig_kavra_f1();\n"
             L"CREATE OR REPLACE TRIGGER \"_trig_kavra2_t\" BEFORE INSERT OR UPDATE OR DELETE ON \"t\" FOR EACH ROW EXECUTE PROCEDURE trig_kavra_f2();\n"
             L"CREATE FUNCTION \"trigfunc_g_t\"() RETURNS trigger AS $$\nBEGIN\nPERFORM kavra_lock_table('\"deleted\"'::text);\n"
             L"DELETE FROM \"u\" WHERE \"u\".\"id\" IN (SELECT \"id\" FROM \"deleted\");\nRETURN NULL;\nEND;\n"
             L"$$ LANGUAGE plpgsql;\nCREATE TRIGGER \"g\" AFTER DELETE ON \"t\" FOR EACH STATEMENT EXECUTE PROCEDURE \"trigfunc_g_t\"()"},
        // AFTER as FOR; the body's declarations; UPDATE(column); RETURN ends the trigger
        Case{L"CREATE TRIGGER dbo.g ON dbo.t AFTER INSERT, UPDATE AS BEGIN DECLARE @n INT SELECT @n = COUNT(*) FROM inserted IF UPDATE(qty) RETURN UPDATE u SET n = @n END",
             L"CREATE OR REPLACE TRIGGER \"__trig_kavra1_t\" BEFORE INSERT OR UPDATE OR DELETE ON \"t\" FOR EACH STATEMENT EXECUTE PROCEDURE trig_kavra_f1();\n"
             L"CREATE OR REPLACE TRIGGER \"_trig_kavra2_t\" BEFORE INSERT OR UPDATE OR DELETE ON \"t\" FOR EACH ROW EXECUTE PROCEDURE trig_kavra_f2();\n"
             L"CREATE FUNCTION \"trigfunc_g_t\"() RETURNS trigger AS $$\nDECLARE\n_n INT;\nBEGIN\nPERFORM kavra_lock_table('\"inserted\"'::text);\n"
             L"IF EXISTS(SELECT \"count\"(*) FROM \"inserted\" LIMIT 1) THEN\nSELECT INTO _n \"count\"(*) FROM \"inserted\";\n"
             L"END IF;\nIF (TG_OP = 'INSERT' OR EXISTS(SELECT * FROM inserted i inner join deleted d on i.soid=d.soid WHERE i.\"qty\" IS DISTINCT FROM d.\"qty\")) THEN\n"
             L"RETURN NULL;END IF;\nUPDATE \"u\" SET \"n\"=_n;\nRETURN NULL;\nEND;\n$$ LANGUAGE plpgsql;\n"
             L"CREATE TRIGGER \"g\" AFTER INSERT OR UPDATE ON \"t\" FOR EACH STATEMENT EXECUTE PROCEDURE \"trigfunc_g_t\"()"},
        // DROP TRIGGER: one call per name, without the schema's name
        Case{L"DROP TRIGGER a, dbo.b",
             L"SELECT DROP_TRIGGER('\"a\"');\nSELECT DROP_TRIGGER('\"b\"')"}));

INSTANTIATE_TEST_SUITE_P(
    TriggerRefusals, RoutineRefusals,
    testing::Values(
        Refusal{L"CREATE TRIGGER g ON t INSTEAD OF INSERT AS DELETE FROM u",
             L"Not implemented yet\n\trule:\t<trigger_WHEN> ::= INSTEAD OF\n\tline:\t1\n\tcolumn:\t23\n"},
        Refusal{L"CREATE TRIGGER g ON t WITH ENCRYPTION FOR INSERT AS DELETE FROM u",
             L"Not implemented yet\n\trule:\t<trigger_WITH> ::= WITH <trigger_option>\n\tline:\t1\n\tcolumn:\t23\n"},
        Refusal{L"CREATE TRIGGER g ON t FOR INSERT NOT FOR REPLICATION AS DELETE FROM u",
             L"Not implemented yet\n\trule:\t<Create trigger> ::= CREATE TRIGGER <Full Id> ON <Full Id> <trigger_WITH> <trigger_WHEN> <trigger_action> <is_with_append> NOT FOR REPLICATION AS <trigger_body>\n"
             L"\tline:\t1\n\tcolumn:\t1\n"},
        Refusal{L"CREATE TRIGGER g ON DATABASE FOR CREATE_TABLE AS DELETE FROM u",
             L"Not implemented yet\n\trule:\t<Create trigger> ::= CREATE TRIGGER <Full Id> ON DATABASE <trigger_WITH> <trigger_WHEN> <Id List> AS <trigger_body>\n"
             L"\tline:\t1\n\tcolumn:\t1\n"},
        Refusal{L"DROP TRIGGER g ON DATABASE",
             L"Not implemented yet\n\trule:\t<Drop trigger> ::= DROP TRIGGER <Full Id List> ON DATABASE\n\tline:\t1\n"
             L"\tcolumn:\t1\n"},
        Refusal{L"CREATE TRIGGER g ON #t FOR INSERT AS DELETE FROM u",
             L"ERROR! A trigger on a temporary table is not translated!\n"}));

INSTANTIATE_TEST_SUITE_P(
    TransactionsAndGlobals, Routines,
    testing::Values(
        // inside a procedure BEGIN TRAN and COMMIT count @@TRANCOUNT; ROLLBACK undoes the body's
        // work through the handler around it, and the RETURN right after it gives the status
        Case{L"CREATE PROC p @id INT AS BEGIN TRAN UPDATE t SET a = 1 IF @id > 1 BEGIN ROLLBACK TRAN RETURN -1 END COMMIT TRAN RETURN 0",
             L"CREATE FUNCTION \"p\"(_id INT) RETURNS INTEGER AS $$\nDECLARE\n_id INT := _id;\nBEGIN\nBEGIN\n"
             L"PERFORM set_config('kavra.trancount', (COALESCE(NULLIF(current_setting('kavra.trancount', true), ''), '0')::integer + 1)::text, true);\n"
             L"UPDATE \"t\" SET \"a\"=1;\nIF _id > 1 THEN\nRAISE EXCEPTION USING ERRCODE = 'KR001', MESSAGE = (-1)::text;\n"
             L"RETURN -1;END IF;\nPERFORM set_config('kavra.trancount', greatest(COALESCE(NULLIF(current_setting('kavra.trancount', true), ''), '0')::integer - 1, 0)::text, true);\n"
             L"RETURN 0;\nEXCEPTION WHEN SQLSTATE 'KR001' THEN\nRETURN SQLERRM::integer;\nEND;\nEND;\n$$ LANGUAGE plpgsql;\n"
             L"INSERT INTO pg_func_names SELECT '\"p\"', '\"p\"(_id INT)' WHERE NOT EXISTS (SELECT 1 FROM pg_func_names WHERE name = ('\"p\"'));"},
        // in a trigger ROLLBACK ends the statement that fired it with an error
        Case{L"CREATE TRIGGER g ON t FOR INSERT AS IF EXISTS (SELECT * FROM inserted WHERE a < 0) ROLLBACK TRAN",
             L"CREATE OR REPLACE TRIGGER \"__trig_kavra1_t\" BEFORE INSERT OR UPDATE OR DELETE ON \"t\" FOR EACH STATEMENT EXECUTE PROCEDURE trig_kavra_f1();\n"
             L"CREATE OR REPLACE TRIGGER \"_trig_kavra2_t\" BEFORE INSERT OR UPDATE OR DELETE ON \"t\" FOR EACH ROW EXECUTE PROCEDURE trig_kavra_f2();\n"
             L"CREATE FUNCTION \"trigfunc_g_t\"() RETURNS trigger AS $$\nBEGIN\nPERFORM kavra_lock_table('\"inserted\"'::text);\n"
             L"IF EXISTS (SELECT * FROM \"inserted\" WHERE \"a\" < 0) THEN\nRAISE EXCEPTION 'The transaction ended in the trigger. The batch has been aborted.';END IF;\n"
             L"RETURN NULL;\nEND;\n$$ LANGUAGE plpgsql;\nCREATE TRIGGER \"g\" AFTER INSERT ON \"t\" FOR EACH STATEMENT EXECUTE PROCEDURE \"trigfunc_g_t\"()"},
        // the global variables applications read
        Case{L"SELECT @@ERROR, @@TRANCOUNT, @@VERSION, @@SPID, @@IDENTITY, @@SERVERNAME, @@MAX_CONNECTIONS, @@LANGUAGE, @@DATEFIRST",
             L"SELECT 0, COALESCE(NULLIF(current_setting('kavra.trancount', true), ''), '0')::integer, version(), pg_backend_pid(), kavra_identity(), current_setting('cluster_name'), current_setting('max_connections')::integer, 'us_english', 7"}));

INSTANTIATE_TEST_SUITE_P(
    GlobalRefusals, RoutineRefusals,
    testing::Values(
        Refusal{L"SELECT @@CPU_BUSY",
             L"ERROR! The global variable @@CPU_BUSY is not translated!\n"}));

INSTANTIATE_TEST_SUITE_P(
    BatchResults, Routines,
    testing::Values(
        // a batch that runs as a function: each SELECT that returns rows opens a cursor of the
        // batch, fetched and closed after the call in the order of the statements; a branch not
        // taken or a RETURN before the SELECT leaves an empty result of no columns
        Case{L"DECLARE @n INT SET @n = 1 IF @n > 5 SELECT a FROM t ELSE SELECT b FROM u IF @n = 1 RETURN SELECT @n AS n",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_n INT;\n kavra_rs_1 refcursor := 'kavra_rs_1';\n"
             L"kavra_rs_2 refcursor := 'kavra_rs_2';\nkavra_rs_3 refcursor := 'kavra_rs_3';\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\n"
             L"PERFORM kavra_lock_table('\"u\"'::text);\n<<kavra_batch>>\nBEGIN\n_n = 1;\nIF _n > 5 THEN\n"
             L"OPEN kavra_rs_1 FOR SELECT \"a\" FROM \"t\";\nELSE\nOPEN kavra_rs_2 FOR SELECT \"b\" FROM \"u\";END IF;\n"
             L"IF _n = 1 THEN\nEXIT kavra_batch;END IF;\nOPEN kavra_rs_3 FOR SELECT _n AS \"n\";\nEND kavra_batch;\n"
             L"IF NOT EXISTS (SELECT 1 FROM pg_cursors WHERE name = 'kavra_rs_1') THEN\nOPEN kavra_rs_1 FOR SELECT WHERE false;\n"
             L"END IF;\nIF NOT EXISTS (SELECT 1 FROM pg_cursors WHERE name = 'kavra_rs_2') THEN\nOPEN kavra_rs_2 FOR SELECT WHERE false;\n"
             L"END IF;\nIF NOT EXISTS (SELECT 1 FROM pg_cursors WHERE name = 'kavra_rs_3') THEN\nOPEN kavra_rs_3 FOR SELECT WHERE false;\n"
             L"END IF;\nEND;\n$$ LANGUAGE plpgsql; SELECT FROM temp_proc_7(); FETCH ALL FROM kavra_rs_1; CLOSE kavra_rs_1; FETCH ALL FROM kavra_rs_2; CLOSE kavra_rs_2; FETCH ALL FROM kavra_rs_3; CLOSE kavra_rs_3; DROP FUNCTION temp_proc_7()"}));

INSTANTIATE_TEST_SUITE_P(
    BatchResultsBesideProcedures, Routines,
    testing::Values(
        // a batch that calls a procedure opens its result cursors as procedures do, so that its
        // rows and the procedure's keep statement order (a loop may open one again); an error the
        // procedure left ends the batch too
        Case{L"DECLARE @n INT EXEC q WHILE @n < 2 SELECT @n AS n",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_n INT;\n kavra_rs refcursor;\n"
             L"kavra_e text;\nkavra_s text;\nBEGIN\nPERFORM \"q\"();\n"
             L"IF EXISTS (SELECT FROM pg_cursors WHERE name LIKE 'kavra\\_p%\\_f') THEN\nRETURN;\nEND IF;\nWHILE _n < 2 LOOP\n"
             L"BEGIN\n" NEXT_RESULT L"OPEN kavra_rs FOR SELECT _n AS \"n\";\n" ERROR_ENDS L"END LOOP;\nEND;\n$$ "
             L"LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        // so does a batch whose loop returns rows: a result set per turn
        Case{L"DECLARE @n INT SET @n = 0 WHILE @n < 2 BEGIN SELECT @n AS n SET @n = @n + 1 END",
             L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_n INT;\n kavra_rs refcursor;\n"
             L"kavra_e text;\nkavra_s text;\nBEGIN\n_n = 0;\nWHILE _n < 2 LOOP\nBEGIN\n" NEXT_RESULT L"OPEN kavra_rs FOR "
             L"SELECT _n AS \"n\";\n" ERROR_ENDS L"BEGIN\n_n = _n+1;\n" ERROR_ENDS L"END LOOP;\nEND;\n$$ "
             L"LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"}));

TEST(RoutineReports, DefaultBeforeAnotherArgumentIsRefused) {
  const std::wstring batch = L"SELECT dbo.h(DEFAULT, 2)";
  EXPECT_EQ(ErrorHead(batch) +
                L"ERROR! DEFAULT as argument 1 of \"h\" is followed by another argument: PostgreSQL takes a "
                L"parameter's default only for the last arguments, which are left out!\n",
            Translate(batch));
}

TEST(RoutineReports, HintListAfterATableNameTakesNoLockStatement) {
  kavra::BaseClass::reset_context();
  std::wstring out;
  kavra::translatestring(L"SELECT a FROM t (NOLOCK)", out);
  EXPECT_EQ(L"SELECT \"a\" FROM \"t\"", out);
  ASSERT_EQ(1u, kavra::BaseClass::lockstrings.size());
  EXPECT_EQ(L"", kavra::BaseClass::lockstrings.back());
}

}  // namespace

namespace {

// The parameters of dynamic SQL ($1, $2, ...) are spliced like parameter markers: with the values
// of the text that runs it, or as markers again for the text that embeds this one.
TEST(EmbedStatement, SplicesTheParametersOfDynamicSql) {
  const std::vector<std::wstring> values{L"_a", L"'x'"};
  EXPECT_EQ(L"$k0$SELECT $k0$||quote_nullable(_a)||$k0$, '$1', $k$ $2 $k$, $k0$||quote_nullable('x')||$k0$$k0$",
            kavra::EmbedStatement(L"SELECT $1, '$1', $k$ $2 $k$, $2", &values));
  EXPECT_EQ(L"$k0$a = $k0$||quote_nullable($1)||$k0$ AND b = $k0$||quote_nullable(?)||$k0$$k0$",
            kavra::EmbedStatement(L"a = $1 AND b = ?"));
  // a number the values do not reach stays a marker
  EXPECT_EQ(L"$k0$$k0$||quote_nullable($3)||$k0$$k0$", kavra::EmbedStatement(L"$3", &values));
}

}  // namespace
