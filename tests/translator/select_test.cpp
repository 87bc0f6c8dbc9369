// SELECT statements, select lists, clauses, FROM clauses and joins as they appear in the output,
// and what a FROM clause leaves in the shared context (table names, lock statements).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "classesgram.h"
#include "from.h"
#include "select.h"
#include "translate_util.h"
#include "tree_util.h"

using namespace kavra;
using kavra::test::ErrorHead;
using kavra::test::FindSymbol;
using kavra::test::ParseText;
using kavra::test::Translate;

namespace {

using Case = kavra::test::TextCase;

// Each case pairs a T-SQL source with the exact text Translate must return. All the suites up to
// the refused constructs share this fixture and its single test.
class Statements : public testing::TestWithParam<Case> {};

// The whole output is compared as one string, so any change in spacing, quoting, newlines or
// keyword case fails a case. For example, the two spaces before a plain JOIN in the FromClauses
// expectations are part of the expected text.
TEST_P(Statements, Text) { EXPECT_EQ(GetParam().text, Translate(GetParam().source)); }

// TOP n becomes a LIMIT after the ORDER BY, and TOP 100 PERCENT vanishes. An ascending ORDER BY
// item gains NULLS FIRST and a DESC one NULLS LAST. Set operators go on lines of their own. In the
// three WHERE cases, the clause of SELECT 1 WHERE 'A' = 'a' is dropped, but it is kept once either
// the literal or the selected value differs.
INSTANTIATE_TEST_SUITE_P(
    Queries, Statements,
    testing::Values(
        Case{L"SELECT * FROM t", L"SELECT * FROM \"t\""},
        Case{L"SELECT DISTINCT a FROM t ORDER BY a", L"SELECT DISTINCT \"a\" FROM \"t\" ORDER BY \"a\" NULLS FIRST"},
        Case{L"SELECT ALL a FROM t", L"SELECT ALL \"a\" FROM \"t\""},
        Case{L"SELECT TOP 10 a FROM t ORDER BY a DESC", L"SELECT \"a\" FROM \"t\" ORDER BY \"a\" DESC NULLS LAST LIMIT 10"},
        Case{L"SELECT TOP 10 * FROM t", L"SELECT * FROM \"t\" LIMIT 10"},
        Case{L"SELECT TOP (5) a FROM t", L"SELECT \"a\" FROM \"t\" LIMIT (5)"},
        Case{L"SELECT TOP 100 PERCENT a FROM t ORDER BY a", L"SELECT \"a\" FROM \"t\" ORDER BY \"a\" NULLS FIRST"},
        Case{L"SELECT TOP (100) PERCENT a FROM t", L"SELECT \"a\" FROM \"t\""},
        Case{L"SELECT a FROM t UNION ALL SELECT a FROM u",
             L"SELECT \"a\" FROM \"t\"\nUNION ALL\nSELECT \"a\" FROM \"u\""},
        Case{L"SELECT a FROM t UNION SELECT a FROM u EXCEPT SELECT a FROM v INTERSECT SELECT a FROM w",
             L"SELECT \"a\" FROM \"t\"\nUNION\nSELECT \"a\" FROM \"u\"\nEXCEPT\nSELECT \"a\" FROM \"v\"\n"
             L"INTERSECT\nSELECT \"a\" FROM \"w\""},
        // the first TOP limits the statement, after its ORDER BY; a later one limits its own step
        Case{L"SELECT TOP 2 a FROM t UNION SELECT a FROM u ORDER BY a",
             L"SELECT \"a\" FROM \"t\"\nUNION\nSELECT \"a\" FROM \"u\" ORDER BY \"a\" NULLS FIRST LIMIT 2"},
        Case{L"SELECT a FROM t UNION ALL SELECT TOP 3 a FROM u",
             L"SELECT \"a\" FROM \"t\"\nUNION ALL\n(SELECT \"a\" FROM \"u\" LIMIT 3)"},
        Case{L"SELECT 1 WHERE 'A' = 'a'", L"SELECT 1"},
        Case{L"SELECT 1 WHERE 'A' = 'b'", L"SELECT 1 WHERE 'A' = 'b'"},
        Case{L"SELECT 2 WHERE 'A' = 'a'", L"SELECT 2 WHERE 'A' = 'a'"},
        Case{L"SELECT a, (SELECT MAX(b) FROM u) AS m FROM t WHERE a IN (SELECT a FROM v) AND EXISTS (SELECT 1 FROM w)",
             L"SELECT \"a\", (SELECT \"max\"(\"b\") FROM \"u\") AS \"m\" FROM \"t\" WHERE \"a\" IN "
             L"(SELECT \"a\" FROM \"v\") AND EXISTS (SELECT 1 FROM \"w\")"}));

// With a FROM, an assignment becomes SELECT INTO _v inside IF EXISTS. The probe keeps the WHERE,
// drops the ORDER BY and takes LIMIT 1, and _v stays untouched when no row matches. Without a FROM
// it is a plain SELECT INTO, and several assignments list their variables first, then their
// values.
INSTANTIATE_TEST_SUITE_P(
    VariableAssignment, Statements,
    testing::Values(
        Case{L"SELECT @v = a FROM t WHERE id = 1",
             L"IF EXISTS(SELECT \"a\" FROM \"t\" WHERE \"id\" = 1 LIMIT 1) THEN\n"
             L"SELECT INTO _v \"a\" FROM \"t\" WHERE \"id\" = 1;\nEND IF"},
        Case{L"SELECT @v = 5", L"SELECT INTO _v 5"},
        Case{L"SELECT @a = 1, @b = 2", L"SELECT INTO _a, _b 1, 2"},
        // ORDER BY and LIMIT stay inside the assignment
        Case{L"SELECT TOP 1 @v = a FROM t ORDER BY a",
             L"IF EXISTS(SELECT \"a\" FROM \"t\" LIMIT 1) THEN\n"
             L"SELECT INTO _v \"a\" FROM \"t\" ORDER BY \"a\" NULLS FIRST LIMIT 1;\nEND IF"}));

// Both "a x" and "a AS x" come out with AS, and "name = expr" turns into expr AS "name". A string
// literal in that form gains ::mvarchar. Operators inside parentheses lose their spaces: (a + b) /
// 2 gives ("a"+"b")/2. The bare word n after COUNT(*) AS n stays a quoted name, and N'x' stays a
// literal.
INSTANTIATE_TEST_SUITE_P(
    SelectList, Statements,
    testing::Values(
        Case{L"SELECT t.*, (a), a AS x, a x FROM t",
             L"SELECT \"t\".*, (\"a\"), \"a\" AS \"x\", \"a\" AS \"x\" FROM \"t\""},
        // an item in parentheses takes an alias and operators
        Case{L"SELECT (total * 2) AS dbl, (a + b) total, (a + b) / 2, (2 + 3) * 4, (a), ((a)) FROM t",
             L"SELECT (\"total\"*2) AS \"dbl\", (\"a\"+\"b\") AS \"total\", (\"a\"+\"b\")/2, (2+3)*4, (\"a\"), "
             L"((\"a\")) FROM \"t\""},
        // a string alias becomes a quoted name, its letters kept
        Case{L"SELECT a AS 'Total', b AS 'it''s' FROM t AS 'q'",
             L"SELECT \"a\" AS \"Total\", \"b\" AS \"it's\" FROM \"t\" AS \"q\""},
        Case{L"SELECT x = 'abc', y = a", L"SELECT 'abc'::mvarchar AS \"x\", \"a\" AS \"y\""},
        Case{L"SELECT COUNT(*) AS n, n, N'x' FROM t", L"SELECT \"count\"(*) AS \"n\", \"n\", N'x' FROM \"t\""}));

// Text in double quotes: a name while QUOTED_IDENTIFIER is on (the default), a string while it is
// off; the setting applies from the statement after the SET.
INSTANTIATE_TEST_SUITE_P(
    QuotedIdentifier, Statements,
    testing::Values(
        Case{L"SELECT \"qty\" FROM \"Order Details\" WHERE \"a\"\"b\" = 1 ORDER BY \"Qty\"",
             L"SELECT \"qty\" FROM \"order details\" WHERE \"a\"\"b\" = 1 ORDER BY \"qty\" NULLS FIRST"},
        Case{L"SELECT a AS \"Total\", \"t\".\"c\" FROM dbo.\"T\"", L"SELECT \"a\" AS \"total\", \"t\".\"c\" FROM \"t\""},
        Case{L"SET QUOTED_IDENTIFIER OFF SELECT \"abc\", \"it's\", \"a\"\"b\" AS \"x\" SET QUOTED_IDENTIFIER ON SELECT \"abc\"",
             L"SELECT 'abc', 'it''s', 'a\"b' AS \"x\";\nSELECT \"abc\""},
        Case{L"SELECT \"x\" SET QUOTED_IDENTIFIER OFF SELECT a FROM t WHERE b LIKE \"%x\"",
             L"SELECT \"x\";\nSELECT \"a\" FROM \"t\" WHERE \"b\" SIMILAR TO '%x'"}));

// Keywords that SQL Server does not reserve are names wherever the grammar has no place for the
// keyword; the names of built-in functions are names unless the "(" of a call follows.
INSTANTIATE_TEST_SUITE_P(
    NonReservedKeywords, Statements,
    testing::Values(
        Case{L"SELECT a FROM t WHERE action = 'x'", L"SELECT \"a\" FROM \"t\" WHERE \"action\" = 'x'"},
        Case{L"SELECT a action, b AS log, date, type, status, level FROM t log WHERE int = 1",
             L"SELECT \"a\" AS \"action\", \"b\" AS \"log\", \"date\", \"type\", \"status\", \"level\" FROM \"t\" "
             L"\"log\" WHERE \"int\" = 1"},
        Case{L"SELECT len, LEN(a), len /* a call */ (b), log, var, VAR(x) FROM t",
             L"SELECT \"len\", length(rtrim((\"a\")::text)), length(rtrim((\"b\")::text)), \"log\", \"var\", var_samp(\"x\") FROM \"t\""},
        Case{L"SELECT action.go FROM action WHERE go > 1 GO SELECT 1",
             L"SELECT \"action\".\"go\" FROM \"action\" WHERE \"go\" > 1;\nSELECT 1"},
        Case{L"SELECT str, stuff, substring, getdate, cast FROM t WHERE getdate > 1",
             L"SELECT \"str\", \"stuff\", \"substring\", \"getdate\", \"cast\" FROM \"t\" WHERE \"getdate\" > 1"},
        // LALR tables reduce on these keywords before they find no place for them: the parser
        // tries them on a copy of its stack first, so that the name reading is still open
        Case{L"SELECT a output, b persisted FROM t after", L"SELECT \"a\" AS \"output\", \"b\" AS \"persisted\" FROM \"t\" \"after\""},
        Case{L"SELECT a FROM t instead WHERE a = 1", L"SELECT \"a\" FROM \"t\" \"instead\" WHERE \"a\" = 1"},
        // where the keyword fits it stays the keyword
        Case{L"SELECT a FROM t WITH (NOLOCK) WHERE a = 1", L"SELECT \"a\" FROM \"t\" WHERE \"a\" = 1"}));

// A #name target becomes INTO TEMPORARY with the # removed. The dbo schema is dropped from the
// target. A COLLATE in ORDER BY disappears, but its ASC is kept before NULLS FIRST.
INSTANTIATE_TEST_SUITE_P(
    Clauses, Statements,
    testing::Values(
        Case{L"SELECT a INTO #tmp FROM t", L"SELECT \"a\" INTO TEMPORARY \"tmp\" FROM \"t\""},
        Case{L"SELECT a INTO dbo.t2 FROM t", L"SELECT \"a\" INTO \"t2\" FROM \"t\""},
        Case{L"SELECT a FROM t ORDER BY a, b DESC", L"SELECT \"a\" FROM \"t\" ORDER BY \"a\" NULLS FIRST, \"b\" DESC NULLS LAST"},
        Case{L"SELECT a FROM t ORDER BY a COLLATE Latin1_General_BIN ASC",
             L"SELECT \"a\" FROM \"t\" ORDER BY \"a\" ASC NULLS FIRST"},
        Case{L"SELECT a, COUNT(*) FROM t GROUP BY a, b HAVING COUNT(*) > 1",
             L"SELECT \"a\", \"count\"(*) FROM \"t\" GROUP BY \"a\", \"b\" HAVING \"count\"(*) > 1"}));

// NOLOCK leaves no trace in the text. LOOP is dropped from a join while its kind (LEFT OUTER,
// RIGHT OUTER, INNER, FULL) stays, written in capitals even when the source uses lower case. A
// plain JOIN is preceded by two spaces. A derived table starts on a new line after FROM. The table
// variable @tv becomes the unquoted _tv.
INSTANTIATE_TEST_SUITE_P(
    FromClauses, Statements,
    testing::Values(
        Case{L"SELECT a FROM t WITH (NOLOCK)", L"SELECT \"a\" FROM \"t\""},
        Case{L"SELECT a FROM t x, u AS y JOIN v z ON y.id = z.id",
             L"SELECT \"a\" FROM \"t\" \"x\", \"u\" AS \"y\"  JOIN \"v\" \"z\" ON \"y\".\"id\" = \"z\".\"id\""},
        Case{L"SELECT a FROM t LEFT JOIN u ON t.id = u.id CROSS JOIN v",
             L"SELECT \"a\" FROM \"t\" LEFT JOIN \"u\" ON \"t\".\"id\" = \"u\".\"id\" CROSS JOIN \"v\""},
        Case{L"SELECT a FROM t left outer join u ON 1 = 1 RIGHT OUTER LOOP JOIN v ON 1 = 1 "
             L"INNER LOOP JOIN w ON 1 = 1 FULL JOIN x ON 1 = 1",
             L"SELECT \"a\" FROM \"t\" LEFT OUTER JOIN \"u\" ON 1 = 1 RIGHT OUTER JOIN \"v\" ON 1 = 1 "
             L"INNER JOIN \"w\" ON 1 = 1 FULL JOIN \"x\" ON 1 = 1"},
        Case{L"SELECT a FROM (t JOIN u ON t.id = u.id) LEFT JOIN v ON v.id = t.id",
             L"SELECT \"a\" FROM (\"t\"  JOIN \"u\" ON \"t\".\"id\" = \"u\".\"id\") LEFT JOIN \"v\" ON "
             L"\"v\".\"id\" = \"t\".\"id\""},
        Case{L"SELECT d.x FROM (SELECT 1 AS x) d", L"SELECT \"d\".\"x\" FROM \n(SELECT 1 AS \"x\") \"d\""},
        // a TOP inside a derived table limits the derived table
        Case{L"SELECT * FROM (SELECT TOP 5 a FROM t) d", L"SELECT * FROM \n(SELECT \"a\" FROM \"t\" LIMIT 5) \"d\""},
        Case{L"SELECT v.a FROM @tv v", L"SELECT \"v\".\"a\" FROM _tv \"v\""}));

// GROUP BY ... WITH ROLLUP and WITH CUBE: a UNION ALL of groupings in a derived table.
INSTANTIATE_TEST_SUITE_P(
    RollupAndCube, Statements,
    testing::Values(
        Case{L"SELECT a, b, SUM(x) FROM t GROUP BY a, b WITH ROLLUP",
             L"SELECT \"a\", \"b\", \"No column name 1\" FROM (SELECT \"a\", \"b\", \"sum\"(\"x\") AS "
             L"\"No column name 1\", 0 as kavra_columntmp0, 0 as kavra_columntmp1 FROM \"t\" GROUP BY \"a\", \"b\"\n"
             L"UNION ALL\nSELECT \"a\", NULL, \"sum\"(\"x\") AS \"No column name 1\", 0, 1 FROM \"t\" GROUP BY \"a\"\n"
             L"UNION ALL\nSELECT NULL, NULL, \"sum\"(\"x\") AS \"No column name 1\", 1, 1 FROM \"t\"\n"
             L") as kavra_tmp1 ORDER BY kavra_columntmp0, \"a\" NULLS FIRST, kavra_columntmp1, \"b\" NULLS FIRST"},
        // one grouping column: one more branch; the unnamed items are numbered in order
        Case{L"SELECT a, b, SUM(x), COUNT(*) FROM t WHERE x > 0 GROUP BY a WITH ROLLUP",
             L"SELECT \"a\", \"No column name 1\", \"No column name 2\", \"No column name 3\" FROM (SELECT \"a\", "
             L"\"b\" AS \"No column name 1\", \"sum\"(\"x\") AS \"No column name 2\", \"count\"(*) AS "
             L"\"No column name 3\", 0 as kavra_columntmp0 FROM \"t\" WHERE \"x\" > 0 GROUP BY \"a\"\n"
             L"UNION ALL\nSELECT NULL, \"b\" AS \"No column name 1\", \"sum\"(\"x\") AS \"No column name 2\", "
             L"\"count\"(*) AS \"No column name 3\", 1 FROM \"t\" WHERE \"x\" > 0\n"
             L") as kavra_tmp1 ORDER BY kavra_columntmp0, \"a\" NULLS FIRST"},
        // an item named with "name =" keeps its name; a parenthesised one takes the number
        Case{L"SELECT a, total = SUM(x), (MAX(x)) FROM t GROUP BY a WITH ROLLUP",
             L"SELECT \"a\", \"total\", \"No column name 1\" FROM (SELECT \"a\", \"sum\"(\"x\") AS \"total\", "
             L"(\"max\"(\"x\")) AS \"No column name 1\", 0 as kavra_columntmp0 FROM \"t\" GROUP BY \"a\"\n"
             L"UNION ALL\nSELECT NULL, \"sum\"(\"x\") AS \"total\", (\"max\"(\"x\")) AS \"No column name 1\", 1 "
             L"FROM \"t\"\n) as kavra_tmp1 ORDER BY kavra_columntmp0, \"a\" NULLS FIRST"},
        Case{L"SELECT a, b, c, COUNT(*) AS cnt FROM t GROUP BY a, b, c WITH CUBE",
             L"SELECT \"a\", \"b\", \"c\", \"cnt\"\nFROM (\n"
             L"SELECT \"a\", \"b\", \"c\", \"count\"(*) AS \"cnt\", 0 as kavra_sortcolumn, 0 AS kavra_columntmp0, "
             L"0 AS kavra_columntmp1, 0 AS kavra_columntmp2 FROM \"t\" GROUP BY \"a\", \"b\", \"c\"\n"
             L"UNION ALL\nSELECT NULL, NULL, NULL, \"count\"(*) AS \"cnt\", 0, 1, 1, 1  FROM \"t\"\n"
             L"UNION ALL\nSELECT NULL, NULL, \"c\", \"count\"(*) AS \"cnt\", 2, 1, 1, 0  FROM \"t\" GROUP BY \"c\"\n"
             L"UNION ALL\nSELECT NULL, \"b\", NULL, \"count\"(*) AS \"cnt\", 1, 1, 0, 1  FROM \"t\" GROUP BY \"b\"\n"
             L"UNION ALL\nSELECT NULL, \"b\", \"c\", \"count\"(*) AS \"cnt\", 1, 1, 0, 0  FROM \"t\" GROUP BY \"b\", \"c\"\n"
             L"UNION ALL\nSELECT \"a\", NULL, NULL, \"count\"(*) AS \"cnt\", 0, 0, 1, 1  FROM \"t\" GROUP BY \"a\"\n"
             L"UNION ALL\nSELECT \"a\", NULL, \"c\", \"count\"(*) AS \"cnt\", 2, 0, 1, 0  FROM \"t\" GROUP BY \"c\", \"a\"\n"
             L"UNION ALL\nSELECT \"a\", \"b\", NULL, \"count\"(*) AS \"cnt\", 0, 0, 0, 1  FROM \"t\" GROUP BY \"a\", \"b\"\n"
             L") as kavra_tmp1 ORDER BY kavra_sortcolumn, kavra_columntmp0, \"a\" NULLS FIRST, kavra_columntmp1, "
             L"\"b\" NULLS FIRST, kavra_columntmp2, \"c\" NULLS FIRST"},
        // the statement's ORDER BY replaces the emulation's; a LIMIT follows it
        Case{L"SELECT TOP 2 a, SUM(x) AS s FROM t GROUP BY a WITH ROLLUP ORDER BY s DESC",
             L"SELECT \"a\", \"s\" FROM (SELECT \"a\", \"sum\"(\"x\") AS \"s\", 0 as kavra_columntmp0 FROM \"t\" "
             L"GROUP BY \"a\"\nUNION ALL\nSELECT NULL, \"sum\"(\"x\") AS \"s\", 1 FROM \"t\"\n) as kavra_tmp1 "
             L"ORDER BY \"s\" DESC NULLS LAST LIMIT 2"},
        Case{L"SELECT a, SUM(x) FROM t GROUP BY a WITH CUBE",
             L"SELECT \"a\", \"No column name 1\"\nFROM (\nSELECT \"a\", \"sum\"(\"x\") AS \"No column name 1\", "
             L"0 as kavra_sortcolumn, 0 AS kavra_columntmp0 FROM \"t\" GROUP BY \"a\"\n"
             L"UNION ALL\nSELECT NULL, \"sum\"(\"x\") AS \"No column name 1\", 0, 1  FROM \"t\"\n"
             L") as kavra_tmp1 ORDER BY kavra_sortcolumn, kavra_columntmp0, \"a\" NULLS FIRST"},
        // GROUPING(g) is 1 in the branches that total over g, 0 in the others
        Case{L"SELECT a, b, GROUPING(b) AS g2, GROUPING(a) FROM t GROUP BY a, b WITH ROLLUP",
             L"SELECT \"a\", \"b\", \"g2\", \"No column name 1\" FROM (SELECT \"a\", \"b\", 0 AS \"g2\", "
             L"0 AS \"No column name 1\", 0 as kavra_columntmp0, 0 as kavra_columntmp1 FROM \"t\" GROUP BY \"a\", \"b\"\n"
             L"UNION ALL\nSELECT \"a\", NULL, 1 AS \"g2\", 0 AS \"No column name 1\", 0, 1 FROM \"t\" GROUP BY \"a\"\n"
             L"UNION ALL\nSELECT NULL, NULL, 1 AS \"g2\", 1 AS \"No column name 1\", 1, 1 FROM \"t\"\n"
             L") as kavra_tmp1 ORDER BY kavra_columntmp0, \"a\" NULLS FIRST, kavra_columntmp1, \"b\" NULLS FIRST"},
        Case{L"SELECT a, GROUPING(a) + 10 FROM t GROUP BY a WITH CUBE",
             L"SELECT \"a\", \"No column name 1\"\nFROM (\nSELECT \"a\", 0+10 AS \"No column name 1\", "
             L"0 as kavra_sortcolumn, 0 AS kavra_columntmp0 FROM \"t\" GROUP BY \"a\"\n"
             L"UNION ALL\nSELECT NULL, 1+10 AS \"No column name 1\", 0, 1  FROM \"t\"\n"
             L") as kavra_tmp1 ORDER BY kavra_sortcolumn, kavra_columntmp0, \"a\" NULLS FIRST"}));

// Refused constructs: the first two lines of the report behind the error head.
class Refused : public testing::TestWithParam<Case> {};

// Translate's output for a refused source must start with ErrorHead(source). After that head, only
// the first two lines of the report are compared, so anything the report adds further down does
// not affect these cases.
TEST_P(Refused, Report) {
  const std::wstring source = GetParam().source;
  const std::wstring out = Translate(source);
  const std::wstring head = ErrorHead(source);
  // ASSERT stops the test when the head differs, because cutting the output at head.size() would
  // then compare unrelated text. The message narrows each wide character on its own, which reads
  // correctly only for ASCII.
  ASSERT_EQ(head, out.substr(0, head.size())) << std::string(out.begin(), out.end());
  std::wstring report = out.substr(head.size());
  const size_t first = report.find(L'\n');
  // When the report has no newline, first is npos and so is second. Otherwise second is the end of
  // the report's second line, or npos if only one line follows.
  const size_t second = first == std::wstring::npos ? first : report.find(L'\n', first + 1);
  // For a two-line report, the cut keeps the second newline, as in "Not implemented
  // yet\n\trule:\t...\n". When second is npos, the whole report is compared. So a one-line
  // expectation such as "ERROR! Query could not be translated!\n" passes only when the report is
  // exactly that one line: a second line would be included in the cut and would not match.
  EXPECT_EQ(GetParam().text, report.substr(0, second == std::wstring::npos ? report.size() : second + 1));
}

// "Not implemented yet" cases name the grammar rule that was reduced, or the word in a data line.
// "Unknown rule" names a reduction with no translation, and "Unknown token" gives the line of the
// token. The CUBE with eleven grouping columns over two tables is refused at its Group Clause
// rule, while the smaller CUBEs above are translated. TOP 50 PERCENT is reported with its line and
// column.
INSTANTIATE_TEST_SUITE_P(
    Errors, Refused,
    testing::Values(
        Case{L"WITH c AS (SELECT 1 AS x) SELECT * FROM c",
             L"Not implemented yet\n\trule:\t<With Clause> ::= WITH <common_table_expression>\n"},
        Case{L"(SELECT a FROM t)",
             L"Not implemented yet\n\trule:\t<query_expression> ::= ( <query_expression> ) <query_adds>\n"},
        Case{L"SELECT a FROM t COMPUTE SUM(a)", L"Not implemented yet\n\trule:\t<Compute Clause> ::= COMPUTE <compute_actions>\n"},
        Case{L"SELECT a FROM t OPTION (MAXDOP 1)", L"Not implemented yet\n\trule:\t<Option Clause> ::= OPTION ( <query_hints> )\n"},
        Case{L"SELECT TOP 5 PERCENT WITH TIES a FROM t ORDER BY a",
             L"Not implemented yet\n\trule:\t<Top Clause> ::= TOP <Expression> PERCENT WITH TIES\n"},
        Case{L"SELECT TOP 50 PERCENT a FROM t",
             L"ERROR! TOP 50 PERCENT (line 1, column 15) is not translated: only TOP 100 PERCENT is, PostgreSQL's "
             L"LIMIT takes a number of rows!\n"},
        Case{L"SELECT a FROM t GROUP BY ALL a",
             L"Not implemented yet\n\trule:\t<Group Clause> ::= GROUP BY ALL <Full Id List> <group with>\n"},
        Case{L"SELECT ANY a FROM t", L"Unknown rule\n\trule:\t<all_dist> ::= ANY\n"},
        Case{L"SELECT EVENTDATA().value('a', 'b')",
             L"Not implemented yet\n\trule:\t<Column Source> ::= EVENTDATA ( ) . Id ( StringLiteral , StringLiteral )\n"},
        Case{L"SELECT @v = a INTO t2 FROM t", L"ERROR! Query could not be translated!\n"},
        Case{L"SELECT a FROM t UNION (SELECT b FROM u)", L"Unknown token\n\tline:\t1\n"},
        Case{L"SELECT a FROM t WHERE CURRENT OF GLOBAL c", L"Not implemented yet\n\tdata:\tGLOBAL\n"},
        // the row of a cursor that the batch does not declare has no row_id to address it by
        Case{L"SELECT a FROM t WHERE CURRENT OF @c",
             L"ERROR! The cursor @c is not declared in this batch or procedure: a cursor is translated in the batch or "
             L"procedure that declares it!\n"},
        Case{L"SELECT a FROM t, u GROUP BY a, b, c, d, e, f, g, h, i, j, k WITH CUBE",
             L"Not implemented yet\n\trule:\t<Group Clause> ::= GROUP BY <Expr List> <group with>\n"}));

// A lock hint outside the handled ones is refused with the hint as data. READPAST is refused even
// after an accepted NOLOCK in the same list. The HASH and MERGE join hints are refused by their
// join_hint rule, whereas LOOP is dropped in FromClauses.
INSTANTIATE_TEST_SUITE_P(
    FromErrors, Refused,
    testing::Values(
        Case{L"SELECT a FROM t WITH (ROWLOCK)", L"Not implemented yet\n\tdata:\tROWLOCK\n"},
        Case{L"SELECT a FROM t WITH (NOLOCK, READPAST)", L"Not implemented yet\n\tdata:\tREADPAST\n"},
        Case{L"SELECT a FROM t TABLESAMPLE (10 PERCENT)",
             L"Not implemented yet\n\trule:\t<table_source> ::= <Full Id> <as_alias> <tablesample_clause> <from_with>\n"},
        Case{L"SELECT a FROM OPENQUERY",
             L"Not implemented yet\n\trule:\t<table_source> ::= <rowset_function> <as_alias> <Id List2>\n"},
        Case{L"SELECT * FROM t PIVOT (SUM(a) FOR b IN (x, y)) p",
             L"Not implemented yet\n\trule:\t<table_source> ::= <pivoted_table>\n"},
        Case{L"SELECT a FROM t INNER HASH JOIN u ON t.id = u.id", L"Not implemented yet\n\trule:\t<join_hint> ::= HASH\n"},
        Case{L"SELECT a FROM t LEFT MERGE JOIN u ON t.id = u.id", L"Not implemented yet\n\trule:\t<join_hint> ::= MERGE\n"}));

// ------------------------------------------------------------------------ shared context

struct ContextCase {
  // The T-SQL batch handed to Translate.
  const wchar_t* batch;
  // An empty string means lockstrings is expected to be empty. One entry can hold several lines,
  // one per locked table, as the two-table cases in Sources show.
  const wchar_t* locks;  // the last lockstrings entry
  // Expected BaseClass::TableNames, quoted and in order of translation, one entry per appearance.
  // The same table named twice appears twice. A schema is not kept here, even when the lock text
  // keeps it ("s"."t" locks, "t" is listed).
  std::vector<std::wstring> tables;
};

// Lets googletest print a failing parameter as its batch text rather than as raw bytes.
void PrintTo(const ContextCase& c, std::ostream* os) {
  // The wide text is narrowed one character at a time, which reads correctly only for ASCII
  // batches.
  std::wstring s(c.batch);
  *os << std::string(s.begin(), s.end());
}

// Parameterised over ContextCase; each case checks the static BaseClass state that its own
// Translate call leaves behind.
class Context : public testing::TestWithParam<ContextCase> {};

TEST_P(Context, LocksAndTables) {
  // Both expectations read shared static members right after this call, so nothing may translate
  // in between.
  const std::wstring out = Translate(GetParam().batch);
  // A refused batch stops the test here, since the locks and tables it leaves behind would not
  // tell anything about the case.
  ASSERT_EQ(std::wstring::npos, out.find(L"ERROR!")) << std::string(out.begin(), out.end());
  // Only the last lockstrings entry is compared. An empty list is compared as "", which matches
  // the NOLOCK and INDEX cases.
  EXPECT_EQ(GetParam().locks, BaseClass::lockstrings.empty() ? L"" : BaseClass::lockstrings.back());
  // The comparison is of whole vectors, so both order and duplicates count.
  EXPECT_EQ(GetParam().tables, BaseClass::TableNames);
}

// With no hint, each table gets a kavra_lock_table call. NOLOCK and INDEX = ix give no lock at
// all. TABLOCKX HOLDLOCK and UPDLOCK give LOCK TABLE in EXCLUSIVE MODE, and TABLOCK HOLDLOCK gives
// SHARE MODE, in either letter case. A hint list without WITH is also read. Written with a comma,
// "TABLOCKX, HOLDLOCK" leaves no lock text, unlike the space-separated form.
INSTANTIATE_TEST_SUITE_P(
    Hints, Context,
    testing::Values(
        ContextCase{L"SELECT * FROM t", L"SELECT kavra_lock_table('\"t\"'::text);\n", {L"\"t\""}},
        // a lock text is recorded once per batch
        ContextCase{L"SELECT * FROM t SELECT a FROM t", L"SELECT kavra_lock_table('\"t\"'::text);\n", {L"\"t\"", L"\"t\""}},
        ContextCase{L"SELECT * FROM t WITH (NOLOCK)", L"", {L"\"t\""}},
        ContextCase{L"SELECT * FROM t WITH (TABLOCKX HOLDLOCK)", L"LOCK TABLE \"t\" IN EXCLUSIVE MODE;\n", {L"\"t\""}},
        ContextCase{L"SELECT * FROM t WITH (tablockx holdlock)", L"LOCK TABLE \"t\" IN EXCLUSIVE MODE;\n", {L"\"t\""}},
        ContextCase{L"SELECT * FROM dbo.t WITH (UPDLOCK)", L"LOCK TABLE \"t\" IN EXCLUSIVE MODE;\n", {L"\"t\""}},
        ContextCase{L"SELECT * FROM s.t (TABLOCK HOLDLOCK)", L"LOCK TABLE \"s\".\"t\" IN SHARE MODE;\n", {L"\"t\""}},
        ContextCase{L"SELECT * FROM t WITH (TABLOCKX, HOLDLOCK)", L"", {L"\"t\""}},
        ContextCase{L"SELECT * FROM t WITH (INDEX = ix)", L"", {L"\"t\""}}));

// Lock lines follow the order in which the sources are built: the select-list subquery on a comes
// before the outer b and the EXISTS subquery on c. A table reached with NOLOCK is listed but not
// locked. dbo.__order gives neither a lock nor a name, while s.__order is locked but not listed. A
// #tmp table is both locked and listed.
INSTANTIATE_TEST_SUITE_P(
    Sources, Context,
    testing::Values(
        ContextCase{L"SELECT * FROM a, b",
                    L"SELECT kavra_lock_table('\"a\"'::text);\nSELECT kavra_lock_table('\"b\"'::text);\n",
                    {L"\"a\"", L"\"b\""}},
        ContextCase{L"SELECT * FROM a x JOIN b WITH (NOLOCK) ON 1 = 1 CROSS JOIN c",
                    L"SELECT kavra_lock_table('\"a\"'::text);\nSELECT kavra_lock_table('\"c\"'::text);\n",
                    {L"\"a\"", L"\"b\"", L"\"c\""}},
        // the derived table itself is neither reported nor locked; the table inside it is
        ContextCase{L"SELECT * FROM (SELECT 1 AS x FROM u) d", L"SELECT kavra_lock_table('\"u\"'::text);\n", {L"\"u\""}},
        ContextCase{L"SELECT * FROM (SELECT 1 AS x) d", L"", {}},
        ContextCase{L"SELECT * FROM @tv", L"", {}},
        // subqueries: in order of construction
        ContextCase{L"SELECT (SELECT 1 FROM a) FROM b WHERE EXISTS (SELECT 1 FROM c)",
                    L"SELECT kavra_lock_table('\"a\"'::text);\nSELECT kavra_lock_table('\"b\"'::text);\n"
                    L"SELECT kavra_lock_table('\"c\"'::text);\n",
                    {L"\"a\"", L"\"b\"", L"\"c\""}},
        ContextCase{L"SELECT * FROM dbo.__order", L"", {}},
        ContextCase{L"SELECT * FROM s.__order", L"SELECT kavra_lock_table('\"s\".\"__order\"'::text);\n", {}},
        ContextCase{L"SELECT * FROM #tmp", L"SELECT kavra_lock_table('\"tmp\"'::text);\n", {L"\"tmp\""}},
        // a bracketed name cannot end the literal of the lock call
        ContextCase{L"SELECT * FROM [it's\\]", L"SELECT kavra_lock_table('\"it''s\\\\\"'::text);\n", {L"\"it's\\\""}}));

// The DECLARE makes Translate wrap the batch in a function named after session_id. The lock texts
// then sit at the top of the body: the EXCLUSIVE lock of t as LOCK TABLE, and the default lock of
// u as a PERFORM call. Values assigned to the INT variable pass through CAST(kavra_trunc(...) AS
// INT), both in the IF EXISTS probe and in the SELECT INTO.
TEST(Context, WrappedBatchMovesTheLocksIntoTheBody) {
  // session_id is static and is read by Translate to form temp_proc_7. It is cleared right after
  // the call so that later tests see no id.
  BaseClass::session_id = L"7";
  const std::wstring out = Translate(
      L"DECLARE @v INT\nSELECT @v = a FROM t WITH (TABLOCKX HOLDLOCK) ORDER BY a\nSELECT @v = b FROM u");
  BaseClass::session_id.clear();
  // The whole wrapped text is compared: header, DECLARE section, body, then the call of the
  // function and its DROP on the same final line.
  EXPECT_EQ(L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_v INT;\nBEGIN\n"
            L"LOCK TABLE \"t\" IN EXCLUSIVE MODE;\nPERFORM kavra_lock_table('\"u\"'::text);\n"
            L"IF EXISTS(SELECT CAST(kavra_trunc(\"a\") AS INT) FROM \"t\" LIMIT 1) THEN\n"
            L"SELECT INTO _v CAST(kavra_trunc(\"a\") AS INT) FROM \"t\" ORDER BY \"a\" DESC NULLS LAST;\nEND IF;\n"
            L"IF EXISTS(SELECT CAST(kavra_trunc(\"b\") AS INT) FROM \"u\" LIMIT 1) THEN\n"
            L"SELECT INTO _v CAST(kavra_trunc(\"b\") AS INT) FROM \"u\";\nEND IF;\n"
            L"END;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()",
            out);
  // With the locks written into the body, no lock text is left behind in lockstrings.
  EXPECT_TRUE(BaseClass::lockstrings.empty());
  // NeedTrans is expected to be zero after this batch.
  EXPECT_EQ(0, BaseClass::NeedTrans);
  // Both tables are listed even though each is locked in a different way.
  EXPECT_EQ((std::vector<std::wstring>{L"\"t\"", L"\"u\""}), BaseClass::TableNames);
}

// Inside a function body SELECT ... INTO would assign variables: the table is made with CREATE
// TABLE ... AS.
TEST(Context, SelectIntoTableInsideAFunctionBody) {
  // The DECLARE wraps the batch. Inside the function body, SELECT INTO would assign variables, so
  // the targets become CREATE [TEMPORARY] TABLE ... AS. TOP 3 becomes LIMIT 3 after the ORDER BY.
  // The schema s is kept here, unlike the dbo target in Clauses. Table t is read twice but has one
  // PERFORM lock line.
  const std::wstring out = Translate(
      L"DECLARE @n INT\nSELECT TOP 3 a INTO #tmp FROM t ORDER BY a\nSELECT a INTO s.kept FROM t\nSELECT @n = 1");
  // find rather than equality: the function header, the DECLARE section and the closing call are
  // not checked here.
  EXPECT_NE(std::wstring::npos,
            out.find(L"BEGIN\nPERFORM kavra_lock_table('\"t\"'::text);\n"
                     L"CREATE TEMPORARY TABLE \"tmp\" AS SELECT \"a\" FROM \"t\" ORDER BY \"a\" NULLS FIRST LIMIT 3;\n"
                     L"CREATE TABLE \"s\".\"kept\" AS SELECT \"a\" FROM \"t\";\nSELECT INTO _n 1;\nEND;"))
      << std::string(out.begin(), out.end());
}

// ------------------------------------------------------------------------ joined tables

JoinedTables Joined(const std::wstring& select, std::wstring* del = nullptr) {
  // Resets the shared context before parsing, so that FromExp does not start from whatever an
  // earlier Translate in the same process left behind.
  BaseClass::reset_context();
  auto p = ParseText(select);
  // A failed parse is reported but does not stop the helper. It may then find no FROM clause and
  // return an empty list.
  EXPECT_EQ(PARSE_ACCEPT, p.code);
  // With no FROM clause node, the helper returns an empty JoinedTables. That is the same value
  // get_joined_tables gives for the cases in the NoneFor test, so an empty result alone does not
  // tell the two apart.
  const TokenStruct* node = FindSymbol(p.tree.get(), NT_FROMCLAUSE);
  if (!node) return {};
  FromExp from(node);
  // When asked for, del receives the clause text with the given keyword in place of FROM, e.g.
  // USING "t" "x" LEFT JOIN ... CROSS JOIN "v".
  if (del) *del = from.make_string_del(L"USING");
  // Each pair holds a table's name as written in the output, and a text of the joins that reach
  // it.
  return from.get_joined_tables();
}

TEST(JoinedTables, ListsEveryTableWithItsJoin) {
  std::wstring del;
  // The first table is paired with itself and its alias. The LEFT JOINed u carries only its own
  // join and condition. The CROSS JOINed v carries the whole clause up to and including its own
  // join.
  EXPECT_EQ((JoinedTables{{L"\"t\"", L"\"t\" \"x\""},
                          {L"\"u\"", L"LEFT JOIN \"u\" ON \"x\".\"id\" = \"u\".\"id\""},
                          {L"\"v\"", L"\"t\" \"x\" LEFT JOIN \"u\" ON \"x\".\"id\" = \"u\".\"id\" CROSS JOIN \"v\""}}),
            Joined(L"SELECT 1 FROM t x LEFT JOIN u ON x.id = u.id CROSS JOIN v", &del));
  EXPECT_EQ(L"USING \"t\" \"x\" LEFT JOIN \"u\" ON \"x\".\"id\" = \"u\".\"id\" CROSS JOIN \"v\"", del);
  // A table variable keeps its unquoted _tv name in both parts of the pair, while its alias is
  // quoted.
  EXPECT_EQ((JoinedTables{{L"_tv", L"_tv \"v\""}}), Joined(L"SELECT 1 FROM @tv v"));
}

TEST(JoinedTables, NoneForCommaListsDerivedTablesAndParenthesisedJoins) {
  // A comma list yields no pairs, even though both tables are plain names.
  EXPECT_TRUE(Joined(L"SELECT 1 FROM a, b").empty());
  // A derived table has no name of its own to pair, so the list is empty.
  EXPECT_TRUE(Joined(L"SELECT 1 FROM (SELECT 1 AS x) d").empty());
  // A join inside parentheses yields no pairs, unlike the same join written without them.
  EXPECT_TRUE(Joined(L"SELECT 1 FROM (a JOIN b ON 1 = 1)").empty());
}

}  // namespace
