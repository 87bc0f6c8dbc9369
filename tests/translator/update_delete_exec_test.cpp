// Translated UPDATE and DELETE statements run on a real PostgreSQL server with the support
// scripts: the rows left behind must be those SQL Server leaves for the same batch.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

class DmlOnServer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    Result r = sql(
        "CREATE TABLE item (id INT, name MVARCHAR(20), qty INT, dept INT);"
        "INSERT INTO item VALUES (1, 'bolt', 10, 1), (2, 'nut', 20, 1), (3, 'gear', 5, 2), (4, 'O''Brien', 7, 2);"
        "CREATE TABLE dept (id INT, name MVARCHAR(20), factor INT);"
        "INSERT INTO dept VALUES (1, 'Sales', 2), (2, 'Ops', 3), (3, 'Empty', 4);");
    ASSERT_TRUE(r.ok) << r.message;
  }

  void run(const std::string& batch) {
    Result r = tsql(batch);
    ASSERT_TRUE(r.ok) << batch << "\n" << r.message << "\n" << r.text;
  }

  Rows items() { return rows("SELECT id, name, qty FROM item ORDER BY id"); }
};

struct Change {
  const char* tsql;
  Rows items;  // id, name, qty afterwards
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.tsql; }

class Changes : public DmlOnServer, public testing::WithParamInterface<Change> {};

TEST_P(Changes, LeaveTheRowsOfSqlServer) {
  run(GetParam().tsql);
  EXPECT_EQ(GetParam().items, items());
}

INSTANTIATE_TEST_SUITE_P(
    Where, Changes,
    testing::Values(
        Change{"UPDATE item SET qty = qty + 1, name = 'x' + name WHERE dept = 1",
               {{"1", "xbolt", "11"}, {"2", "xnut", "21"}, {"3", "gear", "5"}, {"4", "O'Brien", "7"}}},
        Change{"UPDATE dbo.item SET item.qty = DEFAULT WHERE name = 'GEAR'",
               {{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "gear", std::nullopt}, {"4", "O'Brien", "7"}}},
        Change{"UPDATE item SET name = UPPER(name) + LOWER(name) WHERE id = 3",
               {{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "GEARgear", "5"}, {"4", "O'Brien", "7"}}},
        Change{"DELETE FROM item WHERE qty < 8 OR name = 'nut'", {{"1", "bolt", "10"}}},
        Change{"DELETE item", {}},
        // SET ROWCOUNT: at most that many rows change
        Change{"SET ROWCOUNT 1 UPDATE item SET qty = 0 WHERE dept = 2 SET ROWCOUNT 0",
               {{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "gear", "0"}, {"4", "O'Brien", "7"}}},
        Change{"SET ROWCOUNT 3 DELETE FROM item SET ROWCOUNT 0", {{"4", "O'Brien", "7"}}},
        // a variable computed from every changed row, from the rows as they were
        Change{"DECLARE @total INT SET @total = 100 UPDATE item SET @total = @total + qty, qty = 0 WHERE dept = 1 "
               "UPDATE item SET qty = @total WHERE id = 4",
               {{"1", "bolt", "0"}, {"2", "nut", "0"}, {"3", "gear", "5"}, {"4", "O'Brien", "130"}}}));

INSTANTIATE_TEST_SUITE_P(
    JoinedFrom, Changes,
    testing::Values(
        // the target first, named by its alias
        Change{"UPDATE i SET qty = i.qty * d.factor FROM item i JOIN dept d ON d.id = i.dept WHERE d.name = 'ops'",
               {{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "gear", "15"}, {"4", "O'Brien", "21"}}},
        // the target last
        Change{"UPDATE item SET qty = 0 FROM dept JOIN item ON item.dept = dept.id WHERE dept.factor = 2",
               {{"1", "bolt", "0"}, {"2", "nut", "0"}, {"3", "gear", "5"}, {"4", "O'Brien", "7"}}},
        // a WHERE with OR: only the joined rows change
        Change{"UPDATE item SET qty = qty + 100 FROM item JOIN dept ON dept.id = item.dept "
               "WHERE dept.factor = 2 OR dept.name = 'Empty'",
               {{"1", "bolt", "110"}, {"2", "nut", "120"}, {"3", "gear", "5"}, {"4", "O'Brien", "7"}}},
        // the target in the middle of three
        Change{"UPDATE i SET name = d.name FROM dept d JOIN item i ON i.dept = d.id "
               "LEFT JOIN dept e ON e.factor = d.factor + 1 WHERE e.name = 'Empty'",
               {{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "Ops", "5"}, {"4", "Ops", "7"}}},
        Change{"UPDATE item SET name = d.name FROM item, dept d WHERE d.id = item.dept AND item.qty > 9",
               {{"1", "Sales", "10"}, {"2", "Sales", "20"}, {"3", "gear", "5"}, {"4", "O'Brien", "7"}}},
        Change{"DELETE item FROM item JOIN dept ON dept.id = item.dept WHERE dept.name = 'Sales'",
               {{"3", "gear", "5"}, {"4", "O'Brien", "7"}}},
        Change{"DELETE i FROM dept d JOIN item i ON i.dept = d.id WHERE d.factor = 3",
               {{"1", "bolt", "10"}, {"2", "nut", "20"}}},
        Change{"DELETE FROM item FROM dept d, item WHERE d.id = item.dept AND d.factor = 2 AND item.qty > 15",
               {{"1", "bolt", "10"}, {"3", "gear", "5"}, {"4", "O'Brien", "7"}}},
        // a target outside the FROM clause
        Change{"DELETE item FROM dept WHERE dept.id = item.dept AND dept.name = 'Ops'",
               {{"1", "bolt", "10"}, {"2", "nut", "20"}}}));

TEST_F(DmlOnServer, UpdateReportsItsRowCount) {
  Result r = tsql("UPDATE item SET qty = 1 WHERE dept = 2");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"2"}}), r.rows);
  EXPECT_EQ((Rows{{"2"}}), rows("SELECT kavra_rowcount()"));
}

// SET @v = column = expression inside a batch with declarations: the variable takes the new
// value, and keeps its value when no row is updated.
TEST_F(DmlOnServer, VariablesAssignedInSetInsideAWrappedBatch) {
  run("DECLARE @old INT, @none INT, @f INT\n"
      "SET @none = 7\n"
      "UPDATE item SET @old = qty = qty + 5 WHERE id = 3\n"
      "UPDATE item SET @none = qty = 99 WHERE id = 42\n"
      "UPDATE i SET @f = qty = i.qty * d.factor, name = 'x' FROM item i JOIN dept d ON d.id = i.dept WHERE i.id = 1\n"
      "SELECT @old AS old_qty, @none AS none_qty, @f AS f INTO #res");
  EXPECT_EQ((Rows{{"10", "7", "20"}}), rows("SELECT old_qty, none_qty, f FROM res"));
  EXPECT_EQ((Rows{{"1", "x", "20"}, {"2", "nut", "20"}, {"3", "gear", "10"}, {"4", "O'Brien", "7"}}), items());
}

// IF @@ROWCOUNT = 0 after an UPDATE sees the UPDATE's row count, at batch level (kept by the
// row-count call) and inside a batch with declarations.
TEST_F(DmlOnServer, IfRowCountAfterUpdate) {
  for (const char* declare : {"", "DECLARE @q INT SET @q = 1\n"}) {
    ASSERT_TRUE(sql("UPDATE dept SET factor = 0").ok);
    run(std::string(declare) +
        "UPDATE item SET qty = 50 WHERE name = 'washer'\n"
        "IF @@ROWCOUNT = 0 UPDATE dept SET factor = 1 WHERE id = 1\n"
        "UPDATE item SET qty = 60 WHERE name = 'bolt'\n"
        "IF @@ROWCOUNT = 0 UPDATE dept SET factor = 1 WHERE id = 2\n"
        "UPDATE item SET qty = 70 WHERE name = 'nut'\n"
        "IF @@ROWCOUNT > 0 BEGIN UPDATE dept SET factor = 3 WHERE id = 3 END");
    EXPECT_EQ((Rows{{"1", "1"}, {"2", "0"}, {"3", "3"}}), rows("SELECT id, factor FROM dept ORDER BY id"))
        << "declare: " << declare;
    EXPECT_EQ((Rows{{"60"}}), rows("SELECT qty FROM item WHERE id = 1"));
  }
}

// @@ROWCOUNT as a value at batch level: the count of the UPDATE before it, also in a later batch.
TEST_F(DmlOnServer, RowCountAfterUpdateAsAValue) {
  Result r = tsql("UPDATE item SET qty = qty + 1 WHERE dept = 2 SELECT @@ROWCOUNT, @@ROWCOUNT * 10");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"2", "20"}}), r.rows);
  r = tsql("SELECT @@ROWCOUNT");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"2"}}), r.rows);
  run("UPDATE item SET qty = 0 WHERE id = 1 IF @@ROWCOUNT <> 1 UPDATE item SET qty = -1");
  EXPECT_EQ((Rows{{"1", "bolt", "0"}, {"2", "nut", "20"}, {"3", "gear", "6"}, {"4", "O'Brien", "8"}}), items());
}

struct PgConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};

// Parameter markers: a bound value with an apostrophe stays one literal, whether the client binds
// it as a parameter or writes it into the text as a literal.
TEST_F(DmlOnServer, ParameterMarkerWithAnApostrophe) {
  const Translation t = translate_tsql("UPDATE item SET qty = 0 WHERE name = ?");
  ASSERT_TRUE(t.ok()) << t.text;
  ASSERT_EQ(1, std::count(t.text.begin(), t.text.end(), '?')) << t.text;
  const size_t marker = t.text.find('?');

  // bound as a parameter ($1)
  std::unique_ptr<PGconn, PgConnCloser> conn(PQconnectdb(database().conninfo().c_str()));
  ASSERT_EQ(CONNECTION_OK, PQstatus(conn.get())) << PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, PgResultClear> off(PQexec(conn.get(), "SET standard_conforming_strings = off"));
  ASSERT_EQ(PGRES_COMMAND_OK, PQresultStatus(off.get()));
  const std::string with_param = std::string(t.text).replace(marker, 1, "$1");
  const char* value = "O'Brien";
  std::unique_ptr<PGresult, PgResultClear> r(
      PQexecParams(conn.get(), with_param.c_str(), 1, nullptr, &value, nullptr, nullptr, 0));
  ASSERT_EQ(PGRES_TUPLES_OK, PQresultStatus(r.get())) << PQresultErrorMessage(r.get()) << "\n" << with_param;
  EXPECT_STREQ("1", PQgetvalue(r.get(), 0, 0));
  EXPECT_EQ((Rows{{"1", "bolt", "10"}, {"2", "nut", "20"}, {"3", "gear", "5"}, {"4", "O'Brien", "0"}}), items());

  // written into the text by the client as a literal, as psqlODBC does: a value that tries to
  // end the literal and add a statement matches no row and runs nothing else
  for (const char* literal : {"'O''Brien'", "'x''); DELETE FROM item; --'", "'x\\\\'');DELETE FROM item;--'"}) {
    ASSERT_TRUE(sql("UPDATE item SET qty = 7 WHERE id = 4").ok);
    Result s = sql(std::string(t.text).replace(marker, 1, literal));
    ASSERT_TRUE(s.ok) << literal << "\n" << s.message << "\n" << s.text;
    const bool obrien = std::string(literal) == "'O''Brien'";
    EXPECT_EQ((Rows{{obrien ? "1" : "0"}}), s.rows) << literal;
    EXPECT_EQ((Rows{{"4"}}), rows("SELECT count(*) FROM item")) << literal;
    EXPECT_EQ((Rows{{obrien ? "0" : "7"}}), rows("SELECT qty FROM item WHERE id = 4")) << literal;
  }

  // a DELETE is sent unwrapped: the marker is the client's as it stands
  const Translation d = translate_tsql("DELETE FROM item WHERE name = ?");
  ASSERT_EQ("DELETE FROM \"item\" WHERE \"name\" = ?", d.text);
}

}  // namespace
