// The support functions, tables and views that translated statements call, on a real server.
#include <unistd.h>

#include <climits>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

struct Case {
  const char* expr;
  Cell expected;
};

class FunctionsTest : public ServerTest {
 protected:
  // Runs each case as a bare SELECT of its expression and expects exactly one row with one cell; a
  // std::nullopt cell stands for SQL NULL, as the to_time(NULL) and to_char(NULL::int) cases use
  // it.
  void expect_values(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Tags any failure with the expression, since all the cases share one EXPECT line.
      SCOPED_TRACE(c.expr);
      EXPECT_EQ(rows(std::string("SELECT ") + c.expr), (Rows{{c.expected}}));
    }
  }
};

TEST_F(FunctionsTest, ToTimeTakesDatesAndCharacterDates) {
  // The empty text and the integer 2 both count from 1900-01-01, so to_time(2) lands two days
  // later on 1900-01-03; adding one month to 2024-01-31 clamps to the leap day 2024-02-29,
  // 2024-02-01 to 2024-03-01 spans 29 days, and 2024-01-07 is a Sunday, so DOW gives 0.
  expect_values({
      {"to_time('20240102')", "2024-01-02 00:00:00"},
      {"to_time('2024-01-02 10:11:12')", "2024-01-02 10:11:12"},
      {"to_time('20240102 10:11'::mchar(20))", "2024-01-02 10:11:00"},
      {"to_time('01/02/2024'::mvarchar)", "2024-01-02 00:00:00"},
      {"to_time('')", "1900-01-01 00:00:00"},
      {"to_time(date '2024-02-29')", "2024-02-29 00:00:00"},
      {"to_time(timestamp '2024-01-02 03:04:05')", "2024-01-02 03:04:05"},
      {"to_time(timestamptz '2024-01-02 03:04:05+00') IS NOT NULL", "t"},
      {"to_time(2)", "1900-01-03 00:00:00"},
      {"to_time(NULL)", std::nullopt},
      // the forms DATEADD, DATEDIFF and DATEPART translate to
      {"to_time('20240131') + (1) * interval'1 month' ", "2024-02-29 00:00:00"},
      {"EXTRACT (DAY FROM (to_time('20240301')-to_time('20240201')))::int", "29"},
      {"EXTRACT (DOW FROM to_time('20240107'::mvarchar))", "0"},
  });
  // A text that is no date raises SQLSTATE 22007 (invalid datetime format) rather than yielding
  // NULL or the 1900 base date.
  EXPECT_EQ(sql("SELECT to_time('not a date')").sqlstate, "22007");
}

TEST_F(FunctionsTest, ConversionsToCharacterTypesAndText) {
  // STR pads to the given width and gives up decimals before digits: 123.456 in width 5 rounds to
  // "123.5", 12345 cannot fit in width 3 and becomes "***", and width 0 yields NULL; MCHAR(4) pads
  // "12" with two spaces before the bar.
  expect_values({
      {"to_mchar(12)::MCHAR (4) || '|'", "12  |"},
      {"to_mchar(LTRIM(to_char('  ab')))", "ab"},
      {"to_mchar(RTRIM(to_char('ab'::mchar(5)))) || '|'", "ab|"},
      {"pg_typeof(to_mchar('x'))::text", "mchar"},
      {"to_mvarchar(('2024-03-05 10:00')::TIMESTAMP, 'yyyymmdd')::MVARCHAR (8)", "20240305"},
      {"to_mchar(('2024-03-05')::TIMESTAMP, 'yyyymmdd')::MCHAR (8)", "20240305"},
      {"to_mvarchar(1.5) = '1.5'", "t"},
      {"length(to_char('ab'::mchar(5)))", "5"},  // DATALENGTH counts the padding
      {"to_char(1.50)", "1.50"},
      {"to_char(NULL::int)", std::nullopt},
      {"STR((3.14159)::numeric(10, 2), 10)", "      3.14"},
      {"STR((123.456)::numeric(6, 2), 5)", "123.5"},  // decimals give way first
      {"STR((-1.5)::numeric(4, 1), 4)", "-1.5"},
      {"STR((12345)::numeric(5, 0), 3)", "***"},
      {"STR(1, 0)", std::nullopt},
  });
}

TEST_F(FunctionsTest, ObjectIdFindsObjectsByTheirApplicationNames) {
  // Builds one object of each kind object_id can be asked for: a table with a named primary key, a
  // view, a function and a temporary table.
  ASSERT_TRUE(sql("CREATE TABLE orders (id int CONSTRAINT pk_orders PRIMARY KEY); CREATE VIEW v_orders AS SELECT * FROM orders;"
                  "CREATE FUNCTION \"p\"() RETURNS void AS 'SELECT 1' LANGUAGE sql; CREATE TEMPORARY TABLE tmp (x int)").ok);
  // The oids as int text, so they compare directly with the cells object_id returns.
  std::string orders = *rows("SELECT 'orders'::regclass::oid::int")[0][0];
  std::string tmp = *rows("SELECT 'tmp'::regclass::oid::int")[0][0];
  // Lookups ignore case, brackets and a dbo schema; a type that does not match gives NULL (orders
  // is no 'V'), as does a name in another schema, an unknown name or the empty text; '#tmp' and
  // 'tmp' both reach the temporary table.
  expect_values({
      {"\"object_id\"('orders')", orders},
      {"\"object_id\"('Orders')", orders},
      {"\"object_id\"('dbo.orders')", orders},
      {"\"object_id\"('[dbo].[Orders]')", orders},
      {"\"object_id\"('orders', 'U')", orders},
      {"\"object_id\"('orders', 'V')", std::nullopt},
      {"\"object_id\"('v_orders', 'V') IS NOT NULL", "t"},
      {"\"object_id\"('p') IS NOT NULL", "t"},
      {"\"object_id\"('pk_orders', 'PK') IS NOT NULL", "t"},
      {"\"object_id\"('t')", std::nullopt},
      {"\"object_id\"('#tmp')", tmp},
      {"\"object_id\"('tmp')", tmp},
      {"\"object_id\"('other.orders')", std::nullopt},
      {"\"object_id\"('')", std::nullopt},
  });
  // sysobjects matches the upper-case name against the lower-case table, and its id is the same
  // oid object_id returns.
  EXPECT_EQ(rows("SELECT id FROM sysobjects WHERE name = 'ORDERS'"), (Rows{{orders}}));
}

TEST_F(FunctionsTest, LockTableIsCallableWithSelectAndPerformAndWaitsOnlyForWholeTableLocks) {
  ASSERT_TRUE(sql("CREATE TABLE t (a int); INSERT INTO t VALUES (1)").ok);
  // A known table answers t, an unknown one f without an error, also when it is qualified with
  // pg_temp.
  EXPECT_EQ(rows("SELECT kavra_lock_table('\"t\"'::text)"), (Rows{{"t"}}));
  EXPECT_EQ(rows("SELECT kavra_lock_table('\"missing\"'::text)"), (Rows{{"f"}}));
  EXPECT_EQ(rows("SELECT kavra_lock_table('\"pg_temp\".\"missing\"'::text)"), (Rows{{"f"}}));
  // PERFORM discards the result, so this checks the function also works as a statement inside
  // PL/pgSQL, not only in a SELECT list.
  Result perform = sql("CREATE OR REPLACE FUNCTION temp_proc_1() RETURNS VOID AS $$\nDECLARE\n_n INT;\nBEGIN\n"
                       "PERFORM kavra_lock_table('\"t\"'::text);\n_n = 5;\nEND;\n$$ LANGUAGE plpgsql; "
                       "SELECT temp_proc_1(); DROP FUNCTION temp_proc_1()");
  EXPECT_TRUE(perform.ok) << perform.message;

  Session other = database().connect();
  // With a 200 ms lock_timeout a blocked call fails with 55P03 (lock not available) instead of
  // hanging the test.
  ASSERT_TRUE(other.run("SET lock_timeout = '200ms'").ok);
  // an ordinary writer does not hold the reader up
  ASSERT_TRUE(sql("BEGIN; UPDATE t SET a = 2").ok);
  // UPDATE holds ROW EXCLUSIVE, which does not conflict with the ROW SHARE lock kavra_lock_table
  // takes, so the other session gets t at once.
  EXPECT_EQ(other.run("SELECT kavra_lock_table('\"t\"'::text)").rows, (Rows{{"t"}}));
  ASSERT_TRUE(sql("ROLLBACK").ok);
  // a TABLOCKX holder does
  ASSERT_TRUE(sql("BEGIN; LOCK TABLE \"t\" IN EXCLUSIVE MODE").ok);
  // EXCLUSIVE mode conflicts with ROW SHARE, so the second session times out.
  EXPECT_EQ(other.run("SELECT kavra_lock_table('\"t\"'::text)").sqlstate, "55P03");
  ASSERT_TRUE(sql("ROLLBACK").ok);
  // After the holder's ROLLBACK the lock is free again and the same call succeeds.
  EXPECT_TRUE(other.run("SELECT kavra_lock_table('\"t\"'::text)").ok);
}

TEST_F(FunctionsTest, LockTableSkipsTextsThatAreNoTableNames) {
  ASSERT_TRUE(sql("CREATE TABLE t (a int)").ok);
  // Blank texts, spaces inside an unquoted name, an unclosed quote, a trailing parenthesis, a
  // leading dot, four parts and a foreign database all give f without an error.
  for (const char* name : {"", " ", "a b", "\"unterminated", "t(", ".t", "a.b.c.d", "otherdb.public.t"}) {
    SCOPED_TRACE(name);
    Result r = sql(std::string("SELECT kavra_lock_table('") + name + "'::text)");
    EXPECT_TRUE(r.ok) << r.sqlstate << " " << r.message;
    EXPECT_EQ(r.rows, (Rows{{"f"}}));
  }
  // the transaction goes on and later locks are taken
  Result r = sql("BEGIN; SELECT kavra_lock_table('a.b.c.d'::text); SELECT kavra_lock_table('\"t\"'::text)");
  EXPECT_EQ(r.rows, (Rows{{"t"}})) << r.message;
  // The lock the call holds on t is RowShareLock and stays until COMMIT.
  EXPECT_EQ(rows("SELECT mode FROM pg_locks WHERE relation = 't'::regclass AND pid = pg_backend_pid()"), (Rows{{"RowShareLock"}}));
  EXPECT_TRUE(sql("COMMIT").ok);
}

// The add-on's kavra_lock_table (as built) answers every name as the scripts' PL/pgSQL function
// does, fails where it fails and takes the same locks.
TEST_F(FunctionsTest, LockTableOfTheAddOnAnswersAndLocksAsTheScriptFunction) {
  // Creates a table, view, sequence, partitioned table with one partition, a mixed-case table in
  // another schema and a materialized view, so each relation kind is compared.
  ASSERT_TRUE(sql("CREATE TABLE t (a int); CREATE VIEW v AS SELECT a FROM t; CREATE SEQUENCE s; "
                  "CREATE TABLE p (a int) PARTITION BY RANGE (a); "
                  "CREATE TABLE p1 PARTITION OF p FOR VALUES FROM (0) TO (10); CREATE SCHEMA other; "
                  "CREATE TABLE other.\"Mixed\" (a int); CREATE MATERIALIZED VIEW m AS SELECT 1 AS a")
                  .ok);
  // Binds the C function from the built add-on under its own name lock_c, so both versions can be
  // called side by side.
  ASSERT_TRUE(sql(std::string("CREATE FUNCTION lock_c(text) RETURNS boolean AS '") + KAVRA_BINARY_DIR +
                  "/server/addon/kavrapgaddon.so', 'kavra_lock_table' LANGUAGE c")
                  .ok);
  // The current database name builds the valid three-part case, which must be accepted, unlike
  // 'otherdb.public.t'.
  const std::string db = rows("SELECT current_database()").at(0).at(0).value();
  const std::string names[] = {"'\"t\"'", "'t'", "'T'", "'public.t'", "'\"public\".\"t\"'", "'" + db + ".public.t'",
                               "'v'", "'s'", "'p'", "'m'", "'other.\"Mixed\"'", "'other.mixed'", "'\"missing\"'",
                               "'\"pg_temp\".\"missing\"'", "'nosuch.t'", "''", "' '", "'a b'", "'\"unterminated'",
                               "'t('", "'.t'", "'a.b.c.d'", "'otherdb.public.t'", "'pg_class'", "NULL"};
  // Lists the locks this backend holds, apart from the AccessShareLock that reading any relation
  // takes, as "name mode" pairs sorted by name, or '-' when there are none.
  const std::string locks =
      "SELECT coalesce(string_agg(c.relname || ' ' || l.mode, ', ' ORDER BY c.relname), '-') FROM pg_locks l "
      "JOIN pg_class c ON c.oid = l.relation WHERE l.pid = pg_backend_pid() AND l.mode <> 'AccessShareLock'";
  // Each name runs in its own transaction, which is then rolled back, so locks from one call never
  // show in the next comparison; a failed call only aborts that transaction.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Result script = sql("BEGIN; SELECT kavra_lock_table(" + name + "::text), (" + locks + ")");
    ASSERT_TRUE(sql("ROLLBACK").ok);
    Result addon = sql("BEGIN; SELECT lock_c(" + name + "::text), (" + locks + ")");
    ASSERT_TRUE(sql("ROLLBACK").ok);
    // (the same failure too: LOCK TABLE refuses a materialized view)
    EXPECT_EQ(addon.ok, script.ok) << addon.message << " / " << script.message;
    EXPECT_EQ(addon.sqlstate, script.sqlstate);
    EXPECT_EQ(addon.rows, script.rows);
  }
  // it waits for a TABLOCKX holder
  Session other = database().connect();
  // With 200 ms and an EXCLUSIVE holder, the C version fails with 55P03 just as the script version
  // does.
  ASSERT_TRUE(other.run("SET lock_timeout = '200ms'").ok);
  ASSERT_TRUE(sql("BEGIN; LOCK TABLE \"t\" IN EXCLUSIVE MODE").ok);
  EXPECT_EQ(other.run("SELECT lock_c('\"t\"'::text)").sqlstate, "55P03");
  ASSERT_TRUE(sql("ROLLBACK").ok);
}

TEST_F(FunctionsTest, KeptRowCountDecidesALaterRowCountTest) {
  ASSERT_TRUE(sql("CREATE TABLE t (id int, n int); INSERT INTO t VALUES (1, 0), (2, 0), (3, 5)").ok);
  // Each step runs an UPDATE through UPDATEWITHSAVEROWCOUNT and then a conditional INSERT whose
  // flag decides the branch: FALSE runs it only when the kept count is 0 and TRUE only when it is
  // not, as the four steps show (2 and FALSE: no insert; 0 and FALSE: insert; 1 and TRUE: insert;
  // 0 and TRUE: no insert).
  struct Step {
    const char* update;  // what runs first (through UPDATEWITHSAVEROWCOUNT)
    const char* found;   // then IF @@ROWCOUNT ... as UPDATEIFSAVEROWCOUNT(..., found)
    Cell count;          // the count UPDATEWITHSAVEROWCOUNT gave
    bool inserted;       // whether the conditional INSERT ran
  } steps[] = {
      {"UPDATE t SET n = n + 1 WHERE n = 0", "FALSE", "2", false},
      {"UPDATE t SET n = n + 1 WHERE id = 99", "FALSE", "0", true},
      {"UPDATE t SET n = n + 1 WHERE id = 3", "TRUE", "1", true},
      {"UPDATE t SET n = n + 1 WHERE id = 99", "TRUE", "0", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.update) + " / " + s.found);
    // Removes the row a previous step may have inserted, so the count check starts from ids 1 to 3
    // and "WHERE n = 0" never matches row 100.
    ASSERT_TRUE(sql("DELETE FROM t WHERE id = 100").ok);
    std::string quoted = s.update;
    EXPECT_EQ(rows("SELECT UPDATEWITHSAVEROWCOUNT('" + quoted + "'::text)"), (Rows{{s.count}}));
    Result r = sql(std::string("SELECT UPDATEIFSAVEROWCOUNT('INSERT INTO t VALUES (100, 0)'::text, ") + s.found + ")");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(rows("SELECT count(*) FROM t WHERE id = 100"), (Rows{{s.inserted ? "1" : "0"}}));
  }
  // exec_query keeps the count of what it ran; a nested carrier call keeps its own
  EXPECT_EQ(rows("SELECT CASE WHEN true THEN\nexec_query('DELETE FROM t WHERE id > 1')\nEND"), (Rows{{"2"}}));
  // The text ends in a carrier call, so the count is that call's 1 updated row, not the one row of
  // SELECT 1.
  EXPECT_EQ(rows("SELECT exec_query('SELECT 1;\nSELECT UPDATEWITHSAVEROWCOUNT(''UPDATE t SET n = 7 WHERE id = 1''::text)')"),
            (Rows{{"1"}}));
  // The nested carrier updates no row, but the text ends in an INSERT of two rows, whose count of
  // 2 wins.
  EXPECT_EQ(rows("SELECT exec_query('SELECT UPDATEWITHSAVEROWCOUNT(''UPDATE t SET n = 7 WHERE id = 0''::text);\n"
                 "INSERT INTO t VALUES (4, 0), (5, 0)')"),
            (Rows{{"2"}}));
  // The kept count is 2, which is nonzero, so with TRUE the DELETE runs and removes the three rows
  // left (ids 1, 4 and 5).
  EXPECT_EQ(rows("SELECT UPDATEIFSAVEROWCOUNT('DELETE FROM t'::text, TRUE)"), (Rows{{"3"}}));
  // a statement text that became NULL (a NULL parameter) is an error, never a silent no-op
  EXPECT_EQ(sql("SELECT UPDATEWITHSAVEROWCOUNT(NULL::text)").sqlstate, "22004");
  EXPECT_EQ(sql("SELECT exec_query(NULL)").sqlstate, "22004");
}

// The translator embeds statement texts either as apostrophe literals ('...''...'::text) or
// dollar-quoted with a tag of its own ($k0$...$k0$::text); exec_query knows a nested carrier call
// at the end of its text in both forms.
TEST_F(FunctionsTest, ExecQueryKeepsTheCountOfANestedCallInBothQuotingForms) {
  // All cases run against the same three rows (ids 1, 2 and 3 with n 0, 0 and 5); none changes how
  // many rows match: id = 0 and id = 99 match none, id > 1 matches two and id > 0 matches three.
  struct Case {
    const char* text;
    Cell count;  // what the outer call gives: the nested call's count, not the 1 row of its SELECT
  } cases[] = {
      {"SELECT exec_query('SELECT UPDATEWITHSAVEROWCOUNT(''UPDATE t SET n = 7 WHERE id = 0''::text)')", "0"},
      {"SELECT exec_query($k1$SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET n = 7 WHERE id = 0$k0$::text)$k1$)", "0"},
      {"SELECT exec_query('SELECT UPDATEWITHSAVEROWCOUNT(''UPDATE t SET n = ''||quote_nullable(5)||'' WHERE id > 1''::text)')", "2"},
      {"SELECT exec_query($k1$SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET n = $k0$||quote_nullable(5)||$k0$ WHERE id > 1$k0$::text)$k1$)",
       "2"},
      {"SELECT exec_query($k1$SELECT 1;\nSELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET n = length('it''s') WHERE id > 0$k0$::text);\n$k1$)",
       "3"},
      {"SELECT exec_query('SELECT UPDATEWITHSAVEROWCOUNT(''UPDATE t SET n = 1''::text);\n"
       "SELECT UPDATEIFSAVEROWCOUNT(''DELETE FROM t WHERE id = 99''::text, TRUE)')", "0"},
      {"SELECT exec_query($k2$SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET n = 1$k0$::text);\n"
       "SELECT UPDATEIFSAVEROWCOUNT($k1$DELETE FROM t WHERE id = 99$k1$::text, TRUE)$k2$)", "0"},
      {"SELECT exec_query($k2$SELECT CASE WHEN true THEN\nexec_query($k1$DELETE FROM t WHERE id = 99$k1$)\nEND$k2$)", "0"},
      // not a carrier call at the end: the count of the last statement
      {"SELECT exec_query($k1$SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET n = 1$k0$::text);\nDELETE FROM t WHERE id = 99$k1$)", "0"},
      {"SELECT exec_query($k1$SELECT UPDATEWITHSAVEROWCOUNT($k0$UPDATE t SET n = 1 WHERE id = 0$k0$::text);\nSELECT 1$k1$)", "1"},
      {"SELECT CASE WHEN true THEN\nexec_query($k1$UPDATE t SET n = n + 1 WHERE id > 1$k1$)\nEND", "2"},
  };
  ASSERT_TRUE(sql("CREATE TABLE t (id int, n int); INSERT INTO t VALUES (1, 0), (2, 0), (3, 5)").ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = sql(c.text);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.rows, (Rows{{c.count}}));
    // The count exec_query returns is also the one kavra_rowcount reports afterwards in the same
    // session.
    EXPECT_EQ(rows("SELECT kavra_rowcount()"), (Rows{{c.count}}));
  }
}

TEST_F(FunctionsTest, DropFunctionRemovesTheRoutineItsRowTypeAndItsRegistration) {
  // Registers p in pg_func_names the way the translator does; NOT EXISTS keeps the registration
  // single even if run twice.
  ASSERT_TRUE(sql("CREATE FUNCTION \"p\"(_a INT, OUT _b INT) AS $$\nDECLARE\n_a INT := _a;\nBEGIN\n_b = _a;\nEND;\n$$ LANGUAGE plpgsql;\n"
                  "INSERT INTO pg_func_names SELECT '\"p\"', '\"p\"(_a INT, OUT _b INT)' WHERE NOT EXISTS "
                  "(SELECT 1 FROM pg_func_names WHERE name = ('\"p\"'));").ok);
  // A set-returning function takes its row type from a companion view named with the _kavratype
  // suffix, which DROP_FUNCTION must remove too.
  ASSERT_TRUE(sql("CREATE VIEW \"f_kavratype\" AS SELECT 1 AS x LIMIT 1;\nCREATE FUNCTION \"f\"() RETURNS TABLE (LIKE "
                  "\"f_kavratype\") as \n$$\nSELECT 1 AS x\n$$ language sql;\nINSERT INTO pg_func_names SELECT '\"f\"', "
                  "'\"f\"()' WHERE NOT EXISTS (SELECT 1 FROM pg_func_names WHERE name = ('\"f\"'))").ok);
  // sysobjects lists procedures as P and table functions as TF.
  EXPECT_EQ(rows("SELECT name FROM sysobjects WHERE xtype IN ('P', 'TF') ORDER BY name"), (Rows{{"f"}, {"p"}}));
  EXPECT_TRUE(sql("SELECT DROP_FUNCTION('\"p\"');\nSELECT DROP_FUNCTION('\"f\"')").ok);
  EXPECT_EQ(rows("SELECT count(*) FROM pg_proc WHERE proname IN ('p', 'f')"), (Rows{{"0"}}));
  // With GROUP BY, an empty pg_func_names yields no row at all, so an empty result means every
  // registration is gone.
  EXPECT_EQ(rows("SELECT to_regclass('f_kavratype'), count(*) FROM pg_func_names GROUP BY 1"), (Rows{}));
  // A second drop raises 42883 (undefined function) rather than passing silently.
  EXPECT_EQ(sql("SELECT DROP_FUNCTION('\"p\"')").sqlstate, "42883");
}

TEST_F(FunctionsTest, DropIndexRemovesRegisteredIndexesButNotKeys) {
  ASSERT_TRUE(sql("CREATE TABLE \"t\" (\"a\" INT, \"b\" INT, CONSTRAINT \"pkt\" PRIMARY KEY (\"a\"));\n"
                  "CREATE INDEX \"ix_t\" ON \"t\" (\"b\");\nINSERT INTO pg_indexes_name VALUES('ix','\"t\"','\"ix_t\"')").ok);
  EXPECT_TRUE(sql("SELECT DROP_INDEX('\"ix_t\"', '\"t\"')").ok);
  // The index is gone and its registration row removed with it.
  EXPECT_EQ(rows("SELECT to_regclass('ix_t') IS NULL, count(*) FROM pg_indexes_name"), (Rows{{"t", "0"}}));
  EXPECT_EQ(sql("SELECT DROP_INDEX('\"ix_t\"', '\"t\"')").sqlstate, "42704");
  // The primary key's index is refused with 2BP01, since the constraint depends on it; an unknown
  // table gives 42P01.
  EXPECT_EQ(sql("SELECT DROP_INDEX('\"pkt\"', '\"t\"')").sqlstate, "2BP01");
  EXPECT_EQ(sql("SELECT DROP_INDEX('\"ix_u\"', '\"u\"')").sqlstate, "42P01");
}

// DBCC DBREINDEX(name) as the translator passes it on: the name as the application wrote it.
TEST_F(FunctionsTest, ReindexRebuildsTheIndexesOfTheTableTheApplicationNames) {
  // Sets up a table in the default schema with a primary key, one in schema sales, a partitioned
  // table with an index on its parent and a view, which cannot be reindexed.
  ASSERT_TRUE(sql("CREATE TABLE \"orders\" (\"id\" INT PRIMARY KEY, \"b\" INT); CREATE INDEX \"ix_orders\" ON \"orders\" (\"b\");"
                  "CREATE SCHEMA sales; CREATE TABLE sales.\"t\" (\"a\" INT); CREATE INDEX \"ix_t\" ON sales.\"t\" (\"a\");"
                  "CREATE TABLE \"parts\" (\"a\" INT) PARTITION BY RANGE (\"a\");"
                  "CREATE TABLE \"parts_1\" PARTITION OF \"parts\" FOR VALUES FROM (0) TO (10); CREATE INDEX ON \"parts\" (\"a\");"
                  "CREATE VIEW \"v\" AS SELECT 1 AS x").ok);
  struct Case {
    const char* name;
    const char* index;  // an index the call must rebuild
  } cases[] = {
      {"orders", "ix_orders"},         {"orders", "orders_pkey"},   {"dbo.orders", "ix_orders"},
      {"[orders]", "ix_orders"},       {"[dbo].[Orders]", "ix_orders"}, {"\"orders\"", "ix_orders"},
      {"mydb.dbo.ORDERS", "ix_orders"}, {"mydb..orders", "ix_orders"}, {"Sales.T", "sales.ix_t"},
      {"[sales].[t]", "sales.ix_t"},   {"parts", "parts_1_a_idx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.index);
    // REINDEX writes a new file for each index it rebuilds, so a changed filenode shows the call
    // did rebuild it.
    std::string node = std::string("SELECT pg_relation_filenode('") + c.index + "')";
    Rows before = rows(node);
    Result r = sql(std::string("SELECT kavra_reindex('") + c.name + "')");
    ASSERT_TRUE(r.ok) << r.sqlstate << " " << r.message;
    EXPECT_EQ(r.rows, (Rows{{""}}));  // void
    EXPECT_NE(rows(node), before);
  }
  // inside a generated function
  EXPECT_TRUE(sql("DO $$\nBEGIN\nPERFORM kavra_reindex('orders');\nEND;\n$$").ok);
  struct Bad {
    const char* name;
    const char* sqlstate;
  } bad[] = {{"nosuch", "42P01"}, {"", "42P01"}, {"other.orders", "42P01"}, {"x''; DROP TABLE orders; --", "42P01"},
             {"a.b.c.d", "42P01"}, {"v", "42809"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    Result r = sql(std::string("SELECT kavra_reindex('") + b.name + "')");
    EXPECT_EQ(r.sqlstate, b.sqlstate);
    // Every error names DBCC DBREINDEX, so the application can tell which statement failed.
    EXPECT_NE(r.message.find("DBCC DBREINDEX"), std::string::npos) << r.message;
  }
  // NULL is treated as a missing table too.
  EXPECT_EQ(sql("SELECT kavra_reindex(NULL)").sqlstate, "42P01");
  EXPECT_EQ(rows("SELECT to_regclass('orders') IS NOT NULL"), (Rows{{"t"}}));
}

TEST_F(FunctionsTest, RaiseErrorReadsMessagesByNumber) {
  ASSERT_TRUE(sql("INSERT INTO sysmessages (message_id, text) VALUES (50001, 'Out of stock')").ok);
  // RAISE EXCEPTION without a SQLSTATE uses P0001 and carries the stored text unchanged as the
  // message.
  Result r = sql("DO $$ BEGIN RAISE EXCEPTION USING MESSAGE = (SELECT text FROM sysmessages WHERE message_id=50001); END $$");
  EXPECT_EQ(r.sqlstate, "P0001");
  EXPECT_EQ(r.message, "Out of stock");
}

TEST_F(FunctionsTest, RenamingATableCarriesItsTranslationCompanions) {
  // a table as the translated CREATE TABLE, ALTER TABLE ADD and CREATE INDEX leave it
  Result made = sql(
      "CREATE TABLE \"t\" (\"id\" INT, \"name\" MVARCHAR (10), CONSTRAINT \"pkt\" PRIMARY KEY (\"id\")); \n"
      "CREATE TABLE \"_insert_t\" (\"id\" INT, \"name\" MVARCHAR (10)); \n"
      "CREATE RULE \"_rule_insert_t\" AS ON INSERT TO \"_insert_t\" DO INSTEAD INSERT INTO \"t\" VALUES (NEW.\"id\", NEW.\"name\"); \n"
      "SELECT pg_create_trigger_for_update('\"t\"');\n"
      "CREATE INDEX \"ix_t\" ON \"t\" (\"name\");\nINSERT INTO pg_indexes_name VALUES('ix','\"t\"','\"ix_t\"')");
  ASSERT_TRUE(made.ok) << made.message;
  // The name is given in another case than it was created, and the new name is stored in lower
  // case as goods.
  Result renamed = sql("SELECT OBJ_RENAME('T', 'Goods')");
  ASSERT_TRUE(renamed.ok) << renamed.message;
  EXPECT_TRUE(sql("INSERT INTO \"_insert_goods\" (\"id\", \"name\") VALUES (1, 'x')").ok);
  // The old table and its insert companion are gone, while the index and the key constraint take
  // the new table name in place of t.
  EXPECT_EQ(rows("SELECT to_regclass('t'), to_regclass('_insert_t'), to_regclass('ix_goods')::text, "
                 "(SELECT conname FROM pg_constraint WHERE conrelid = 'goods'::regclass)"),
            (Rows{{std::nullopt, std::nullopt, "ix_goods", "pkgoods"}}));
  EXPECT_EQ(rows("SELECT * FROM pg_indexes_name"), (Rows{{"ix", "\"goods\"", "\"ix_goods\""}}));
  EXPECT_TRUE(sql("SELECT DROP_INDEX('\"ix_goods\"', '\"goods\"')").ok);

  // A column rename also reaches the rule, since inserts through _insert_goods with the new column
  // name still reach goods.
  EXPECT_TRUE(sql("SELECT OBJ_RENAME('goods.name', 'title', 'COLUMN')").ok);
  EXPECT_TRUE(sql("INSERT INTO \"_insert_goods\" (\"id\", \"title\") VALUES (2, 'y')").ok);
  EXPECT_EQ(rows("SELECT title FROM goods ORDER BY id"), (Rows{{"x"}, {"y"}}));
  EXPECT_EQ(sql("SELECT OBJ_RENAME('nosuch', 'x')").sqlstate, "42704");
}

TEST_F(FunctionsTest, SysobjectsListsUserTablesAsSysstatThree) {
  // A table, a view and a temporary table, set against the support tables the scripts create.
  ASSERT_TRUE(sql("CREATE TABLE \"orders\" (a int); CREATE VIEW \"v\" AS SELECT 1 AS x; CREATE TEMPORARY TABLE \"tmp\" (b int)").ok);
  // User tables have the low four bits of sysstat equal to 3; the temporary table is listed with a
  // leading #, and the five support tables count as user tables too.
  EXPECT_EQ(rows("select name from sysobjects where sysstat & 15 = 3 ORDER BY name"),
            (Rows{{"#tmp"}, {"orders"}, {"pg_func_names"}, {"pg_indexes_name"}, {"pg_kavra_version"},
                  {"pg_trigger_table_mask"}, {"sysmessages"}}));
  EXPECT_EQ(rows("select count(*) from sysobjects where sysstat & 15 = 3"), (Rows{{"7"}}));
  // xtype is padded to two characters, views have sysstat 2, and the name lookup ignores case.
  EXPECT_EQ(rows("SELECT xtype, sysstat FROM sysobjects WHERE name = 'V'"), (Rows{{"V ", "2"}}));
}

TEST_F(FunctionsTest, CursorSupportFollowsTheTableMasks) {
  ASSERT_TRUE(sql("CREATE TABLE \"orders\" (\"n\" INT); SELECT pg_create_trigger_for_update('\"orders\"');"
                  "CREATE TABLE \"other\" (\"n\" INT); INSERT INTO orders VALUES (10), (20)").ok);
  // Creating the update trigger alone adds no row_id column.
  EXPECT_EQ(rows("SELECT count(*) FROM pg_attribute WHERE attname = 'row_id'"), (Rows{{"0"}}));
  ASSERT_TRUE(sql("INSERT INTO pg_trigger_table_mask VALUES ('ORD%')").ok);
  // The mask is a LIKE pattern compared regardless of case, so 'ORD%' picks orders.
  EXPECT_EQ(rows("SELECT pg_create_delete_trigger_from_mask()"), (Rows{{"2"}}));  // row_id + closing trigger of "other"
  EXPECT_EQ(rows("SELECT attrelid::regclass::text FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                 "WHERE attname = 'row_id' AND NOT attisdropped AND relkind = 'r'"),
            (Rows{{"orders"}}));
  // copied rows get numbers of their own; updates keep them
  ASSERT_TRUE(sql("INSERT INTO orders SELECT * FROM orders; UPDATE orders SET row_id = 1, n = n + 1").ok);
  EXPECT_EQ(rows("SELECT count(DISTINCT row_id), count(*) FROM orders"), (Rows{{"4", "4"}}));
  // UPDATE ... WHERE CURRENT OF as the cursor translation runs it
  Result cur = sql("DO $$\nDECLARE\n\"_for_upd_c\" REFCURSOR;\n_row_id_upd INTEGER;\n_n INT;\nBEGIN\n"
                   "OPEN \"_for_upd_c\" FOR SELECT \"n\", row_id FROM \"orders\" WHERE \"n\" = 21;\n"
                   "FETCH \"_for_upd_c\" INTO _n, _row_id_upd;\n"
                   "UPDATE \"orders\" SET \"n\" = 0 WHERE row_id=_row_id_upd;\nCLOSE \"_for_upd_c\";\nEND;\n$$");
  ASSERT_TRUE(cur.ok) << cur.message;
  EXPECT_EQ(rows("SELECT n FROM orders ORDER BY n"), (Rows{{"0"}, {"11"}, {"11"}, {"21"}}));
  ASSERT_TRUE(sql("DELETE FROM pg_trigger_table_mask").ok);
  // With no masks left, orders loses its row_id column again.
  EXPECT_EQ(rows("SELECT pg_create_delete_trigger_from_mask()"), (Rows{{"1"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM pg_attribute WHERE attname = 'row_id' AND NOT attisdropped AND attrelid = 'orders'::regclass"), (Rows{{"0"}}));
}

TEST_F(FunctionsTest, HostNameComesFromTheAddOn) {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zero-filled and one byte shorter is passed, so the name always keeps a
  // terminating NUL.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  // the library as built
  Result built = sql(std::string("BEGIN; CREATE FUNCTION hn() RETURNS text AS '") + KAVRA_BINARY_DIR +
                     "/server/addon/kavrapgaddon.so', 'getserverhostname' LANGUAGE c STABLE; SELECT hn(); ROLLBACK");
  ASSERT_TRUE(built.ok) << built.message;
  EXPECT_EQ(built.rows, (Rows{{name}}));
  // the library as installed into the server, published as host_name() by the scripts
  if (rows("SELECT to_regprocedure('host_name()') IS NULL") == Rows{{"t"}})
    GTEST_SKIP() << "kavrapgaddon is not installed in the server's library folder (setup.sh installs it)";
  EXPECT_EQ(rows("SELECT host_name()"), (Rows{{name}}));
}

}  // namespace
