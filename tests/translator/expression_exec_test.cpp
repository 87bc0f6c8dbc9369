// Translated expressions, built-in functions, CASE and control flow run on a real PostgreSQL
// server with the support scripts: the values must be those SQL Server gives for the same batch.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// An absent Cell stands for SQL NULL in the expected rows, and it is not the same as an empty
// string: REPLICATE('ab', 0) must give "" while REPLICATE('ab', -1) must give null.
const Cell null = std::nullopt;

// Fixture for the cases that run on the server. SetUp creates the vals table with three rows
// before each test, and the expected values throughout the file are worked out from those rows, so
// changing them means rechecking every case that reads vals.
class ExpressionsOnServer : public ServerTest {
 protected:
  // Runs the base setup first. When that leaves the test skipped, it returns before any statement
  // is sent, so a skipped test never reaches the assertion below.
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    // Row 1 fills every column. Row 2 leaves c, v and num NULL and holds the leap day 2020-02-29
    // 08:05:09. Row 3 leaves d and price NULL. c is MCHAR(6), so '  ab' is kept padded to six
    // characters, and the cases expect '[  ab  ]' and LEN(c) = 4 for it. Row 3's v contains '+',
    // '(' and ')', which the LIKE and PATINDEX cases use to check that such characters match
    // themselves.
    Result r = sql(
        "CREATE TABLE vals (id INT, c MCHAR(6), v MVARCHAR(20), d TIMESTAMP, num INT, price NUMERIC(10,2));"
        "INSERT INTO vals VALUES (1, '  ab', 'Hello world', '2019-12-31 23:30:00', 2, 9.50),"
        " (2, NULL, NULL, '2020-02-29 08:05:09', NULL, 3.25), (3, 'x', '+7 495 (123)', NULL, 5, NULL);");
    // A fatal failure here stops the test before its body runs, so no case ever runs against a
    // missing or partial table.
    ASSERT_TRUE(r.ok) << r.message;
  }

  // Sends a T-SQL batch through tsql and returns its rows. A failure is reported with the batch,
  // the server message and r.text, but it does not stop the test: the rows are still returned, so
  // the caller's comparison also runs and shows the difference.
  Rows run(const std::string& tsql_text) {
    Result r = tsql(tsql_text);
    EXPECT_TRUE(r.ok) << tsql_text << "\n" << r.message << "\n" << r.text;
    return r.rows;
  }
};

// One case: a T-SQL batch and the rows it must give, with each cell either the text the server
// returns or null.
struct Query {
  const char* tsql;
  Rows rows;
};

// Lets gtest print a case as its batch text in failure messages and parameter listings, instead of
// the raw bytes of the struct.
void PrintTo(const Query& q, std::ostream* os) { *os << q.tsql; }

// Each Query runs as its own test, so SetUp builds vals again for every case and no case sees rows
// that another case changed.
class Values : public ExpressionsOnServer, public testing::WithParamInterface<Query> {};

// Expected rows come first, so a mismatch reports them as the expected value.
TEST_P(Values, AreThoseOfSqlServer) { EXPECT_EQ(GetParam().rows, run(GetParam().tsql)); }

// Worked values: integer division cuts toward zero, so 7 / 2 is 3 and -7 / 2 is -3, and 7 % -3 is
// 1, taking the dividend's sign. 6 &- 1 is 6 & -1, and -1 has every bit set, so 6 stays. ~5 is -6.
// The translator writes 0xFFFFFFFF as -1, and -1 & 255 is still 255. In row 1 num is 2, so num ^ 7
// is 2 XOR 7 = 5, and 12 ^ 10 is 6.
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
        // "+" between texts that no literal marks as such, and a string meeting a number, which
        // converts to it
        Query{"SELECT UPPER(v) + LOWER(v), UPPER(v) + LOWER(v) = 'hello worldHELLO WORLD' FROM vals WHERE id = 1",
              {{"HELLO WORLDhello world", "t"}}},
        Query{"SELECT '5' + 3, 3 + '5', '5' + -3, '1.5' + 1.5 FROM vals WHERE id = 3",
              {{"8", "8", "2", "3.0"}}},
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

// Worked values on v = 'Hello world': CHARINDEX('o', v, 0) treats the start 0 as 1 and finds 5,
// while starting from 6 it passes that 'o' and finds 8. STUFF('abc', 2, 9, 'XY') removes
// everything after 'a' and gives 'aXY'. REPLACE('ABCabc', 'b', 'x') replaces both 'B' and 'b', and
// an empty search string leaves the text unchanged. For row 3, CHOOSE(id, 'a', 'b', 'c') picks the
// third value, 'c'.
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
        // LEN ignores trailing blanks of every value; REPLACE ignores case
        Query{"SELECT LEN(SPACE(5)), LEN('ab  '), LEN(c), LEN(123), LEN(N' a '), LEN(NULL) FROM vals WHERE id = 1",
              {{"0", "2", "4", "3", "2", null}}},
        Query{"SELECT REPLACE('ABCabc', 'b', 'x'), REPLACE(v, 'O', '0'), REPLACE('a.b', '.', ''), REPLACE('abc', '', 'x'), "
              "REPLACE('a%b', '%', '\\') FROM vals WHERE id = 1",
              {{"AxCaxc", "Hell0 w0rld", "ab", "abc", "a\\b"}}},
        // NULL for positions and counts outside the text
        Query{"SELECT STUFF('abc', 0, 1, 'x'), STUFF('abc', 4, 0, 'x'), STUFF('abc', 2, -1, 'x'), STUFF('abc', 2, 1, NULL), "
              "STUFF('abc', 2, 9, 'XY'), REPLICATE('ab', -1), REPLICATE('ab', 0), SPACE(-1)",
              {{null, null, null, "ac", "aXY", null, "", null}}},
        Query{"SELECT NULLIF(num, 2), NULLIF(id, 2), PATINDEX('%[0-9]%', v), PATINDEX('%WORLD', v), PATINDEX('h%', v), "
              "PATINDEX('%o_w%', v), QUOTENAME('a]b'), QUOTENAME(v, '\"'), ISNUMERIC('1e5'), ISNUMERIC('x'), ISNUMERIC(num), "
              "ISDATE('2020-02-30'), ISDATE('20200229') FROM vals WHERE id = 1",
              {{null, "1", "0", "7", "1", "5", "[a]]b]", "\"Hello world\"", "1", "0", "1", "0", "1"}}},
        Query{"SELECT PATINDEX('%[0-9]%', v), PATINDEX('%(%)', v), IIF(num > 3, 'big', 'small'), CHOOSE(id, 'a', 'b', 'c'), "
              "UNICODE('A'), [NCHAR](66), '[' + TRIM('  a  ') + ']' FROM vals WHERE id = 3",
              {{"2", "8", "big", "c", "65", "B", "[a]"}}},
        Query{"SELECT CASE num WHEN 2 THEN 'two' WHEN 5 THEN 'five' ELSE 'other' END, "
              "CASE WHEN price > 5 THEN 'dear' WHEN price IS NULL THEN 'none' ELSE 'cheap' END FROM vals ORDER BY id",
              {{"two", "dear"}, {"other", "cheap"}, {"five", "none"}}}));

// Worked values: ROUND(123.456, 2) keeps three decimals and gives 123.460, while a third argument
// other than 0 cuts instead and gives 123.450. num is 2, NULL and 5, so AVG(num) is 7 / 2 cut to
// 3, and AVG(-num) is -3, not -4. id % 2 gives 1, 0, 1, so AVG(DISTINCT id % 2) averages 0 and 1
// and gives 0. STR(3.14159, 10, 2) right-aligns '3.14' in ten characters. CONVERT(datetime,
// '02-28-49', 10) reads the two-digit year 49 as 2049.
INSTANTIATE_TEST_SUITE_P(
    NumbersAndConversions, Values,
    testing::Values(
        Query{"SELECT SQUARE(3), STR(3.14159, 10, 2), LOG10(100), ATN2(0, 1), LOG(1)", {{"9", "      3.14", "2", "0", "0"}}},
        Query{"SELECT CAST('12' AS int) + 1, CONVERT(int, '7') * 2, CONVERT(tinyint, 5), CAST(3 AS varchar(5)) + 'x'",
              {{"13", "14", "5", "3x"}}},
        // ROUND keeps the scale of a decimal, and with a function cuts; AVG of whole numbers is a
        // whole number cut toward zero
        Query{"SELECT ROUND(123.456, 2), ROUND(123.456, 2, 1), ROUND(-123.456, 1, 1), ROUND(125, -1), "
              "ROUND(CAST(2.5 AS float), 0), ROUND(CAST(-2.45 AS float), 1, 1), SIGN(-5), CEILING(1.2), LOG(1, 10)",
              {{"123.460", "123.450", "-123.400", "130", "3", "-2.4", "-1", "2", "0"}}},
        Query{"SELECT AVG(num), AVG(-num), AVG(id), AVG(CAST(id AS bigint)), AVG(DISTINCT id % 2), COUNT(*) FROM vals",
              {{"3", "-3", "2", "2", "0", "3"}}},
        Query{"SELECT CONVERT(varchar(8), d, 112), CONVERT(char(8), d, 112), CONVERT(datetime, '2020.02.29', 102), "
              "CONVERT(datetime, '20200229') FROM vals WHERE id = 1",
              {{"20191231", "20191231", "2020-02-29 00:00:00", "2020-02-29 00:00:00"}}},
        // whole numbers cut toward zero; BIT is 1 for every number but 0
        Query{"SELECT CONVERT(int, 99.9), CAST(-12.7 AS int), CAST(-12.7 AS smallint), CONVERT(tinyint, 12.9), "
              "CAST(123456789012.9 AS bigint), CONVERT(int, -0.5), CAST(price AS int), CONVERT(bigint, price * -1) "
              "FROM vals WHERE id = 1",
              {{"99", "-12", "-12", "12", "123456789012", "0", "9", "-9"}}},
        Query{"SELECT CAST(5 AS bit), CAST(-1 AS bit), CAST(0 AS bit), CONVERT(bit, 0.5), CAST('TRUE' AS bit), "
              "CONVERT(bit, 'false'), CAST(num AS bit), CAST(NULL AS bit) FROM vals WHERE id = 1",
              {{"1", "1", "0", "1", "1", "0", "1", null}}},
        // date styles, date to text
        Query{"SELECT CONVERT(varchar(30), d, 0), CONVERT(varchar(30), d, 100), CONVERT(varchar(10), d, 101), "
              "CONVERT(varchar(8), d, 1), CONVERT(varchar(10), d, 103), CONVERT(varchar(8), d, 3), "
              "CONVERT(varchar(10), d, 104), CONVERT(varchar(8), d, 4), CONVERT(varchar(10), d, 105), "
              "CONVERT(varchar(8), d, 5), CONVERT(varchar(8), d, 108), CONVERT(varchar(10), d, 110), "
              "CONVERT(varchar(8), d, 10), CONVERT(varchar(10), d, 111), CONVERT(varchar(8), d, 11), "
              "CONVERT(varchar(8), d, 112), CONVERT(varchar(6), d, 12), CONVERT(varchar(12), d, 114), "
              "CONVERT(varchar(19), d, 120), CONVERT(varchar(23), d, 121), CONVERT(varchar(30), d, 126), "
              "CONVERT(varchar(10), d, 120), CONVERT(nchar(11), d, 106) + '|' FROM vals WHERE id = 2",
              {{"Feb 29 2020  8:05AM", "Feb 29 2020  8:05AM", "02/29/2020", "02/29/20", "29/02/2020", "29/02/20",
                "29.02.2020", "29.02.20", "29-02-2020", "29-02-20", "08:05:09", "02-29-2020", "02-29-20",
                "2020/02/29", "20/02/29", "20200229", "200229", "08:05:09:000", "2020-02-29 08:05:09",
                "2020-02-29 08:05:09.000", "2020-02-29T08:05:09", "2020-02-29", "29 Feb 2020|"}}},
        Query{"SELECT CONVERT(varchar(30), d, 100), CONVERT(varchar(30), d, 109), CONVERT(varchar(30), d, 113), "
              "CONVERT(varchar(30), d, 107), CONVERT(varchar(30), CONVERT(datetime, '2019-12-31 23:30:00.250', 121), 126), "
              "CONVERT(varchar(30), NULL, 103) FROM vals WHERE id = 1",
              {{"Dec 31 2019 11:30PM", "Dec 31 2019 11:30:00:000PM", "31 Dec 2019 23:30:00:000", "Dec 31, 2019",
                "2019-12-31T23:30:00.250", null}}},
        // the style is for dates: texts and whole numbers keep their text
        Query{"SELECT CONVERT(varchar(8), 20200101, 112), CONVERT(varchar(8), v, 112), CONVERT(varchar(8), 1.5, 0), "
              "CONVERT(varchar(8), CAST(7 AS smallint), 103) FROM vals WHERE id = 1",
              {{"20200101", "Hello wo", "1.5", "7"}}},
        // date styles, text to date
        Query{"SELECT CONVERT(datetime, '29/02/2020', 103), CONVERT(datetime, '02/29/2020', 101), "
              "CONVERT(datetime, '29.02.20', 4), CONVERT(datetime, '29-02-2020 08:05', 105), "
              "CONVERT(datetime, '20200229', 112), CONVERT(datetime, '2020/02/29', 111), CONVERT(datetime, '02-28-49', 10)",
              {{"2020-02-29 00:00:00", "2020-02-29 00:00:00", "2020-02-29 00:00:00", "2020-02-29 08:05:00",
                "2020-02-29 00:00:00", "2020-02-29 00:00:00", "2049-02-28 00:00:00"}}},
        Query{"SELECT CONVERT(datetime, '2020-02-29 08:05:09', 120), CONVERT(datetime, '2020-02-29 08:05:09.250', 121), "
              "CONVERT(datetime, '2020-02-29T08:05:09.250', 126), CONVERT(datetime, '08:05:09', 108), "
              "CONVERT(datetime, 'Feb 29 2020  8:05PM', 100), CONVERT(datetime, '29 Feb 2020 08:05:09:250', 113), "
              "CONVERT(date, '01/03/1999', 103), CONVERT(datetime, CONVERT(varchar(30), d, 109), 109) FROM vals WHERE id = 1",
              {{"2020-02-29 08:05:09", "2020-02-29 08:05:09.25", "2020-02-29 08:05:09.25", "1900-01-01 08:05:09",
                "2020-02-29 20:05:00", "2020-02-29 08:05:09.25", "1999-03-01", "2019-12-31 23:30:00"}}}));

// Worked values: DATEADD(mm, 1, '2020-01-31') and DATEADD(yy, 1, '2020-02-29') both land on the
// last day of a shorter month. DATEDIFF(mm, '2020-01-31', '2020-02-01') is 1 because it counts
// month boundaries, not elapsed time. DATEPART(wk) is (day of year + weekday of January 1 - 1) / 7
// + 1, with Sunday as 0. 2020-01-01 is a Wednesday (3), so 2020-02-29, day 60, is in week (60 + 3
// - 1) / 7 + 1 = 9, and 2020-12-31, day 366, is in week 53.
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
              {{"1", "2", "53", "0"}}},
        // every unit name and abbreviation; DATEDIFF counts the boundaries crossed
        Query{"SELECT DATEDIFF(dd, '2019-12-31 23:59', '2020-01-01 00:01'), DATEDIFF(d, d, '2020-03-01'), "
              "DATEDIFF(wk, '2020-02-29', '2020-03-01'), DATEDIFF(week, '2020-03-01', '2020-03-07'), "
              "DATEDIFF(hh, '2020-01-01 10:59', '2020-01-01 11:01'), DATEDIFF(mi, '2020-01-01 10:59:59', '2020-01-01 11:00'), "
              "DATEDIFF(ss, '2020-01-01 10:59:59.9', '2020-01-01 11:00:00.1'), "
              "DATEDIFF(ms, '2020-01-01 00:00:00', '2020-01-01 00:00:01.5'), DATEDIFF(yyyy, d, '2021-01-01'), "
              "DATEDIFF(q, d, '2020-04-01'), DATEDIFF(m, d, '2020-03-01'), DATEDIFF(dy, d, '2020-03-01') FROM vals WHERE id = 2",
              {{"1", "1", "1", "0", "1", "1", "1", "1500", "1", "1", "1", "1"}}},
        Query{"SELECT DATEADD(year, 1, d), DATEADD(yyyy, -1, d), DATEADD(q, 1, d), DATEADD(m, 1, d), DATEADD(dy, 1, d), "
              "DATEADD(dw, 1, d), DATEADD(ww, 1, d), DATEADD(hh, 1, d), DATEADD(mi, 30, d), DATEADD(s, 51, d), "
              "DATEADD(ms, 500, d) FROM vals WHERE id = 2",
              {{"2021-02-28 08:05:09", "2019-02-28 08:05:09", "2020-05-29 08:05:09", "2020-03-29 08:05:09",
                "2020-03-01 08:05:09", "2020-03-01 08:05:09", "2020-03-07 08:05:09", "2020-02-29 09:05:09",
                "2020-02-29 08:35:09", "2020-02-29 08:06:00", "2020-02-29 08:05:09.5"}}},
        // the number 0 as a date is 1900-01-01
        Query{"SELECT DATEADD(dd, DATEDIFF(dd, 0, d), 0), DATEADD(mm, DATEDIFF(mm, 0, d), 0), DATEADD(dd, 0, 0), "
              "DATEDIFF(dd, 0, '1900-01-31'), YEAR(d), MONTH(d), DAY(d), YEAR(0) FROM vals WHERE id = 2",
              {{"2020-02-29 00:00:00", "2020-02-01 00:00:00", "1900-01-01 00:00:00", "30", "2020", "2", "29", "1900"}}},
        Query{"SELECT DATEPART(m, d), DATEPART(q, d), DATEPART(y, d), DATEPART(w, d), DATEPART(s, d), DATEPART([n], d), "
              "DATEPART(ms, '2020-01-01 10:00:00.123') FROM vals WHERE id = 2",
              {{"2", "1", "60", "7", "9", "5", "123"}}},
        Query{"SELECT DATENAME(month, d), DATENAME(dw, d), DATENAME(weekday, '2021-01-03'), DATENAME(yyyy, d), "
              "DATENAME(dd, d), DATENAME(dy, d), DATENAME(mm, d) + ' ' + DATENAME(yy, d) FROM vals WHERE id = 2",
              {{"February", "Saturday", "Sunday", "2020", "29", "60", "February 2020"}}},
        Query{"SELECT id FROM vals WHERE DATENAME(month, d) = 'FEBRUARY'", {{"2"}}},
        Query{"SELECT PARSENAME('srv.db.dbo.[my.table]', 1), PARSENAME('srv.db.dbo.[my.table]', 2), "
              "PARSENAME('db..t', 2), PARSENAME('\"a\"\"b\".c', 2), PARSENAME('t', 2), PARSENAME('a.b.c.d.e', 1), "
              "GREATEST(num, 3, id), LEAST(num, NULL, 3) FROM vals WHERE id = 1",
              {{"my.table", "dbo", null, "a\"b", null, null, "3", "2"}}},
        Query{"SELECT DATEDIFF(day, CURRENT_TIMESTAMP, GETDATE()), CASE WHEN LEN(CURRENT_USER) > 0 AND LEN(SYSTEM_USER) > 0 THEN 1 ELSE 0 END",
              {{"0", "1"}}},
        Query{"SELECT EOMONTH('2020-02-10'), EOMONTH(d, 1), DATEFROMPARTS(2020, 2, 29), "
              "CASE WHEN RAND(5) = RAND(5) THEN 1 ELSE 0 END FROM vals WHERE id = 1",
              {{"2020-02-29", "2020-01-31", "2020-02-29", "1"}}}));

// DB_ID must find the database whatever the case of its name, since DB_ID(UPPER(DB_NAME())) has to
// equal DB_ID(). An unknown name gives NULL. The expected name comes from the harness's database
// object rather than a fixed string.
TEST_F(ExpressionsOnServer, DbNameIsTheCurrentDatabase) {
  const std::string db = database().name();
  EXPECT_EQ((Rows{{db, db, "1", null}}),
            run("SELECT DB_NAME(), DB_NAME(DB_ID()), CASE WHEN DB_ID(UPPER(DB_NAME())) = DB_ID() THEN 1 ELSE 0 END, "
                "DB_ID('no such database')"));
}

// OBJECT_ID accepts both the schema-qualified name and the upper-case name, and OBJECT_NAME
// returns the name as created, 'vals'. The CASE then yields 1 only because comparing 'vals' with
// 'VALS' ignores case. Object id 0 names nothing and gives NULL.
TEST_F(ExpressionsOnServer, ObjectNameOfAnObjectId) {
  EXPECT_EQ((Rows{{"vals", "1", null}}),
            run("SELECT OBJECT_NAME(OBJECT_ID('dbo.vals')), CASE WHEN OBJECT_NAME(OBJECT_ID('VALS')) = 'VALS' "
                "THEN 1 ELSE 0 END, OBJECT_NAME(0)"));
}

// Only the chosen branch may run: a branch holding 1/0 fails the batch if it is ever executed.
TEST_F(ExpressionsOnServer, IfAtBatchLevelRunsTheChosenBranch) {
  EXPECT_TRUE(tsql("IF 1 = 1 SELECT 1 ELSE SELECT 1/0").ok);
  // Neither condition holds, since 'A' and 'b' differ in any case, so control reaches the final
  // ELSE and its division by zero must surface as SQLSTATE 22012.
  Result r = tsql("IF 1 = 2 SELECT 1 ELSE IF 'A' = 'b' SELECT 2 ELSE SELECT 1/0");
  EXPECT_EQ("22012", r.sqlstate) << r.message << "\n" << r.text;  // the last branch ran
  // junk is created with plain SQL and given one row, so an empty table afterwards shows that the
  // TRUNCATE ran.
  ASSERT_TRUE(sql("CREATE TABLE junk (a INT); INSERT INTO junk VALUES (1)").ok);
  // v holds 'Hello world', so EXISTS is true only if the comparison ignores case.
  r = tsql("IF EXISTS (SELECT * FROM vals WHERE v = 'HELLO WORLD') TRUNCATE TABLE junk");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"0"}}), rows("SELECT count(*) FROM junk"));
}

// Trace: each even @i is added to @s, giving 2 + 4 + 6 + 8 = 20. At @i = 9 the odd branch sees @i
// > 7 and breaks, so the loop stops far below 100. @s = 20 is not above 100 but is above 10, so
// the nested ELSE IF picks 'medium'.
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
  // The temporary table #result is read back under the plain name result.
  EXPECT_EQ((Rows{{"9", "20", "medium"}}), rows("SELECT i, s, kind FROM result"));
}

// CONTINUE skips only the addition for even @i, so @s = 1 + 3 + 5 + 7 + 9 = 25, while @i still
// counts every turn and ends at 10.
TEST_F(ExpressionsOnServer, ContinueStartsTheNextTurnOfTheLoop) {
  Result r = tsql(
      "DECLARE @i INT, @s INT SET @i = 0 SET @s = 0\n"
      "WHILE @i < 10 BEGIN SET @i = @i + 1 IF @i % 2 = 0 CONTINUE SET @s = @s + @i END\n"
      "SELECT @i AS i, @s AS s INTO #odd");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"10", "25"}}), rows("SELECT i, s FROM odd"));
}

// Labels before statements are accepted and change nothing, whether they sit between statements or
// at the very start of a batch.
TEST_F(ExpressionsOnServer, LabelsDoNothing) {
  Result r = tsql("DECLARE @i INT start: SET @i = 1 again: SELECT @i AS i INTO #labelled");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"1"}}), rows("SELECT i FROM labelled"));
  EXPECT_EQ((Rows{{"2"}}), run("done: SELECT 2"));
}

TEST_F(ExpressionsOnServer, ReturnEndsTheBatch) {
  // The IF's body is only RETURN. With a false condition RETURN is skipped, and the UPDATE, a
  // separate statement, sets num to 9.
  Result r = tsql("IF 1 = 0 RETURN UPDATE vals SET num = 9 WHERE id = 1");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  // Here @x is 0, so RETURN runs and the UPDATE to 8 never executes.
  r = tsql("DECLARE @x INT SET @x = 0 IF @x = 0 RETURN UPDATE vals SET num = 8 WHERE id = 1");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  // num is still 9 from the first batch, which shows the second batch stopped at RETURN.
  EXPECT_EQ((Rows{{"9"}}), rows("SELECT num FROM vals WHERE id = 1"));
}

// DECLARE inside the loop neither resets @sq on later turns nor ends its life at END. The turns
// set @sq to 0, 1 and 4, and after the loop @n is 3 and @sq keeps 4.
TEST_F(ExpressionsOnServer, VariablesDeclaredInsideALoopLiveForTheBatch) {
  Result r = tsql(
      "DECLARE @n INT SET @n = 0\n"
      "WHILE @n < 3 BEGIN DECLARE @sq INT SET @sq = @n * @n SET @n = @n + 1 END\n"
      "SELECT @n AS cnt, @sq AS sq INTO #squares");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"3", "4"}}), rows("SELECT cnt, sq FROM squares"));
}

// A batch with no DECLARE at all must still be accepted, and BREAK leaves the endless loop on its
// first turn.
TEST_F(ExpressionsOnServer, LoopWithoutDeclarationsRuns) {
  Result r = tsql("WHILE 1 = 1 BREAK");
  EXPECT_TRUE(r.ok) << r.message << "\n" << r.text;
}

// @@ROWCOUNT after an aggregate assignment is the one row the SELECT produced, not the three rows
// it counted, so @c is 3 and @rc is 1.
TEST_F(ExpressionsOnServer, RowCountOfThePreviousStatement) {
  Result r = tsql(
      "DECLARE @c INT, @rc INT\n"
      "SELECT @c = COUNT(*) FROM vals\n"
      "SET @rc = @@ROWCOUNT\n"
      "SELECT @c AS c, @rc AS rc INTO #counted");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"3", "1"}}), rows("SELECT c, rc FROM counted"));
}

// Trace: the first UPDATE touches ids 1 and 2, so @a = 2. The second touches id 1, so @b = 1 * 10
// = 10. The third matches no row, so @@ROWCOUNT is 0 and the IF holds, and reading @@ROWCOUNT
// again inside its body still gives 0, so @c = 100. Each UPDATE sets num to itself, so vals keeps
// its values.
TEST_F(ExpressionsOnServer, RowCountAsAValueInsideAWrappedBatch) {
  Result r = tsql(
      "DECLARE @a INT, @b INT, @c INT\n"
      "UPDATE vals SET num = num WHERE id <= 2\n"
      "SELECT @a = @@ROWCOUNT\n"
      "UPDATE vals SET num = num WHERE id = 1\n"
      "SET @b = @@ROWCOUNT * 10\n"
      "UPDATE vals SET num = num WHERE id > 5\n"
      "IF @@ROWCOUNT < 1 SET @c = @@ROWCOUNT + 100\n"
      "SELECT @a AS a, @b AS b, @c AS c INTO #rc");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"2", "10", "100"}}), rows("SELECT a, b, c FROM rc"));
}

}  // namespace
