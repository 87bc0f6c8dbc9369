// Whole batches on a real PostgreSQL server: GO parts, wrapped batches, utility statements.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

class BatchesOnServer : public ServerTest {};

TEST_F(BatchesOnServer, WrappedBatchesRun) {
  // The log table is created here, but none of the batches below refer to it.
  ASSERT_TRUE(sql("CREATE TABLE log (n INT)").ok);
  // Every batch starts with DECLARE, which makes the translator wrap it in a temp_proc_ function.
  // The last batch also checks that a GO part after the wrapped part still runs.
  for (const char* batch : {
           "DECLARE @n INT",  // nothing but a declaration
           "DECLARE @n INT SET NOCOUNT ON",
           "DECLARE @n INT SET @n = 5",
           "DECLARE @n INT, @m INT SET @n = 2 SET @m = @n * 3",
           "DECLARE @n INT SET @n = 1 GO SELECT 1",
       }) {
    Result r = tsql(batch);
    // On failure the output shows the batch, the server message and r.text, so a translation
    // problem can be told apart from a server problem.
    EXPECT_TRUE(r.ok) << batch << "\n" << r.message << "\n" << r.text;
  }
  // the generated function is gone afterwards
  EXPECT_EQ(rows("SELECT count(*) FROM pg_proc WHERE proname LIKE 'temp_proc_%'"), (Rows{{"0"}}));
}

TEST_F(BatchesOnServer, StatementsOfABatchRunInOrder) {
  // SELECT 1 and SELECT 2 are joined into one text with SELECT 3 after the GO. The result must
  // hold only the rows of the final statement, {{"3"}}.
  Result r = tsql("SELECT 1 AS a; SELECT 2 AS b GO SELECT 3 AS c");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.rows, (Rows{{"3"}}));
}

TEST_F(BatchesOnServer, UtilityStatements) {
  ASSERT_TRUE(sql("CREATE TABLE t (a INT); INSERT INTO t VALUES (1), (2)").ok);
  // dbo.t comes out as the plain lowercased name "t", as batch_test shows for dbo.Orders. So it
  // empties the table created above through plain SQL.
  Result r = tsql("TRUNCATE TABLE dbo.t");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ(rows("SELECT count(*) FROM t"), (Rows{{"0"}}));
  // Each BEGIN is followed by its COMMIT or ROLLBACK. SET NOCOUNT ON and DUMP TRAN translate to a
  // single blank, which the server must still accept.
  for (const char* batch : {"BEGIN TRAN", "COMMIT", "BEGIN TRANSACTION", "ROLLBACK", "SET NOCOUNT ON",
                            "DUMP TRAN db WITH TRUNCATE_ONLY"}) {
    Result s = tsql(batch);
    EXPECT_TRUE(s.ok) << batch << "\n" << s.message << "\n" << s.text;
  }
  // RAISERROR inside a wrapped batch raises the message
  Result e = tsql("DECLARE @n INT RAISERROR('Out of stock', 16, 1)");
  EXPECT_FALSE(e.ok);
  // The server message must equal the RAISERROR text exactly, with nothing added by the function
  // that wraps the batch.
  EXPECT_EQ("Out of stock", e.message);
  // %s and %d become PL/pgSQL % placeholders filled in order from _item and _code, so 'bolt' and 7
  // are substituted.
  Result f = tsql("DECLARE @item VARCHAR(10), @code INT SET @item = 'bolt' SET @code = 7 "
                  "RAISERROR('Item %s is missing, code %d', 16, 1, @item, @code)");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ("Item bolt is missing, code 7", f.message);
}

TEST_F(BatchesOnServer, RowCountTestRunsOneOfItsBranches) {
  // MVARCHAR is the type the translator uses for VARCHAR declarations, so it must exist on the
  // test server.
  ASSERT_TRUE(sql("CREATE TABLE item (id INT, name MVARCHAR(20)); INSERT INTO item VALUES (1, 'a')").ok);
  const char* test =
      "IF @@ROWCOUNT = 0 UPDATE item SET name = 'none?' WHERE id = 1 "
      "ELSE UPDATE item SET name = 'some' WHERE id = 1";
  struct Step {
    const char* update;  // sets the row count the test sees
    const char* name;    // what the IF then left in the row
  };
  // The first step updates id 2, which matches no row, so @@ROWCOUNT is 0 and the IF writes
  // 'none?'. The second updates id 1, giving a count of 1, so the ELSE writes 'some'. The count
  // must carry over from one tsql call to the next.
  for (const Step& s : {Step{"UPDATE item SET name = 'x' WHERE id = 2", "none?"},
                        Step{"UPDATE item SET name = 'x' WHERE id = 1", "some"}}) {
    Result u = tsql(s.update);
    ASSERT_TRUE(u.ok) << u.message << "\n" << u.text;
    Result r = tsql(test);
    ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
    EXPECT_EQ(rows("SELECT name FROM item"), (Rows{{s.name}})) << s.update;
  }
}

TEST_F(BatchesOnServer, BackslashesInEmbeddedStatementsArriveUnchanged) {
  ASSERT_TRUE(sql("CREATE TABLE item (id INT, name MVARCHAR(20)); INSERT INTO item VALUES (1, 'a')").ok);
  // an UPDATE runs inside the row-count function; a batch-level IF through exec_query
  for (const char* batch : {"UPDATE item SET name = 'c:\\dir\\b' WHERE id = 1",
                            "IF 1 = 1 UPDATE item SET name = 'c:\\dir\\b' WHERE id = 1",
                            "IF @@ROWCOUNT > 0 UPDATE item SET name = 'c:\\dir\\b' WHERE id = 1"}) {
    // The name is reset before each batch so that a batch which changes nothing cannot pass with
    // the previous batch's value.
    ASSERT_TRUE(sql("UPDATE item SET name = 'x'").ok);
    Result r = tsql(batch);
    ASSERT_TRUE(r.ok) << batch << "\n" << r.message << "\n" << r.text;
    // The stored value must keep single backslashes, c:\dir\b, whichever path the batch took.
    EXPECT_EQ(rows("SELECT name FROM item"), (Rows{{"c:\\dir\\b"}})) << batch;
  }
}

}  // namespace
