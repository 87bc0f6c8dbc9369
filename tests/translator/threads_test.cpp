// translate() on many threads at once gives every call the answer it gets alone: the text, the
// tables, the lock text and the transaction flag, with each thread's own session number.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "translator/kavra.h"

namespace {

struct Answer {
  std::string text;
  std::string tables;  // the list with its NULs
  std::string locks;
  int need_transaction = -1;
  bool operator==(const Answer&) const = default;
};

Answer Translate(const std::string& sql) {
  char* out = nullptr;
  TranslationInfo info{};
  Answer a;
  const int length = translate(sql.c_str(), &out, &info);
  a.text = std::to_string(length) + ":" + (out ? out : "");
  if (info.table_list) a.tables.assign(info.table_list, static_cast<size_t>(info.table_list_size));
  a.tables += ":" + std::to_string(info.table_count);
  if (info.lock_text) a.locks = info.lock_text;
  a.need_transaction = info.need_transaction;
  std::free(out);
  std::free(info.table_list);
  std::free(info.lock_text);
  return a;
}

// Batches that fill every part of the translation context.
const std::vector<std::string> kBatches = {
    "SELECT a, b FROM t1 JOIN t2 ON t1.id = t2.id WHERE a > 1",
    "SELECT * FROM t WITH (TABLOCKX HOLDLOCK) WHERE a = 1",
    "SELECT * FROM u WITH (UPDLOCK), v",
    "DECLARE @n INT SELECT @n = COUNT(*) FROM t WITH (TABLOCK HOLDLOCK) SET @n = @n + 1",
    "UPDATE t SET a = 1 FROM t JOIN u ON t.id = u.id WHERE u.k = ?",
    "IF @@ROWCOUNT = 0 UPDATE t SET a = 2 ELSE DELETE FROM t WHERE a = 3",
    "SELECT 1 GO SELECT * FROM x GO DECLARE @a INT SET @a = 1",
    "SELECT sp_executesql(N'SELECT @a + @b FROM w', N'@a int, @b int', 1, 2)",
    "DECLARE @i INT WHILE @i < 10 BEGIN SET @i = @i + 1 IF @i = 5 BREAK END",
    "SELECT ((((1))))",
    "SELECT " + std::string(300, '(') + "1" + std::string(300, ')'),
    "SELECT * FROM [t\"x]",
    "SELEC oops",
    // the session's setting, kept in the library's table (each batch leaves it as it found it)
    "SELECT \"x\" SET QUOTED_IDENTIFIER OFF SELECT \"y\" SET QUOTED_IDENTIFIER ON",
    "SELECT action, len FROM log WHERE \"Stra\xc3\x9f\x65\" = N'\xc3\xa9'",
};

TEST(Threads, EveryCallGetsItsOwnAnswer) {
  constexpr int kThreads = 8;
  // rounds over the batches per thread; KAVRA_THREAD_ROUNDS asks for a longer run
  const char* asked = std::getenv("KAVRA_THREAD_ROUNDS");
  const int kRounds = asked ? std::atoi(asked) : 60;
  // the answers alone, for each thread's session number
  std::vector<std::vector<Answer>> expected(kThreads);
  std::thread([&] {
    for (int t = 0; t < kThreads; ++t) {
      set_session_id(1000 + t);
      for (const std::string& b : kBatches) expected[t].push_back(Translate(b));
    }
  }).join();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      set_session_id(1000 + t);
      for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < kBatches.size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t + round)) % kBatches.size();  // threads out of step
          if (!(Translate(kBatches[k]) == expected[t][k])) ++mismatches;
        }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, mismatches.load());
  // each thread kept its own session number in the names it generated
  EXPECT_NE(std::string::npos, expected[3][3].text.find("temp_proc_1003()"));
}

TEST(Threads, SessionNumberBelongsToTheThread) {
  set_session_id(7);
  std::string other;
  std::thread([&] {
    set_session_id(8);
    other = Translate("DECLARE @n INT").text;
  }).join();
  EXPECT_NE(std::string::npos, other.find("temp_proc_8()"));
  EXPECT_NE(std::string::npos, Translate("DECLARE @n INT").text.find("temp_proc_7()"));
}

}  // namespace
