// MCHAR, MVARCHAR, MS_BIT and TINYINT on a real server.
#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// One probe: expr follows SELECT, and expected is the single cell it has to give, std::nullopt for
// NULL.
struct Case {
  const char* expr;
  Cell expected;
};

class TypesTest : public ServerTest {
 protected:
  // Each expression runs as a one-row, one-column query; booleans come back in text form as "t" or
  // "f", and SCOPED_TRACE names the expression that failed.
  void expect_values(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expr);
      EXPECT_EQ(rows(std::string("SELECT ") + c.expr), (Rows{{c.expected}}));
    }
  }
};

TEST_F(TypesTest, TableIsFilledQueriedWithoutRegardToCaseIndexedAndSorted) {
  ASSERT_TRUE(sql("CREATE TABLE item (code MCHAR (4) PRIMARY KEY, name MVARCHAR (20) NOT NULL, "
                  "active MS_BIT, grade TINYINT)").ok);
  ASSERT_TRUE(sql("CREATE INDEX item_name ON item (name)").ok);
  Result fill = sql("INSERT INTO item VALUES ('a1', 'Pear', 1, 3), ('B2', 'apple ', 0, 200), "
                    "('c3', 'Банан', 1, NULL), ('d4', 'banana', 0, 7)");
  ASSERT_TRUE(fill.ok) << fill.message;

  // code is MCHAR (4), so 'B2' reads back with two blanks added, while MVARCHAR keeps the stored
  // trailing blank of 'apple '; both conditions match despite their case.
  EXPECT_EQ(rows("SELECT code, name FROM item WHERE name = 'APPLE' AND code = 'b2'"), (Rows{{"B2  ", "apple "}}));
  EXPECT_EQ(rows("SELECT code FROM item WHERE name = 'банан'"), (Rows{{"c3  "}}));
  // Sorting ignores case: apple, banana, Pear, then the Cyrillic Банан.
  EXPECT_EQ(rows("SELECT code FROM item ORDER BY name, code"), (Rows{{"B2  "}, {"d4  "}, {"a1  "}, {"c3  "}}));
  // In byte order 'a1' would come before 'B2' here because 'a' is above 'B'; ignoring case, b
  // outranks a.
  EXPECT_EQ(rows("SELECT code FROM item ORDER BY code DESC"), (Rows{{"d4  "}, {"c3  "}, {"B2  "}, {"a1  "}}));
  // The MS_BIT column compares directly with the integer 1.
  EXPECT_EQ(rows("SELECT count(*) FROM item WHERE active = 1"), (Rows{{"2"}}));

  // the primary key and a unique index see case variants and trailing blanks as duplicates
  EXPECT_EQ(sql("INSERT INTO item VALUES ('A1 ', 'x', 0, 0)").sqlstate, "23505");
  // The unique index can be built because no two stored names are equal ignoring case; banana and
  // Банан are different words.
  EXPECT_EQ(sql("CREATE UNIQUE INDEX item_name_u ON item (name)").ok, true);
  // 'PEAR  ' equals 'Pear' once case and trailing blanks are ignored, so the new unique index
  // refuses it.
  EXPECT_EQ(sql("INSERT INTO item VALUES ('e5', 'PEAR  ', 0, 0)").sqlstate, "23505");

  // lookups use the indexes
  ASSERT_TRUE(sql("SET enable_seqscan = off").ok);
  // With sequential scans off the planner uses an index wherever one fits, so "Index" in each plan
  // shows that MVARCHAR equality and both MCHAR equality and range tests can use the indexes.
  for (const char* q : {"EXPLAIN SELECT * FROM item WHERE name = 'PEAR'", "EXPLAIN SELECT * FROM item WHERE code = 'A1'",
                        "EXPLAIN SELECT * FROM item WHERE code > 'b'"}) {
    SCOPED_TRACE(q);
    std::string plan;
    // EXPLAIN returns one text column per plan line, never NULL, so the cell is read directly.
    for (const auto& line : rows(q)) plan += *line[0] + "\n";
    EXPECT_NE(plan.find("Index"), std::string::npos) << plan;
  }
  EXPECT_EQ(rows("SELECT code FROM item WHERE code = 'A1'"), (Rows{{"a1  "}}));

  // values outside the ranges of bit and tinyint are refused
  EXPECT_EQ(sql("INSERT INTO item VALUES ('e5', 'x', 2, 0)").sqlstate, "23514");
  // Like 2 in the MS_BIT column, 256 and -1 in the TINYINT column fail a check constraint rather
  // than a type conversion.
  EXPECT_EQ(sql("INSERT INTO item VALUES ('e5', 'x', 0, 256)").sqlstate, "23514");
  EXPECT_EQ(sql("INSERT INTO item VALUES ('e5', 'x', 0, -1)").sqlstate, "23514");
}

// Pairs MCHAR and MVARCHAR with each other, text and varchar, and runs LIKE, ILIKE and SIMILAR TO;
// only trailing blanks are ignored, and SIMILAR TO has to match the whole value.
TEST_F(TypesTest, ComparisonIgnoresCaseAndTrailingBlanksForEveryOperandPairing) {
  expect_values({
      {"'abc'::mchar(5) = 'ABC'", "t"},
      {"'abc'::mvarchar = 'ABC   '", "t"},
      {"'abc'::mvarchar = ' abc'", "f"},  // leading blanks count
      {"'привет'::mvarchar = 'ПРИВЕТ'", "t"},
      {"'abc'::mchar(3) = 'ABC'::mvarchar", "t"},
      {"'ABC'::mvarchar = 'abc'::mchar(6)", "t"},
      {"'abc'::mvarchar = upper('abc')", "t"},  // a text operand
      {"upper('abc') = 'abc'::mchar", "t"},
      {"'abc'::mchar = 'ABC'::varchar", "t"},
      {"'a'::mvarchar < 'B'", "t"},
      {"'B'::mchar < 'a'", "f"},
      {"'b'::mvarchar >= 'B  '", "t"},
      {"'abc'::mvarchar <> 'ABC'", "f"},
      {"'abc'::mvarchar IN ('x', 'ABC')", "t"},
      {"'Hello'::mvarchar LIKE 'hel%'", "t"},
      {"'Hello'::mchar(8) LIKE '%LO'", "t"},
      {"'Hello'::mvarchar NOT LIKE 'h_llo'", "f"},
      {"'Hello'::mvarchar ILIKE 'HELLO'", "t"},
      {"'Hello'::mvarchar SIMILAR TO 'HEL%'", "t"},
      {"'Hello'::mchar(9) SIMILAR TO '[hx]ello'", "t"},
      {"'Hello'::mvarchar NOT SIMILAR TO 'hel%'", "f"},
      {"'Hello'::mvarchar SIMILAR TO 'ell'", "f"},  // the whole value must match
  });
}

// Expected here: length skips trailing blanks, strpos with an empty needle gives 0, and SUBSTR
// from 0 for 2 gives 'H' because position 0 uses up one of the two characters.
TEST_F(TypesTest, StringFunctionsAndConcatenation) {
  expect_values({
      {"'ab'::mchar(4) || 'c'", "ab  c"},
      {"pg_typeof('x' || 'y'::mvarchar)::text", "mvarchar"},
      {"('ab'::mvarchar || 'C') = 'ABC'", "t"},
      {"'ab'::mchar(2) || 'cd'::mvarchar || 'e'::text", "abcde"},
      {"NULL::mvarchar || 'x'", std::nullopt},
      {"length('ab  '::mvarchar)", "2"},
      {"length('ab'::mchar(10))", "2"},
      {"length(''::mvarchar)", "0"},
      {"strpos(('Hello')::mvarchar, 'LL')", "3"},
      {"strpos(('Hello')::mvarchar, 'z')", "0"},
      {"strpos(('Hello')::mvarchar, '')", "0"},
      {"overlay('Hello'::mvarchar placing 'XY' from 2 for 3)", "HXYo"},
      {"SUBSTR (CAST(('Hello') as mvarchar), 2, 3)", "ell"},
      {"SUBSTR (CAST(('Hello') as mvarchar), 2, 3) = 'ELL'", "t"},
      {"SUBSTR (CAST(('Hello') as mvarchar), 0, 2)", "H"},
      {"repeat('ab'::mvarchar, 3)", "ababab"},
      {"LPAD(' ', 3) || '|'", "   |"},
      {"lpad('7'::mvarchar, 3, '0')", "007"},
      {"right('Hello'::mvarchar, 2) = 'LO'", "t"},
      {"left('Hello'::mchar(5), 2)", "He"},
      {"upper('Hello'::mvarchar)", "HELLO"},
      // "+" between character values concatenates, as in Transact-SQL
      {"'ab'::mvarchar + 'cd'::mchar(2) + '|'::text", "abcd|"},
      {"upper('k') + SUBSTR (CAST(('kavra') as mvarchar), 2, 4)", "Kavra"},
      {"('x'::mvarchar + 'Y') = 'XY'", "t"},
      {"CAST('12'::mvarchar AS integer) + 1", "13"},
  });
}

TEST_F(TypesTest, LengthModifiersAndCasts) {
  // format_type receives a type modifier that carries the length plus 4, so 54 reads back as
  // mvarchar(50).
  expect_values({
      {"'ab'::mchar(4)::text || '|'", "ab  |"},       // padded to its length
      {"'abcdef'::mchar(3)", "abc"},                  // an explicit cast cuts
      {"'abcdef'::mvarchar(3)", "abc"},
      {"format_type('mvarchar'::regtype, 54)", "mvarchar(50)"},
      {"CAST(12 AS mvarchar)", "12"},
      {"CAST('12'::mvarchar AS integer) + 1", "13"},
      {"CAST('2024-01-02'::mchar(10) AS date)", "2024-01-02"},
      {"'ab'::varchar(5)::mvarchar = 'AB'", "t"},
      {"'ab'::mchar(3)::varchar(5) || '|'", "ab |"},
      {"'ab'::mvarchar::mchar(3)::text || '|'", "ab |"},
      {"mchar('0', '0', '0')", "0"},  // the probe for the type in a database
  });
  ASSERT_TRUE(sql("CREATE TABLE t (c MCHAR (3), v MVARCHAR (3))").ok);
  EXPECT_EQ(sql("INSERT INTO t VALUES ('abcd', 'x')").sqlstate, "22001");  // too long for the column
  EXPECT_EQ(sql("INSERT INTO t VALUES ('x', 'abcd')").sqlstate, "22001");
  EXPECT_TRUE(sql("INSERT INTO t VALUES ('abc   ', 'abc   ')").ok);      // blanks beyond the length are cut
  EXPECT_TRUE(sql("INSERT INTO t VALUES (7, 8)").ok);                    // numbers convert on assignment
  // Sorted by c, '7' precedes 'abc'; c keeps its MCHAR (3) padding so 7 reads '7  |', v holds a
  // bare '8', and 'abc   ' was stored as 'abc' in both columns.
  EXPECT_EQ(rows("SELECT c || '|', v || '|' FROM t ORDER BY c"), (Rows{{"7  |", "8|"}, {"abc|", "abc|"}}));
}

TEST_F(TypesTest, GroupingDistinctAggregatesAndJoinsIgnoreCase) {
  ASSERT_TRUE(sql("CREATE TABLE a (k MVARCHAR (10), n int); CREATE TABLE b (k MCHAR (10), m int);"
                  "INSERT INTO a VALUES ('x', 1), ('X ', 2), ('y', 3), ('Zed', 4);"
                  "INSERT INTO b VALUES ('X', 10), ('zed', 20)").ok);
  // 'x' and 'X ' form one group, so its sum is 1 + 2 = 3; lower(rtrim(k)) gives it one label
  // whichever spelling comes back.
  EXPECT_EQ(rows("SELECT lower(rtrim(k)), sum(n) FROM a GROUP BY k ORDER BY 1"), (Rows{{"x", "3"}, {"y", "3"}, {"zed", "4"}}));
  EXPECT_EQ(rows("SELECT count(DISTINCT k) FROM a"), (Rows{{"3"}}));
  // k <> 'x' drops both 'x' and 'X ', leaving y and Zed; Zed is the maximum although 'Z' is below
  // 'y' in byte order.
  EXPECT_EQ(rows("SELECT min(k), max(k) FROM a WHERE k <> 'x'"), (Rows{{"y", "Zed"}}));
  // 'zed' beats 'X' without case and comes back padded to MCHAR (10).
  EXPECT_EQ(rows("SELECT max(k) FROM b"), (Rows{{"zed       "}}));
  // Each pass forces one join method; RESET ALL also restores standard_conforming_strings, so the
  // text turns it off again as the fixture's session has it.
  for (const char* method : {"enable_hashjoin", "enable_mergejoin", "enable_nestloop"}) {
    SCOPED_TRACE(method);
    // leave only one join method enabled
    ASSERT_TRUE(sql("RESET ALL; SET standard_conforming_strings = off; SET enable_hashjoin = off; "
                    "SET enable_mergejoin = off; SET enable_nestloop = off; SET " + std::string(method) + " = on").ok);
    // Rows 1 and 2 ('x' and 'X ') join the padded 'X', row 4 (Zed) joins 'zed', and y has no
    // partner; every join method has to give the same rows.
    EXPECT_EQ(rows("SELECT a.n, b.m FROM a JOIN b ON a.k = b.k ORDER BY a.n"), (Rows{{"1", "10"}, {"2", "10"}, {"4", "20"}}));
  }
}

}  // namespace
