// The trigger emulation: the texts the translated CREATE TABLE and CREATE TRIGGER produce,
// run against the support objects.
#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// A translated table: the support call of CREATE TABLE.
std::string table(const std::string& name, const std::string& columns) {
  // The name goes between double quotes inside a string literal, so table("goods", ...) hands the
  // support function '"goods"'.
  return "CREATE TABLE \"" + name + "\" (" + columns + ");\nSELECT pg_create_trigger_for_update('\"" + name + "\"')";
}

// A translated CREATE TRIGGER trig ON tab FOR events AS body.
std::string trigger(const std::string& trig, const std::string& tab, const std::string& events, const std::string& body) {
  // The body's function is named from trigger and table: trigger("g", "goods", ...) makes
  // "trigfunc_g_goods", the name the drop test looks for in pg_proc.
  std::string f = "\"trigfunc_" + trig + "_" + tab + "\"";
  // Emits four statements: BEFORE statement and row triggers running trig_kavra_f1 and
  // trig_kavra_f2, a plpgsql function holding the body plus RETURN NEW, and the AFTER statement
  // trigger under the given name calling that function.
  return "CREATE TRIGGER \"__trig_kavra1_" + tab + "\" BEFORE " + events + " ON \"" + tab +
         "\" FOR STATEMENT EXECUTE PROCEDURE trig_kavra_f1();\n"
         "CREATE TRIGGER \"_trig_kavra2_" + tab + "\" BEFORE " + events + " ON \"" + tab +
         "\" FOR ROW EXECUTE PROCEDURE trig_kavra_f2();\n"
         "CREATE FUNCTION " + f + "() RETURNS trigger AS\n$$\nBEGIN\n" + body + ";RETURN NEW;\nEND\n$$ LANGUAGE plpgsql;\n"
         "CREATE TRIGGER \"" + trig + "\" AFTER " + events + " ON \"" + tab + "\" FOR STATEMENT EXECUTE PROCEDURE " + f + "()";
}

class TriggersTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // GTEST_SKIP in the base SetUp only leaves that function, so without this check the tables
    // would be made through a session that was never opened.
    if (IsSkipped()) return;
    Result r = sql(table("goods", "\"id\" INT PRIMARY KEY, \"name\" MVARCHAR (20), \"qty\" INT, \"touched\" INT DEFAULT 0") +
                   ";\n" + table("audit", "\"what\" MVARCHAR (40), \"n\" INT"));
    ASSERT_TRUE(r.ok) << r.message;
  }
  // Reads the audit rows sorted, then empties the table, so each check sees only what the last
  // statement's triggers wrote, in whatever order they wrote it.
  Rows audit() {
    Rows r = rows("SELECT what, n FROM audit ORDER BY what, n");
    sql("DELETE FROM audit");
    return r;
  }
};

TEST_F(TriggersTest, BodyReadsInsertedAndDeletedRowsPairedBySoid) {
  Result made = sql(trigger("g", "goods", "INSERT OR UPDATE OR DELETE",
                            "INSERT INTO audit SELECT 'ins ' || name, qty FROM inserted;\n"
                            "INSERT INTO audit SELECT 'del ' || name, qty FROM deleted;\n"
                            "IF EXISTS(SELECT * FROM inserted i inner join deleted d on i.soid=d.soid WHERE i.\"qty\" <> d.\"qty\") "
                            "THEN\nINSERT INTO audit VALUES ('qty changed', 0);\nEND IF"));
  ASSERT_TRUE(made.ok) << made.message;

  ASSERT_TRUE(sql("INSERT INTO goods (id, name, qty) VALUES (1, 'apple', 1), (2, 'pear', 2)").ok);
  EXPECT_EQ(audit(), (Rows{{"ins apple", "1"}, {"ins pear", "2"}}));
  // 'APPLE' finds 'apple' because MVARCHAR ignores case; deleted holds qty 1 and inserted qty 10,
  // the soid join pairs the two images of the row, and the IF adds 'qty changed'.
  ASSERT_TRUE(sql("UPDATE goods SET qty = qty * 10 WHERE name = 'APPLE'").ok);
  EXPECT_EQ(audit(), (Rows{{"del apple", "1"}, {"ins apple", "10"}, {"qty changed", "0"}}));
  // Both rows are renamed but keep their quantities, so the paired rows never differ in qty.
  ASSERT_TRUE(sql("UPDATE goods SET name = upper(name)").ok);  // no quantity changed
  EXPECT_EQ(audit(), (Rows{{"del apple", "10"}, {"del pear", "2"}, {"ins APPLE", "10"}, {"ins PEAR", "2"}}));
  ASSERT_TRUE(sql("DELETE FROM goods WHERE id = 2").ok);
  EXPECT_EQ(audit(), (Rows{{"del PEAR", "2"}}));
  // No row has id 99, yet the statement trigger runs; with both pseudo-tables empty, nothing
  // reaches audit.
  ASSERT_TRUE(sql("UPDATE goods SET qty = 0 WHERE id = 99").ok);  // fires with empty pseudo-tables
  EXPECT_EQ(audit(), (Rows{}));
  // the pseudo-tables hold the rows only while the trigger runs; each has the column soid
  EXPECT_EQ(rows("SELECT count(*) FROM inserted"), (Rows{{"0"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM pg_attribute WHERE attrelid = 'deleted'::regclass AND attname = 'soid'"), (Rows{{"1"}}));
}

TEST_F(TriggersTest, BodyUpdatingItsOwnTableDoesNotFireItAgain) {
  ASSERT_TRUE(sql(trigger("touch", "goods", "INSERT OR UPDATE",
                          "UPDATE goods SET touched = goods.touched + 1 FROM inserted i WHERE goods.id = i.id;\n"
                          "INSERT INTO audit SELECT 'seen ' || name, touched FROM inserted")).ok);
  Result r = sql("INSERT INTO goods (id, name, qty) VALUES (1, 'a', 1)");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_TRUE(sql("UPDATE goods SET qty = 2").ok);
  // Trace: the INSERT's body sees touched 0 and sets 1; the UPDATE's body sees 1 and sets 2. A
  // refiring from the body's own UPDATE would push touched past 2 and add more 'seen' rows.
  EXPECT_EQ(rows("SELECT touched FROM goods"), (Rows{{"2"}}));
  EXPECT_EQ(audit(), (Rows{{"seen a", "0"}, {"seen a", "1"}}));
}

TEST_F(TriggersTest, NestedTriggerOnAnotherTableSeesItsOwnRowsAndLeavesTheOuterOnes) {
  ASSERT_TRUE(sql(table("stock", "\"id\" INT, \"label\" MCHAR (8)")).ok);
  // rtrim drops the MCHAR (8) padding, so label 'a' is audited as 'stock a'.
  ASSERT_TRUE(sql(trigger("s", "stock", "INSERT", "INSERT INTO audit SELECT 'stock ' || rtrim(label), id FROM inserted")).ok);
  ASSERT_TRUE(sql(trigger("g", "goods", "INSERT",
                          "INSERT INTO stock SELECT id, name FROM inserted;\n"
                          "INSERT INTO audit SELECT 'goods ' || name, id FROM inserted")).ok);
  Result r = sql("INSERT INTO goods (id, name, qty) VALUES (1, 'a', 1), (2, 'b', 1)");
  ASSERT_TRUE(r.ok) << r.message;
  // The goods body's insert fires the stock trigger with stock's own inserted rows; the body's
  // next statement still reads the goods rows, ids 1 and 2.
  EXPECT_EQ(audit(), (Rows{{"goods a", "1"}, {"goods b", "2"}, {"stock a", "1"}, {"stock b", "2"}}));
}

TEST_F(TriggersTest, DropTriggerRemovesTheTriggerItsFunctionAndTheLastAuxiliaries) {
  ASSERT_TRUE(sql(trigger("g", "goods", "INSERT", "INSERT INTO audit VALUES ('x', 1)")).ok);
  EXPECT_EQ(rows("SELECT name, xtype FROM sysobjects WHERE type = 'TR'"), (Rows{{"g", "TR"}}));
  EXPECT_TRUE(sql("SELECT DROP_TRIGGER('\"g\"')").ok);
  // Triggers calling kavra_trig_end are left out; since g was the table's only trigger, its two
  // auxiliary BEFORE triggers have to be gone as well.
  EXPECT_EQ(rows("SELECT tgname FROM pg_trigger WHERE tgrelid = 'goods'::regclass AND tgfoid <> 'kavra_trig_end'::regproc"),
            (Rows{}));
  EXPECT_EQ(rows("SELECT count(*) FROM pg_proc WHERE proname = 'trigfunc_g_goods'"), (Rows{{"0"}}));
  EXPECT_TRUE(sql("INSERT INTO goods (id) VALUES (1)").ok);
  EXPECT_EQ(audit(), (Rows{}));
  // Dropping the same name again fails with the undefined-object state.
  EXPECT_EQ(sql("SELECT DROP_TRIGGER('\"g\"')").sqlstate, "42704");
}

}  // namespace
