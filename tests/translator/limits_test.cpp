// Very long and very deeply nested batches, translated on a thread with a 1 MB stack: lists of any
// length translate, nesting past the limit is refused with a clear text, and nothing exhausts the
// stack of the caller.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "translator/kavra.h"

namespace {

// 1 << 20 is 1,048,576 bytes, the stack size given to every translating thread; a recursion that
// is not bounded by the nesting limit would overflow it and crash the test binary.
constexpr size_t kStack = 1 << 20;
// Refused batches must end with this text; the test looks for it only in the last 200 characters
// of the output.
const std::string kTooDeep = "Some part of your SQL statement is nested too deeply.";

// Carries the batch into the thread and the translated text back out; sql points at the caller's
// string, which stays alive because TranslateOnSmallStack joins the thread before it returns.
struct Call {
  const std::string* sql;
  std::string out;
};

// Thread body for pthread_create. The translator hands back malloc'd buffers, which are copied and
// then released here, on the thread that made them.
void* Run(void* arg) {
  auto* call = static_cast<Call*>(arg);
  char* out = nullptr;
  // Value-initialised, so any pointer field translate leaves unset is null, and the std::free
  // calls below do nothing on it.
  TranslationInfo info{};
  translate(call->sql->c_str(), &out, &info);
  // A null result becomes an empty string, which then fails both the refusal check and any
  // expected-text comparison.
  call->out = out ? out : "";
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return nullptr;
}

// translate() on a new thread whose stack is kStack bytes.
std::string TranslateOnSmallStack(const std::string& sql) {
  // Only the new thread gets the small stack; the test's own thread keeps its default size.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  Call call{&sql, {}};
  pthread_t thread;
  EXPECT_EQ(0, pthread_create(&thread, &attr, Run, &call));
  // Joining before reading call.out makes sure the thread has finished writing it and no longer
  // reads sql.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return call.out;
}

// Concatenates n copies of s; for example, Repeat("(", 3) gives "(((". The reserve makes a single
// allocation even for the 300000-copy cases.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// One row of the table: a test name, a generator for the input, whether the depth limit must
// refuse it, and optionally a generator for the exact expected output.
struct LimitCase {
  const char* name;
  // A function, so the large input is built only when its own test runs, not when the table is
  // instantiated.
  std::function<std::string()> batch;
  bool refused;                             // nested too deeply
  // When left empty, the test only checks that the output holds no "ERROR!".
  std::function<std::string()> expected{};  // the whole text, when it is worth comparing
};

// Lets gtest print a parameter by its name instead of dumping the std::function members.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, NeitherCrashesNorLosesAnything) {
  const LimitCase& c = GetParam();
  const std::string sql = c.batch();
  const std::string out = TranslateOnSmallStack(sql);
  // A refused batch must begin with the error head at offset 0 and carry kTooDeep near its end;
  // nothing else about it is compared.
  if (c.refused) {
    EXPECT_EQ(0u, out.find("ERROR! Could not translate query:")) << out.substr(0, 200);
    EXPECT_NE(std::string::npos, out.find(kTooDeep, out.size() - 200)) << out.substr(out.size() - 200);
    return;
  }
  EXPECT_EQ(std::string::npos, out.find("ERROR!", 0)) << out.substr(0, 300);
  if (!c.expected) return;
  // the texts are large: show where they part
  const std::string expected = c.expected();
  // std::mismatch gives the first position where the texts differ. For example, expected "SELECT
  // 1" against "SELECT 2" parts at 7. If the output is longer than expected, diff.first reaches
  // expected.end() but diff.second does not, so the test still fails and at equals
  // expected.size().
  const auto diff = std::mismatch(expected.begin(), expected.end(), out.begin(), out.end());
  const size_t at = static_cast<size_t>(diff.first - expected.begin());
  EXPECT_TRUE(diff.first == expected.end() && diff.second == out.end())
      << "the texts part at " << at << ": expected \"" << expected.substr(at, 60) << "\", got \""
      << out.substr(at, 60) << "\"";
}

// The last argument names each instance after its name field, so these names must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Translate, Limits,
    testing::Values(
        // true nesting
        LimitCase{"parentheses_20000", [] { return "SELECT " + Repeat("(", 20000) + "1" + Repeat(")", 20000); }, true},
        LimitCase{"case_9000",
                  [] { return "SELECT " + Repeat("CASE WHEN a = 1 THEN ", 9000) + "1" + Repeat(" END", 9000); }, true},
        LimitCase{"subqueries_1000",
                  [] { return Repeat("SELECT a FROM t WHERE a IN (", 1000) + "SELECT 1" + Repeat(")", 1000); }, true},
        LimitCase{"derived_tables_1000",
                  [] { return Repeat("SELECT * FROM (", 1000) + "SELECT 1 AS a" + Repeat(") x", 1000); }, true},
        LimitCase{"bitwise_not_10000", [] { return "SELECT " + Repeat("~", 10000) + "1"; }, true},
        LimitCase{"distinct_10000", [] { return "SELECT COUNT(" + Repeat("DISTINCT ", 10000) + "a) FROM t"; }, true},
        LimitCase{"in_after_in_10000", [] { return "SELECT * FROM t WHERE a" + Repeat(" IN (1)", 10000); }, true},
        LimitCase{"if_blocks_1000",
                  [] { return Repeat("IF 1 = 1 BEGIN ", 1000) + "SELECT 1" + Repeat(" END", 1000); }, true},
        LimitCase{"while_blocks_1000",
                  [] { return "DECLARE @a INT " + Repeat("WHILE 1 = 1 BEGIN ", 1000) + "BREAK" + Repeat(" END", 1000); },
                  true},
        LimitCase{"parenthesised_joins_1000",
                  [] { return "SELECT * FROM " + Repeat("(", 1000) + "a JOIN b ON 1 = 1" + Repeat(")", 1000); }, true},
        // nesting within the limit
        LimitCase{"parentheses_150", [] { return "SELECT " + Repeat("(", 150) + "1" + Repeat(")", 150); }, false,
                  [] { return "SELECT " + Repeat("(", 150) + "1" + Repeat(")", 150); }},
        LimitCase{"subqueries_32",
                  [] { return Repeat("SELECT a FROM t WHERE a IN (", 32) + "SELECT 1" + Repeat(")", 32); }, false},
        LimitCase{"else_if_150",
                  [] { return "DECLARE @a INT " + Repeat("IF @a = 1 SET @a = 2 ELSE ", 150) + "SET @a = 3"; }, false},
        // long flat lists
        LimitCase{"sum_40000", [] { return "SELECT 1" + Repeat("+1", 39999); }, false,
                  [] { return "SELECT 1" + Repeat("+1", 39999); }},
        LimitCase{"in_list_300000", [] { return "SELECT a FROM t WHERE a IN (0" + Repeat(",1", 299999) + ")"; }, false,
                  [] { return "SELECT \"a\" FROM \"t\" WHERE \"a\" IN (0" + Repeat(", 1", 299999) + ")"; }},
        LimitCase{"or_chain_150000", [] { return "SELECT a FROM t WHERE a = 0" + Repeat(" OR a = 1", 149999); }, false,
                  [] { return "SELECT \"a\" FROM \"t\" WHERE \"a\" = 0" + Repeat(" OR \"a\" = 1", 149999); }},
        LimitCase{"and_chain_100000", [] { return "SELECT a FROM t WHERE a = 0" + Repeat(" AND a = 1", 99999); },
                  false},
        LimitCase{"select_list_100000", [] { return "SELECT a" + Repeat(", a", 99999) + " FROM t"; }, false,
                  [] { return "SELECT \"a\"" + Repeat(", \"a\"", 99999) + " FROM \"t\""; }},
        LimitCase{"go_20000", [] { return "SELECT 1" + Repeat(" GO SELECT 1", 19999); }, false,
                  [] { return "SELECT 1" + Repeat(";\nSELECT 1", 19999); }},
        LimitCase{"statements_50000", [] { return Repeat("SELECT 1 ", 50000); }, false},
        LimitCase{"order_by_50000", [] { return "SELECT a FROM t ORDER BY a" + Repeat(", a DESC", 49999); }, false},
        LimitCase{"union_20000", [] { return "SELECT 1" + Repeat(" UNION ALL SELECT 1", 19999); }, false,
                  [] { return "SELECT 1" + Repeat("\nUNION ALL\nSELECT 1", 19999); }},
        LimitCase{"comma_from_20000", [] { return "SELECT 1 FROM t" + Repeat(", t", 19999); }, false},
        LimitCase{"joins_20000", [] { return "SELECT 1 FROM t" + Repeat(" INNER JOIN u ON 1 = 1", 19999); }, false,
                  [] { return "SELECT 1 FROM \"t\"" + Repeat(" INNER JOIN \"u\" ON 1 = 1", 19999); }},
        LimitCase{"case_arms_50000",
                  [] { return "SELECT CASE a" + Repeat(" WHEN 1 THEN 2", 50000) + " ELSE 3 END FROM t"; }, false},
        LimitCase{"declare_20000", [] { return "DECLARE @a INT" + Repeat(", @b INT", 19999) + " SET @a = 1"; }, false},
        LimitCase{"update_set_50000", [] { return "UPDATE t SET a = 1" + Repeat(", a = 1", 49999); }, false},
        LimitCase{"hints_50000", [] { return "SELECT 1 FROM t WITH (NOLOCK" + Repeat(", NOLOCK", 49999) + ")"; }, false},
        LimitCase{"function_arguments_100000", [] { return "SELECT f(1" + Repeat(", 1", 99999) + ")"; }, false},
        // tables and data
        LimitCase{"create_table_columns_10000", [] { return "CREATE TABLE t (a INT" + Repeat(", a INT DEFAULT 1", 9999) + ")"; },
                  false,
                  [] {
                    // One CREATE TABLE becomes four statements: the table itself, a "_insert_t"
                    // table with the same 10000 columns, a rule that redirects inserts on it into
                    // "t" with NEW values for every column, and a call that creates the update
                    // trigger.
                    return "CREATE TABLE \"t\" (\"a\" INT" + Repeat(", \"a\" INT DEFAULT 1", 9999) +
                           ");\nCREATE TABLE \"_insert_t\" (\"a\" INT" + Repeat(", \"a\" INT DEFAULT 1", 9999) +
                           ");\nCREATE RULE \"_rule_insert_t\" AS ON INSERT TO \"_insert_t\" DO INSTEAD INSERT INTO \"t\" (\"a\"" +
                           Repeat(", \"a\"", 9999) + ") VALUES (NEW.\"a\"" + Repeat(", NEW.\"a\"", 9999) +
                           ");\nSELECT pg_create_trigger_for_update('\"t\"')";
                  }},
        LimitCase{"table_constraints_10000",
                  [] { return "CREATE TABLE #t (a INT" + Repeat(", CONSTRAINT c CHECK (a > 0)", 9999) + ")"; }, false,
                  [] { return "CREATE TEMPORARY TABLE \"t\" (\"a\" INT" + Repeat(", CONSTRAINT \"c_t\" CHECK (\"a\" > 0)", 9999) + ")"; }},
        LimitCase{"key_columns_10000",
                  [] { return "CREATE TABLE #t (a INT, PRIMARY KEY (a" + Repeat(", a", 9999) + "))"; }, false,
                  [] { return "CREATE TEMPORARY TABLE \"t\" (\"a\" INT, PRIMARY KEY (\"a\"" + Repeat(", \"a\"", 9999) + "))"; }},
        LimitCase{"actions_10000",
                  [] { return "CREATE TABLE #t (a INT REFERENCES u (id)" + Repeat(" ON DELETE CASCADE", 10000) + ")"; }, false,
                  [] {
                    // The first ON DELETE CASCADE stays attached to the REFERENCES clause, written
                    // as "u"("id") with no space. The other 9999 follow it as written, so all
                    // 10000 of the input are kept.
                    return "CREATE TEMPORARY TABLE \"t\" (\"a\" INT REFERENCES \"u\"(\"id\") ON DELETE CASCADE" +
                           Repeat(" ON DELETE CASCADE", 9999) + ")";
                  }},
        LimitCase{"table_variable_columns_10000",
                  [] { return "DECLARE @t TABLE (a INT" + Repeat(", a INT", 9999) + ")"; }, false},
        LimitCase{"insert_values_10000", [] { return "INSERT t VALUES (1" + Repeat(", DEFAULT, 1", 5000) + ")"; }, false,
                  [] { return "INSERT INTO \"_insert_t\" VALUES (1" + Repeat(", DEFAULT, 1", 5000) + ")"; }},
        LimitCase{"insert_rows_10000", [] { return Repeat("INSERT t (a) VALUES (1) ", 10000); }, false,
                  [] {
                    // Each of the 10000 inserts is redirected to "_insert_t". The first is written
                    // separately so that the ";\n" separators fall only between statements.
                    return "INSERT INTO \"_insert_t\"(\"a\") VALUES (1)" +
                           Repeat(";\nINSERT INTO \"_insert_t\"(\"a\") VALUES (1)", 9999);
                  }},
        LimitCase{"alter_add_10000", [] { return "ALTER TABLE #t ADD a INT" + Repeat(", a INT", 9999); }, false,
                  [] { return "ALTER TABLE \"t\" ADD \"a\" INT" + Repeat(", ADD \"a\" INT", 9999); }},
        LimitCase{"alter_drop_10000", [] { return "ALTER TABLE #t DROP COLUMN a" + Repeat(", a", 9999); }, false,
                  [] { return "ALTER TABLE \"t\" DROP COLUMN \"a\"" + Repeat(", DROP COLUMN \"a\"", 9999); }},
        LimitCase{"drop_table_10000", [] { return "DROP TABLE #t" + Repeat(", #t", 9999); }, false},
        LimitCase{"index_columns_10000", [] { return "CREATE INDEX ix ON #t (a" + Repeat(", a DESC", 9999) + ")"; }, false,
                  [] { return "CREATE INDEX \"ix_t\" ON \"t\" (\"a\"" + Repeat(", \"a\" DESC ", 9999) + ")"; }},
        LimitCase{"drop_index_10000", [] { return "DROP INDEX t.ix" + Repeat(", t.ix", 9999); }, false},
        LimitCase{"drop_view_10000", [] { return "DROP VIEW v" + Repeat(", v", 9999); }, false,
                  [] { return "DROP VIEW \"v\"" + Repeat(", \"v\"", 9999); }},
        // keywords read as names: each is tried on a copy of the parse stack
        LimitCase{"non_reserved_names_50000", [] { return "SELECT action" + Repeat(", len", 49999) + " FROM log GO"; },
                  false, [] { return "SELECT \"action\"" + Repeat(", \"len\"", 49999) + " FROM \"log\""; }},
        // an unclosed "[" reads at most one name's length (in a comment the tokens are still cut)
        LimitCase{"brackets_in_a_comment_300000", [] { return "/* " + Repeat("[", 300000) + " */ SELECT 1"; }, false,
                  [] { return std::string("SELECT 1"); }}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Statements that the server runs later are embedded without doubling anything, so nested IF
// blocks give a text that grows with the batch, not with 2 to the power of the depth.
TEST(Limits, NestedIfTextGrowsWithTheBatch) {
  // The body has a bracketed name with a space and a literal with a doubled quote, so quoting is
  // exercised in the text embedded at every level.
  const std::string body =
      "UPDATE [Order Details] SET Quantity = Quantity + 1 WHERE OrderID = 10248 SELECT 'it''s', a FROM t ";
  // Four runs: depths 30 and 150, each with and without a leading DECLARE.
  for (const char* head : {"", "DECLARE @n INT "}) {
    for (int depth : {30, 150}) {
      const std::string sql = head + Repeat("IF 1 = 1 BEGIN ", depth) + body + Repeat(" END", depth);
      const std::string out = TranslateOnSmallStack(sql);
      EXPECT_EQ(std::string::npos, out.find("ERROR!")) << out.substr(0, 300);
      // The output must stay under 20 times the input length; doubling at each level would instead
      // multiply it by 2^30 at depth 30.
      EXPECT_LT(out.size(), 20 * sql.size()) << head << depth;
    }
  }
}

}  // namespace
