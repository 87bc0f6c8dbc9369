// Translated expressions, built-in functions, CASE and control flow run on a real PostgreSQL
// server with the support scripts: the values must be those SQL Server gives for the same batch.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

const Cell null = std::nullopt;

class ExpressionsOnServer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    Result r = sql(
        "CREATE TABLE vals (id INT, c MCHAR(6), v MVARCHAR(20), d TIMESTAMP, num INT, price NUMERIC(10,2));"
        "INSERT INTO vals VALUES (1, '  ab', 'Hello world', '2019-12-31 23:30:00', 2, 9.50),"
        " (2, NULL, NULL, '2020-02-29 08:05:09', NULL, 3.25), (3, 'x', '+7 495 (123)', NULL, 5, NULL);");
    ASSERT_TRUE(r.ok) << r.message;
  }

  Rows run(const std::string& tsql_text) {
    Result r = tsql(tsql_text);
    EXPECT_TRUE(r.ok) << tsql_text << "\n" << r.message << "\n" << r.text;
    return r.rows;
  }
};

struct Query {
  const char* tsql;
  Rows rows;
};

void PrintTo(const Query& q, std::ostream* os) { *os << q.tsql; }

class Values : public ExpressionsOnServer, public testing::WithParamInterface<Query> {};

TEST_P(Values, AreThoseOfSqlServer) { EXPECT_EQ(GetParam().rows, run(GetParam().tsql)); }

INSTANTIATE_TEST_SUITE_P(
    Operators, Values,
    testing::Values(
        Query{"SELECT 1 + 2 * 3, 10 - 2 - 3, 7 / 2, 7 % 3, -7 / 2, 2 - - 1", {{"7", "5", "3", "1", "-3", "3"}}},
        Query{"SELECT 5 & 3, 5 | 3, 6 &- 1, 6 |+ 1, ~5, 7 % -3", {{"1", "7", "6", "7", "-6", "1"}}},
        Query{"SELECT 0xFF + 1, 0x7FFFFFFF, 0xFFFFFFFF & 255, 0x100000000", {{"256", "2147483647", "255", "4294967296"}}},
        // a select item in parentheses takes operators and an alias
        Query{"SELECT (2 + 3) * 4, (num * 2) AS dbl, (num + id) total, (num) FROM vals WHERE id = 1",
              {{"20", "4", "3", "2"}}},
        // exclusive or, and float literals with an exponent
        Query{"SELECT 5 ^ 3, 12 ^ 10, num ^ 7, 1.5E2, 1E-3 * 1000, .5e+1, 1E0 / 4 FROM vals WHERE id = 1",
              {{"6", "6", "5", "150", "1", "5", "0.25"}}},
        // strings hold any character; a column or alias may be called n
        Query{"SELECT N'Stra\u00dfe', 'caf\u00e9', '\u20ac', N'\u6f22\u5b57', COUNT(*) AS n FROM vals",
              {{"Stra\u00dfe", "caf\u00e9", "\u20ac", "\u6f22\u5b57", "3"}}},
        Query{"SELECT 'ab' + 'cd', N'x' + v, v + '!', '[' + c + ']' FROM vals WHERE id = 1",
              {{"abcd", "xHello world", "Hello world!", "[  ab  ]"}}},
        Query{"SELECT id FROM vals WHERE num BETWEEN 1 AND 5 AND id NOT IN (2, 4) AND v IS NOT NULL ORDER BY id",
              {{"1"}, {"3"}}},
        Query{"SELECT id FROM vals WHERE NOT num = 2 OR num IS NULL ORDER BY id", {{"2"}, {"3"}}},
        Query{"SELECT id FROM vals WHERE v LIKE 'hello%' OR v LIKE '+7 ___ (%)' ORDER BY id", {{"1"}, {"3"}}},
        Query{"SELECT id FROM vals WHERE v NOT LIKE N'%o w%' ORDER BY id", {{"3"}}},
        Query{"SELECT id FROM vals WHERE EXISTS (SELECT 1 FROM vals x WHERE x.id = vals.id + 1) ORDER BY id",
              {{"1"}, {"2"}}},
        Query{"SELECT id FROM vals WHERE num > ALL (SELECT num FROM vals WHERE id < 3 AND num IS NOT NULL) "
              "ORDER BY id", {{"3"}}},
        Query{"{CALL sp_executesql(N'SELECT @a + 1 AS r, @b AS s', N'@a int, @b varchar(10)', 41, 'it''s')}",
              {{"42", "it's"}}}));

INSTANTIATE_TEST_SUITE_P(
    Strings, Values,
    testing::Values(
        Query{"SELECT CHARINDEX('b', 'abcabc'), CHARINDEX('b', 'abcabc', 3), CHARINDEX('z', 'abc'), "
              "CHARINDEX('WORLD', v), CHARINDEX('o', v, 0), CHARINDEX('o', v, 6) FROM vals WHERE id = 1",
              {{"2", "5", "0", "7", "5", "8"}}},
        Query{"SELECT STUFF('abcdef', 2, 3, 'XYZ'), SUBSTRING('abcdef', 2, 3), SUBSTRING(v, 7, 50) FROM vals "
              "WHERE id = 1",
              {{"aXYZef", "bcd", "world"}}},
        // c is a CHAR(6) holding '  ab': SQL Server keeps the blanks that fill it up
        Query{"SELECT LTRIM(c) + '|', RTRIM(c) + '|', '|' + LTRIM(RTRIM(c)) + '|' FROM vals WHERE id = 1",
              {{"ab  |", "  ab|", "|ab|"}}},
        Query{"SELECT LEN('abc'), REPLICATE('ab', 3), SPACE(2) + '|', RIGHT('abcdef', 2), LEFT(v, 5), CHAR(65) "
              "FROM vals WHERE id = 1",
              {{"3", "ababab", "  |", "ef", "Hello", "A"}}},
        Query{"SELECT ISNULL(num, -1), COALESCE(num, id * 10), ISNULL(v, 'none') FROM vals ORDER BY id",
              {{"2", "2", "Hello world"}, {"-1", "20", "none"}, {"5", "5", "+7 495 (123)"}}},
        Query{"SELECT CASE num WHEN 2 THEN 'two' WHEN 5 THEN 'five' ELSE 'other' END, "
              "CASE WHEN price > 5 THEN 'dear' WHEN price IS NULL THEN 'none' ELSE 'cheap' END FROM vals ORDER BY id",
              {{"two", "dear"}, {"other", "cheap"}, {"five", "none"}}}));

INSTANTIATE_TEST_SUITE_P(
    NumbersAndConversions, Values,
    testing::Values(
        Query{"SELECT SQUARE(3), STR(3.14159, 10, 2), LOG10(100), ATN2(0, 1), LOG(1)", {{"9", "      3.14", "2", "0", "0"}}},
        Query{"SELECT CAST('12' AS int) + 1, CONVERT(int, '7') * 2, CONVERT(tinyint, 5), CAST(3 AS varchar(5)) + 'x'",
              {{"13", "14", "5", "3x"}}},
        Query{"SELECT CONVERT(varchar(8), d, 112), CONVERT(char(8), d, 112), CONVERT(datetime, '2020.02.29', 102), "
              "CONVERT(datetime, '20200229') FROM vals WHERE id = 1",
              {{"20191231", "20191231", "2020-02-29 00:00:00", "2020-02-29 00:00:00"}}}));

INSTANTIATE_TEST_SUITE_P(
    Dates, Values,
    testing::Values(
        Query{"SELECT DATEADD(mm, 1, '2020-01-31'), DATEADD(dd, 1, '2019-12-31'), DATEADD(yy, 1, '2020-02-29'), "
              "DATEADD(qq, 1, '2019-11-30'), DATEADD(wk, -1, '2020-01-03'), DATEADD(mm, -1, d) FROM vals WHERE id = 1",
              {{"2020-02-29 00:00:00", "2020-01-01 00:00:00", "2021-02-28 00:00:00", "2020-02-29 00:00:00",
                "2019-12-27 00:00:00", "2019-11-30 23:30:00"}}},
        Query{"SELECT DATEDIFF(mm, '2020-01-31', '2020-02-01'), DATEDIFF(yy, d, '2020-01-01'), "
              "DATEDIFF(qq, d, '2020-01-01'), DATEDIFF(day, d, '2020-01-01 00:10'), "
              "DATEDIFF(month, '2020-03-01', '2020-01-31'), DATEDIFF(year, '2019-01-01', d) FROM vals WHERE id = 1",
              {{"1", "1", "1", "1", "-2", "0"}}},
        Query{"SELECT DATEPART(dw, d), DATEPART(wk, d), DATEPART(mm, d) / 5, DATEPART(yy, d), DATEPART(qq, d), "
              "DATEPART(dy, d), DATEPART(hh, d), DATEPART(mi, d), DATEPART(ss, d) FROM vals WHERE id = 2",
              {{"7", "9", "0", "2020", "1", "60", "8", "5", "9"}}},
        Query{"SELECT DATEPART(dw, '2021-01-03'), DATEPART(wk, '2021-01-03'), DATEPART(wk, '2020-12-31'), "
              "DATEDIFF(day, GETDATE(), GETDATE())",
              {{"1", "2", "53", "0"}}}));

TEST_F(ExpressionsOnServer, IfAtBatchLevelRunsTheChosenBranch) {
  EXPECT_TRUE(tsql("IF 1 = 1 SELECT 1 ELSE SELECT 1/0").ok);
  Result r = tsql("IF 1 = 2 SELECT 1 ELSE IF 'A' = 'b' SELECT 2 ELSE SELECT 1/0");
  EXPECT_EQ("22012", r.sqlstate) << r.message << "\n" << r.text;  // the last branch ran
  ASSERT_TRUE(sql("CREATE TABLE junk (a INT); INSERT INTO junk VALUES (1)").ok);
  r = tsql("IF EXISTS (SELECT * FROM vals WHERE v = 'HELLO WORLD') TRUNCATE TABLE junk");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"0"}}), rows("SELECT count(*) FROM junk"));
}

TEST_F(ExpressionsOnServer, IfElseAndWhileWithBreakInsideAWrappedBatch) {
  Result r = tsql(
      "DECLARE @i INT, @s INT, @kind VARCHAR(10)\n"
      "SET @i = 0 SET @s = 0\n"
      "WHILE @i < 100\n"
      "BEGIN\n"
      "  SET @i = @i + 1\n"
      "  IF @i % 2 = 0 SET @s = @s + @i\n"
      "  ELSE IF @i > 7 BREAK\n"
      "END\n"
      "IF @s > 100 SET @kind = 'big' ELSE IF @s > 10 SET @kind = 'medium' ELSE SET @kind = 'small'\n"
      "SELECT @i AS i, @s AS s, @kind AS kind INTO #result");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"9", "20", "medium"}}), rows("SELECT i, s, kind FROM result"));
}

TEST_F(ExpressionsOnServer, ContinueStartsTheNextTurnOfTheLoop) {
  Result r = tsql(
      "DECLARE @i INT, @s INT SET @i = 0 SET @s = 0\n"
      "WHILE @i < 10 BEGIN SET @i = @i + 1 IF @i % 2 = 0 CONTINUE SET @s = @s + @i END\n"
      "SELECT @i AS i, @s AS s INTO #odd");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"10", "25"}}), rows("SELECT i, s FROM odd"));
}

TEST_F(ExpressionsOnServer, LabelsDoNothing) {
  Result r = tsql("DECLARE @i INT start: SET @i = 1 again: SELECT @i AS i INTO #labelled");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"1"}}), rows("SELECT i FROM labelled"));
  EXPECT_EQ((Rows{{"2"}}), run("done: SELECT 2"));
}

TEST_F(ExpressionsOnServer, ReturnEndsTheBatch) {
  Result r = tsql("IF 1 = 0 RETURN UPDATE vals SET num = 9 WHERE id = 1");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  r = tsql("DECLARE @x INT SET @x = 0 IF @x = 0 RETURN UPDATE vals SET num = 8 WHERE id = 1");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"9"}}), rows("SELECT num FROM vals WHERE id = 1"));
}

TEST_F(ExpressionsOnServer, VariablesDeclaredInsideALoopLiveForTheBatch) {
  Result r = tsql(
      "DECLARE @n INT SET @n = 0\n"
      "WHILE @n < 3 BEGIN DECLARE @sq INT SET @sq = @n * @n SET @n = @n + 1 END\n"
      "SELECT @n AS cnt, @sq AS sq INTO #squares");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"3", "4"}}), rows("SELECT cnt, sq FROM squares"));
}

TEST_F(ExpressionsOnServer, LoopWithoutDeclarationsRuns) {
  Result r = tsql("WHILE 1 = 1 BREAK");
  EXPECT_TRUE(r.ok) << r.message << "\n" << r.text;
}

TEST_F(ExpressionsOnServer, RowCountOfThePreviousStatement) {
  Result r = tsql(
      "DECLARE @c INT, @rc INT\n"
      "SELECT @c = COUNT(*) FROM vals\n"
      "SET @rc = @@ROWCOUNT\n"
      "SELECT @c AS c, @rc AS rc INTO #counted");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"3", "1"}}), rows("SELECT c, rc FROM counted"));
}

}  // namespace
