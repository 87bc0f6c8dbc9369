// Ordinary statements of an application (reports, lookups, date arithmetic, string cleaning,
// running totals, conversions) on the pubs sample data, each with the answer SQL Server gives.
// The statements run through the translation on a real server; the suite prints how many give
// SQL Server's answer. A statement with a known, documented difference names it and is skipped
// while it differs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// Stands for an SQL NULL cell in the expected rows below, so {"MC3026", null} is a title whose
// ytd_sales is NULL.
const Cell null = std::nullopt;

// One case of the suite. name becomes the gtest case name, so it may hold only letters, digits and
// underscores. rows is compared as exact text, so column order, blank padding and decimal scale
// all count.
struct Statement {
  const char* name;
  const char* tsql;
  Rows rows;                  // SQL Server's answer; for a batch, the rows of `read` afterwards
  const char* read = nullptr;  // PostgreSQL text that reads what a batch left behind
  const char* known = nullptr;  // the documented difference, while there is one
};

// gtest prints a parameter with this when a case fails or is listed, so the T-SQL shows instead of
// the struct's raw bytes.
void PrintTo(const Statement& s, std::ostream* os) { *os << s.tsql; }

// The pubs data as the install script of the sample database loads it.
std::string PubsFixture() {
  // The path is built from the KAVRA_SOURCE_DIR macro and points outside the test tree, into the
  // shared data folder.
  const std::filesystem::path path = std::filesystem::path(KAVRA_SOURCE_DIR) / ".." / "shared" / "data" / "pubs-fixture.sql";
  std::ifstream in(path);
  std::stringstream text;
  // A missing or unreadable file leaves nothing to copy, so the function returns an empty string
  // and SetUpTestSuite then loads nothing.
  text << in.rdbuf();
  return text.str();
}

// Parameterized fixture shared by all six instantiations below. The database, session and counters
// are static, so every case in every suite uses one connection and one loaded copy of pubs.
class Application : public testing::TestWithParam<Statement> {
 protected:
  static void SetUpTestSuite() {
    const std::string fixture = PubsFixture();
    // Without fixture text or a cluster, session_ stays null and each case skips itself in the
    // test body instead of failing.
    if (fixture.empty() || !cluster_conninfo()) return;
    db_ = std::make_unique<TestDatabase>();
    session_ = std::make_unique<Session>(db_->connect());
    const Result r = session_->run(fixture);
    // A failed load is reported once here, but session_ remains set, so the cases still run
    // against whatever was loaded.
    if (!r.ok) ADD_FAILURE() << "the pubs data did not load: " << r.message;
  }
  static void TearDownTestSuite() {
    // Prints only when at least one case reached the counting step; if every case skipped for want
    // of a session, nothing is printed.
    if (total_ > 0)
      std::printf("[ pubs     ] %d of %d statements give SQL Server's answer\n", correct_, total_);
    // The session is released before the database it was opened from.
    session_.reset();
    db_.reset();
  }

  static std::unique_ptr<TestDatabase> db_;
  static std::unique_ptr<Session> session_;
  // correct_ counts cases whose rows matched. total_ counts every case that got past the first
  // skip, including ones that then fail or skip as known.
  static int correct_, total_;
};

std::unique_ptr<TestDatabase> Application::db_;
std::unique_ptr<Session> Application::session_;
int Application::correct_ = 0;
int Application::total_ = 0;

TEST_P(Application, GivesSqlServersAnswer) {
  if (!session_) GTEST_SKIP() << "no cluster or no pubs data";
  const Statement& s = GetParam();
  Session& db = *session_;
  // every statement sees the data as loaded: changes go with the transaction
  ASSERT_TRUE(db.run("BEGIN").ok);
  // The translation takes the server process id of this connection. Its lock_text is sent in front
  // of its text as a single run.
  const Translation t = translate_tsql(s.tsql, static_cast<unsigned long>(db.backend_pid()));
  Result r;
  // If translation fails nothing runs, and the assertion on t.ok() below reports the translated
  // text.
  if (t.ok()) r = db.run(t.lock_text + t.text);
  Rows got;
  // For a batch the answer is what read finds afterwards, and read has to run before ROLLBACK
  // discards the #r table the batch made. For example, running_sum's SELECT INTO #r is read back
  // by "SELECT total FROM r".
  if (r.ok) got = s.read ? db.run(s.read).rows : r.rows;
  // Rolls back the doubled price of update_and_read_back and the UPDATE of total_in_update, so
  // later cases still see the loaded prices.
  db.run("ROLLBACK");
  // Counted before any assert, so a failed translation or run still adds to the total but not to
  // correct_.
  ++total_;
  const bool same = r.ok && got == s.rows;
  if (same) ++correct_;
  // A known difference skips only while it differs. Once the output matches, the case counts as
  // correct and passes like any other. The skip comes before the asserts, so a known case whose
  // translation or run fails is skipped as well.
  if (!same && s.known) GTEST_SKIP() << "known difference: " << s.known;
  // The asserts run in the order translation, run, rows, so the message names the first stage that
  // went wrong and carries the translated text.
  ASSERT_TRUE(t.ok()) << t.text;
  ASSERT_TRUE(r.ok) << r.message << "\n" << t.text;
  EXPECT_EQ(s.rows, got) << t.text;
}

// The type column comes back blank-padded to 12 characters. The NULL sum of UNDECIDED sorts last
// under DESC because SQL Server orders NULL below every value, and slowest_sellers puts its two
// NULL ytd_sales first for the same reason. titles_of_utah_authors keeps a duplicate "Is Anger the
// Enemy?" row because both Utah Ringers wrote it and nothing removes duplicates. The ROLLUP row
// has NULL type and 24278 + 19566 = 43844. AVG over the integer royalty gives the integer 12.
INSTANTIATE_TEST_SUITE_P(
    Reports, Application,
    testing::Values(
        Statement{"sales_by_type",
                  "SELECT type, COUNT(*) AS n, SUM(ytd_sales) AS sold FROM titles GROUP BY type ORDER BY sold DESC",
                  {{"business    ", "4", "30788"}, {"mod_cook    ", "2", "24278"}, {"trad_cook   ", "3", "19566"},
                   {"popular_comp", "3", "12875"}, {"psychology  ", "5", "9939"}, {"UNDECIDED   ", "1", null}}},
        Statement{"slowest_sellers", "SELECT TOP 5 title_id, ytd_sales FROM titles ORDER BY ytd_sales, title_id",
                  {{"MC3026", null}, {"PC9999", null}, {"PS2106", "111"}, {"PS1372", "375"}, {"TC3218", "375"}}},
        Statement{"store_totals",
                  "SELECT s.stor_name, SUM(sa.qty) AS total FROM stores s JOIN sales sa ON s.stor_id = sa.stor_id "
                  "GROUP BY s.stor_name ORDER BY total DESC, s.stor_name",
                  {{"Doc-U-Mat: Quality Laundry and Books", "130"}, {"Barnum's", "125"}, {"News & Brews", "90"},
                   {"Bookbeat", "80"}, {"Fricative Bookshop", "60"}, {"Eric the Read Books", "8"}}},
        Statement{"titles_of_utah_authors",
                  "SELECT a.au_lname, t.title FROM authors a JOIN titleauthor ta ON a.au_id = ta.au_id "
                  "JOIN titles t ON t.title_id = ta.title_id WHERE a.state = 'UT' ORDER BY a.au_lname, t.title",
                  {{"Ringer", "Is Anger the Enemy?"}, {"Ringer", "Is Anger the Enemy?"}, {"Ringer", "Life Without Fear"},
                   {"Ringer", "The Gourmet Microwave"}}},
        Statement{"cookbook_rollup",
                  "SELECT type, SUM(ytd_sales) FROM titles WHERE type LIKE '%cook' GROUP BY type WITH ROLLUP",
                  {{"mod_cook    ", "24278"}, {"trad_cook   ", "19566"}, {null, "43844"}}},
        Statement{"average_royalty", "SELECT AVG(royalty) FROM titles", {{"12"}}},
        Statement{"states", "SELECT COUNT(DISTINCT state) FROM authors", {{"8"}}},
        Statement{"busy_publishers",
                  "SELECT pub_id, COUNT(*) AS titles FROM titles GROUP BY pub_id HAVING COUNT(*) > 5 ORDER BY pub_id",
                  {{"0877", "7"}, {"1389", "6"}}},
        Statement{"oakland_authors",
                  "SELECT au_fname + ' ' + au_lname AS name FROM authors WHERE city = 'Oakland' ORDER BY au_lname, au_fname",
                  {{"Marjorie Green"}, {"Livia Karsen"}, {"Stearns MacFeather"}, {"Dean Straight"}, {"Dirk Stringer"}}},
        Statement{"price_spread",
                  "SELECT type, MAX(price) - MIN(price) AS spread FROM titles WHERE price IS NOT NULL GROUP BY type "
                  "ORDER BY spread DESC, type",
                  {{"business    ", "17.0000"}, {"mod_cook    ", "17.0000"}, {"psychology  ", "14.5900"},
                   {"trad_cook   ", "9.0000"}, {"popular_comp", "2.9500"}}}),
    [](const testing::TestParamInfo<Statement>& info) { return std::string(info.param.name); });

// 'ringer' matches 'Ringer' under SQL Server's case-insensitive comparison, giving both Ringer
// ids. price_or_zero expects 0.0000, in the scale of price. NULLIF returns NULL because BU1032's
// royalty equals 10. The [Cc] in the LIKE pattern is a character class matching either case.
// latest_order takes the newest date and breaks ties by order number. quoted_names uses double
// quotes as identifier quotes.
INSTANTIATE_TEST_SUITE_P(
    Lookups, Application,
    testing::Values(
        Statement{"title_by_id", "SELECT title FROM titles WHERE title_id = 'BU1032'",
                  {{"The Busy Executive's Database Guide"}}},
        Statement{"name_in_any_case", "SELECT au_id FROM authors WHERE au_lname = 'ringer' ORDER BY au_id",
                  {{"899-46-2035"}, {"998-72-3567"}}},
        Statement{"publishers_of_a_type",
                  "SELECT pub_name FROM publishers WHERE pub_id IN (SELECT pub_id FROM titles WHERE type = 'psychology') "
                  "ORDER BY pub_name",
                  {{"Binnet & Hardley"}, {"New Moon Books"}}},
        Statement{"price_or_zero", "SELECT ISNULL(price, 0) FROM titles WHERE title_id = 'MC3026'", {{"0.0000"}},
                  nullptr, "ISNULL gives the value of its second argument with that argument's decimal scale (0, not 0.0000)"},
        Statement{"authors_without_contract", "SELECT COUNT(*) FROM authors WHERE contract = 0", {{"4"}}},
        Statement{"titles_without_notes", "SELECT title_id FROM titles WHERE notes IS NULL ORDER BY title_id",
                  {{"MC3026"}}},
        Statement{"latest_order", "SELECT TOP 1 ord_num FROM sales WHERE stor_id = '7131' ORDER BY ord_date DESC, ord_num",
                  {{"N914008"}}},
        Statement{"nullif", "SELECT NULLIF(royalty, 10) FROM titles WHERE title_id = 'BU1032'", {{null}}},
        Statement{"count_named_n", "SELECT COUNT(*) AS n FROM authors", {{"23"}}},
        Statement{"quoted_names", "SELECT \"au_lname\" FROM \"authors\" WHERE \"au_id\" = '172-32-1176'", {{"White"}}},
        Statement{"price_or_advance",
                  "SELECT title_id FROM titles WHERE type = 'business' AND (price > 15 OR advance > 6000) ORDER BY title_id",
                  {{"BU1032"}, {"BU2075"}, {"BU7832"}}},
        Statement{"cities_with_authors",
                  "SELECT a.city, COUNT(*) FROM authors a GROUP BY a.city HAVING COUNT(*) >= 2 ORDER BY COUNT(*) DESC, a.city",
                  {{"Oakland", "5"}, {"Berkeley", "2"}, {"Palo Alto", "2"}, {"Salt Lake City", "2"}}},
        Statement{"titles_about_computers", "SELECT title FROM titles WHERE title LIKE '%[Cc]omputer%' ORDER BY title",
                  {{"Computer Phobic AND Non-Phobic Individuals: Behavior Variations"},
                   {"Cooking with Computers: Surreptitious Balance Sheets"}, {"Straight Talk About Computers"},
                   {"The Psychology of Computer Cooking"}, {"You Can Combat Computer Stress!"}}},
        Statement{"names_with_m", "SELECT au_lname FROM authors WHERE au_lname LIKE 'M%' ORDER BY au_lname",
                  {{"MacFeather"}, {"McBadden"}}}),
    [](const testing::TestParamInfo<Statement>& info) { return std::string(info.param.name); });

// DATEADD clamps Jan 31 plus one month to Feb 29 in leap 2024, and thirty_days_back crosses that
// 29-day February to land on Jan 31. DATEDIFF counts boundaries crossed: 1992-06 to 1994-09 is 24
// + 3 = 27 months whatever the day, and 1991 to 2000 is 9 years. days_since puts BU1032's pubdate
// 11 days after June 1. date_floor drops the time by adding whole days to day 0. CONVERT styles
// 101, 112, 120, 3 and 103 give mm/dd/yyyy, yyyymmdd, yyyy-mm-dd hh:mi:ss, dd/mm/yy and
// dd/mm/yyyy. Monday 2024-01-15 is day 2 when Sunday is day 1.
INSTANTIATE_TEST_SUITE_P(
    Dates, Application,
    testing::Values(
        Statement{"date_parts",
                  "SELECT DATEPART(yy, pubdate), DATEPART(mm, pubdate), DATEPART(dd, pubdate) FROM titles "
                  "WHERE title_id = 'PS1372'",
                  {{"1991", "10", "21"}}},
        Statement{"days_since", "SELECT DATEDIFF(dd, '1991-06-01', pubdate) FROM titles WHERE title_id = 'BU1032'",
                  {{"11"}}},
        Statement{"orders_per_year", "SELECT YEAR(ord_date) AS y, COUNT(*) FROM sales GROUP BY YEAR(ord_date) ORDER BY y",
                  {{"1992", "3"}, {"1993", "10"}, {"1994", "8"}}},
        Statement{"month_end", "SELECT DATEADD(month, 1, '2024-01-31')", {{"2024-02-29 00:00:00"}}},
        Statement{"date_floor", "SELECT DATEADD(dd, DATEDIFF(dd, 0, ord_date), 0) FROM sales WHERE ord_num = 'A2976'",
                  {{"1993-05-24 00:00:00"}}},
        Statement{"orders_of_1993", "SELECT COUNT(*) FROM sales WHERE ord_date >= '1993-01-01' AND ord_date < '1994-01-01'",
                  {{"10"}}},
        Statement{"us_date", "SELECT CONVERT(varchar(10), pubdate, 101) FROM titles WHERE title_id = 'PC1035'",
                  {{"06/30/1991"}}},
        Statement{"iso_date", "SELECT CONVERT(char(8), ord_date, 112) FROM sales WHERE ord_num = 'X999'", {{"19930221"}}},
        Statement{"odbc_date", "SELECT CONVERT(varchar(19), ord_date, 120) FROM sales WHERE ord_num = '6871'",
                  {{"1994-09-14 00:00:00"}}},
        Statement{"month_name", "SELECT DATENAME(month, pubdate) FROM titles WHERE title_id = 'BU1032'", {{"June"}}},
        Statement{"months_between", "SELECT DATEDIFF(month, '1992-06-15', '1994-09-14')", {{"27"}}},
        Statement{"years_between", "SELECT DATEDIFF(year, pubdate, '2000-01-01') FROM titles WHERE title_id = 'BU1032'",
                  {{"9"}}},
        Statement{"thirty_days_back", "SELECT DATEADD(day, -30, '2024-03-01')", {{"2024-01-31 00:00:00"}}},
        Statement{"british_short_date", "SELECT CONVERT(varchar(8), ord_date, 3) FROM sales WHERE ord_num = 'X999'",
                  {{"21/02/93"}}},
        Statement{"british_date", "SELECT CONVERT(varchar(10), CAST('2024-02-29' AS datetime), 103)", {{"29/02/2024"}}},
        Statement{"weekday", "DECLARE @d DATETIME SET @d = '2024-01-15' SELECT DATEPART(dw, @d) AS dw INTO #r", {{"2"}},
                  "SELECT dw FROM r"}),
    [](const testing::TestParamInfo<Statement>& info) { return std::string(info.param.name); });

// LEN ignores trailing blanks, so 'abc   ' gives 3. STUFF removes "bcd" at position 2 and inserts
// XY, giving aXYef. '00000' + '5' is '000005', whose rightmost five characters are 00005.
// QUOTENAME doubles the inner ]. CHARINDEX starting at 6 skips the o at 5 and finds the one at 8.
// PATINDEX finds the first digit at 4. REPLACE matches 'B' as well as 'b', and phone_dashes shows
// the phone holds a space before its dash.
INSTANTIATE_TEST_SUITE_P(
    Strings, Application,
    testing::Values(
        Statement{"trim_and_upper", "SELECT UPPER(LTRIM(RTRIM('  ab c  ')))", {{"AB C"}}},
        Statement{"length_without_trailing_blanks", "SELECT LEN('abc   ')", {{"3"}}},
        Statement{"phone_dashes", "SELECT REPLACE(phone, ' ', '-') FROM authors WHERE au_id = '409-56-7008'",
                  {{"415-658-9932"}}},
        Statement{"title_start", "SELECT SUBSTRING(title, 1, 10) FROM titles WHERE title_id = 'BU1032'",
                  {{"The Busy E"}}},
        Statement{"initial_and_name", "SELECT LEFT(au_fname, 1) + '. ' + au_lname FROM authors WHERE au_id = '213-46-8915'",
                  {{"M. Green"}}},
        Statement{"dash_position", "SELECT CHARINDEX('-', phone) FROM authors WHERE au_id = '213-46-8915'", {{"8"}}},
        Statement{"missing_state", "SELECT ISNULL(state, '?!') FROM publishers WHERE pub_id = '9999'", {{"?!"}}},
        Statement{"bookshops", "SELECT stor_name FROM stores WHERE stor_name LIKE '%Books%' ORDER BY stor_name",
                  {{"Doc-U-Mat: Quality Laundry and Books"}, {"Eric the Read Books"}, {"Fricative Bookshop"}}},
        Statement{"stuff", "SELECT STUFF('abcdef', 2, 3, 'XY')", {{"aXYef"}}},
        Statement{"zero_padding", "SELECT RIGHT('00000' + CAST(5 AS VARCHAR(5)), 5)", {{"00005"}}},
        Statement{"replicate", "SELECT REPLICATE('ab', 3)", {{"ababab"}}},
        Statement{"lower_name", "SELECT LOWER(au_lname) FROM authors WHERE au_id = '267-41-2394'", {{"o'leary"}}},
        Statement{"phones_in_415", "SELECT COUNT(*) FROM authors WHERE phone LIKE '415%'", {{"11"}}},
        Statement{"quotename", "SELECT QUOTENAME('a]b')", {{"[a]]b]"}}},
        Statement{"proper_case",
                  "SELECT UPPER(LEFT(au_fname, 1)) + LOWER(SUBSTRING(au_fname, 2, 20)) FROM authors WHERE au_id = '172-32-1176'",
                  {{"Johnson"}}},
        Statement{"is_numeric", "SELECT ISNUMERIC('12.5'), ISNUMERIC('abc')", {{"1", "0"}}},
        Statement{"patindex", "SELECT PATINDEX('%[0-9]%', 'abc123')", {{"4"}}},
        Statement{"charindex_from", "SELECT CHARINDEX('o', 'Hello World', 6)", {{"8"}}},
        Statement{"replace_any_case", "SELECT REPLACE('ABCabc', 'b', 'x')", {{"AxCaxc"}}}),
    [](const testing::TestParamInfo<Statement>& info) { return std::string(info.param.name); });

// Casting to int truncates toward zero (99.9 gives 99, -12.7 gives -12), and so does integer
// division (-7 / 2 gives -3). '5' + 3 converts the text to int and adds, giving 8. Any nonzero
// value cast to bit gives 1. 5 ^ 3 is bitwise exclusive or: 101 xor 011 = 110, which is 6. STR
// pads to width 6 with leading blanks, so a price rounding to 3.0 gives three spaces then 3.0.
INSTANTIATE_TEST_SUITE_P(
    Conversions, Application,
    testing::Values(
        Statement{"truncating_int", "SELECT CONVERT(int, 99.9), CAST(-12.7 AS int)", {{"99", "-12"}}},
        Statement{"price_as_int", "SELECT CAST(price AS INT) FROM titles WHERE title_id = 'PC1035'", {{"22"}}},
        Statement{"number_and_text",
                  "SELECT CAST(ytd_sales AS VARCHAR(10)) + ' copies' FROM titles WHERE title_id = 'PS2106'",
                  {{"111 copies"}}},
        Statement{"rounding_decimal", "SELECT CONVERT(DECIMAL(10,1), price) FROM titles WHERE title_id = 'BU1032'",
                  {{"20.0"}}},
        Statement{"text_to_datetime", "SELECT CAST('2024-02-29' AS datetime)", {{"2024-02-29 00:00:00"}}},
        Statement{"round_price", "SELECT ROUND(price, 0) FROM titles WHERE title_id = 'BU1032'", {{"20.0000"}}},
        Statement{"bit_of_five", "SELECT CAST(5 AS bit)", {{"1"}}},
        Statement{"str", "SELECT STR(price, 6, 1) FROM titles WHERE title_id = 'BU2075'", {{"   3.0"}}},
        Statement{"text_plus_number", "SELECT '5' + 3", {{"8"}}},
        Statement{"float_literal", "SELECT 1.5E2", {{"150"}}},
        Statement{"integer_division", "SELECT 7 / 2, 7 % 2, -7 / 2", {{"3", "1", "-3"}}},
        Statement{"exclusive_or", "SELECT 5 ^ 3", {{"6"}}}),
    [](const testing::TestParamInfo<Statement>& info) { return std::string(info.param.name); });

// Every case but update_and_read_back is a batch that selects its variables INTO #r and is checked
// through its read text. SELECT @t = @t + qty adds once per row, and list_of_stores ends in a
// comma because each row appends one. total_in_update's 30788 equals the business total in
// sales_by_type. assignment_converts truncates 2.9 and 7.8, cuts 'abcdef' to 'abc' and turns 5
// into bit 1. factorial multiplies 1 through 5 to get 120. 39.9800 is twice the 19.99 that
// price_into_int truncates to 19.
INSTANTIATE_TEST_SUITE_P(
    Variables, Application,
    testing::Values(
        Statement{"running_sum",
                  "DECLARE @t INT SET @t = 0 SELECT @t = @t + qty FROM sales WHERE stor_id = '7066' "
                  "SELECT @t AS total INTO #r",
                  {{"125"}}, "SELECT total FROM r"},
        Statement{"list_of_stores",
                  "DECLARE @list VARCHAR(200) SET @list = '' SELECT @list = @list + stor_id + ',' FROM stores "
                  "ORDER BY stor_id SELECT @list AS l INTO #r",
                  {{"6380,7066,7067,7131,7896,8042,"}}, "SELECT l FROM r"},
        Statement{"count_into_variable",
                  "DECLARE @n INT SELECT @n = COUNT(*) FROM titles WHERE type = 'business' SELECT @n AS n INTO #r",
                  {{"4"}}, "SELECT n FROM r"},
        Statement{"factorial",
                  "DECLARE @i INT, @f INT SET @i = 1 SET @f = 1 WHILE @i <= 5 BEGIN SET @f = @f * @i SET @i = @i + 1 "
                  "END SELECT @f AS f INTO #r",
                  {{"120"}}, "SELECT f FROM r"},
        Statement{"price_with_tax",
                  "DECLARE @p MONEY SELECT @p = price FROM titles WHERE title_id = 'PS2091' SET @p = @p * 1.1 "
                  "SELECT @p AS p INTO #r",
                  {{"12.0450"}}, "SELECT p FROM r"},
        Statement{"total_in_update",
                  "DECLARE @total INT SET @total = 0 UPDATE titles SET @total = @total + ytd_sales WHERE type = 'business' "
                  "SELECT @total AS t INTO #r",
                  {{"30788"}}, "SELECT t FROM r"},
        Statement{"assignment_converts",
                  "DECLARE @i INT, @s VARCHAR(3), @b BIT, @t TINYINT SET @i = 2.9 SET @s = 'abcdef' SET @b = 5 "
                  "SET @t = 7.8 SELECT @i AS i, @s AS s, @b AS b, @t AS t INTO #r",
                  {{"2", "abc", "1", "7"}}, "SELECT i, s, b, t FROM r"},
        Statement{"price_into_int",
                  "DECLARE @i INT SELECT @i = price FROM titles WHERE title_id = 'BU1032' SELECT @i AS i INTO #r",
                  {{"19"}}, "SELECT i FROM r"},
        Statement{"update_and_read_back",
                  "UPDATE titles SET price = price * 2 WHERE title_id = 'BU1032' "
                  "SELECT price FROM titles WHERE title_id = 'BU1032'",
                  {{"39.9800"}}}),
    [](const testing::TestParamInfo<Statement>& info) { return std::string(info.param.name); });

}  // namespace
