// Names and literals that hold SQL of their own, run on a real server: whatever the batch, the
// hostile text stays one name or one literal at every level of embedding, and a table it names
// really is that table.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// As written inside brackets, and as PostgreSQL names the table after lower-casing.
const std::string kHostile = "t\"; DROP TABLE precious; --";
const std::string kHostileTable = "\"t\"\"; drop table precious; --\"";

class HostileNames : public ServerTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sql("CREATE TABLE precious (a INT); INSERT INTO precious VALUES (1);"
                    "CREATE TABLE t (a INT, b MVARCHAR(40)); INSERT INTO t VALUES (1, 'x');"
                    "CREATE TABLE " + kHostileTable + " (a INT); INSERT INTO " + kHostileTable + " VALUES (7)")
                    .ok);
  }
};

// Every "N" of the batch becomes the hostile name.
std::string WithName(std::string batch) {
  for (size_t at = batch.find("[N]"); at != std::string::npos; at = batch.find("[N]", at + kHostile.size()))
    batch.replace(at + 1, 1, kHostile);
  return batch;
}

TEST_P(HostileNames, StayOneName) {
  const std::string batch = WithName(GetParam());
  Result r = tsql(batch);
  // whether the statement itself ran or failed, nothing else ran with it
  EXPECT_EQ(rows("SELECT count(*) FROM precious"), (Rows{{"1"}})) << batch << "\n" << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Batches, HostileNames,
    testing::Values("SELECT * FROM [N]", "SELECT a AS [N] FROM t", "SELECT [N] FROM t", "SELECT t.[N] FROM t",
                    "SELECT a FROM t [N]", "UPDATE [N] SET a = 2", "UPDATE t SET [N] = 2", "DELETE FROM [N]",
                    "DELETE [N] WHERE a = 1", "TRUNCATE TABLE [N]", "TRUNCATE TABLE dbo.[N]", "USE [N]",
                    "SELECT * FROM [N] WITH (NOLOCK)", "SELECT * FROM t AS x JOIN [N] ON 1 = 1",
                    "DECLARE @n INT SELECT @n = a FROM [N]", "DECLARE @n [N] SET @n = 1",
                    "SELECT CAST(1 AS [N])", "IF 1 = 1 UPDATE [N] SET a = 2",
                    "IF 1 = 1 IF 2 = 2 UPDATE [N] SET a = 3", "IF 1 = 1 IF 2 = 2 IF 3 = 3 SELECT * FROM [N]",
                    "IF @@ROWCOUNT = 0 UPDATE [N] SET a = 2 ELSE DELETE FROM [N]",
                    "IF 1 = 2 SELECT 1 ELSE IF 1 = 1 UPDATE t SET [N] = 1",
                    "DECLARE @n INT IF 1 = 1 UPDATE [N] SET a = 2",
                    "SELECT sp_executesql(N'SELECT * FROM [N]')",
                    "IF 1 = 1 UPDATE t SET b = '$k0$); DROP TABLE precious; --'",
                    "IF 1 = 1 UPDATE t SET b = 'x$k0' WHERE a = 1",
                    "IF 1 = 1 IF 2 = 2 UPDATE t SET b = '$k1$$k0$'') DROP TABLE precious --'",
                    "UPDATE t SET b = '\\'); DROP TABLE precious; --'",
                    "SELECT {d '2020-01-01'}, {[N] '2020-01-01'}",
                    "DECLARE @v VARCHAR(50) SET @v = 'a$$; DROP TABLE precious; --' SELECT @v = b FROM t",
                    "DECLARE @v VARCHAR(50) SELECT @v = a FROM [x$$; DROP TABLE precious; --]",
                    "DECLARE @v VARCHAR(50) SET @v = '$' IF 1 = 1 UPDATE t SET b = '$k0$$$'"));

// The hostile table is a table like any other.
TEST_F(HostileNames, NameTheirOwnTable) {
  const std::string n = WithName("[N]");
  Result r = tsql("SELECT a FROM " + n);
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ(r.rows, (Rows{{"7"}}));
  r = tsql("UPDATE " + n + " SET a = 8");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  r = tsql("IF 1 = 1 IF 2 = 2 UPDATE " + n + " SET a = a + 1");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ(rows("SELECT a FROM " + kHostileTable), (Rows{{"9"}}));
  r = tsql("DECLARE @v VARCHAR(40) SET @v = '$$x$' UPDATE t SET b = @v + '$k0$' WHERE a = 1");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ(rows("SELECT b FROM t"), (Rows{{"$$x$$k0$"}}));
  r = tsql("IF 1 = 1 UPDATE t SET b = '$k0$x''y\\z?' WHERE a = 1");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ(rows("SELECT b FROM t"), (Rows{{"$k0$x'y\\z?"}}));
}

// DBCC DBREINDEX reaches the server's reindex with the name as a value.
TEST_F(HostileNames, ReindexNamesTheTable) {
  Result r = tsql("DBCC DBREINDEX ('dbo.T')");
  EXPECT_TRUE(r.ok) << r.message << "\n" << r.text;
  r = tsql("DECLARE @t VARCHAR(40) SET @t = 't' DBCC DBREINDEX (@t, '', 90)");
  EXPECT_TRUE(r.ok) << r.message << "\n" << r.text;
  r = tsql("DBCC DBREINDEX ('t''); DROP TABLE precious; --')");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.sqlstate, "42P01") << r.message;
  EXPECT_EQ(rows("SELECT count(*) FROM precious"), (Rows{{"1"}}));
}

}  // namespace
