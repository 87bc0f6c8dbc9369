// What translate() hands the caller beside the text of SELECT batches: the tables read, the
// pending lock statements and whether they need the batch's transaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "translator/kavra.h"

namespace {

// Copies of what translate() returned, taken before its buffers are freed.
struct Outcome {
  std::string text;
  std::vector<std::string> tables;  // table_list split at its NULs
  int table_count;
  int table_list_size;
  bool has_lock_text;
  std::string lock_text;
  int need_transaction;
};

Outcome Call(const char* sql) {
  char* out = nullptr;
  TranslationInfo info;
  // With every byte set to 0x5A, a field that translate() leaves unwritten holds neither zero nor
  // null, so the expectations cannot pass by chance.
  std::memset(&info, 0x5A, sizeof info);
  translate(sql, &out, &info);
  // A null out reads as empty text; has_lock_text keeps a null lock_text apart from an empty one.
  Outcome o{out ? out : "", {}, info.table_count, info.table_list_size, info.lock_text != nullptr,
            info.lock_text ? info.lock_text : "", info.need_transaction};
  if (info.table_list) {
    // names, each with its NUL, then one more NUL
    const char* p = info.table_list;
    while (*p) {
      o.tables.emplace_back(p);
      p += o.tables.back().size() + 1;
    }
    // p stops on the closing NUL, so the size counts it: "a" and "b" in quotes take 4 + 4 bytes
    // plus 1, giving 9.
    EXPECT_EQ(info.table_list_size, p + 1 - info.table_list);
  }
  // The caller owns all three buffers and releases them with std::free.
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return o;
}

struct InfoCase {
  const char* sql;
  std::vector<std::string> tables;
  const char* lock_text;  // null: none handed out
  int need_transaction;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.sql; }

class Info : public testing::TestWithParam<InfoCase> {};

TEST_P(Info, Fields) {
  const InfoCase& c = GetParam();
  Outcome o = Call(c.sql);
  // Text containing ERROR! fails the case before any field is compared.
  ASSERT_EQ(std::string::npos, o.text.find("ERROR!")) << o.text;
  EXPECT_EQ(c.tables, o.tables);
  EXPECT_EQ(static_cast<int>(c.tables.size()), o.table_count);
  // An empty list has size 0 with no closing NUL; otherwise each name adds its length plus 1, and
  // one more is added for the end.
  size_t size = c.tables.empty() ? 0 : 1;
  for (const auto& t : c.tables) size += t.size() + 1;
  EXPECT_EQ(static_cast<int>(size), o.table_list_size);
  EXPECT_EQ(c.lock_text != nullptr, o.has_lock_text);
  if (c.lock_text) {
    EXPECT_EQ(c.lock_text, o.lock_text);
  }
  EXPECT_EQ(c.need_transaction, o.need_transaction);
}

// A table with no hint gets a kavra_lock_table call, TABLOCKX HOLDLOCK or UPDLOCK an exclusive
// LOCK TABLE, and NOLOCK nothing; need_transaction is 1 exactly in the cases with pending lock
// text.
INSTANTIATE_TEST_SUITE_P(
    Batches, Info,
    testing::Values(
        InfoCase{"SELECT a.x, b.y FROM a JOIN b ON a.id = b.id",
                 {"\"a\"", "\"b\""},
                 "SELECT kavra_lock_table('\"a\"'::text);\nSELECT kavra_lock_table('\"b\"'::text);\n",
                 1},
        InfoCase{"SELECT * FROM a WITH (TABLOCKX HOLDLOCK), b WITH (NOLOCK)",
                 {"\"a\"", "\"b\""},
                 "LOCK TABLE \"a\" IN EXCLUSIVE MODE;\n",
                 1},
        InfoCase{"SELECT * FROM a WITH (NOLOCK) JOIN b WITH (NOLOCK) ON 1 = 1", {"\"a\"", "\"b\""}, nullptr, 0},
        InfoCase{"SELECT 1", {}, nullptr, 0},
        // a batch split at GO shares one lock text
        InfoCase{"SELECT * FROM a\nGO\nSELECT * FROM b (UPDLOCK)",
                 {"\"a\"", "\"b\""},
                 "SELECT kavra_lock_table('\"a\"'::text);\nLOCK TABLE \"b\" IN EXCLUSIVE MODE;\n",
                 1},
        // wrapped into a function: the locks run at the head of its body, nothing is pending
        InfoCase{"DECLARE @n INT\nSELECT @n = COUNT(*) FROM a WITH (TABLOCK HOLDLOCK) JOIN b ON a.id = b.id",
                 {"\"a\"", "\"b\""},
                 nullptr,
                 0}));

TEST(Info, WrappedBatchRunsTheLocksWithPerform) {
  // The session id names the wrapper function, temp_proc_42.
  set_session_id(42);
  Outcome o = Call("DECLARE @n INT\nSELECT @n = COUNT(*) FROM a WITH (TABLOCK HOLDLOCK) JOIN b ON a.id = b.id");
  // TABLOCK HOLDLOCK gives SHARE MODE and the unhinted table gets a PERFORM; the assignment runs
  // only under IF EXISTS, so with no row the variable keeps its value rather than becoming NULL.
  EXPECT_EQ(
      "CREATE OR REPLACE FUNCTION temp_proc_42() RETURNS VOID AS $$\nDECLARE\n_n INT;\nBEGIN\n"
      "LOCK TABLE \"a\" IN SHARE MODE;\nPERFORM kavra_lock_table('\"b\"'::text);\n"
      "IF EXISTS(SELECT \"count\"(*) FROM \"a\"  JOIN \"b\" ON \"a\".\"id\" = \"b\".\"id\" LIMIT 1) THEN\n"
      "SELECT INTO _n \"count\"(*) FROM \"a\"  JOIN \"b\" ON \"a\".\"id\" = \"b\".\"id\";\nEND IF;\n"
      "END;\n$$ LANGUAGE plpgsql; SELECT temp_proc_42(); DROP FUNCTION temp_proc_42()",
      o.text);
}

// The second result must carry only c: one table and 4 + 1 = 5 bytes, with no lock text and no
// transaction.
TEST(Info, ConsecutiveCallsReportOnlyTheirOwnTables) {
  Outcome first = Call("SELECT * FROM a, b WITH (TABLOCKX HOLDLOCK)");
  Outcome second = Call("SELECT * FROM c WITH (NOLOCK)");
  EXPECT_EQ((std::vector<std::string>{"\"a\"", "\"b\""}), first.tables);
  EXPECT_EQ(1, first.need_transaction);
  EXPECT_EQ((std::vector<std::string>{"\"c\""}), second.tables);
  EXPECT_EQ(1, second.table_count);
  EXPECT_EQ(5, second.table_list_size);
  EXPECT_FALSE(second.has_lock_text);
  EXPECT_EQ(0, second.need_transaction);
}

}  // namespace
