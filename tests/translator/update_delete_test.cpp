// UPDATE and DELETE as they appear in the output: the target taken out of a joined FROM clause,
// variables assigned in SET, the refused forms, and what the statements leave in the batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classesgram.h"
#include "translate_util.h"
#include "tree_util.h"

using namespace kavra;
using kavra::test::ErrorHead;
using kavra::test::FindSymbol;
using kavra::test::ParseText;
using kavra::test::Translate;

namespace {

using Case = kavra::test::TextCase;

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The text of the batch's one statement as the statement list receives it (before the list
// wraps an UPDATE into the row-count call).
std::wstring StatementText(const std::wstring& source) {
  BaseClass::reset_context();
  auto p = ParseText(source);
  if (p.code != PARSE_ACCEPT) return L"parse failure";
  Query query(FindSymbol(p.tree.get(), NT_QUERY));
  return query.make_string();
}

class Statement : public testing::TestWithParam<Case> {};

TEST_P(Statement, Text) { EXPECT_EQ(GetParam().text, StatementText(GetParam().source)); }

INSTANTIATE_TEST_SUITE_P(
    Plain, Statement,
    testing::Values(
        Case{L"DELETE FROM t WHERE a = 1", L"DELETE FROM \"t\" WHERE \"a\" = 1"},
        Case{L"DELETE t WHERE a = 1", L"DELETE FROM \"t\" WHERE \"a\" = 1"},
        Case{L"DELETE dbo.t", L"DELETE FROM \"t\""},
        Case{L"DELETE FROM @tv WHERE a = 1", L"DELETE FROM _tv WHERE \"a\" = 1"},
        Case{L"UPDATE t SET a = 1, b = DEFAULT", L"UPDATE \"t\" SET \"a\"=1, \"b\"=DEFAULT"},
        Case{L"UPDATE t SET b = default", L"UPDATE \"t\" SET \"b\"=default"},
        Case{L"UPDATE s.t SET a = a + 1, b = 'x' + c WHERE b = ?",
             L"UPDATE \"s\".\"t\" SET \"a\"=\"a\"+1, \"b\"='x'||\"c\" WHERE \"b\" = ?"},
        // PostgreSQL names the columns of SET without their table
        Case{L"UPDATE t SET t.a = 1, dbo.t.b = 2", L"UPDATE \"t\" SET \"a\"=1, \"b\"=2"},
        // a variable alone is computed from each changed row
        Case{L"UPDATE t SET @v = 1, a = 2", L"FOR kavra_row IN SELECT ctid AS kavra_ctid FROM \"t\" LOOP\nSELECT INTO _v 1 FROM \"t\" WHERE ctid = "
             L"kavra_row.kavra_ctid;\nEND LOOP;\nUPDATE \"t\" SET \"a\"=2"},
        // keywords that SQL Server does not reserve are names where no keyword fits
        Case{L"UPDATE t SET action = 'x', log = len WHERE type = 1 AND int = 2",
             L"UPDATE \"t\" SET \"action\"='x', \"log\"=\"len\" WHERE \"type\" = 1 AND \"int\" = 2"},
        Case{L"DELETE FROM log WHERE action = 'x'", L"DELETE FROM \"log\" WHERE \"action\" = 'x'"}));

INSTANTIATE_TEST_SUITE_P(
    JoinedFrom, Statement,
    testing::Values(
        // the target first: its partner opens the list, their condition joins the WHERE clause
        Case{L"DELETE t FROM t JOIN u ON t.id = u.id WHERE u.x = 1",
             L"DELETE FROM \"t\" USING \"u\" WHERE \"u\".\"x\" = 1 AND \"t\".\"id\" = \"u\".\"id\""},
        Case{L"UPDATE t SET a = u.b FROM t INNER JOIN u ON t.id = u.id",
             L"UPDATE \"t\" SET \"a\"=\"u\".\"b\" FROM \"u\" WHERE \"t\".\"id\" = \"u\".\"id\""},
        Case{L"DELETE FROM t FROM t JOIN u ON t.id = u.id LEFT JOIN v ON v.id = u.vid",
             L"DELETE FROM \"t\" USING \"u\" LEFT JOIN \"v\" ON \"v\".\"id\" = \"u\".\"vid\" "
             L"WHERE \"t\".\"id\" = \"u\".\"id\""},
        Case{L"UPDATE t SET a = 1 FROM t WHERE b = 2", L"UPDATE \"t\" SET \"a\"=1 WHERE \"b\" = 2"},
        // the target last: the condition comes first
        Case{L"UPDATE t SET a = 1 FROM u JOIN t ON u.id = t.id",
             L"UPDATE \"t\" SET \"a\"=1 FROM \"u\" WHERE \"u\".\"id\" = \"t\".\"id\""},
        Case{L"UPDATE t SET a = 1 FROM u JOIN t ON u.id = t.id WHERE u.x = 2",
             L"UPDATE \"t\" SET \"a\"=1 FROM \"u\" WHERE \"u\".\"id\" = \"t\".\"id\" AND \"u\".\"x\" = 2"},
        Case{L"DELETE v FROM t JOIN u ON u.t = t.id RIGHT OUTER JOIN v ON v.u = u.id WHERE t.x = 1",
             L"DELETE FROM \"v\" USING \"t\"  JOIN \"u\" ON \"u\".\"t\" = \"t\".\"id\" "
             L"WHERE \"v\".\"u\" = \"u\".\"id\" AND \"t\".\"x\" = 1"},
        // the target in the middle
        Case{L"UPDATE u SET a = 1 FROM t JOIN u ON t.id = u.tid LEFT JOIN v ON v.id = t.vid WHERE t.x = 1",
             L"UPDATE \"u\" SET \"a\"=1 FROM \"t\" LEFT JOIN \"v\" ON \"v\".\"id\" = \"t\".\"vid\" "
             L"WHERE \"t\".\"x\" = 1 AND \"t\".\"id\" = \"u\".\"tid\""},
        Case{L"DELETE u FROM t JOIN u ON t.id = u.tid LEFT JOIN v ON v.id = t.vid",
             L"DELETE FROM \"u\" USING \"t\" LEFT JOIN \"v\" ON \"v\".\"id\" = \"t\".\"vid\" "
             L"WHERE \"t\".\"id\" = \"u\".\"tid\""},
        // a condition with OR keeps its meaning next to AND
        Case{L"DELETE t FROM t JOIN u ON t.id = u.id OR t.id = u.alt WHERE u.x = 1 OR u.y = 2",
             L"DELETE FROM \"t\" USING \"u\" WHERE (\"u\".\"x\" = 1 OR \"u\".\"y\" = 2) AND "
             L"(\"t\".\"id\" = \"u\".\"id\" OR \"t\".\"id\" = \"u\".\"alt\")"},
        // a target that is not among the tables keeps the FROM clause whole
        Case{L"UPDATE t SET a = u.b FROM u WHERE t.id = u.id",
             L"UPDATE \"t\" SET \"a\"=\"u\".\"b\" FROM \"u\" WHERE \"t\".\"id\" = \"u\".\"id\""},
        Case{L"DELETE t FROM u JOIN v ON u.id = v.id WHERE t.id = u.id",
             L"DELETE FROM \"t\" USING \"u\"  JOIN \"v\" ON \"u\".\"id\" = \"v\".\"id\" WHERE \"t\".\"id\" = \"u\".\"id\""},
        // as does a derived table, which is no entry of the joined tables
        Case{L"UPDATE t SET a = d.x FROM (SELECT id, x FROM u) d WHERE d.id = t.id",
             L"UPDATE \"t\" SET \"a\"=\"d\".\"x\" FROM \n(SELECT \"id\", \"x\" FROM \"u\") \"d\" "
             L"WHERE \"d\".\"id\" = \"t\".\"id\""},
        Case{L"UPDATE t SET a = 1 FROM (SELECT 1 AS x) d JOIN t ON t.id = d.x",
             L"UPDATE \"t\" SET \"a\"=1 FROM \n(SELECT 1 AS \"x\") \"d\"  JOIN \"t\" ON \"t\".\"id\" = \"d\".\"x\""}));

INSTANTIATE_TEST_SUITE_P(
    AliasesCommaListsCrossJoins, Statement,
    testing::Values(
        // a target named by its alias
        Case{L"UPDATE x SET a = y.b FROM t x JOIN u y ON x.id = y.id",
             L"UPDATE \"t\" \"x\" SET \"a\"=\"y\".\"b\" FROM \"u\" \"y\" WHERE \"x\".\"id\" = \"y\".\"id\""},
        Case{L"DELETE y FROM t x JOIN u AS y ON x.id = y.id",
             L"DELETE FROM \"u\" AS \"y\" USING \"t\" \"x\" WHERE \"x\".\"id\" = \"y\".\"id\""},
        Case{L"DELETE x FROM t x WHERE x.a = 1", L"DELETE FROM \"t\" \"x\" WHERE \"x\".\"a\" = 1"},
        Case{L"DELETE t FROM t x WHERE x.a = 1", L"DELETE FROM \"t\" \"x\" WHERE \"x\".\"a\" = 1"},
        Case{L"UPDATE v SET a = 1 FROM @tv v JOIN t ON t.id = v.id",
             L"UPDATE _tv \"v\" SET \"a\"=1 FROM \"t\" WHERE \"t\".\"id\" = \"v\".\"id\""},
        // the partner of the target is a parenthesised join with a condition of its own
        Case{L"UPDATE x SET a = 1 FROM t x JOIN (u JOIN v ON u.id = v.id) ON x.id = u.id",
             L"UPDATE \"t\" \"x\" SET \"a\"=1 FROM (\"u\"  JOIN \"v\" ON \"u\".\"id\" = \"v\".\"id\") "
             L"WHERE \"x\".\"id\" = \"u\".\"id\""},
        // a name with a blank
        Case{L"UPDATE [Order Details] SET a = 1 FROM [Order Details] JOIN u ON u.id = [Order Details].id",
             L"UPDATE \"order details\" SET \"a\"=1 FROM \"u\" WHERE \"u\".\"id\" = \"order details\".\"id\""},
        // comma lists: the target leaves the list
        Case{L"UPDATE t SET a = u.b FROM t, u WHERE t.id = u.id",
             L"UPDATE \"t\" SET \"a\"=\"u\".\"b\" FROM \"u\" WHERE \"t\".\"id\" = \"u\".\"id\""},
        Case{L"DELETE x FROM u, t x, (SELECT 1 AS a, 2 AS b) v WHERE x.id = u.id",
             L"DELETE FROM \"t\" \"x\" USING \"u\", \n(SELECT 1 AS \"a\", 2 AS \"b\") \"v\" WHERE \"x\".\"id\" = \"u\".\"id\""},
        Case{L"UPDATE t SET a = 1 FROM u, v JOIN w ON v.id = w.id WHERE t.id = u.id",
             L"UPDATE \"t\" SET \"a\"=1 FROM \"u\", \"v\"  JOIN \"w\" ON \"v\".\"id\" = \"w\".\"id\" "
             L"WHERE \"t\".\"id\" = \"u\".\"id\""},
        // cross joins have no condition to move; a cross-joined table stays cross-joined
        Case{L"UPDATE t SET a = 1 FROM t CROSS JOIN u", L"UPDATE \"t\" SET \"a\"=1 FROM \"u\""},
        Case{L"UPDATE u SET a = 1 FROM t CROSS JOIN u WHERE t.x = u.x",
             L"UPDATE \"u\" SET \"a\"=1 FROM \"t\" WHERE \"t\".\"x\" = \"u\".\"x\""},
        Case{L"DELETE v FROM t x JOIN v ON v.id = x.id CROSS JOIN u",
             L"DELETE FROM \"v\" USING \"t\" \"x\" CROSS JOIN \"u\" WHERE \"v\".\"id\" = \"x\".\"id\""},
        Case{L"UPDATE t SET a = 1 FROM t JOIN v ON v.id = t.id CROSS JOIN u WHERE u.k = 1",
             L"UPDATE \"t\" SET \"a\"=1 FROM \"v\" CROSS JOIN \"u\" WHERE \"u\".\"k\" = 1 AND \"v\".\"id\" = \"t\".\"id\""}));

// SET @v = column = expression: the variable is filled in front of the UPDATE, and only when a
// row is updated.
INSTANTIATE_TEST_SUITE_P(
    VariablesInSet, Statement,
    testing::Values(
        Case{L"UPDATE t SET @v = a = a + 1 WHERE id = 1",
             L"IF EXISTS(SELECT * FROM \"t\" WHERE \"id\" = 1) THEN\n"
             L"SELECT INTO _v \"a\"+1 FROM \"t\" WHERE \"id\" = 1;\nEND IF;\n"
             L"UPDATE \"t\" SET \"a\"=_v WHERE \"id\" = 1"},
        Case{L"UPDATE t SET @v = a = 5, b = 1, @w = c = b",
             L"IF EXISTS(SELECT * FROM \"t\") THEN\nSELECT INTO _v 5 FROM \"t\";\nSELECT INTO _w \"b\" FROM \"t\";\n"
             L"END IF;\nUPDATE \"t\" SET \"a\"=_v, \"b\"=1, \"c\"=_w"},
        Case{L"UPDATE t SET @v = a = u.b FROM t JOIN u ON t.id = u.id WHERE u.k = 2",
             L"IF EXISTS(SELECT * FROM \"t\"  JOIN \"u\" ON \"t\".\"id\" = \"u\".\"id\" WHERE \"u\".\"k\" = 2) THEN\n"
             L"SELECT INTO _v \"u\".\"b\" FROM \"t\"  JOIN \"u\" ON \"t\".\"id\" = \"u\".\"id\" WHERE \"u\".\"k\" = 2;\n"
             L"END IF;\nUPDATE \"t\" SET \"a\"=_v FROM \"u\" WHERE \"u\".\"k\" = 2 AND \"t\".\"id\" = \"u\".\"id\""},
        // SET @v = expression: computed from each changed row in turn, before the change
        Case{L"UPDATE t SET @s = @s + q, q = 0 WHERE k = 1",
             L"FOR kavra_row IN SELECT ctid AS kavra_ctid FROM \"t\" WHERE \"k\" = 1 LOOP\n"
             L"SELECT INTO _s _s+\"q\" FROM \"t\" WHERE ctid = kavra_row.kavra_ctid;\nEND LOOP;\n"
             L"UPDATE \"t\" SET \"q\"=0 WHERE \"k\" = 1"},
        Case{L"UPDATE t SET @s = @s + q",
             L"FOR kavra_row IN SELECT ctid AS kavra_ctid FROM \"t\" LOOP\n"
             L"SELECT INTO _s _s+\"q\" FROM \"t\" WHERE ctid = kavra_row.kavra_ctid;\nEND LOOP"}));

// SET ROWCOUNT n before UPDATE and DELETE: at most n rows change.
INSTANTIATE_TEST_SUITE_P(
    RowCount, Statement,
    testing::Values(
        Case{L"SET ROWCOUNT 2 UPDATE t SET a = 1 WHERE b = 2 SET ROWCOUNT 0",
             L"UPDATE \"t\" SET \"a\"=1 WHERE ctid IN (SELECT ctid FROM \"t\" WHERE \"b\" = 2 LIMIT 2)"},
        Case{L"SET ROWCOUNT 1; DELETE t; SET ROWCOUNT 0",
             L"DELETE FROM \"t\" WHERE ctid IN (SELECT ctid FROM \"t\" LIMIT 1)"},
        Case{L"SET ROWCOUNT 3 SELECT a FROM t SET ROWCOUNT 0", L"SELECT \"a\" FROM \"t\" LIMIT 3"}));

// ---------------------------------------------------------------- the whole batch

TEST(Batch, UpdateRunsThroughTheRowCountCallAndDeleteDoesNot) {
  EXPECT_EQ(L"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE \"t\" SET \"a\"='x' WHERE \"b\" = $k0$||quote_nullable(?)||$k0$$k0$::text);\n"
            L"DELETE FROM \"t\" WHERE \"a\" = 'y'",
            Translate(L"UPDATE t SET a = 'x' WHERE b = ?; DELETE t WHERE a = 'y'"));
}

TEST(Batch, FromClauseReportsItsTablesAndLocks) {
  const std::wstring out = Translate(L"UPDATE t SET a = 1 FROM t JOIN u WITH (UPDLOCK) ON t.id = u.id\n"
                                     L"DELETE FROM v FROM v, w WITH (NOLOCK) WHERE v.id = w.id");
  ASSERT_EQ(std::wstring::npos, out.find(L"ERROR!")) << Narrow(out);
  ASSERT_FALSE(BaseClass::lockstrings.empty());
  EXPECT_EQ(L"SELECT kavra_lock_table('\"t\"'::text);\nLOCK TABLE \"u\" IN EXCLUSIVE MODE;\n"
            L"SELECT kavra_lock_table('\"v\"'::text);\n",
            BaseClass::lockstrings.back());
  EXPECT_EQ((std::vector<std::wstring>{L"\"t\"", L"\"u\"", L"\"v\"", L"\"w\""}), BaseClass::TableNames);
}

// With declared variables the UPDATE runs inside the generated function, unwrapped, so the
// PL/pgSQL IF around the SELECT INTO is a statement of the body.
TEST(Batch, VariableAssignmentInsideAWrappedBatch) {
  BaseClass::session_id = L"9";
  const std::wstring out = Translate(L"DECLARE @v INT\nUPDATE t SET @v = a = a * 2 WHERE id = 1\nSELECT @v");
  BaseClass::session_id.clear();
  // the UPDATE's row count and then the rows of the SELECT come through cursors left open for the
  // driver, in statement order
  const std::wstring next = L"kavra_rs := 'kavra_p' || set_config('kavra.results', (COALESCE(NULLIF(current_setting("
                            L"'kavra.results', true), ''), '0')::bigint + 1)::text, false)";
  EXPECT_EQ(L"CREATE OR REPLACE FUNCTION temp_proc_9() RETURNS VOID AS $$\nDECLARE\n_v INT;\nkavra_rs refcursor;\n"
            L"kavra_n bigint;\nBEGIN\nIF EXISTS(SELECT * FROM \"t\" WHERE \"id\" = 1) THEN\nSELECT INTO _v \"a\"*2 FROM "
            L"\"t\" WHERE \"id\" = 1;\nEND IF;\nUPDATE \"t\" SET \"a\"=_v WHERE \"id\" = 1;\nGET DIAGNOSTICS kavra_n = "
            L"ROW_COUNT;\n" + next + L" || '_' || kavra_n;\nOPEN kavra_rs FOR SELECT WHERE false;\n" + next +
                L";\nOPEN kavra_rs FOR SELECT _v;\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_9(); DROP FUNCTION temp_proc_9()",
            out);
}

// ---------------------------------------------------------------- refused forms

class Refused : public testing::TestWithParam<Case> {};

TEST_P(Refused, Report) {
  const std::wstring source = GetParam().source;
  EXPECT_EQ(ErrorHead(source) + GetParam().text, Translate(source));
}

INSTANTIATE_TEST_SUITE_P(
    Update, Refused,
    testing::Values(
        Case{L"WITH c AS (SELECT 1 AS x) UPDATE t SET a = 1",
             L"Not implemented yet\n\trule:\t<With Clause> ::= WITH <common_table_expression>\n\tline:\t1\n\tcolumn:\t1\n"},
        Case{L"UPDATE TOP (5) t SET a = 1",
             L"Not implemented yet\n\trule:\t<Top Clause> ::= TOP <Expression>\n\tline:\t1\n\tcolumn:\t8\n"},
        Case{L"UPDATE t WITH (TABLOCKX) SET a = 1",
             L"Not implemented yet\n\trule:\t<from_with> ::= WITH ( <table_hints> )\n\tline:\t1\n\tcolumn:\t10\n"},
        Case{L"UPDATE OPENQUERY SET a = 1",
             L"Unknown token\n\tline:\t1\n\tcolumn:\t8\n\ttoken:\tOPENQUERY\n\tdata:\tOPENQUERY\n"},
        Case{L"UPDATE t SET a.WRITE('x', 0, 1)",
             L"Not implemented yet\n\trule:\t<upd_set clause> ::= Id . WRITE ( <Expression> , IntegerLiteral , "
             L"IntegerLiteral )\n\tline:\t1\n\tcolumn:\t14\n"},
        Case{L"UPDATE t SET a = 1 OUTPUT inserted.a",
             L"Not implemented yet\n\trule:\t<OUTPUT Clause> ::= OUTPUT <dml_select_list>\n\tline:\t1\n\tcolumn:\t20\n"},
        Case{L"UPDATE t SET a = 1 OPTION (MAXDOP 1)",
             L"Not implemented yet\n\trule:\t<Option Clause> ::= OPTION ( <query_hints> )\n\tline:\t1\n\tcolumn:\t20\n"},
        // the row of a cursor that the batch does not declare has no row_id to address it by
        Case{L"UPDATE t SET a = 1 WHERE CURRENT OF @c",
             L"ERROR! The cursor @c is not declared in this batch or procedure: a cursor is translated in the batch or "
             L"procedure that declares it!\n"},
        Case{L"DELETE FROM t WHERE CURRENT OF c",
             L"ERROR! The cursor c is not declared in this batch or procedure: a cursor is translated in the batch or "
             L"procedure that declares it!\n"},
        // a statement on a linked server would have no target at all
        Case{L"UPDATE srv.db.s.t SET a = 1",
             L"Not implemented yet\n\trule:\t<Full Id> ::= Id . Id . Id . Id\n\tline:\t1\n\tcolumn:\t8\n"},
        Case{L"SET ROWCOUNT 2 UPDATE t SET a = 1 FROM t JOIN u ON t.id = u.id SET ROWCOUNT 0",
             L"ERROR! SET ROWCOUNT before an UPDATE that joins other tables is not implemented!\n"},
        Case{L"DECLARE @s INT UPDATE t SET @s = u.a FROM t JOIN u ON t.id = u.id",
             L"ERROR! An UPDATE that sets variables and joins other tables is not implemented!\n"}));

INSTANTIATE_TEST_SUITE_P(
    Delete, Refused,
    testing::Values(
        Case{L"DELETE TOP (1) FROM t",
             L"Not implemented yet\n\trule:\t<Top Clause> ::= TOP <Expression>\n\tline:\t1\n\tcolumn:\t8\n"},
        Case{L"DELETE FROM t WITH (ROWLOCK) WHERE a = 1",
             L"Unknown token\n\tline:\t1\n\tcolumn:\t15\n\ttoken:\tWITH\n\tdata:\tWITH\n"},
        Case{L"DELETE OPENROWSET", L"Unknown token\n\tline:\t1\n\tcolumn:\t8\n\ttoken:\tOPENROWSET\n\tdata:\tOPENROWSET\n"},
        Case{L"DELETE FROM t OUTPUT deleted.a",
             L"Not implemented yet\n\trule:\t<OUTPUT Clause> ::= OUTPUT <dml_select_list>\n\tline:\t1\n\tcolumn:\t15\n"},
        Case{L"DELETE FROM srv.db.s.t WHERE a = 1",
             L"Not implemented yet\n\trule:\t<Full Id> ::= Id . Id . Id . Id\n\tline:\t1\n\tcolumn:\t13\n"}));

}  // namespace
