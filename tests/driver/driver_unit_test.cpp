// The driver's pure pieces: connection strings, the reading of the translator's output, literal
// quoting for its own catalog queries, text at the entry points.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver/catalog.h"
#include "driver/connstr.h"
#include "driver/text.h"
#include "driver/translation.h"
#include "platform/codepage.h"
#include "platform/version_block.h"
#include "odbc_util.h"

using namespace kavra::driver;

namespace {

std::string Mapped(const std::string& app) {
  auto attrs = ParseConnectionString(app);
  EXPECT_TRUE(attrs) << app;
  return attrs ? PsqlOdbcConnectionString(*attrs, std::nullopt) : std::string();
}

constexpr const char* kSettings = "ConnSettings={SET standard_conforming_strings = off;SET escape_string_warning = off};";

}  // namespace

TEST(ConnectionString, Parses) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"DRIVER={SQL Server};UID=sa;PWD=x", {{"DRIVER", "SQL Server"}, {"UID", "sa"}, {"PWD", "x"}}},
      {" Server = host ; ;Database=db;", {{"Server", "host"}, {"Database", "db"}}},
      {"PWD={a;b}}c};UID=u", {{"PWD", "a;b}c"}, {"UID", "u"}}},
      {"PWD={}", {{"PWD", ""}}},
      {"APP=a=b", {{"APP", "a=b"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto attrs = ParseConnectionString(c.text);
    ASSERT_TRUE(attrs) << c.text;
    ASSERT_EQ(attrs->size(), c.pairs.size()) << c.text;
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ((*attrs)[i].key, c.pairs[i].first) << c.text;
      EXPECT_EQ((*attrs)[i].value, c.pairs[i].second) << c.text;
    }
  }
  for (const char* bad : {"PWD={never closed", "UID", "PWD={a}b;UID=u", "=x"}) EXPECT_FALSE(ParseConnectionString(bad)) << bad;
}

TEST(ConnectionString, FirstOccurrenceCounts) {
  auto attrs = ParseConnectionString("UID=first;uid=second");
  ASSERT_TRUE(attrs);
  EXPECT_EQ(*FindAttribute(*attrs, "Uid"), "first");
  EXPECT_EQ(Mapped("UID=first;uid=second"), std::string("UID=first;") + kSettings);
}

TEST(ConnectionString, MapsKeywordsToPsqlOdbc) {
  struct Case {
    const char* app;
    std::string expected;
  } cases[] = {
      {"DRIVER={SQL Server};UID=sa;PWD=pw;SERVER=db1;DATABASE=shop",
       std::string("Servername=db1;Database=shop;UID=sa;PWD=pw;") + kSettings},
      {"SERVER=db1;Port=5433", std::string("Servername=db1;Port=5433;") + kSettings},
      // SQL Server's "host,port"; an explicit Port wins
      {"SERVER=db1,5434", std::string("Servername=db1;Port=5434;") + kSettings},
      {"SERVER=db1,5434;Port=5435", std::string("Servername=db1;Port=5435;") + kSettings},
      {"APP=CSVDump", std::string(kSettings) + "pqopt=application_name='CSVDump';"},
      {"APP=it's a\\b", std::string(kSettings) + "pqopt=application_name='it\\'s a\\\\b';"},
      {"UseProcForPrepare=0", std::string(kSettings) + "UseServerSidePrepare=0;"},
      {"UseProcForPrepare=1", std::string(kSettings) + "UseServerSidePrepare=1;"},
      // the driver manager's keywords are not passed on; other pairs are
      {"DSN=x;FILEDSN=f;SAVEFILE=s;sslmode=require", std::string(kSettings) + "sslmode=require;"},
      // the application's own session settings run after the driver's
      {"ConnSettings=SET datestyle TO ISO",
       "ConnSettings={SET standard_conforming_strings = off;SET escape_string_warning = off;SET datestyle TO ISO};"},
  };
  for (const auto& c : cases) EXPECT_EQ(Mapped(c.app), c.expected) << c.app;
}

TEST(ConnectionString, ValuesCannotAddPairs) {
  // a value that holds ";" or braces stays one value, whatever keyword it belongs to; psqlODBC
  // keeps the braces of its server, port, database and user names, so those reach libpq in pqopt
  struct Case {
    const char* app;
    std::string expected;
  } cases[] = {
      {"PWD={x;Database=other}", std::string("PWD={x;Database=other};") + kSettings},
      {"UID={a}}b}", std::string(kSettings) + "pqopt={user='a}}b'};"},
      {"SERVER={h;UID=postgres}", std::string(kSettings) + "pqopt={host='h;UID=postgres'};"},
      {"DATABASE={d;b}}'\\ x}", std::string(kSettings) + "pqopt={dbname='d;b}}\\'\\\\ x'};"},
      {"DATABASE={ padded }", std::string(kSettings) + "pqopt=dbname=' padded ';"},
      {"DATABASE={{};UID=u;APP=a", std::string("UID=u;") + kSettings + "pqopt={dbname='{' application_name='a'};"},
      {"APP={x;y}}z};pqopt={a}", std::string(kSettings) + "pqopt={application_name='x;y}}z' a};"},
      {"DATABASE={d;x};pqopt=sslmode=require", std::string(kSettings) + "pqopt={dbname='d;x' sslmode=require};"},
      {"sslmode={a;b}", std::string(kSettings) + "sslmode={a;b};"},
  };
  for (const auto& c : cases) EXPECT_EQ(Mapped(c.app), c.expected) << c.app;
  // the database of USE
  auto attrs = ParseConnectionString("DATABASE=one");
  EXPECT_EQ(PsqlOdbcConnectionString(*attrs, std::string("two;UID=x}")),
            std::string(kSettings) + "pqopt={dbname='two;UID=x}}'};");
  EXPECT_EQ(PsqlOdbcConnectionString(*attrs, std::string("two")), std::string("Database=two;") + kSettings);
}

TEST(ConnectionString, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(QuoteValue("plain value"), "plain value");
  EXPECT_EQ(QuoteValue(""), "");
  EXPECT_EQ(QuoteValue(" padded"), "{ padded}");
  EXPECT_EQ(QuoteValue("a;b"), "{a;b}");
  EXPECT_EQ(QuoteValue("}{"), "{}}{}");
}

TEST(TranslationOutput, Classifies) {
  struct Case {
    std::string text;
    const char* lock;
    int need;
    Translation::Kind kind;
    std::string out_text, database, lock_text;
  } cases[] = {
      {"SELECT 1", nullptr, 0, Translation::Kind::Statement, "SELECT 1", "", ""},
      {"ERROR! Could not translate query:\n\"x\",\nSyntax error", nullptr, 0, Translation::Kind::Error,
       "ERROR! Could not translate query:\n\"x\",\nSyntax error", "", ""},
      {"Grammar error!", nullptr, 0, Translation::Kind::Error, "Grammar error!", "", ""},
      {"USE my db", nullptr, 0, Translation::Kind::UseDatabase, "", "my db", ""},
      // a name that is not plain comes quoted: the quotes go, doubled ones count once
      {"USE \"my db\"", nullptr, 0, Translation::Kind::UseDatabase, "", "my db", ""},
      {"USE \"a\"\";\nSELECT 1;\nb\";\nSELECT 2", nullptr, 0, Translation::Kind::UseDatabase, "SELECT 2",
       "a\";\nSELECT 1;\nb", ""},
      {"USE \"unended", nullptr, 0, Translation::Kind::UseDatabase, "", "unended", ""},
      {"USE shop;\nSELECT a FROM \"t\"", "SELECT kavra_lock_table('\"t\"'::text);\n", 1,
       Translation::Kind::UseDatabase, "SELECT a FROM \"t\"", "shop", "SELECT kavra_lock_table('\"t\"'::text);\n"},
      {"SELECT a FROM \"t\"", "SELECT kavra_lock_table('\"t\"'::text);\n", 1, Translation::Kind::Statement,
       "SELECT a FROM \"t\"", "", "SELECT kavra_lock_table('\"t\"'::text);\n"},
      // without the transaction flag the lock text is not run
      {"SELECT a FROM \"t\"", "SELECT kavra_lock_table('\"t\"'::text);\n", 0, Translation::Kind::Statement,
       "SELECT a FROM \"t\"", "", ""},
      // "USE" only as the translation of USE: a longer keyword is ordinary text
      {"USER_FUNC()", nullptr, 0, Translation::Kind::Statement, "USER_FUNC()", "", ""},
  };
  for (const auto& c : cases) {
    const Translation t = Classify(c.text, c.lock, c.need);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.text, c.out_text) << c.text;
    EXPECT_EQ(t.database, c.database) << c.text;
    EXPECT_EQ(t.lock_text, c.lock_text) << c.text;
  }
}

TEST(TranslationOutput, CountsLockStatements) {
  EXPECT_EQ(CountLockStatements(""), 0);
  EXPECT_EQ(CountLockStatements("SELECT kavra_lock_table('\"a\"'::text);\n"), 1);
  EXPECT_EQ(CountLockStatements("LOCK TABLE \"a\" IN SHARE MODE;\nSELECT kavra_lock_table('\"b\"'::text);\n"), 2);
}

TEST(TranslationOutput, KnowsAWrappedUpdateByItsWholeText) {
  struct Case {
    const char* text;
    bool counted;
  } cases[] = {
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1'::text)", true},
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1'::text)  \n", true},
      // a bound value spliced into the text; quotes, backslashes, ";" and parentheses inside
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1 WHERE \"b\" = '||quote_nullable(?)||''::text)", true},
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=''x\\\\'')''; SELECT (1'::text)", true},
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t;\" SET \"a\"=\"\"\"b)\"'::text)", true},
      // more than the one call
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1'::text);\n"
       "SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=2'::text)", false},
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1'::text);\nSELECT 1", false},
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1'::text) + 1", false},
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1'::text) -- x", false},
      // the statement as a dollar-quoted string, a tag's look-alikes inside
      {"SELECT UPDATEWITHSAVEROWCOUNT($$UPDATE t SET a=1$$)", true},
      {"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE \"t\" SET \"b\" = $k0$||quote_nullable(?)||$k0$ WHERE "
       "\"id\" = 1 AND \"c\" = '$k1$;' AND \"d\" = $k$)$k$$k0$::text)",
       true},
      {"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET a=1$k0$::text);\nSELECT 1", false},
      {"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET a=1)", false},  // never closed
      {"SELECT UPDATEWITHSAVEROWCOUNT($1)", false},                    // a parameter, no string
      {"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE \"t\" SET \"a\"='x;)' WHERE \"b\" = $k0$||quote_nullable(?)||$k0$$k0$::text)", true},
      {"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET a=1$k1$::text)", false},
      // an escaped quote does not end the literal, so the call is never closed
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=\\'::text)", false},
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE", false},
      {"SELECT UPDATEIFSAVEROWCOUNT('UPDATE \"t\" SET \"a\"=1'::text, FALSE)", false},
      {"UPDATE \"t\" SET \"a\"=1", false},
      {"select updatewithsaverowcount('UPDATE \"t\" SET \"a\"=1'::text)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRowCountQuery(c.text), c.counted) << c.text;
}

// Only a text that runs a routine may leave result cursors: a SELECT * of a table does not (the
// driver would look for cursors after every such query).
TEST(TranslationOutput, KnowsTheTextsThatMayLeaveResultCursors) {
  const struct {
    const char* text;
    bool cursors, fetches;
  } cases[] = {
      {"SELECT * FROM \"getorders\"(5)", true, false},
      {"SELECT * FROM \"dbo\".\"p\"()", true, false},
      {"SELECT * FROM \"a\"\"(b\"(1);\nSELECT * FROM \"p\"(2)", true, false},
      {"{CALL \"getorders\"(5)}", true, false},
      {"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nBEGIN\nPERFORM \"q\"();\nEND;\n$$ LANGUAGE plpgsql; "
       "SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()",
       true, false},
      {"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_n INT;\nBEGIN\nSELECT * INTO _n FROM "
       "\"q\"(5);\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()",
       true, false},
      {"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nBEGIN\nkavra_rs := 'kavra_p' || set_config(...);\n"
       "OPEN kavra_rs FOR SELECT 1;\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()",
       true, false},
      // a batch that neither calls a procedure nor opens result cursors leaves none
      {"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_v INT;\nBEGIN\nSELECT INTO _v \"a\" FROM "
       "\"t\";\nUPDATE \"t\" SET \"a\"=_v;\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()",
       false, false},
      {"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$ ... $$ LANGUAGE plpgsql; SELECT FROM temp_proc_7(); "
       "FETCH ALL FROM kavra_rs_1; CLOSE kavra_rs_1; DROP FUNCTION temp_proc_7()",
       false, true},
      {"SELECT * FROM \"orders\"", false, false},
      {"SELECT * FROM \"orders\" WHERE \"id\" IN (SELECT \"f\"(1))", false, false},
      {"SELECT * FROM \"a(\"", false, false},
      {"SELECT * FROM \"unterminated(", false, false},
      {"SELECT \"f\"(1)", false, false},
      {"CREATE FUNCTION \"p\"() RETURNS VOID AS $$ SELECT FROM temp_proc_1(); FETCH ALL FROM kavra_rs_1 $$", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayLeaveResultCursors(c.text), c.cursors) << c.text;
    EXPECT_EQ(FetchesBatchCursors(c.text), c.fetches) << c.text;
  }
  // calls beside other statements: the cursors come after the text's own results
  EXPECT_EQ(ResultCursorsOf("SELECT * FROM \"p\"(1);\nSELECT * FROM \"q\"()"), ResultCursors::kReplace);
  EXPECT_EQ(ResultCursorsOf("SELECT 'a;b';\nSELECT * FROM \"p\"(1)"), ResultCursors::kAppend);
  EXPECT_EQ(ResultCursorsOf("SELECT * FROM \"p\"(1);\nSELECT * FROM \"t\""), ResultCursors::kAppend);
  EXPECT_EQ(ResultCursorsOf("SELECT $$;SELECT * FROM \"p\"()$$;\nSELECT 1"), ResultCursors::kNone);
  EXPECT_EQ(ResultCursorsOf("{CALL \"p\"(1)}"), ResultCursors::kReplace);
  // a text that is one call and nothing else: the call, without what follows it
  const std::pair<const char*, const char*> one_call[] = {
      {"SELECT * FROM \"p\"(1)", "SELECT * FROM \"p\"(1)"},
      {"  SELECT * FROM \"s\".\"p\"('a;b') ;\n", "SELECT * FROM \"s\".\"p\"('a;b')"},
      {"SELECT * FROM \"p\"(1) -- done", "SELECT * FROM \"p\"(1) -- done"},
      {"SELECT * FROM \"p\"(1);\nSELECT * FROM \"q\"()", nullptr},
      {"SELECT * FROM \"p\"(1);\nSELECT 2", nullptr},
      {"{CALL \"p\"(1)}", nullptr},
      {"SELECT * FROM \"t\"", nullptr},
      {"", nullptr},
  };
  // the names of result cursors and their order
  const std::pair<const char*, long long> orders[] = {
      {"kavra_p1", 1},        {"kavra_p12_3", 12},    {"kavra_p7_e", 7},   {"kavra_p7_f", 7},
      {"kavra_p", -1},        {"kavra_p3_", -1},      {"kavra_p3_x", -1},  {"kavra_p3_1_2", -1},
      {"kavra_call", -1},     {"SQL_CUR0x1", -1},     {"kavra_p1x", -1},   {"kavra_p1234567890123456789", -1},
  };
  for (const auto& [name, order] : orders) {
    const auto got = ResultCursorOrder(name);
    EXPECT_EQ(got ? static_cast<long long>(*got) : -1, order) << name;
  }
  for (const auto& [text, call] : one_call) {
    const auto got = OneCall(text);
    EXPECT_EQ(got.has_value(), call != nullptr) << text;
    if (got && call) {
      EXPECT_EQ(*got, call) << text;
    }
  }
}

TEST(TranslationOutput, FindsTheMarkersOfEmbeddedStatements) {
  struct Case {
    const char* text;
    // the markers: which "?" of the text each is (counting every "?", from 0), and embedded
    std::vector<std::pair<int, bool>> markers;
  } cases[] = {
      {"SELECT * FROM \"t\" WHERE \"a\" = ?", {{0, false}}},
      // the translator's wrapped UPDATE, with the statement in a literal or dollar-quoted
      {"SELECT UPDATEWITHSAVEROWCOUNT('UPDATE \"t\" SET \"b\"='||quote_nullable(?)||' WHERE \"id\" = '"
       "||quote_nullable(?)||''::text)",
       {{0, true}, {1, true}}},
      {"SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE \"t\" SET \"b\" = $k0$||quote_nullable(?)||$k0$ WHERE "
       "\"id\" = 1$k0$::text)",
       {{0, true}}},
      {"SELECT UPDATEIFSAVEROWCOUNT('UPDATE \"t\" SET \"b\"='||QUOTE_NULLABLE(?)||''::text, FALSE)", {{0, true}}},
      // no markers in literals, quoted names, dollar-quoted strings or comments
      {"SELECT '?', 'it''s ?', 'a\\'?', \"?\", $$?$$, $x$ $$ ? $x$, ? -- ?\n/* ? /* ? */ ? */ , ?",
       {{6, false}, {11, false}}},
      // "$" inside a name and "$1" start no dollar-quoted string
      {"SELECT a$b$, $1, ?, c$ FROM t WHERE d = quote_nullable(?)", {{0, false}, {1, true}}},
      // a marker that is only part of a call, or a call of another function
      {"SELECT quote_nullable(?::int), quote_literal(?), quote_nullable(?)", {{0, false}, {1, false}, {2, true}}},
      // text that never ends: the markers before it count
      {"SELECT ?, 'x ?", {{0, false}}},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    std::vector<size_t> questions;
    for (size_t p = 0; (p = text.find('?', p)) != std::string::npos; ++p) questions.push_back(p);
    const std::u16string wide(text.begin(), text.end());
    for (const auto& found : {FindMarkers(text), FindMarkers(wide)}) {
      ASSERT_EQ(found.size(), c.markers.size()) << c.text;
      for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].number, i + 1) << c.text;
        EXPECT_EQ(found[i].offset, questions[static_cast<size_t>(c.markers[i].first)]) << c.text << " #" << i + 1;
        EXPECT_EQ(found[i].embedded, c.markers[i].second) << c.text << " #" << i + 1;
      }
    }
  }
}

namespace {
Translation Made(const std::string& text) {
  Translation t;
  t.text = text;
  return t;
}
}  // namespace

// A kept translation is found only for the exact text and the session, translator state and code
// page it was made for; any change of those forgets everything kept.
TEST(TranslationCache, FindsOnlyWhatWasMadeUnderTheSameConditions) {
  struct Step {
    const char* sql;
    unsigned long session;
    long state;
    const char* code_page;
    const char* expect;  // the kept text, or null for none
  };
  const Step steps[] = {
      {"SELECT 1", 7, 0, "UTF-8", "one"},   {"SELECT  1", 7, 0, "UTF-8", nullptr},
      {"select 1", 7, 0, "UTF-8", nullptr}, {"SELECT 1", 8, 0, "UTF-8", nullptr},
      {"SELECT 1", 7, 0, "UTF-8", nullptr},  // the other session made it forget
  };
  const Step again[] = {
      {"SELECT 1", 7, 1, "UTF-8", nullptr}, {"SELECT 1", 7, 0, "CP1251", nullptr},
  };
  TranslationCache cache;
  ASSERT_EQ(cache.Find("SELECT 1", 7, 0, "UTF-8"), nullptr);
  cache.Store("SELECT 1", Made("one"));
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.sql) + " " + std::to_string(s.session));
    const Translation* t = cache.Find(s.sql, s.session, s.state, s.code_page);
    if (s.expect) {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->text, s.expect);
    } else {
      EXPECT_EQ(t, nullptr);
    }
  }
  for (const Step& s : again) {
    SCOPED_TRACE(std::string(s.code_page) + " " + std::to_string(s.state));
    cache.Find("SELECT 1", 7, 0, "UTF-8");
    cache.Store("SELECT 1", Made("one"));
    ASSERT_NE(cache.Find("SELECT 1", 7, 0, "UTF-8"), nullptr);
    EXPECT_EQ(cache.Find(s.sql, s.session, s.state, s.code_page), nullptr);
    EXPECT_EQ(cache.size(), 0u);
  }
}

TEST(TranslationCache, StaysWithinItsBoundsDroppingTheLeastRecentlyUsed) {
  TranslationCache cache;
  cache.Find("", 1, 0, "UTF-8");
  for (size_t i = 0; i < TranslationCache::kMaxEntries; ++i) cache.Store("SELECT " + std::to_string(i), Made("x"));
  ASSERT_NE(cache.Find("SELECT 0", 1, 0, "UTF-8"), nullptr);  // now the most recently used
  cache.Store("SELECT new", Made("x"));
  EXPECT_EQ(cache.size(), TranslationCache::kMaxEntries);
  EXPECT_NE(cache.Find("SELECT 0", 1, 0, "UTF-8"), nullptr);
  EXPECT_EQ(cache.Find("SELECT 1", 1, 0, "UTF-8"), nullptr);
  EXPECT_NE(cache.Find("SELECT new", 1, 0, "UTF-8"), nullptr);

  // a translation too large to keep, and a total beyond the byte bound
  cache.Store("big", Made(std::string(TranslationCache::kMaxEntryBytes, 'x')));
  EXPECT_EQ(cache.Find("big", 1, 0, "UTF-8"), nullptr);
  const std::string large(TranslationCache::kMaxEntryBytes / 2, 'y');
  for (int i = 0; i < 40; ++i) cache.Store("large " + std::to_string(i), Made(large));
  EXPECT_LE(cache.bytes(), TranslationCache::kMaxBytes);
  EXPECT_NE(cache.Find("large 39", 1, 0, "UTF-8"), nullptr);
  EXPECT_EQ(cache.Find("large 0", 1, 0, "UTF-8"), nullptr);
}

TEST(Catalog, LiteralsReadTheSameInEitherStringMode) {
  EXPECT_EQ(SqlLiteral("items"), "E'items'");
  EXPECT_EQ(SqlLiteral("O'Neil\\x"), "E'O''Neil\\\\x'");
  EXPECT_TRUE(IsDbo(std::string("DBO")));
  EXPECT_FALSE(IsDbo(std::string("public")));
  EXPECT_FALSE(IsDbo(std::nullopt));
}

TEST(Text, ArgumentsEndAtTheirFirstNul) {
  const SQLCHAR narrow[] = "SELECT 1\0garbage";
  EXPECT_EQ(NarrowArg(narrow, 16), "SELECT 1");
  EXPECT_EQ(NarrowArg(narrow, 9), "SELECT 1");  // a length that counts the terminator
  EXPECT_EQ(NarrowArg(narrow, 6), "SELECT");
  EXPECT_EQ(NarrowArg(narrow, SQL_NTS), "SELECT 1");
  const std::u16string wide = u"!!x\0y";
  EXPECT_EQ(WideArg(reinterpret_cast<const SQLWCHAR*>(wide.data()), 5), u"!!x");
}

TEST(Text, WideTextMeetsTheCodePage) {
  if (kavra::platform::CodePage() != "UTF-8") GTEST_SKIP() << "KAVRA_CODEPAGE names another code page";
  struct Case {
    std::u16string wide;
    std::string narrow;
  } round_trips[] = {
      {u"Grüße Привет", "Grüße Привет"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {u"", ""},
  };
  for (const auto& c : round_trips) {
    EXPECT_EQ(Utf16ToCodePage(c.wide), c.narrow);
    EXPECT_EQ(CodePageToUtf16(c.narrow), c.wide);
  }
  // what is no character on either side becomes "?"
  EXPECT_EQ(Utf16ToCodePage(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
  EXPECT_EQ(Utf16ToCodePage(std::u16string(1, char16_t(0xDC00))), "?");
  EXPECT_EQ(CodePageToUtf16("a\xFF\xC3"), u"a??");
}

TEST(Text, NarrowTextIsCheckedOnlyInUtf8) {
  // KAVRA_CODEPAGE=CP1251 runs this again (see CMakeLists.txt): a single-byte code page has no
  // invalid bytes, so every text passes
  const bool utf8 = kavra::platform::CodePage() == "UTF-8";
  constexpr size_t kValid = std::string_view::npos;
  struct Case {
    std::string text;
    size_t utf8_offset;
  } cases[] = {
      {"SELECT 'Grüße Привет €'", kValid},
      {"\xF0\x9F\x98\x80", kValid},  // four bytes, beyond the Basic Multilingual Plane
      {"", kValid},
      {"SELECT 'caf\xE9'", 11},      // a Latin-1 byte
      {"a\x80", 1},                  // a continuation byte with no lead
      {"ab\xC3", 2},                 // a lead byte at the end
      {"\xC3(", 0},                  // a lead byte without its continuation
      {"x\xC0\xAF", 1},              // an overlong two-byte form of "/"
      {"\xE0\x80\xAF", 0},           // an overlong three-byte form
      {"\xED\xA0\x80", 0},           // a surrogate
      {"\xF4\x90\x80\x80", 0},       // beyond U+10FFFF
      {"ok\xF5\x80\x80\x80", 2},     // no such lead byte
      {"\xFF", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kavra::platform::FirstUndecodable(c.text), utf8 ? c.utf8_offset : kValid) << c.text;
}

TEST(Text, CopyOutReportsCutting) {
  SQLCHAR buf[4];
  SQLLEN length = 0;
  EXPECT_TRUE(CopyOut(std::string_view("abcdef"), buf, 4, &length));
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "abc");
  EXPECT_EQ(length, 6);
  EXPECT_FALSE(CopyOut(std::string_view("abc"), buf, 4, &length));
  EXPECT_EQ(length, 3);
}

TEST(Library, CarriesItsVersionBlock) {
  const auto v = kavra::platform::ReadVersionInfo(KAVRA_DRIVER_PATH);
  EXPECT_EQ(v.product_name, "KAVRA@Bramwick");
  EXPECT_EQ(v.file_version, "1.1.0");
}

namespace {

// Loads the built translator with its log on or off (in a fresh process: the library reads the
// switch once, when it is loaded), translates one batch twice through a cache and reports on
// standard error how many translations came back, how many the cache kept and how many times the
// batch reached the translator's log.
[[noreturn]] void TranslateTwiceAndReport(bool log_on) {
  int translated = 0, logged = 0;
  size_t kept = 0;
  {
    kavra::test::OdbcSandbox sandbox;  // the "SQL Server" registration names the built translator
    const std::filesystem::path log = sandbox.dir() / "kavra.log";
    std::ofstream(sandbox.dir() / "user.ini") << "[Software\\Bramwick\\KAVRA@Bramwick]\nIsLogsActive="
                                              << (log_on ? "active" : "inactive") << "\nLogPath=" << log.string()
                                              << "\n";
    TranslationCache cache;
    std::string error;
    for (int i = 0; i < 2; ++i) translated += Translate("SELECT 1", 7, &error, &cache).has_value() ? 1 : 0;
    kept = cache.size();
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    const std::string written = text.str();
    for (size_t at = written.find("in_sql:"); at != std::string::npos; at = written.find("in_sql:", at + 1)) ++logged;
  }
  std::fprintf(stderr, "translated %d, kept %zu, logged %d\n", translated, kept, logged);
  std::exit(0);
}

}  // namespace

// While the translator writes its log, every batch reaches it: the driver keeps no translation
// for reuse then, and keeps it when the log is off.
TEST(TranslationCacheDeathTest, BypassedWhileTheTranslatorLogs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process loads the translator anew
  EXPECT_EXIT(TranslateTwiceAndReport(true), testing::ExitedWithCode(0), "translated 2, kept 0, logged 2\n");
  EXPECT_EXIT(TranslateTwiceAndReport(false), testing::ExitedWithCode(0), "translated 2, kept 1, logged 0\n");
}
