// IF, WHILE, BREAK, DECLARE and SET: whole batches as the translator returns them.
#include <gtest/gtest.h>

#include <string>

#include "classesgram.h"
#include "translate_util.h"

using namespace kavra;
using kavra::test::ErrorHead;
using kavra::test::Translate;

namespace {

// The wrapping of a batch with declarations, session number 7.
std::wstring Wrapped(const std::wstring& declarations, const std::wstring& body) {
  return L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n" + declarations +
         L"BEGIN\n" + body +
         L";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()";
}

struct Batch {
  std::wstring source;
  std::wstring text;  // the translation; the error report for a failure (after the head)
  bool error = false;
};

void PrintTo(const Batch& b, std::ostream* os) { *os << std::string(b.source.begin(), b.source.end()); }

class Batches : public testing::TestWithParam<Batch> {
 protected:
  void SetUp() override { BaseClass::session_id = L"7"; }
};

TEST_P(Batches, Text) {
  const Batch& b = GetParam();
  const std::wstring expected = b.error ? ErrorHead(b.source) + b.text : b.text;
  EXPECT_EQ(expected, Translate(b.source));
  if (b.source.find(L"FROM") == std::wstring::npos) {  // no tables, no lock statements
    EXPECT_TRUE(BaseClass::lockstrings.empty() || BaseClass::lockstrings.back().empty());
    EXPECT_EQ(0, BaseClass::NeedTrans);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SetOptions, Batches,
    testing::Values(
        Batch{L"SET NOCOUNT ON", L" "}, Batch{L"SET NOCOUNT OFF", L" "},
        Batch{L"SET ANSI_NULLS OFF", L" "}, Batch{L"SET QUOTED_IDENTIFIER ON", L" "},
        Batch{L"SET DATEFIRST 1", L" "}, Batch{L"SET DateFirst 7", L" "},
        Batch{L"SET TEXTSIZE 2147483647", L" "},
        Batch{L"SET LOCK_TIMEOUT 500", L"SELECT 1"},
        Batch{L"SET DATEFORMAT dmy", L"ERROR! Unknown SET expression!\n", true},
        Batch{L"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", L"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"},
        Batch{L"SET TRANSACTION ISOLATION LEVEL CHAOS",
              L"ERROR! SET TRANSACTION in such way is not implemented yet!\n", true},
        Batch{L"SET @x = 1", L" "},
        Batch{L"SET NOCOUNT ON SET LOCK_TIMEOUT 1; SET ANSI_WARNINGS ON", L"SELECT 1"},
        Batch{L"SET ROWCOUNT 10 SELECT * FROM t SET ROWCOUNT 0", L"SELECT * FROM \"t\" LIMIT 10"},
        Batch{L"SET ROWCOUNT 5; SELECT a FROM t; SET ROWCOUNT 0", L"SELECT \"a\" FROM \"t\" LIMIT 5"}));

INSTANTIATE_TEST_SUITE_P(
    Declarations, Batches,
    testing::Values(
        Batch{L"DECLARE @n INT SET @n = 5", Wrapped(L"_n INT;\n", L"_n = 5")},
        Batch{L"DECLARE @n INT; SET @n = 5; SET @n = @n * 2",
              Wrapped(L"_n INT;\n", L"_n = 5;\n_n = _n*2")},
        Batch{L"DECLARE @a INT, @b VARCHAR(10) SET NOCOUNT ON SET @b = 'x' + @b",
              Wrapped(L"_a INT;\n_b MVARCHAR (10);\n", L"NULL;\n_b = CAST('x'||_b AS MVARCHAR (10))")},
        Batch{L"DECLARE @n INT = 5, @s VARCHAR(5) = N'x', @h INT = 0x10, @t TINYINT, @r REAL = 1.5, "
              L"@z INT = NULL, @q CHAR(2) = 'a\\b' SET @n = 1",
              Wrapped(L"_n INT  = 5;\n_s MVARCHAR (5)  = N'x';\n_h INT  = 16;\n_t INTEGER;\n"
                      L"_r REAL  = 1.5;\n_z INT  = NULL;\n_q MCHAR (2)  = 'a\\\\b';\n",
                      L"_n = 1")},
        Batch{L"DECLARE @a INT SET LOCK_TIMEOUT 5 SET TEXTSIZE 10 SET DATEFIRST 1 SET ANSI_NULLS ON",
              Wrapped(L"_a INT;\n", L"NULL;\nNULL;\nNULL;\nNULL")},
        // @@ROWCOUNT inside a function body: PL/pgSQL's count of the statement before
        Batch{L"DECLARE @n INT SET @n = @@ROWCOUNT SET @n = @@rowcount + 1",
              Wrapped(L"_n INT;\n__rowcount integer;\n",
                      L"GET DIAGNOSTICS _n = ROW_COUNT;\nGET DIAGNOSTICS __rowcount = ROW_COUNT;\n_n = __rowcount+1")},
        Batch{L"DECLARE @n INT UPDATE t SET a = 1 SELECT @n = @@ROWCOUNT IF @@ROWCOUNT > 1 SET @n = 0",
              Wrapped(L"_n INT;\n__rowcount integer;\n",
                      L"UPDATE \"t\" SET \"a\"=1;\nGET DIAGNOSTICS __rowcount = ROW_COUNT;\nSELECT INTO _n __ROWCOUNT;\n"
                      L"IF FOUND=true THEN\n_n = 0;END IF")},
        Batch{L"DECLARE @n INT IF @n = 1 SET @n = @@ROWCOUNT * 2",
              Wrapped(L"_n INT;\n__rowcount integer;\n",
                      L"GET DIAGNOSTICS __rowcount = ROW_COUNT;\nIF _n = 1 THEN\nGET DIAGNOSTICS __rowcount = ROW_COUNT;\n"
                      L"_n = __ROWCOUNT*2;END IF")},
        // a name that only ends in it is no use of @@ROWCOUNT
        Batch{L"DECLARE @n INT SET @n = @x__ROWCOUNT", Wrapped(L"_n INT;\n", L"_n = CAST(kavra_trunc(_x__ROWCOUNT) AS INT)")},
        Batch{L"DECLARE @a INT SET DATEFORMAT dmy", L"ERROR! Unknown SET expression!\n", true},
        Batch{L"DECLARE @a INT VARYING",
              L"Not implemented yet\n\trule:\t<is_varying> ::= VARYING\n\tline:\t1\n\tcolumn:\t16\n", true},
        Batch{L"DECLARE @a dbo.t",
              L"Not implemented yet\n\trule:\t<proc_arg> ::= Vars <is_as> Id . <Type name> <is_varying> "
              L"<equal default> <out>\n\tline:\t1\n\tcolumn:\t9\n",
              true}));

INSTANTIATE_TEST_SUITE_P(
    BatchLevelIf, Batches,
    testing::Values(
        Batch{L"IF @@ROWCOUNT = 0 SET LOCK_TIMEOUT 1",
              L"SELECT UPDATEIFSAVEROWCOUNT($k0$SELECT 1$k0$::text, FALSE)"},
        // the else branch runs when the row count does not match
        Batch{L"IF @@ROWCOUNT > 0 SET LOCK_TIMEOUT 1 ELSE SET LOCK_TIMEOUT 2",
              L"SELECT UPDATEIFSAVEROWCOUNT($k0$SELECT 1$k0$::text, TRUE, $k0$SELECT 1$k0$::text)"},
        // @@FETCH_STATUS is a variable of the function that runs the batch: -1 before any FETCH
        Batch{L"IF @@FETCH_STATUS = 0 BEGIN SET LOCK_TIMEOUT 1 SET LOCK_TIMEOUT 2 END",
              L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n__fetch_status integer := "
              L"-1;\nBEGIN\nIF __FETCH_STATUS = 0 THEN\nNULL;\nNULL;END IF;\nEND;\n$$ LANGUAGE plpgsql; SELECT "
              L"temp_proc_7(); DROP FUNCTION temp_proc_7()"},
        Batch{L"IF 1 = 1 SET LOCK_TIMEOUT 1", L"SELECT CASE WHEN 1 = 1 THEN\nexec_query($k0$SELECT 1$k0$)\nEND"},
        // @@ROWCOUNT as a value at batch level: the count kept by the last carrier call
        Batch{L"IF @@ROWCOUNT <> 1 SET LOCK_TIMEOUT 1",
              L"SELECT CASE WHEN kavra_rowcount() <> 1 THEN\nexec_query($k0$SELECT 1$k0$)\nEND"},
        Batch{L"UPDATE t SET a = 1 SELECT @@ROWCOUNT",
              L"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE \"t\" SET \"a\"=1$k0$::text);\nSELECT kavra_rowcount()"},
        // rows of a branch: the batch runs as a function whose result cursors the text fetches
        Batch{L"IF EXISTS (SELECT * FROM t WHERE a = 'x') SELECT 'yes' ELSE SELECT 'no'",
              L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n kavra_rs_2 refcursor := 'kavra_rs_2';\n"
              L"kavra_rs_3 refcursor := 'kavra_rs_3';\nBEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\n"
              L"<<kavra_batch>>\nBEGIN\nIF EXISTS (SELECT * FROM \"t\" WHERE \"a\" = 'x') THEN\nOPEN kavra_rs_2 FOR SELECT 'yes';\n"
              L"ELSE\nOPEN kavra_rs_3 FOR SELECT 'no';END IF;\nEND kavra_batch;\nIF NOT EXISTS (SELECT 1 FROM pg_cursors WHERE name = 'kavra_rs_2') THEN\n"
              L"OPEN kavra_rs_2 FOR SELECT WHERE false;\nEND IF;\nIF NOT EXISTS (SELECT 1 FROM pg_cursors WHERE name = 'kavra_rs_3') THEN\n"
              L"OPEN kavra_rs_3 FOR SELECT WHERE false;\nEND IF;\nEND;\n$$ LANGUAGE plpgsql; SELECT FROM temp_proc_7(); FETCH ALL FROM kavra_rs_2; CLOSE kavra_rs_2; FETCH ALL FROM kavra_rs_3; CLOSE kavra_rs_3; DROP FUNCTION temp_proc_7()"},
        Batch{L"IF 1 = 1 SET LOCK_TIMEOUT 1 ELSE IF 2 = 2 SET LOCK_TIMEOUT 2 ELSE SET LOCK_TIMEOUT 3",
              L"SELECT CASE WHEN 1 = 1 THEN\nexec_query($k0$SELECT 1$k0$)\nWHEN 2 = 2 THEN\nexec_query($k0$SELECT 1$k0$)"
              L"\nELSE exec_query($k0$SELECT 1$k0$)\nEND"},
        // a nested branch text gets a tag of its own
        Batch{L"IF 1 = 1 SET LOCK_TIMEOUT 1 ELSE IF @@ROWCOUNT = 0 SET LOCK_TIMEOUT 2",
              L"SELECT CASE WHEN 1 = 1 THEN\nexec_query($k0$SELECT 1$k0$)\nELSE exec_query($k1$SELECT "
              L"UPDATEIFSAVEROWCOUNT($k0$SELECT 1$k0$::text, FALSE)$k1$)\nEND"},
        // the branch text goes into a dollar-quoted literal: parameter markers spliced at each level
        Batch{L"IF 1 = 1 BEGIN IF ? = 'a' SET LOCK_TIMEOUT 1 END",
              L"SELECT CASE WHEN 1 = 1 THEN\nexec_query($k1$SELECT CASE WHEN $k1$||quote_nullable(?)||$k1$ = "
              L"'a' THEN\nexec_query($k0$SELECT 1$k0$)\nEND$k1$)\nEND"},
        Batch{L"CASE WHEN 1 = 1 THEN 1 END",
              L"Unknown rule\n\trule:\t<Case Clause> ::= CASE <case_when_then> END\n\tline:\t1\n\tcolumn:\t1\n",
              true}));

INSTANTIATE_TEST_SUITE_P(
    FunctionBodies, Batches,
    testing::Values(
        Batch{L"DECLARE @x INT IF @x = 1 SET @x = 1 ELSE IF @x = 2 SET @x = 2 ELSE SET @x = 3",
              Wrapped(L"_x INT;\n",
                      L"IF _x = 1 THEN\n_x = 1;\nELSIF  _x = 2 THEN\n_x = 2;\nELSE\n_x = 3;END IF")},
        Batch{L"DECLARE @x INT IF @x = 1 SET @x = 2 ELSE IF @x = 2 SET @x = 3",
              Wrapped(L"_x INT;\n", L"IF _x = 1 THEN\n_x = 2;\nELSIF  _x = 2 THEN\n_x = 3;END IF")},
        Batch{L"DECLARE @x INT IF @x = 1 BEGIN SET @x = 1 SET @x = 2 END",
              Wrapped(L"_x INT;\n", L"IF _x = 1 THEN\n_x = 1;\n_x = 2;END IF")},
        // an ELSE block that begins with an IF is not a branch of the outer IF
        Batch{L"DECLARE @x INT IF @x = 1 SET @x = 1 ELSE BEGIN IF @x = 2 SET @x = 2 SET @x = 3 END",
              Wrapped(L"_x INT;\n",
                      L"IF _x = 1 THEN\n_x = 1;\nELSE\nIF _x = 2 THEN\n_x = 2;END IF;\n_x = 3;END IF")},
        // (a loop marks the batch for wrapping with a blank in the declaration section)
        Batch{L"DECLARE @i INT SET @i = 0 WHILE @i < 10 BEGIN SET @i = @i + 1 IF @i > 5 BREAK END",
              Wrapped(L"_i INT;\n ",
                      L"_i = 0;\nWHILE _i < 10 LOOP\n_i = _i+1;\nIF _i > 5 THEN\nEXIT;END IF;\nEND LOOP")},
        Batch{L"DECLARE @i INT WHILE @i < 3 SET @i = @i + 1",
              Wrapped(L"_i INT;\n ", L"WHILE _i < 3 LOOP\n_i = _i+1;\nEND LOOP")},
        Batch{L"DECLARE @f INT WHILE @@FETCH_STATUS = 0 SET @f = 1",
              Wrapped(L"_f INT;\n__fetch_status integer := -1;\n", L"WHILE __FETCH_STATUS = 0 LOOP\n_f = 1;\nEND LOOP")},
        // a loop needs a function even without declarations
        Batch{L"WHILE 1 = 1 BREAK", Wrapped(L" ", L"WHILE 1 = 1 LOOP\nEXIT;\nEND LOOP")},
        Batch{L"IF 1 = 1 WHILE 1 = 1 BREAK",
              Wrapped(L" ", L"IF 1 = 1 THEN\nWHILE 1 = 1 LOOP\nEXIT;\nEND LOOP;END IF")},
        // variables declared inside a block live for the whole batch
        Batch{L"DECLARE @i INT WHILE @i < 3 BEGIN DECLARE @j INT SET @j = @i SET @i = @i + 1 END",
              Wrapped(L"_i INT;\n_j INT;\n", L"WHILE _i < 3 LOOP\n_j = _i;\n_i = _i+1;\nEND LOOP")},
        Batch{L"IF 1 = 1 BEGIN DECLARE @a INT END ELSE BEGIN DECLARE @a INT, @b INT END",
              Wrapped(L"_a INT;\n_b INT;\n", L"IF 1 = 1 THEN\nNULL;\nELSE\nNULL;END IF")},
        Batch{L"DECLARE @x INT, @c INT SET @x = CASE @c WHEN 1 THEN 10 ELSE 20 END",
              Wrapped(L"_x INT;\n_c INT;\n", L"_x = CAST(kavra_trunc(CASE _c WHEN 1 THEN 10 ELSE 20 END) AS INT)")},
        // CONTINUE: PL/pgSQL's next turn of the loop; outside a loop SQL Server's message
        Batch{L"DECLARE @i INT WHILE @i < 9 BEGIN SET @i = @i + 1 IF @i = 2 CONTINUE SET @i = @i * 2 END",
              Wrapped(L"_i INT;\n ", L"WHILE _i < 9 LOOP\n_i = _i+1;\nIF _i = 2 THEN\nCONTINUE;END IF;\n_i = _i*2;\nEND LOOP")},
        Batch{L"WHILE 1 = 1 IF 1 = 1 CONTINUE", Wrapped(L" ", L"WHILE 1 = 1 LOOP\nIF 1 = 1 THEN\nCONTINUE;END IF;\nEND LOOP")},
        Batch{L"IF 1 = 1 CONTINUE", L"Cannot use a CONTINUE statement outside the scope of a WHILE statement.\n", true},
        Batch{L"WHILE 1 = 1 BREAK CONTINUE",
              L"Cannot use a CONTINUE statement outside the scope of a WHILE statement.\n", true},
        // RETURN followed by a statement: the statement is the next one, and RETURN ends the batch,
        // which runs as a function for it
        Batch{L"DECLARE @x INT SET @x = 0 IF @x = 0 RETURN UPDATE t SET a = 1",
              Wrapped(L"_x INT;\n ", L"_x = 0;\nIF _x = 0 THEN\nRETURN;END IF;\nUPDATE \"t\" SET \"a\"=1")},
        Batch{L"IF 1 = 0 RETURN UPDATE t SET a = 1",
              Wrapped(L" ", L"IF 1 = 0 THEN\nRETURN;END IF;\nUPDATE \"t\" SET \"a\"=1")},
        Batch{L"IF 1 = 0 RETURN ELSE RETURN", Wrapped(L" ", L"IF 1 = 0 THEN\nRETURN;\nELSE\nRETURN;END IF")},
        // a label changes nothing; GOTO is refused
        Batch{L"start: SELECT 1", L"SELECT 1"},
        Batch{L"DECLARE @i INT again: SET @i = 1", Wrapped(L"_i INT;\n", L"NULL;\n_i = 1")},
        Batch{L"IF 1 = 1 GOTO done\nSELECT 1\ndone: SELECT 2",
              L"ERROR! GOTO done (line 1, column 10) is not translated: PL/pgSQL has no jump to a label!\n", true}));

}  // namespace
