// Procedures, functions, cursors, triggers and dynamic SQL translated and run on a real
// PostgreSQL server with the support scripts: what an application leaves behind and reads back
// must be what SQL Server gives for the same batches.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

class RoutinesOnServer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    // the tables whose rows a cursor updates get row_id (WHERE CURRENT OF)
    ASSERT_TRUE(sql("INSERT INTO pg_trigger_table_mask VALUES ('item')").ok);
    run("CREATE TABLE item (id INT PRIMARY KEY, name VARCHAR(20), qty INT, price MONEY)");
    run("CREATE TABLE audit (what VARCHAR(40), n INT)");
    for (const char* row : {"1, 'bolt', 10, 0.5", "2, 'nut', 20, 0.25", "3, 'gear', 5, 12"})
      run(std::string("INSERT INTO item VALUES (") + row + ")");
  }

  // Translates and runs a batch that must succeed; gives its rows.
  Rows run(const std::string& batch) {
    Result r = tsql(batch);
    EXPECT_TRUE(r.ok) << batch << "\n" << r.message << "\n" << r.text;
    return r.rows;
  }

  Rows items() { return rows("SELECT id, name, qty FROM item ORDER BY id"); }
  Rows audit() {
    Rows r = rows("SELECT what, n FROM audit ORDER BY what, n");
    sql("DELETE FROM audit");
    return r;
  }
};

// Input, default and OUTPUT parameters: EXEC from a batch (by position and by name) reads the
// output value back; the procedure's own work is done.
TEST_F(RoutinesOnServer, ProcedureWithDefaultAndOutputParameters) {
  run("CREATE PROCEDURE add_qty @id INT, @delta INT = 1, @note VARCHAR(10) = 'it''s', @new_qty INT OUTPUT AS\n"
      "UPDATE item SET qty = qty + @delta WHERE id = @id\n"
      "SELECT @new_qty = qty FROM item WHERE id = @id\n"
      "INSERT INTO audit VALUES (@note, @new_qty)");
  run("DECLARE @q INT\n"
      "EXEC add_qty 1, 5, 'five', @q OUTPUT\n"
      "INSERT INTO audit VALUES ('out', @q)\n"
      "EXEC add_qty @id = 2, @new_qty = @q OUTPUT\n"
      "INSERT INTO audit VALUES ('out', @q)");
  EXPECT_EQ((Rows{{"five", "15"}, {"it's", "21"}, {"out", "15"}, {"out", "21"}}), audit());
  // a plain EXEC of the application, outside a function
  Rows r = run("EXEC add_qty 3, -5");
  EXPECT_EQ((Rows{{"0"}}), r);
  EXPECT_EQ((Rows{{"1", "bolt", "15"}, {"2", "nut", "21"}, {"3", "gear", "0"}}), items());
}

// The return status of RETURN reaches EXEC @rc = ...
TEST_F(RoutinesOnServer, ReturnStatus) {
  run("CREATE PROC check_qty @id INT AS\n"
      "IF NOT EXISTS (SELECT * FROM item WHERE id = @id) RETURN -1\n"
      "IF (SELECT qty FROM item WHERE id = @id) < 10 RETURN 1");
  run("DECLARE @rc INT\n"
      "EXEC @rc = check_qty 3 INSERT INTO audit VALUES ('3', @rc)\n"
      "EXEC @rc = check_qty 1 INSERT INTO audit VALUES ('1', @rc)\n"
      "EXEC @rc = check_qty 9 INSERT INTO audit VALUES ('9', @rc)");
  EXPECT_EQ((Rows{{"1", "0"}, {"3", "1"}, {"9", "-1"}}), audit());
}

// A procedure whose body is SELECT * FROM t gives the table's rows.
TEST_F(RoutinesOnServer, ProcedureReturningTheRowsOfATable) {
  run("INSERT INTO audit VALUES ('a', 1) INSERT INTO audit VALUES ('b', 2) INSERT INTO audit VALUES ('c', 3)");
  run("CREATE PROC some_audit AS SELECT * FROM audit WHERE n > 1");
  EXPECT_EQ((Rows{{"b", "2"}, {"c", "3"}}), run("EXEC some_audit"));
}

TEST_F(RoutinesOnServer, ScalarInlineAndMultiStatementFunctionsInSelect) {
  run("CREATE FUNCTION dbo.line_total(@qty INT, @price MONEY = 1) RETURNS MONEY AS\n"
      "BEGIN DECLARE @t MONEY SET @t = @qty * @price RETURN @t END");
  run("CREATE FUNCTION dbo.big_items(@min INT) RETURNS TABLE AS RETURN (SELECT id, name FROM item WHERE qty >= @min)");
  run("CREATE FUNCTION dbo.ranked(@min INT) RETURNS @r TABLE (id INT, label VARCHAR(30)) AS\n"
      "BEGIN\n"
      "  INSERT INTO @r SELECT id, name + '!' FROM item WHERE qty >= @min\n"
      "  IF @min > 100 RETURN\n"
      "  INSERT @r VALUES (0, 'total')\n"
      "  RETURN\n"
      "END");
  EXPECT_EQ((Rows{{"1", "5.0000"}, {"2", "5.0000"}, {"3", "60.0000"}}),
            run("SELECT id, dbo.line_total(qty, price) FROM item ORDER BY id"));
  EXPECT_EQ((Rows{{"30.0000"}}), run("SELECT dbo.line_total(30, DEFAULT)"));
  EXPECT_EQ((Rows{{"bolt"}, {"nut"}}), run("SELECT b.name FROM dbo.big_items(10) b ORDER BY b.id"));
  EXPECT_EQ((Rows{{"0", "total"}, {"2", "nut!"}}), run("SELECT * FROM ranked(11) ORDER BY id"));
  EXPECT_EQ((Rows{}), run("SELECT * FROM ranked(1000)"));
}

// A cursor loop reads the rows, updates the current one and stops on @@FETCH_STATUS; inside a
// procedure and as a batch of its own.
TEST_F(RoutinesOnServer, CursorLoopUpdatesTheCurrentRow) {
  const std::string loop =
      "DECLARE @id INT, @qty INT, @n INT\n"
      "SET @n = 0\n"
      "DECLARE c CURSOR FOR SELECT id, qty FROM item ORDER BY id FOR UPDATE OF qty\n"
      "OPEN c\n"
      "FETCH NEXT FROM c INTO @id, @qty\n"
      "WHILE @@FETCH_STATUS = 0\n"
      "BEGIN\n"
      "  SET @n = @n + 1\n"
      "  UPDATE item SET qty = @qty * 10 + @n WHERE CURRENT OF c\n"
      "  FETCH NEXT FROM c INTO @id, @qty\n"
      "END\n"
      "CLOSE c\n"
      "DEALLOCATE c\n"
      "INSERT INTO audit VALUES ('rows', @n)";
  run(loop);
  EXPECT_EQ((Rows{{"1", "bolt", "101"}, {"2", "nut", "202"}, {"3", "gear", "53"}}), items());
  EXPECT_EQ((Rows{{"rows", "3"}}), audit());
  run("CREATE PROC recalc AS\n" + loop);
  run("EXEC recalc");
  EXPECT_EQ((Rows{{"1", "bolt", "1011"}, {"2", "nut", "2022"}, {"3", "gear", "533"}}), items());
}

// A cursor without INTO, a scrolling cursor read backwards, a cursor variable.
TEST_F(RoutinesOnServer, CursorDirectionsAndVariables) {
  run("DECLARE @name VARCHAR(20), @s VARCHAR(100)\n"
      "SET @s = ''\n"
      "DECLARE c SCROLL CURSOR FOR SELECT name FROM item ORDER BY id\n"
      "OPEN c\n"
      "FETCH LAST FROM c INTO @name\n"
      "WHILE @@FETCH_STATUS = 0 BEGIN SET @s = @s + @name + ',' FETCH PRIOR FROM c INTO @name END\n"
      "FETCH ABSOLUTE 2 FROM c INTO @name SET @s = @s + @name\n"
      "CLOSE c\n"
      "INSERT INTO audit VALUES (@s, 0)");
  EXPECT_EQ((Rows{{"gear,nut,bolt,nut", "0"}}), audit());
  run("DECLARE @c CURSOR, @q INT, @sum INT\n"
      "SET @sum = 0\n"
      "SET @c = CURSOR FOR SELECT qty FROM item ORDER BY id\n"
      "OPEN @c\n"
      "FETCH NEXT FROM @c\n"
      "FETCH NEXT FROM @c INTO @q\n"
      "WHILE @@FETCH_STATUS = 0 BEGIN SET @sum = @sum + @q FETCH NEXT FROM @c INTO @q END\n"
      "CLOSE @c DEALLOCATE @c\n"
      "INSERT INTO audit VALUES ('sum', @sum)");
  // the first row was skipped by the FETCH without INTO
  EXPECT_EQ((Rows{{"sum", "25"}}), audit());
}

// INSERT, UPDATE and DELETE triggers on one table: each fires once per statement, reads
// inserted and deleted, and UPDATE(column).
TEST_F(RoutinesOnServer, TriggersFireOncePerStatement) {
  run("CREATE TRIGGER item_ins ON item FOR INSERT AS\n"
      "INSERT INTO audit SELECT 'ins ' + name, qty FROM inserted");
  run("CREATE TRIGGER item_upd ON item FOR UPDATE AS\n"
      "BEGIN\n"
      "  DECLARE @n INT\n"
      "  SELECT @n = COUNT(*) FROM inserted\n"
      "  IF UPDATE(qty) INSERT INTO audit VALUES ('qty changed', @n)\n"
      "  INSERT INTO audit SELECT 'upd ' + d.name + '>' + i.name, i.qty - d.qty FROM inserted i JOIN deleted d ON d.id = i.id\n"
      "END");
  run("CREATE TRIGGER item_del ON item AFTER DELETE AS\n"
      "INSERT INTO audit SELECT 'statement', COUNT(*) FROM deleted");
  run("INSERT INTO item VALUES (4, 'washer', 7, 0.1)");
  EXPECT_EQ((Rows{{"ins washer", "7"}}), audit());
  run("INSERT INTO item SELECT id + 10, name, qty, price FROM item WHERE id < 3");
  EXPECT_EQ((Rows{{"ins bolt", "10"}, {"ins nut", "20"}}), audit());
  run("UPDATE item SET qty = qty + 1 WHERE id > 10");
  EXPECT_EQ((Rows{{"qty changed", "2"}, {"upd bolt>bolt", "1"}, {"upd nut>nut", "1"}}), audit());
  run("UPDATE item SET name = UPPER(name) WHERE id = 4");
  EXPECT_EQ((Rows{{"upd washer>WASHER", "0"}}), audit());
  // one firing for three rows; one for none
  run("DELETE FROM item WHERE id > 3");
  run("DELETE FROM item WHERE id > 100");
  EXPECT_EQ((Rows{{"statement", "0"}, {"statement", "3"}}), audit());
}

// RAISERROR reaches the client as an error: a message of sysmessages by number, a formatted
// text; at batch level and from a procedure.
TEST_F(RoutinesOnServer, RaiserrorReachesTheClient) {
  ASSERT_TRUE(sql("INSERT INTO sysmessages (message_id, text) VALUES (50001, 'The order is closed')").ok);
  Result r = tsql("RAISERROR(50001, 16, 1)");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("The order is closed", r.message) << r.text;
  r = tsql("DECLARE @id INT SET @id = 42 RAISERROR('Item %d of %s is missing', 16, 1, @id, 'item')");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("Item 42 of item is missing", r.message) << r.text;
  run("CREATE PROC fail_if @id INT AS IF @id > 2 RAISERROR('Too big: %d', 16, 1, @id) UPDATE item SET qty = 0 WHERE id = @id");
  r = tsql("EXEC fail_if 3");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("Too big: 3", r.message) << r.text;
  run("EXEC fail_if 1");
  EXPECT_EQ((Rows{{"1", "bolt", "0"}, {"2", "nut", "20"}, {"3", "gear", "5"}}), items());
}

// EXEC of a string and sp_executesql with parameters, at batch level and inside a function.
TEST_F(RoutinesOnServer, DynamicSql) {
  run("EXEC ('UPDATE item SET qty = 1 WHERE name = ''bolt''')");
  run("EXEC sp_executesql N'UPDATE item SET qty = @q WHERE id = @id', N'@q INT, @id INT', @id = 2, @q = 2");
  run("DECLARE @v INT SET @v = 3\n"
      "EXEC sp_executesql N'UPDATE item SET qty = @q WHERE id = @q', N'@q INT', @v\n"
      "EXEC ('INSERT INTO audit VALUES (''dyn'', 1)')");
  EXPECT_EQ((Rows{{"1", "bolt", "1"}, {"2", "nut", "2"}, {"3", "gear", "3"}}), items());
  EXPECT_EQ((Rows{{"dyn", "1"}}), audit());
  EXPECT_EQ((Rows{{"nut"}}), run("EXEC sp_executesql N'SELECT name FROM item WHERE id = @id', N'@id INT', 2"));
}

// DROP PROCEDURE, FUNCTION and TRIGGER leave no function, trigger or registration behind.
TEST_F(RoutinesOnServer, DropLeavesNothingBehind) {
  const Rows before_functions = rows("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                     "WHERE n.nspname = 'public'");
  const Rows before_triggers = rows("SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal");
  run("CREATE PROC p1 @a INT = 1 AS UPDATE item SET qty = @a");
  run("CREATE FUNCTION f1(@a INT) RETURNS INT AS BEGIN RETURN @a + 1 END");
  run("CREATE FUNCTION f2(@a INT) RETURNS TABLE AS RETURN (SELECT id FROM item WHERE id > @a)");
  run("CREATE FUNCTION f3(@a INT) RETURNS @t TABLE (id INT) AS BEGIN INSERT @t SELECT id FROM item RETURN END");
  run("CREATE TRIGGER t1 ON item FOR INSERT AS DELETE FROM audit");
  run("CREATE TRIGGER t2 ON item FOR UPDATE, DELETE AS DELETE FROM audit");
  run("DROP PROCEDURE p1");
  run("DROP FUNCTION f1, f2, dbo.f3");
  run("DROP TRIGGER t1, t2");
  EXPECT_EQ(before_functions, rows("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                   "WHERE n.nspname = 'public'"));
  EXPECT_EQ(before_triggers, rows("SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal"));
  EXPECT_EQ((Rows{{"0"}}), rows("SELECT count(*) FROM pg_func_names WHERE name IN ('\"p1\"', '\"f1\"', '\"f2\"', '\"f3\"')"));
  EXPECT_EQ((Rows{{"0"}}), rows("SELECT count(*) FROM pg_type WHERE typname LIKE 'f%_kavratype'"));
}

}  // namespace

namespace {

// BEGIN TRAN / ROLLBACK inside a procedure undoes the procedure's work, and the call returns the
// status of the RETURN after the ROLLBACK; COMMIT keeps it. @@TRANCOUNT counts the open BEGIN
// TRAN of a batch and of a procedure.
TEST_F(RoutinesOnServer, RollbackInsideAProcedureUndoesItsWork) {
  run("CREATE PROC take @id INT, @n INT AS\n"
      "BEGIN TRAN\n"
      "UPDATE item SET qty = qty - @n WHERE id = @id\n"
      "INSERT INTO audit VALUES ('take', @@TRANCOUNT)\n"
      "IF (SELECT qty FROM item WHERE id = @id) < 0\n"
      "BEGIN\n"
      "  ROLLBACK TRAN\n"
      "  RETURN -1\n"
      "END\n"
      "COMMIT TRAN\n"
      "RETURN 0");
  run("DECLARE @rc INT\n"
      "EXEC @rc = take 3, 10 INSERT INTO audit VALUES ('rc', @rc)\n"
      "EXEC @rc = take 3, 2 INSERT INTO audit VALUES ('rc', @rc)\n"
      "INSERT INTO audit VALUES ('after', @@TRANCOUNT + @@ERROR)");
  EXPECT_EQ((Rows{{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "gear", "3"}}), items());
  EXPECT_EQ((Rows{{"after", "0"}, {"rc", "-1"}, {"rc", "0"}, {"take", "1"}}), audit());
  // a transaction of the batch: its ROLLBACK undoes what the procedure committed
  Result r = tsql("BEGIN TRAN EXEC take 1, 1 SELECT @@TRANCOUNT");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"1"}}), r.rows);
  run("ROLLBACK TRAN");
  EXPECT_EQ((Rows{{"0"}}), run("SELECT @@TRANCOUNT"));
  EXPECT_EQ((Rows{{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "gear", "3"}}), items());
}

// ROLLBACK in a trigger ends the statement that fired it, which leaves nothing.
TEST_F(RoutinesOnServer, RollbackInATriggerEndsTheStatement) {
  run("CREATE TRIGGER no_negative ON item FOR INSERT, UPDATE AS\n"
      "IF EXISTS (SELECT * FROM inserted WHERE qty < 0) ROLLBACK TRAN");
  Result r = tsql("UPDATE item SET qty = qty - 8");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("The transaction ended in the trigger. The batch has been aborted.", r.message);
  run("UPDATE item SET qty = qty - 5");
  EXPECT_EQ((Rows{{"1", "bolt", "5"}, {"2", "nut", "15"}, {"3", "gear", "0"}}), items());
}

}  // namespace

namespace {

// @@IDENTITY after an INSERT that fires a trigger is the row's identity: the rows the trigger
// support records take no sequence value.
TEST_F(RoutinesOnServer, IdentityAfterAnInsertThatFiresATrigger) {
  run("CREATE TABLE ticket (id INT IDENTITY(100,1) PRIMARY KEY, a INT)");
  run("CREATE TRIGGER ticket_seen ON ticket FOR INSERT, UPDATE AS INSERT INTO audit SELECT 'seen', a FROM inserted");
  run("DECLARE @id INT\n"
      "INSERT INTO ticket (a) VALUES (7)\n"
      "SET @id = @@IDENTITY\n"
      "INSERT INTO audit VALUES ('id', @id)\n"
      "INSERT INTO ticket (a) VALUES (8)\n"
      "INSERT INTO audit VALUES ('scope', SCOPE_IDENTITY())");
  EXPECT_EQ((Rows{{"id", "100"}, {"scope", "101"}, {"seen", "7"}, {"seen", "8"}}), audit());
}

}  // namespace

namespace {

// A batch that declares variables sends the rows of its SELECT; nothing stays open afterwards,
// within a transaction of the application too.
TEST_F(RoutinesOnServer, RowsOfABatchWithVariables) {
  const std::string batch = "DECLARE @n INT SET @n = 1 SELECT id, name FROM item WHERE id > @n ORDER BY id";
  EXPECT_EQ((Rows{{"2", "nut"}, {"3", "gear"}}), run(batch));
  ASSERT_TRUE(sql("BEGIN").ok);
  EXPECT_EQ((Rows{{"2", "nut"}, {"3", "gear"}}), run(batch));
  EXPECT_EQ((Rows{{"0"}}), rows("SELECT count(*) FROM pg_cursors"));
  ASSERT_TRUE(sql("COMMIT").ok);
}

}  // namespace
