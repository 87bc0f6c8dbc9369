// Expressions, predicates, operands and built-in functions as they appear in the output.
#include <gtest/gtest.h>

#include <string>

#include "classesgram.h"
#include "expression.h"
#include "translate_util.h"
#include "tree_util.h"

using namespace kavra;
using kavra::test::FindSymbol;
using kavra::test::ParseText;

namespace {

// The text of the expression `text` (parsed as the condition of an IF), or the report of the
// error its construction or rendering threw.
std::wstring Expr(const std::wstring& text) {
  // Clears the context BaseClass keeps between parses, so each case is rendered as though it were
  // the first and no case depends on the ones before it.
  BaseClass::reset_context();
  // The text becomes the condition of a complete IF ... BREAK statement; for example '1 + 2' is
  // parsed as 'IF 1 + 2 BREAK'. Render then returns the text of the NT_EXPRESSION node of that
  // parse, or the error report. An sp_executesql call is parsed the same way, as the condition of
  // the IF.
  return kavra::test::Render<Expression>(L"IF " + text + L" BREAK", NT_EXPRESSION);
}

using Case = kavra::test::TextCase;

// Cases with no fixture state: each pairs T-SQL source with the exact text expected, including
// spaces, casts and error reports.
class Expressions : public testing::TestWithParam<Case> {};

// An error is not a test failure here. Expr turns a thrown error into report text, so error cases
// are compared as text like any other.
TEST_P(Expressions, Text) { EXPECT_EQ(GetParam().text, Expr(GetParam().source)); }

// LIKE becomes SIMILAR TO, which treats '+', '(', ')', '*', '|', '?', '{' and '}' as operators. In
// a literal pattern each such character is put in brackets, so '+7%' becomes '[+]7%', while
// characters already inside a bracket class such as '[+(]' stay as they are. A backslash is
// doubled because SIMILAR TO takes it as its escape character. A pattern held in a variable like
// @p passes through untouched. Variables become '_' names, and the '?' placeholder is kept.
INSTANTIATE_TEST_SUITE_P(
    Predicates, Expressions,
    testing::Values(
        Case{L"@a = 1 AND (@b = 2 OR @c = 3)", L"_a = 1 AND (_b = 2 OR _c = 3)"},
        Case{L"@a = 1 OR @b = 2 AND NOT @c = 3", L"_a = 1 OR _b = 2 AND NOT _c = 3"},
        Case{L"NOT @a = 1", L"NOT _a = 1"},
        Case{L"@x BETWEEN 1 AND 10", L"_x BETWEEN 1 AND 10"},
        Case{L"@x NOT BETWEEN 1 AND 10", L"_x NOT BETWEEN 1 AND 10"},
        Case{L"@n LIKE 'ab%'", L"_n SIMILAR TO 'ab%'"},
        Case{L"@n NOT LIKE 'a[bc]_'", L"_n NOT SIMILAR TO 'a[bc]_'"},
        Case{L"@n LIKE N'ab%'", L"_n SIMILAR TO N'ab%'"},
        Case{L"@n NOT LIKE N'ab%'", L"_n NOT SIMILAR TO N'ab%'"},
        Case{L"@n LIKE @p", L"_n SIMILAR TO _p"},
        Case{L"@n NOT LIKE @p", L"_n NOT SIMILAR TO _p"},
        Case{L"@n LIKE 'a\\b%'", L"_n SIMILAR TO 'a\\\\b%'"},
        // characters that only SIMILAR TO treats specially match themselves
        Case{L"@n LIKE '+7%'", L"_n SIMILAR TO '[+]7%'"},
        Case{L"@n LIKE '%(1)*%'", L"_n SIMILAR TO '%[(]1[)][*]%'"},
        Case{L"@n NOT LIKE N'a|b?{2}'", L"_n NOT SIMILAR TO N'a[|]b[?][{]2[}]'"},
        Case{L"@n LIKE '[+(]%'", L"_n SIMILAR TO '[+(]%'"},
        Case{L"@v IS NULL", L"_v IS NULL"},
        Case{L"@v IS NOT NULL", L"_v IS NOT NULL"},
        Case{L"? IS NULL", L"? IS NULL"},
        Case{L"@x IN (1, 2, 3)", L"_x IN (1, 2, 3)"},
        Case{L"@x NOT IN ('a', @y)", L"_x NOT IN ('a', _y)"},
        Case{L"@a <> 1", L"_a <> 1"}, Case{L"@a != 1", L"_a != 1"}, Case{L"@a > 1", L"_a > 1"},
        Case{L"@a >= 1", L"_a >= 1"}, Case{L"@a < 1", L"_a < 1"}, Case{L"@a <= 1", L"_a <= 1"}));

// Arithmetic is written without spaces. When the right operand begins with a sign that PostgreSQL
// could join to the operator before it, a space is inserted: '1 - - 2' becomes '1- -2', since
// '1--2' would start a comment, and '@a &- 1' becomes '_a& -1'. After '+' no space is added
// ('1+-2'). '~' is wrapped in parentheses. '+' becomes '||' when a string literal meets a variable
// or another string, and stays '+' when a number is in the sum, as in '5' + 3 or 'a' + 3 + 'b'.
INSTANTIATE_TEST_SUITE_P(
    Operators, Expressions,
    testing::Values(
        Case{L"1 + 2", L"1+2"}, Case{L"@a - 1", L"_a-1"}, Case{L"@a * 2 / 3", L"_a*2/3"},
        Case{L"@a % 3", L"_a%3"}, Case{L"@a & 1", L"_a&1"}, Case{L"@a | 2", L"_a|2"},
        Case{L"10 - 2 - 3", L"10-2-3"},
        // exclusive or: PostgreSQL's "#" ("^" is its power)
        Case{L"5 ^ 3", L"5#3"}, Case{L"@a ^ @b", L"_a#_b"}, Case{L"@a ^ -1", L"_a# -1"},
        Case{L"-@x", L"-_x"}, Case{L"~@x", L"(~_x)"}, Case{L"-?", L"-?"},
        // a bitwise operator directly followed by a sign
        Case{L"@a &- 1", L"_a& -1"}, Case{L"@a &+ 1", L"_a& +1"},
        Case{L"@a |- 1", L"_a| -1"}, Case{L"@a |+ 1", L"_a| +1"},
        // a sign after an operator that PostgreSQL would read together with it
        Case{L"@a % -2", L"_a% -2"}, Case{L"@a & -1", L"_a& -1"}, Case{L"@a | -1", L"_a| -1"},
        Case{L"1 - - 2", L"1- -2"}, Case{L"~ -1", L"(~ -1)"}, Case{L"1 + -2", L"1+-2"},
        // concatenation
        Case{L"'a' + 'b'", L"'a'||'b'"}, Case{L"'abc' + @v", L"'abc'||_v"},
        Case{L"@v + 'x'", L"_v||'x'"}, Case{L"N'a' + @v", L"N'a'||_v"},
        Case{L"@a + @b", L"_a+_b"}, Case{L"'a' + @b + 'c'", L"'a'||_b||'c'"},
        // a string meeting a number converts to it
        Case{L"'5' + 3", L"'5'+3"}, Case{L"3 + '5'", L"3+'5'"}, Case{L"'5' + -3", L"'5'+-3"},
        Case{L"'1.5' + 1.5", L"'1.5'+1.5"}, Case{L"'a' + 3 + 'b'", L"'a'+3+'b'"},
        // status of the previous FETCH (the variable each FETCH sets) or statement
        Case{L"@@FETCH_STATUS = 0", L"__FETCH_STATUS = 0"}, Case{L"@@fetch_status = -1", L"__fetch_status = -1"},
        Case{L"@@ROWCOUNT = 0", L"FOUND=false"}, Case{L"@@ROWCOUNT = 3", L"FOUND=true"},
        Case{L"@@ROWCOUNT > 0", L"FOUND=true"}, Case{L"@@rowcount = 0", L"FOUND=false"},
        Case{L"0 = @@FETCH_STATUS", L"0 = __FETCH_STATUS"},
        // any other use of @@ROWCOUNT reads the count the session keeps
        Case{L"@@ROWCOUNT >= 1", L"kavra_rowcount() >= 1"}, Case{L"@@ROWCOUNT <> 0", L"kavra_rowcount() <> 0"},
        Case{L"@@RowCount + 1 > @n", L"kavra_rowcount()+1 > _n"}));

// Hexadecimal literals of up to eight digits are read as signed 32-bit values, so 0x80000000 is
// -2147483648 and 0xFFFFFFFF is -1. Longer ones are read as signed 64-bit values, so 0x100000000
// is 4294967296 and sixteen F digits give -1, and the 17-digit literal gives an error report.
// Exponent literals get ::float8. Identifiers are quoted in lower case, a dbo prefix is dropped
// while other schemas stay, and COLLATE is dropped. OBJECT_ID keeps only the last name part. IIF
// and CHOOSE become CASE, with CHOOSE numbering its values from 1.
INSTANTIATE_TEST_SUITE_P(
    Values, Expressions,
    testing::Values(
        Case{L"NULL", L"NULL"}, Case{L"1.5", L"1.5"}, Case{L".5", L".5"},
        // a literal with an exponent is a float
        Case{L"1.5E2", L"1.5E2::float8"}, Case{L"1E-3", L"1E-3::float8"}, Case{L".5e+1", L".5e+1::float8"},
        Case{L"-2E1", L"-2E1::float8"},
        // strings hold any character
        Case{L"N'Stra\u00dfe'", L"N'Stra\u00dfe'"}, Case{L"'caf\u00e9'", L"'caf\u00e9'"},
        Case{L"'\u20ac \u6f22\u5b57'", L"'\u20ac \u6f22\u5b57'"},
        Case{L"'it''s'", L"'it''s'"}, Case{L"N'x'", L"N'x'"}, Case{L"E'x'", L"E'x'"},
        Case{L"0x0", L"0"}, Case{L"0xFF", L"255"}, Case{L"0x1f", L"31"},
        Case{L"0x7FFFFFFF", L"2147483647"}, Case{L"0x80000000", L"-2147483648"},
        Case{L"0xFFFFFFFF", L"-1"}, Case{L"0x100000000", L"4294967296"},
        Case{L"0x7FFFFFFFFFFFFFFF", L"9223372036854775807"},
        Case{L"0xFFFFFFFFFFFFFFFF", L"-1"},
        Case{L"0x1FFFFFFFFFFFFFFFF",
             L"ERROR! Hexadecimal literal 0x1FFFFFFFFFFFFFFFF is too long for a number!\n"},
        Case{L"@Total", L"_Total"}, Case{L"@@IDENTITY", L"kavra_identity()"},
        Case{L"col COLLATE Latin1_General_CI_AS", L"\"col\""},
        Case{L"T.Col", L"\"t\".\"col\""},
        Case{L"CURRENT_TIMESTAMP", L"localtimestamp"}, Case{L"current_user", L"current_user"},
        Case{L"SESSION_USER", L"session_user"}, Case{L"SYSTEM_USER", L"session_user"},
        Case{L"(@a + 1)", L"(_a+1)"},
        Case{L"dbo.f()", L"\"f\"()"}, Case{L"f(*)", L"\"f\"(*)"},
        Case{L"Sales.F(1, @a)", L"\"sales\".\"f\"(1, _a)"},
        Case{L"COUNT(DISTINCT @v)", L"\"count\"(DISTINCT (_v))"},
        Case{L"SUSER_SNAME()", L"current_user"}, Case{L"suser_sname(1)", L"current_user"},
        Case{L"DATALENGTH(@s)", L"length(to_char(_s))"},
        Case{L"OBJECT_ID('dbo.t')", L"\"object_id\"('t')"},
        Case{L"OBJECT_ID('tempdb..#t')", L"\"object_id\"('t')"},
        Case{L"OBJECT_ID('t')", L"\"object_id\"('t')"},
        // functions called by name that PostgreSQL has otherwise or not at all
        Case{L"NULLIF(@a, 0)", L"NULLIF(_a, 0)"},
        Case{L"AVG(qty)", L"kavra_avg(\"qty\")"}, Case{L"avg(DISTINCT qty)", L"kavra_avg(DISTINCT (\"qty\"))"},
        Case{L"REPLACE(@s, 'b', 'x')", L"kavra_replace(_s, 'b', 'x')"},
        Case{L"STDEVP(@x)", L"stddev_pop(_x)"}, Case{L"VARP(@x)", L"var_pop(_x)"},
        Case{L"GREATEST(@a, 1, @b)", L"GREATEST(_a, 1, _b)"}, Case{L"LEAST(@a, 1)", L"LEAST(_a, 1)"},
        Case{L"YEAR(@d)", L"EXTRACT (YEAR FROM to_time(_d))::int"},
        Case{L"Month(0)", L"EXTRACT (MONTH FROM to_time(0))::int"},
        Case{L"dbo.DAY(@d)", L"EXTRACT (DAY FROM to_time(_d))::int"},
        Case{L"IIF(@a > 1, 'x', 'y')", L"(CASE WHEN _a > 1 THEN 'x' ELSE 'y' END)"},
        Case{L"CHOOSE(@i, 'a', 'b')", L"(CASE _i WHEN 1 THEN 'a' WHEN 2 THEN 'b' END)"},
        Case{L"PATINDEX('%[0-9]%', @s)", L"\"patindex\"('%[0-9]%', _s)"},
        Case{L"DB_NAME()", L"\"db_name\"()"},
        Case{L"{d '2001-02-03'}", L"{d '2001-02-03'}"},
        Case{L"{[TS] '2001-02-03 10:00:00'}", L"{TS '2001-02-03 10:00:00'}"},
        Case{L"CASE @x WHEN 1 THEN 'a' ELSE 'b' END", L"CASE _x WHEN 1 THEN 'a' ELSE 'b' END"},
        Case{L"CASE WHEN @x > 1 THEN 'a' WHEN @x < 0 THEN 'b' END",
             L"CASE WHEN _x > 1 THEN 'a' WHEN _x < 0 THEN 'b' END"},
        Case{L"CASE @x WHEN 1 THEN 'a' END", L"CASE _x WHEN 1 THEN 'a' END"},
        Case{L"EXISTS (SELECT * FROM t)", L"EXISTS (SELECT * FROM \"t\")"},
        Case{L"@x > ALL (SELECT b FROM u)", L"_x > ALL (SELECT \"b\" FROM \"u\")"},
        Case{L"@x = ANY (SELECT b FROM u)", L"_x = ANY (SELECT \"b\" FROM \"u\")"},
        Case{L"@x NOT IN (SELECT c FROM v)", L"_x NOT IN (SELECT \"c\" FROM \"v\")"},
        Case{L"(SELECT MAX(a) FROM t) + 1 > @x", L"(SELECT \"max\"(\"a\") FROM \"t\")+1 > _x"}));

// sp_executesql: the statement is translated on its own; its parameters stand for their values.
INSTANTIATE_TEST_SUITE_P(
    DynamicSql, Expressions,
    testing::Values(
        Case{L"sp_executesql(N'SELECT @a', N'@a int', 5)", L"SELECT 5"},
        Case{L"sp_executesql(N'IF @a = 1 BREAK', N'@a int', 5)",
             L"SELECT CASE WHEN 5 = 1 THEN\nexec_query($k0$EXIT$k0$)\nEND"},
        Case{L"sp_executesql(N'IF @a = @b BREAK', N'@a int,@b varchar(5)', 5, 'x')",
             L"SELECT CASE WHEN 5 = 'x' THEN\nexec_query($k0$EXIT$k0$)\nEND"},
        // a parameter without a value: no text that the server would refuse
        Case{L"sp_executesql(N'IF @a = @b BREAK', N'@a int, @b int', @c)",
             L"ERROR! sp_executesql: the parameter @b has no value!\n"},
        Case{L"sp_executesql(N'IF @a = ''it''''s'' BREAK', N'@a varchar(5)', 'x')",
             L"SELECT CASE WHEN 'x' = 'it''s' THEN\nexec_query($k0$EXIT$k0$)\nEND"},
        Case{L"sp_executesql(N'IF @a = ''a\\b'' BREAK', N'@a varchar(5)', 'x')",
             L"SELECT CASE WHEN 'x' = 'a\\\\b' THEN\nexec_query($k0$EXIT$k0$)\nEND"},
        // the statement alone reading a variable it does not declare: no name the server does
        // not know
        Case{L"sp_executesql(N'IF @a = 1 BREAK')",
             L"ERROR! sp_executesql: the statement reads @a, which is neither a declared parameter nor declared in the "
             L"statement!\n"},
        Case{L"sp_executesql('IF 1 = 1 BREAK')", L"SELECT CASE WHEN 1 = 1 THEN\nexec_query($k0$EXIT$k0$)\nEND"},
        // a failure of the embedded statement ends the translation with its report
        Case{L"sp_executesql(N'CASE WHEN 1 = 1 THEN 1 END')",
             L"ERROR! Could not translate query:\n\"CASE WHEN 1 = 1 THEN 1 END\",\nUnknown rule\n"
             L"\trule:\t<Case Clause> ::= CASE <case_when_then> END\n\tline:\t1\n\tcolumn:\t1\n\n"},
        Case{L"sp_executesql()", L"ERROR! sp_executesql without a statement!\n"},
        Case{L"sp_executesql(@s)", L"ERROR! sp_executesql is not implemented in such way!\n"},
        Case{L"sp_executesql(N'a' + N'b')",
             L"ERROR! sp_executesql with a statement that is not a string literal is not implemented!\n"}));

// CHARINDEX with a start position searches SUBSTR from greatest(start, 1), adds the offset back,
// and keeps 0 for no match. For 'Hello world' with start 6, SUBSTR gives ' world', strpos of 'o'
// is 3, and 3 + 6 - 1 = 8; with start 0, greatest gives 1 and the answer is 5. LOG with a base
// divides natural logarithms. UPDATE(col) in a trigger is true for an INSERT, and for an UPDATE
// when a row joined on soid has that column IS DISTINCT FROM its old value, so changes to or from
// NULL count.
INSTANTIATE_TEST_SUITE_P(
    Builtins, Expressions,
    testing::Values(
        Case{L"LOG(@x)", L"LN(_x)"}, Case{L"ATN2(@y, @x)", L"ATAN2(_y, _x)"},
        Case{L"LOG10(@x)", L"LOG(_x)"}, Case{L"SQUARE(@x)", L"POWER(_x, 2)"},
        Case{L"RIGHT(@s, 2)", L"right(_s, 2)"}, Case{L"LEFT(@s, 2)", L"left(_s, 2)"},
        Case{L"CHAR(65)", L"chr(65)"}, Case{L"SPACE(3)", L"space(3)"},
        Case{L"CHARINDEX('a', @s)", L"strpos((_s)::mvarchar, 'a')"},
        Case{L"CHARINDEX('a', @s, @p)",
             L"(CASE WHEN strpos(SUBSTR((_s)::mvarchar, greatest(_p, 1)), 'a') = 0 THEN 0 ELSE "
             L"strpos(SUBSTR((_s)::mvarchar, greatest(_p, 1)), 'a') + greatest(_p, 1) - 1 END)"},
        Case{L"STR(@n, 10, 2)", L"STR((_n)::numeric(10, 2), 10)"},
        Case{L"STUFF(@s, 2, 3, 'xyz')", L"stuff(_s, 2, 3, 'xyz')"},
        Case{L"REPLICATE('-', 5)", L"replicate('-', 5)"},
        Case{L"SUBSTRING(@s, 1, 3)", L"SUBSTR (CAST((_s) as mvarchar), 1, 3)"},
        // LEN ignores trailing blanks whatever the value's type
        Case{L"LEN(@s)", L"length(rtrim((_s)::text))"},
        Case{L"LOG(@x, 2)", L"(LN(_x) / LN(2))"},
        Case{L"LTRIM(@s)", L"to_mchar(LTRIM(to_char(_s)))"},
        Case{L"RTRIM(@s)", L"to_mchar(RTRIM(to_char(_s)))"},
        Case{L"GETDATE()", L"localtimestamp"},
        Case{L"STDEV(@x)", L"stddev_samp(_x)"}, Case{L"COUNT_BIG(@x)", L"COUNT(_x)"},
        Case{L"VAR(@x)", L"var_samp(_x)"},
        Case{L"ISNULL(@a, 0)", L"COALESCE(_a, 0)"}, Case{L"COALESCE(@a, @b, 0)", L"COALESCE(_a, _b, 0)"},
        Case{L"CAST(@x AS varchar(10))", L"CAST(_x AS MVARCHAR (10))"},
        Case{L"CAST(@x AS datetime)", L"CAST(_x AS TIMESTAMP)"},
        // a trigger's test: every column of an INSERT, a changed one of an UPDATE (NULLs included)
        Case{L"UPDATE(price)",
             L"(TG_OP = 'INSERT' OR EXISTS(SELECT * FROM inserted i inner join deleted d on i.soid=d.soid WHERE "
             L"i.\"price\" IS DISTINCT FROM d.\"price\"))"},
        Case{L"DATENAME(month, @d)", L"to_mvarchar(to_char(to_time(_d), 'FMMonth'))"},
        Case{L"DATENAME(dw, @d)", L"to_mvarchar(to_char(to_time(_d), 'FMDay'))"},
        Case{L"DATENAME(yyyy, @d)", L"to_mvarchar(EXTRACT (YEAR FROM to_time(_d))::int)"},
        Case{L"DATENAME(xx, @d)", L"ERROR! Unknown format of DATENAME!\n"},
        Case{L"DATENAME(@d)", L"ERROR! DATENAME without a date part and a date!\n"},
        Case{L"@ @ ROWCOUNT",
             L"Unknown rule\n\trule:\t<built_in_fncts> ::= @ @ ROWCOUNT\n\tline:\t1\n\tcolumn:\t4\n"}));

// With a style and a text target, the value goes through to_text(value, style) and is then cast.
// With a datetime target it goes through to_time(text, style), a date target adds ::date, and a
// style with an integer target is an error. Without a style, CHAR goes through to_mchar and
// VARCHAR is a plain cast. Integer targets wrap the value in kavra_trunc, which the server cases
// show cutting toward zero: CAST(-12.7 AS int) is -12. CONVERT to tinyint casts to INTEGER, while
// CAST keeps TINYINT, and a bracketed [int] is written as given.
INSTANTIATE_TEST_SUITE_P(
    Convert, Expressions,
    testing::Values(
        // a style formats a date as text or reads a text as a date
        Case{L"CONVERT(varchar(8), @d, 112)", L"(to_text(_d, 112))::MVARCHAR (8)"},
        Case{L"CONVERT(char(8), @d, 112)", L"(to_text(_d, 112))::MCHAR (8)"},
        Case{L"CONVERT(varchar(10), @d, 104)", L"(to_text(_d, 104))::MVARCHAR (10)"},
        Case{L"CONVERT(nchar(10), @d, 120)", L"(to_text(_d, 120))::MCHAR (10)"},
        Case{L"CONVERT(varchar, @d, @style)", L"(to_text(_d, _style))::MVARCHAR"},
        Case{L"CONVERT(text, @d, 0)", L"(to_text(_d, 0))::text"},
        Case{L"CONVERT(datetime, @s, 102)", L"to_time(_s, 102)"},
        Case{L"CONVERT(datetime, @s, 104)", L"to_time(_s, 104)"},
        Case{L"CONVERT(date, @s, 103)", L"(to_time(_s, 103))::date"},
        Case{L"CONVERT(int, @s, 112)", L"ERROR! Error converting type!\n"},
        Case{L"CONVERT(datetime, @s)", L"to_time(_s)"},
        Case{L"CONVERT(char(5), @x)", L"to_mchar(_x)::MCHAR (5)"},
        Case{L"CONVERT(varchar(5), @x)", L"(_x)::MVARCHAR (5)"},
        // whole numbers cut the fraction toward zero; BIT is 1 for every number but 0
        Case{L"CONVERT(tinyint, @x)", L"(kavra_trunc(_x))::INTEGER"},
        Case{L"CONVERT(int, @x)", L"(kavra_trunc(_x))::INT"},
        Case{L"CONVERT(bigint, @x)", L"(kavra_trunc(_x))::BIGINT"},
        Case{L"CONVERT(bit, @x)", L"to_bit(_x)"},
        Case{L"CAST(@x AS int)", L"CAST(kavra_trunc(_x) AS INT)"},
        Case{L"CAST(@x AS smallint)", L"CAST(kavra_trunc(_x) AS SMALLINT)"},
        Case{L"CAST(@x AS tinyint)", L"CAST(kavra_trunc(_x) AS TINYINT)"},
        Case{L"CAST(-12.7 AS [int])", L"CAST(kavra_trunc(-12.7) AS int)"},
        Case{L"CAST(@x AS bit)", L"to_bit(_x)"},
        Case{L"CAST(@x AS decimal(5,1))", L"CAST(_x AS DECIMAL(5,1))"}));

// DATEADD adds the count times a one-unit interval, with quarters as three months and y and dw as
// days. DATEDIFF by months is the year difference * 12 plus the month difference: from 2020-01-31
// to 2020-02-01 that is 0 * 12 + 2 - 1 = 1. By weeks, each date is moved back to its Sunday before
// subtracting: 2020-02-29, a Saturday with DOW 6, becomes 2020-02-23, and 2020-03-01, a Sunday,
// stays, so 7 / 7 = 1. For hours, minutes and seconds, both times are truncated first.
// DATEPART(ms) takes % 1000 because MILLISECONDS counts the whole seconds too.
INSTANTIATE_TEST_SUITE_P(
    Dates, Expressions,
    testing::Values(
        Case{L"DATEADD(dd, 7, @d)", L"to_time(_d) + (7) * interval'1 day' "},
        Case{L"DATEADD(d, 1, @d)", L"to_time(_d) + (1) * interval'1 day' "},
        Case{L"DATEADD([DAY], 1, @d)", L"to_time(_d) + (1) * interval'1 day' "},
        Case{L"DATEADD(wk, 2, @d)", L"to_time(_d) + (2) * interval'1 week' "},
        Case{L"DATEADD(mm, -1, @d)", L"to_time(_d) + (-1) * interval'1 month' "},
        Case{L"DATEADD(yy, @n, @d)", L"to_time(_d) + (_n) * interval'1 year' "},
        Case{L"DATEADD(qq, 1, @d)", L"to_time(_d) + (1) * interval'3 month' "},
        Case{L"DATEADD(year, 1, @d)", L"to_time(_d) + (1) * interval'1 year' "},
        Case{L"DATEADD(q, 1, @d)", L"to_time(_d) + (1) * interval'3 month' "},
        Case{L"DATEADD(m, 1, @d)", L"to_time(_d) + (1) * interval'1 month' "},
        Case{L"DATEADD(y, 1, @d)", L"to_time(_d) + (1) * interval'1 day' "},
        Case{L"DATEADD(dw, 1, @d)", L"to_time(_d) + (1) * interval'1 day' "},
        Case{L"DATEADD(ww, 1, @d)", L"to_time(_d) + (1) * interval'1 week' "},
        Case{L"DATEADD(hh, 1, @d)", L"to_time(_d) + (1) * interval'1 hour' "},
        Case{L"DATEADD(mi, 1, @d)", L"to_time(_d) + (1) * interval'1 minute' "},
        Case{L"DATEADD(s, 1, @d)", L"to_time(_d) + (1) * interval'1 second' "},
        Case{L"DATEADD(ms, 1, @d)", L"to_time(_d) + (1) * interval'1 millisecond' "},
        // a number as a date counts days from 1900-01-01
        Case{L"DATEADD(dd, DATEDIFF(dd, 0, @d), 0)",
             L"to_time(0) + ((to_time(_d)::date - to_time(0)::date)) * interval'1 day' "},
        Case{L"DATEADD(isowk, 1, @d)", L"ERROR! Unknown format of DATEADD!\n"},
        Case{L"DATEADD('dd', 1, @d)", L"ERROR! Unknown format of DATEADD!\n"},
        Case{L"DATEDIFF(day, @a, @b)", L"(to_time(_b)::date - to_time(_a)::date)"},
        Case{L"DATEDIFF(mm, @a, @b)",
             L"((EXTRACT (YEAR FROM to_time(_b)) - EXTRACT (YEAR FROM to_time(_a)))*12 + "
             L"EXTRACT (MONTH FROM to_time(_b)) - EXTRACT (MONTH FROM to_time(_a)))::int"},
        Case{L"DATEDIFF(month, @a, @b)",
             L"((EXTRACT (YEAR FROM to_time(_b)) - EXTRACT (YEAR FROM to_time(_a)))*12 + "
             L"EXTRACT (MONTH FROM to_time(_b)) - EXTRACT (MONTH FROM to_time(_a)))::int"},
        Case{L"DATEDIFF(yy, @a, @b)",
             L"(EXTRACT (YEAR FROM to_time(_b)) - EXTRACT (YEAR FROM to_time(_a)))::int"},
        Case{L"DATEDIFF(year, @a, @b)",
             L"(EXTRACT (YEAR FROM to_time(_b)) - EXTRACT (YEAR FROM to_time(_a)))::int"},
        Case{L"DATEDIFF(qq, @a, @b)",
             L"((EXTRACT (YEAR FROM to_time(_b)) - EXTRACT (YEAR FROM to_time(_a)))*4 + "
             L"EXTRACT (QUARTER FROM to_time(_b)) - EXTRACT (QUARTER FROM to_time(_a)))::int"},
        Case{L"DATEDIFF(dd, @a, @b)", L"(to_time(_b)::date - to_time(_a)::date)"},
        Case{L"DATEDIFF(d, @a, @b)", L"(to_time(_b)::date - to_time(_a)::date)"},
        Case{L"DATEDIFF(dy, @a, @b)", L"(to_time(_b)::date - to_time(_a)::date)"},
        Case{L"DATEDIFF(yyyy, @a, @b)",
             L"(EXTRACT (YEAR FROM to_time(_b)) - EXTRACT (YEAR FROM to_time(_a)))::int"},
        Case{L"DATEDIFF(wk, @a, @b)",
             L"((to_time(_b)::date - EXTRACT (DOW FROM to_time(_b))::int) - (to_time(_a)::date - "
             L"EXTRACT (DOW FROM to_time(_a))::int)) / 7"},
        Case{L"DATEDIFF(hour, @a, @b)",
             L"(EXTRACT (EPOCH FROM date_trunc('hour', to_time(_b)) - date_trunc('hour', to_time(_a))) / 3600)::int"},
        Case{L"DATEDIFF(mi, @a, @b)",
             L"(EXTRACT (EPOCH FROM date_trunc('minute', to_time(_b)) - date_trunc('minute', to_time(_a))) / 60)::int"},
        Case{L"DATEDIFF(ss, @a, @b)",
             L"(EXTRACT (EPOCH FROM date_trunc('second', to_time(_b)) - date_trunc('second', to_time(_a))))::int"},
        Case{L"DATEDIFF(ms, @a, @b)",
             L"(EXTRACT (EPOCH FROM date_trunc('milliseconds', to_time(_b)) - date_trunc('milliseconds', "
             L"to_time(_a))) * 1000)::int"},
        Case{L"DATEDIFF(xx, @a, @b)", L"ERROR! Unknown format of DATEADD!\n"},
        Case{L"DATEPART(dw, @d)", L"(EXTRACT (DOW FROM to_time(_d))::int + 1)"},
        Case{L"DATEPART(dd, @d)", L"EXTRACT (DAY FROM to_time(_d))::int"},
        Case{L"DATEPART(mm, @d)", L"EXTRACT (MONTH FROM to_time(_d))::int"},
        Case{L"DATEPART(yy, @d)", L"EXTRACT (YEAR FROM to_time(_d))::int"},
        Case{L"DATEPART(yyyy, @d)", L"EXTRACT (YEAR FROM to_time(_d))::int"},
        Case{L"DATEPART(qq, @d)", L"EXTRACT (QUARTER FROM to_time(_d))::int"},
        Case{L"DATEPART(dy, @d)", L"EXTRACT (DOY FROM to_time(_d))::int"},
        Case{L"DATEPART(hh, @d)", L"EXTRACT (HOUR FROM to_time(_d))::int"},
        Case{L"DATEPART(mi, @d)", L"EXTRACT (MINUTE FROM to_time(_d))::int"},
        Case{L"DATEPART(ss, @d)", L"floor(EXTRACT (SECOND FROM to_time(_d)))::int"},
        Case{L"DATEPART(ms, @d)", L"(floor(EXTRACT (MILLISECONDS FROM to_time(_d)))::int % 1000)"},
        Case{L"DATEPART(wk, @d)",
             L"((EXTRACT (DOY FROM to_time(_d))::int + EXTRACT (DOW FROM date_trunc('year', "
             L"to_time(_d)))::int - 1) / 7 + 1)"},
        Case{L"DATEPART(isowk, @d)", L"EXTRACT (WEEK FROM to_time(_d))::int"},
        Case{L"DATEPART(w, @d)", L"(EXTRACT (DOW FROM to_time(_d))::int + 1)"},
        Case{L"DATEPART([n], @d)", L"EXTRACT (MINUTE FROM to_time(_d))::int"},
        Case{L"DATEPART(mcs, @d)", L"(floor(EXTRACT (MICROSECONDS FROM to_time(_d)))::int % 1000000)"},
        Case{L"DATEPART(xx, @d)", L"ERROR! Unknown format of DATEPART!\n"}));

}  // namespace
