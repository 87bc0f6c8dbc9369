// Translated SELECT statements run on a real PostgreSQL server with the support scripts: the
// rows must be those SQL Server returns for the same statement on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// Stands for an SQL NULL in the expected rows, so a NULL cell can sit beside text cells in one
// row.
const Cell null = std::nullopt;

// SetUp builds the same three tables for every test, and the data carries the edge cases the
// queries lean on: Dan has no department, department 3 (Empty) has no employees, and West/B
// appears twice, with 40 and 5, so West/B sums to 45.
class SelectOnServer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // When ServerTest::SetUp has skipped the test, the tables are not made either, so a skipped
    // test does not fail on the SQL below.
    if (IsSkipped()) return;
    Result r = sql(
        "CREATE TABLE dept (id INT, name MVARCHAR(20));"
        "INSERT INTO dept VALUES (1, 'Sales'), (2, 'Ops'), (3, 'Empty');"
        "CREATE TABLE emp (id INT, name MVARCHAR(20), dept_id INT, salary INT);"
        "INSERT INTO emp VALUES (1, 'Ann', 1, 100), (2, 'Bob', 1, 200), (3, 'Cid', 2, 300), (4, 'Dan', NULL, 400);"
        "CREATE TABLE sales (region MVARCHAR(10), product MVARCHAR(10), amount INT);"
        "INSERT INTO sales VALUES ('East', 'A', 10), ('East', 'B', 20), ('West', 'A', 30), ('West', 'B', 40),"
        " ('West', 'B', 5);");
    // A fatal failure in SetUp keeps gtest from running the test body, so no query runs against
    // half-made tables.
    ASSERT_TRUE(r.ok) << r.message;
  }

  // The rows of a translated batch; a translation or execution failure fails the test.
  Rows select(const std::string& tsql_text) {
    Result r = tsql(tsql_text);
    // EXPECT rather than ASSERT, since ASSERT_* can only be used in functions returning void; on
    // failure r.rows is still returned, and the caller's comparison reports a second failure.
    EXPECT_TRUE(r.ok) << tsql_text << "\n" << r.message << "\n" << r.text;
    return r.rows;
  }

  // Takes the rows by value and sorts the copy; used only when a statement fixes no row order, so
  // both sides are put in one order before they are compared.
  Rows sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// One case: the T-SQL text, the rows SQL Server returns for it with every value written as text (a
// count of 12 is "12"), and whether row order is left out of the comparison.
struct Query {
  const char* tsql;
  Rows rows;
  bool any_order;  // the statement fixes no order: compare sorted
};

// gtest calls this to name a failing parameter, so a failure shows the query text.
void PrintTo(const Query& q, std::ostream* os) { *os << q.tsql; }

// Each parameter runs as its own test with freshly made tables, so no case sees another's changes.
class Queries : public SelectOnServer, public testing::WithParamInterface<Query> {};

TEST_P(Queries, ReturnTheRowsOfSqlServer) {
  const Query& q = GetParam();
  // With any_order, both the expected and the actual rows are sorted before comparing; otherwise
  // the order must match row for row.
  if (q.any_order)
    EXPECT_EQ(sorted(q.rows), sorted(select(q.tsql)));
  else
    EXPECT_EQ(q.rows, select(q.tsql));
}

// Dan (dept_id NULL) appears only in the LEFT and FULL joins and Empty only in the RIGHT and FULL
// joins, each with NULL for the missing side; CROSS JOIN gives 4 × 3 = 12; 'ops' must find 'Ops',
// so text comparison ignores case; no amount in sales equals a salary, so the parenthesized join
// keeps all three inner rows; the self-join pairs 100 with 200 and 200 with 400, and its hints
// must not change the rows.
INSTANTIATE_TEST_SUITE_P(
    Joins, Queries,
    testing::Values(
        Query{"SELECT e.name, d.name FROM emp e INNER JOIN dept d ON d.id = e.dept_id ORDER BY e.id",
              {{"Ann", "Sales"}, {"Bob", "Sales"}, {"Cid", "Ops"}}, false},
        Query{"SELECT e.name, d.name FROM emp e JOIN dept d ON d.id = e.dept_id WHERE e.salary > 150 ORDER BY e.id",
              {{"Bob", "Sales"}, {"Cid", "Ops"}}, false},
        Query{"SELECT e.name, d.name FROM emp e LEFT OUTER JOIN dept d ON d.id = e.dept_id ORDER BY e.id",
              {{"Ann", "Sales"}, {"Bob", "Sales"}, {"Cid", "Ops"}, {"Dan", null}}, false},
        Query{"SELECT d.name, e.name FROM emp e RIGHT JOIN dept d ON d.id = e.dept_id",
              {{"Sales", "Ann"}, {"Sales", "Bob"}, {"Ops", "Cid"}, {"Empty", null}}, true},
        Query{"SELECT e.name, d.name FROM emp e FULL OUTER JOIN dept d ON d.id = e.dept_id",
              {{"Ann", "Sales"}, {"Bob", "Sales"}, {"Cid", "Ops"}, {"Dan", null}, {null, "Empty"}}, true},
        Query{"SELECT COUNT(*) FROM emp CROSS JOIN dept", {{"12"}}, false},
        Query{"SELECT e.name, d.name FROM emp e, dept d WHERE d.id = e.dept_id AND d.name = 'ops'",
              {{"Cid", "Ops"}}, false},
        Query{"SELECT e.name FROM (emp e JOIN dept d ON d.id = e.dept_id) LEFT JOIN sales s ON s.amount = e.salary "
              "WHERE s.region IS NULL",
              {{"Ann"}, {"Bob"}, {"Cid"}}, true},
        Query{"SELECT a.name, b.name FROM emp a WITH (NOLOCK) INNER LOOP JOIN emp b WITH (TABLOCKX HOLDLOCK) "
              "ON b.salary = a.salary * 2",
              {{"Ann", "Bob"}, {"Bob", "Dan"}}, true}));

// Dept 1 sums 100 + 200 = 300 and dept 2 sums 300; TOP 2 inside a derived table yields two rows;
// only Empty has no employee; the correlated MAX gives Sales 200 and Ops 300; 'A' = 'a' must be
// true; aliases written in single quotes must be accepted.
INSTANTIATE_TEST_SUITE_P(
    DerivedTablesAndSubqueries, Queries,
    testing::Values(
        Query{"SELECT t.dept_id, t.total FROM (SELECT dept_id, SUM(salary) AS total FROM emp "
              "WHERE dept_id IS NOT NULL GROUP BY dept_id) t ORDER BY t.dept_id",
              {{"1", "300"}, {"2", "300"}}, false},
        Query{"SELECT COUNT(*) FROM (SELECT TOP 2 id FROM emp) x", {{"2"}}, false},
        Query{"SELECT name FROM dept WHERE NOT EXISTS (SELECT 1 FROM emp WHERE emp.dept_id = dept.id)",
              {{"Empty"}}, false},
        Query{"SELECT name, (SELECT MAX(salary) FROM emp WHERE emp.dept_id = dept.id) FROM dept "
              "WHERE id IN (SELECT dept_id FROM emp) ORDER BY id",
              {{"Sales", "200"}, {"Ops", "300"}}, false},
        Query{"SELECT 1 WHERE 'A' = 'a'", {{"1"}}, false},
        Query{"SELECT d.name AS 'Dept name' FROM dept AS 'd' WHERE d.id = 2", {{"Ops"}}, false}));

// UNION of {1, 1, 2} and {1, 2, 3} keeps 1, 2, 3, while UNION ALL keeps duplicates; EXCEPT and
// INTERSECT compare against the emp values {1, 1, 2, NULL}; the TOP case counts 3 dept rows plus
// 1, not 1; in the NULL-ordering cases, ORDER BY dept_id DESC, id gives Cid, Ann, Bob, Dan, so TOP
// 2 keeps Cid and Ann.
INSTANTIATE_TEST_SUITE_P(
    SetOperationsAndTop, Queries,
    testing::Values(
        Query{"SELECT dept_id FROM emp WHERE dept_id IS NOT NULL UNION SELECT id FROM dept ORDER BY 1",
              {{"1"}, {"2"}, {"3"}}, false},
        Query{"SELECT dept_id FROM emp WHERE dept_id = 1 UNION ALL SELECT id FROM dept WHERE id = 1",
              {{"1"}, {"1"}, {"1"}}, false},
        Query{"SELECT id FROM dept EXCEPT SELECT dept_id FROM emp", {{"3"}}, false},
        Query{"SELECT id FROM dept INTERSECT SELECT dept_id FROM emp", {{"1"}, {"2"}}, true},
        // a TOP after UNION limits its own SELECT
        Query{"SELECT COUNT(*) FROM (SELECT id FROM dept UNION ALL SELECT TOP 1 id FROM emp WHERE salary > 150) x",
              {{"4"}}, false},
        Query{"SELECT TOP 2 name, salary FROM emp ORDER BY salary DESC", {{"Dan", "400"}, {"Cid", "300"}}, false},
        Query{"SELECT TOP (3) name FROM emp ORDER BY name", {{"Ann"}, {"Bob"}, {"Cid"}}, false},
        Query{"SELECT TOP 100 PERCENT name FROM emp ORDER BY salary", {{"Ann"}, {"Bob"}, {"Cid"}, {"Dan"}}, false},
        Query{"SELECT DISTINCT dept_id FROM emp WHERE dept_id IS NOT NULL ORDER BY dept_id DESC",
              {{"2"}, {"1"}}, false},
        // NULL sorts below every value: first ascending, last descending, also inside TOP
        Query{"SELECT name FROM emp ORDER BY dept_id, id", {{"Dan"}, {"Ann"}, {"Bob"}, {"Cid"}}, false},
        Query{"SELECT name FROM emp ORDER BY dept_id ASC, id DESC", {{"Dan"}, {"Bob"}, {"Ann"}, {"Cid"}}, false},
        Query{"SELECT TOP 2 name FROM emp ORDER BY dept_id DESC, id", {{"Cid"}, {"Ann"}}, false},
        Query{"SELECT dept_id, COUNT(*) FROM emp GROUP BY dept_id ORDER BY dept_id DESC",
              {{"2", "1"}, {"1", "2"}, {null, "1"}}, false}));

// WITH ROLLUP and WITH CUBE, in the order SQL Server returns their rows.
INSTANTIATE_TEST_SUITE_P(
    RollupAndCube, Queries,
    testing::Values(
        Query{"SELECT region, product, SUM(amount) FROM sales GROUP BY region, product WITH ROLLUP",
              {{"East", "A", "10"},
               {"East", "B", "20"},
               {"East", null, "30"},
               {"West", "A", "30"},
               {"West", "B", "45"},
               {"West", null, "75"},
               {null, null, "105"}},
              false},
        // the statement's own ORDER BY orders the rows
        Query{"SELECT region, SUM(amount) AS total FROM sales GROUP BY region WITH ROLLUP ORDER BY total DESC",
              {{null, "105"}, {"West", "75"}, {"East", "30"}}, false},
        Query{"SELECT region, SUM(amount) AS total, COUNT(*) FROM sales WHERE amount > 5 GROUP BY region WITH ROLLUP",
              {{"East", "30", "2"}, {"West", "70", "2"}, {null, "100", "4"}}, false},
        Query{"SELECT region, product, SUM(amount), GROUPING(product), GROUPING(region) FROM sales "
              "GROUP BY region, product WITH ROLLUP",
              {{"East", "A", "10", "0", "0"},
               {"East", "B", "20", "0", "0"},
               {"East", null, "30", "1", "0"},
               {"West", "A", "30", "0", "0"},
               {"West", "B", "45", "0", "0"},
               {"West", null, "75", "1", "0"},
               {null, null, "105", "1", "1"}},
              false},
        Query{"SELECT region, product, SUM(amount) AS total FROM sales GROUP BY region, product WITH CUBE",
              {{"East", "A", "10"},
               {"East", "B", "20"},
               {"East", null, "30"},
               {"West", "A", "30"},
               {"West", "B", "45"},
               {"West", null, "75"},
               {null, null, "105"},
               {null, "A", "40"},
               {null, "B", "65"}},
              false},
        Query{"SELECT region, product, SUM(amount) AS total, GROUPING(region) AS gr, GROUPING(product) AS gp "
              "FROM sales GROUP BY region, product WITH CUBE",
              {{"East", "A", "10", "0", "0"},
               {"East", "B", "20", "0", "0"},
               {"East", null, "30", "0", "1"},
               {"West", "A", "30", "0", "0"},
               {"West", "B", "45", "0", "0"},
               {"West", null, "75", "0", "1"},
               {null, null, "105", "1", "1"},
               {null, "A", "40", "1", "0"},
               {null, "B", "65", "1", "0"}},
              false},
        Query{"SELECT region, product, amount, COUNT(*) AS n_rows FROM sales WHERE amount <> 5 "
              "GROUP BY region, product, amount WITH CUBE",
              {// full grouping, the (region, product) and (region) subtotals and the grand total
               {"East", "A", "10", "1"}, {"East", "A", null, "1"}, {"East", "B", "20", "1"},
               {"East", "B", null, "1"}, {"East", null, null, "2"}, {"West", "A", "30", "1"},
               {"West", "A", null, "1"}, {"West", "B", "40", "1"}, {"West", "B", null, "1"},
               {"West", null, null, "2"}, {null, null, null, "4"},
               // (product, amount), then (product)
               {null, "A", "10", "1"}, {null, "A", "30", "1"}, {null, "A", null, "2"},
               {null, "B", "20", "1"}, {null, "B", "40", "1"}, {null, "B", null, "2"},
               // (region, amount), then (amount)
               {"East", null, "10", "1"}, {"East", null, "20", "1"}, {"West", null, "30", "1"},
               {"West", null, "40", "1"}, {null, null, "10", "1"}, {null, null, "20", "1"},
               {null, null, "30", "1"}, {null, null, "40", "1"}},
              true}));

// The DECLARE makes the batch run wrapped in a function; @total is 100 + 200 = 300, and TOP 1 by
// salary descending sets @top to Dan.
TEST_F(SelectOnServer, VariableAssigningSelectInsideAWrappedBatch) {
  Result r = tsql(
      "DECLARE @total INT, @top VARCHAR(20), @kept INT\n"
      "SET @kept = 7\n"
      "SELECT @total = SUM(salary) FROM emp WITH (TABLOCKX HOLDLOCK) WHERE dept_id = 1\n"
      "SELECT TOP 1 @top = name FROM emp ORDER BY salary DESC\n"
      "SELECT @kept = salary FROM emp WHERE id = 99\n"
      "SELECT @total AS total, @top AS top_name, @kept AS kept INTO #result");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  // Checks the translated text: the TABLOCKX HOLDLOCK hint gives an exclusive LOCK TABLE on emp,
  // directly followed by a kavra_lock_table call written with PERFORM, since inside PL/pgSQL a
  // SELECT whose result is dropped must be a PERFORM.
  EXPECT_NE(std::string::npos, r.text.find("LOCK TABLE \"emp\" IN EXCLUSIVE MODE;\nPERFORM kavra_lock_table"));
  // no row for id 99: @kept keeps its value
  EXPECT_EQ((Rows{{"300", "Dan", "7"}}), rows("SELECT total, top_name, kept FROM result"));
}

// An assigning SELECT leaves the value of the last row in order: ascending salary ends at Dan and
// descending at Ann; with NULL sorting first, dept_id, id orders Dan, Ann, Bob, Cid and ends at
// Cid.
TEST_F(SelectOnServer, VariableTakesTheLastRowsValue) {
  Result r = tsql(
      "DECLARE @up VARCHAR(20), @down VARCHAR(20), @by_dept VARCHAR(20)\n"
      "SELECT @up = name FROM emp ORDER BY salary\n"
      "SELECT @down = name FROM emp ORDER BY salary DESC\n"
      "SELECT @by_dept = name FROM emp ORDER BY dept_id, id\n"
      "SELECT @up AS up, @down AS down, @by_dept AS by_dept INTO #result");
  // The three values come back through #result, which the plain SQL below reads as table result.
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"Dan", "Ann", "Cid"}}), rows("SELECT up, down, by_dept FROM result"));
}

// salary >= 300 selects Cid and Dan; the table #rich is created on the server under the name rich.
TEST_F(SelectOnServer, SelectIntoATemporaryTable) {
  Result r = tsql("SELECT id, name INTO #rich FROM emp WHERE salary >= 300");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"3", "Cid"}, {"4", "Dan"}}), rows("SELECT id, name FROM rich ORDER BY id"));
  // pg_class.relpersistence is 't' for a temporary relation, so this proves the table is
  // temporary; the boolean result prints as t.
  EXPECT_EQ((Rows{{"t"}}), rows("SELECT relpersistence = 't' FROM pg_class WHERE relname = 'rich'"));
  // the new table is read like any other
  EXPECT_EQ((Rows{{"Dan"}}), select("SELECT name FROM #rich WHERE id = 4"));
}

TEST_F(SelectOnServer, NamesWithAnyLetterAndBrackets) {
  ASSERT_TRUE(sql("CREATE TABLE \"stra\u00dfe\" (\"a]b\" INT, \"caf\u00e9\" INT, n INT, action INT);"
                  "INSERT INTO \"stra\u00dfe\" VALUES (1, 2, 3, 4)")
                  .ok);
  // [a]]b] names column a]b, because a doubled ] inside brackets stands for one ]; CAFÉ and Straße
  // must find café and straße, so name lookup ignores case for non-ASCII letters as well.
  EXPECT_EQ((Rows{{"1", "2", "3"}}), select("SELECT [a]]b], CAF\u00c9, n FROM Stra\u00dfe"));
  // keywords that SQL Server does not reserve are names
  ASSERT_TRUE(sql("CREATE TABLE log (action MVARCHAR(10), len INT, type INT)").ok);
  // log holds no rows yet, so this only proves that action, len and type translate and run as
  // column names.
  Result r = tsql("UPDATE log SET action = 'done', len = 4 WHERE type IS NULL");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  ASSERT_TRUE(sql("INSERT INTO log VALUES ('open', 2, 1)").ok);
  // WHERE len = 2 reads the column, while the alias len is LEN('open') - 1 = 4 - 1 = 3.
  EXPECT_EQ((Rows{{"open", "3"}}), select("SELECT action, LEN(action) - 1 AS len FROM log WHERE len = 2"));
}

// SET QUOTED_IDENTIFIER holds for the later batches of the session: ON (the default) makes text in
// double quotes a name, OFF a string.
TEST_F(SelectOnServer, QuotedIdentifierFollowsTheSessionSetting) {
  ASSERT_TRUE(sql("CREATE TABLE \"order details\" (qty INT); INSERT INTO \"order details\" VALUES (5)").ok);
  // The table was made as "order details", so "Order Details" and "Qty" must match it with case
  // ignored.
  EXPECT_EQ((Rows{{"5"}}), select("SELECT \"qty\" FROM \"Order Details\" WHERE \"Qty\" = 5"));
  // The setting is kept by the session, so it governs the later tsql() calls rather than just this
  // batch.
  Result r = tsql("SET QUOTED_IDENTIFIER OFF");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"abc", "it's", "5"}}), select("SELECT \"abc\", \"it's\", qty FROM [Order Details]"));
  // from the statement after the SET on (the rows are those of the last statement)
  EXPECT_EQ((Rows{{"5"}}), select("SELECT \"x\" SET QUOTED_IDENTIFIER ON SELECT \"qty\" FROM \"Order Details\""));
  // The ON from the previous batch still holds here.
  EXPECT_EQ((Rows{{"5"}}), select("SELECT \"qty\" FROM \"Order Details\""));
}

// ##name is a plain table named "##name": every session sees it, as SQL Server's global temporary
// tables (it stays until it is dropped)
TEST_F(SelectOnServer, GlobalTemporaryTableIsSeenByOtherSessions) {
  // salary >= 300 gives two rows, Cid and Dan, which the other session must count.
  Result r = tsql("SELECT id, name INTO ##rich FROM emp WHERE salary >= 300");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  // A second connection to the same database, so the table must be visible outside the session
  // that made it.
  Session other = database().connect();
  // Only translated here, then run on the other session, so the table is read through that
  // connection alone.
  Translation t = translate_tsql("SELECT COUNT(*) FROM ##rich");
  ASSERT_TRUE(t.ok()) << t.text;
  EXPECT_EQ((Rows{{"2"}}), other.rows(t.text));
}

}  // namespace
