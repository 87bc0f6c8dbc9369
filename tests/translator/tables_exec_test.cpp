// Translated table definitions and the statements on their data, run on a real PostgreSQL server
// with the support scripts: every step is checked by reading the rows and the catalog back.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

class TablesOnServer : public ServerTest {
 protected:
  void run(const std::string& batch) {
    Result r = tsql(batch);
    ASSERT_TRUE(r.ok) << batch << "\n" << r.sqlstate << " " << r.message << "\n" << r.text;
  }
  // The batch fails on the server with `sqlstate`.
  void fails(const std::string& batch, const std::string& sqlstate) {
    Result r = tsql(batch);
    EXPECT_FALSE(r.ok) << batch;
    EXPECT_EQ(sqlstate, r.sqlstate) << batch << "\n" << r.message << "\n" << r.text;
  }
  std::string one(const std::string& query) {
    Rows r = rows(query);
    return r.size() == 1 && r[0].size() == 1 && r[0][0] ? *r[0][0] : "<" + std::to_string(r.size()) + " rows>";
  }

  // The schema of the round trip: an IDENTITY primary key, a computed column, defaults, CHECK and
  // FOREIGN KEY constraints, a clustered index.
  void create_schema() {
    run("CREATE TABLE customer (\n"
        "  id INT IDENTITY(1,1) NOT NULL,\n"
        "  name VARCHAR(40) NOT NULL,\n"
        "  status CHAR(1) NOT NULL CONSTRAINT df_status DEFAULT 'A',\n"
        "  credit MONEY NULL DEFAULT 100,\n"
        "  CONSTRAINT pk_customer PRIMARY KEY CLUSTERED (id ASC),\n"
        "  CONSTRAINT ck_status CHECK (status IN ('A', 'I')))\n"
        "CREATE TABLE orders (\n"
        "  id INT IDENTITY(1000,1) PRIMARY KEY,\n"
        "  customer_id INT NOT NULL REFERENCES customer (id),\n"
        "  qty INT NOT NULL DEFAULT 1,\n"
        "  total AS qty * price,\n"
        "  price DECIMAL(10,2) NOT NULL CHECK (price >= 0),\n"
        "  note VARCHAR(20) NULL)\n"
        "CREATE UNIQUE CLUSTERED INDEX ix_orders ON orders (customer_id, id)");
  }
};

TEST_F(TablesOnServer, RoundTripOfAnApplication) {
  create_schema();
  // the catalog: sequences owned by their columns, the clustered indexes, the companions
  EXPECT_EQ((Rows{{"customer", "id"}, {"orders", "id"}}),
            rows("SELECT c.relname, a.attname FROM pg_depend d JOIN pg_class s ON s.oid = d.objid AND s.relkind = 'S' "
                 "JOIN pg_class c ON c.oid = d.refobjid JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = d.refobjsubid "
                 "WHERE d.deptype = 'a' ORDER BY 1"));
  EXPECT_EQ((Rows{{"ix_orders_orders"}, {"pk_customer_customer"}}),
            rows("SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indisclustered ORDER BY 1"));
  EXPECT_EQ((Rows{{"_insert_customer"}, {"_insert_orders"}}),
            rows("SELECT relname FROM pg_class WHERE relname LIKE '\\_insert\\_%' ORDER BY 1"));

  // INSERT without the identity column: the sequence fills it, @@IDENTITY and SCOPE_IDENTITY()
  // give the new value
  Result r = tsql("INSERT customer (name) VALUES ('Ann') SELECT @@IDENTITY AS a, SCOPE_IDENTITY() AS b");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ((Rows{{"1", "1"}}), r.rows);
  // several statements in one batch; positional values skip the identity column
  run("INSERT INTO customer (name, status) VALUES ('Bob', 'I')\n"
      "INSERT customer VALUES ('Cid', 'A', 5)\n"
      "INSERT INTO customer (name, credit) VALUES ('Dan', NULL)");
  EXPECT_EQ((Rows{{"1", "Ann", "A", "100.0000"}, {"2", "Bob", "I", "100.0000"}, {"3", "Cid", "A", "5.0000"},
                  {"4", "Dan", "A", std::nullopt}}),
            rows("SELECT id, name, status, credit FROM customer ORDER BY id"));
  // positional values skip the computed column too, which the trigger computes
  run("INSERT orders VALUES (1, 2, 2.50, 'first')\n"
      "INSERT orders (customer_id, price) VALUES (2, 10)");
  // INSERT ... SELECT
  run("INSERT INTO orders (customer_id, qty, price, note) SELECT id, 3, 1.25, name FROM customer WHERE status = 'A'");
  // INSERT DEFAULT VALUES into a table whose columns all have defaults
  run("CREATE TABLE audit (id INT IDENTITY, stamp DATETIME DEFAULT GETDATE(), who VARCHAR(10) DEFAULT 'app')\n"
      "INSERT INTO audit DEFAULT VALUES INSERT audit DEFAULT VALUES");
  EXPECT_EQ((Rows{{"1", "app", "t"}, {"2", "app", "t"}}), rows("SELECT id, who, stamp IS NOT NULL FROM audit ORDER BY id"));
  EXPECT_EQ((Rows{{"1000", "1", "2", "5.00", "first"},
                  {"1001", "2", "1", "10.00", std::nullopt},
                  {"1002", "1", "3", "3.75", "Ann"},
                  {"1003", "3", "3", "3.75", "Cid"},
                  {"1004", "4", "3", "3.75", "Dan"}}),
            rows("SELECT id, customer_id, qty, total, note FROM orders ORDER BY id"));

  // a CHECK and a FOREIGN KEY violation reach the client as errors, and nothing is written,
  // neither by the failing statement nor by the statements of its batch before it
  fails("INSERT customer (name, status) VALUES ('Eve', 'X')", "23514");
  fails("INSERT orders (customer_id, price) VALUES (99, 1)", "23503");
  fails("INSERT customer (name) VALUES ('Fay') INSERT orders (customer_id, price) VALUES (1, -1)", "23514");
  EXPECT_EQ("4", one("SELECT count(*) FROM customer"));
  EXPECT_EQ("5", one("SELECT count(*) FROM orders"));

  // UPDATE with a joined FROM and @@ROWCOUNT afterwards
  run("CREATE TABLE counts (what VARCHAR(20), cnt INT)");
  run("DECLARE @n INT\n"
      "UPDATE o SET qty = o.qty + 1 FROM orders o JOIN customer c ON c.id = o.customer_id WHERE c.status = 'A'\n"
      "SET @n = @@ROWCOUNT\n"
      "INSERT counts VALUES ('updated', @n)");
  EXPECT_EQ((Rows{{"updated", "4"}}), rows("SELECT what, cnt FROM counts"));
  EXPECT_EQ((Rows{{"1000", "3", "7.50"}, {"1001", "1", "10.00"}, {"1002", "4", "5.00"}}),
            rows("SELECT id, qty, total FROM orders WHERE id < 1003 ORDER BY id"));

  // ALTER TABLE ADD and DROP of columns and constraints; the companion follows
  run("ALTER TABLE customer ADD city VARCHAR(20) NULL DEFAULT 'Riga', region INT NOT NULL DEFAULT 7");
  run("INSERT customer (name, city) VALUES ('Gus', 'Oslo') INSERT customer (name) VALUES ('Hal')");
  EXPECT_EQ((Rows{{"Ann", std::nullopt, "7"}, {"Gus", "Oslo", "7"}, {"Hal", "Riga", "7"}}),
            rows("SELECT name, city, region FROM customer WHERE name IN ('Ann', 'Gus', 'Hal') ORDER BY id"));
  run("ALTER TABLE customer ADD CONSTRAINT ck_credit CHECK (credit < 1000)");
  fails("INSERT customer (name, credit) VALUES ('Ivy', 5000)", "23514");
  run("ALTER TABLE customer DROP CONSTRAINT ck_credit, ck_status");
  run("INSERT customer (name, credit, status) VALUES ('Ivy', 5000, 'Z')");
  run("ALTER TABLE customer DROP COLUMN region, city");
  run("INSERT customer (name) VALUES ('Jon')");
  EXPECT_EQ((Rows{{"Ivy", "Z", "5000.0000"}, {"Jon", "A", "100.0000"}}),
            rows("SELECT name, status, credit FROM customer WHERE name IN ('Ivy', 'Jon') ORDER BY id"));
  EXPECT_EQ((Rows{{"name"}, {"status"}, {"credit"}}),
            rows("SELECT attname FROM pg_attribute WHERE attrelid = '_insert_customer'::regclass AND attnum > 0 "
                 "AND NOT attisdropped ORDER BY attnum"));

  // CREATE and DROP INDEX and VIEW, with the bookkeeping rows
  run("CREATE INDEX ix_name ON customer (name)");
  EXPECT_EQ((Rows{{"ix_name", "\"customer\"", "\"ix_name_customer\""}, {"ix_orders", "\"orders\"", "\"ix_orders_orders\""}}),
            rows("SELECT relname, tabname, indexname FROM pg_indexes_name ORDER BY 1"));
  EXPECT_EQ("1", one("SELECT count(*) FROM pg_indexes WHERE indexname = 'ix_name_customer'"));
  run("DROP INDEX customer.ix_name");
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_indexes WHERE indexname = 'ix_name_customer'"));
  EXPECT_EQ("1", one("SELECT count(*) FROM pg_indexes_name"));
  run("CREATE VIEW big_orders AS SELECT o.id, c.name, o.total FROM orders o JOIN customer c ON c.id = o.customer_id "
      "WHERE o.qty > 2");
  EXPECT_EQ((Rows{{"1000", "Ann", "7.50"}, {"1002", "Ann", "5.00"}, {"1003", "Cid", "5.00"}, {"1004", "Dan", "5.00"}}),
            rows("SELECT id, name, total FROM big_orders ORDER BY id"));
  EXPECT_EQ((Rows{{"big_orders", "V"}, {"customer", "U"}}),
            rows("SELECT name::text, rtrim(xtype::text) FROM sysobjects WHERE name IN ('big_orders', 'customer', '_insert_customer') "
                 "ORDER BY 1"));
  run("DROP VIEW big_orders");
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_views WHERE viewname = 'big_orders'"));

  // DROP TABLE removes the companion, the sequence, the computed-column trigger function and
  // the bookkeeping rows
  run("DROP TABLE orders");
  EXPECT_EQ((Rows{{"_insert_customer"}, {"customer"}}),
            rows("SELECT relname FROM pg_class WHERE relname IN ('orders', '_insert_orders', 'sec_orders_id', "
                 "'_insert_customer', 'customer') ORDER BY 1"));
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_proc WHERE proname = 'orderskavra_trigfunc_computed'"));
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_indexes_name"));
}

// A table variable filled and joined in one batch, and UPDATE and DELETE on it; the batch's
// result goes to a table.
TEST_F(TablesOnServer, TableVariableFilledAndJoinedInOneBatch) {
  create_schema();
  run("INSERT customer (name) VALUES ('Ann') INSERT customer (name) VALUES ('Bob') INSERT customer (name) VALUES ('Cid')\n"
      "CREATE TABLE result (pos INT, name VARCHAR(40), note VARCHAR(20))");
  const std::string batch =
      "DECLARE @picked TABLE (pos INT IDENTITY(1,1) PRIMARY KEY, customer_id INT, note VARCHAR(20) DEFAULT 'new')\n"
      "INSERT @picked (customer_id) SELECT id FROM customer WHERE name <> 'Bob'\n"
      "INSERT INTO @picked (customer_id, note) VALUES (2, 'late')\n"
      "UPDATE p SET note = 'seen' FROM @picked p JOIN customer c ON c.id = p.customer_id WHERE c.name = 'Ann'\n"
      "DELETE FROM @picked WHERE customer_id = 3\n"
      "INSERT INTO result SELECT p.pos, c.name, p.note FROM @picked p JOIN customer c ON c.id = p.customer_id";
  run(batch);
  EXPECT_EQ((Rows{{"1", "Ann", "seen"}, {"3", "Bob", "late"}}), rows("SELECT pos, name, note FROM result ORDER BY pos"));
  // the variable lives for its batch: the same batch again starts afresh, also inside one
  // transaction
  ASSERT_TRUE(sql("BEGIN").ok);
  run(batch);
  run(batch);
  ASSERT_TRUE(sql("COMMIT").ok);
  EXPECT_EQ((Rows{{"1", "Ann", "seen"}, {"1", "Ann", "seen"}, {"1", "Ann", "seen"}}),
            rows("SELECT pos, name, note FROM result WHERE pos = 1"));
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_class WHERE relname = '_picked'"));
}

// Several tables created in one batch: each with its own constraint names, sequence and
// identity data.
TEST_F(TablesOnServer, SeveralTablesInOneBatch) {
  run("CREATE TABLE a (id INT IDENTITY(1,1), v INT, CONSTRAINT pk PRIMARY KEY (id))\n"
      "CREATE TABLE b (id INT IDENTITY(100,10), v INT, CONSTRAINT pk PRIMARY KEY (id))\n"
      "CREATE TABLE c (v INT, CONSTRAINT pk PRIMARY KEY (v))");
  run("INSERT a (v) VALUES (1) INSERT b (v) VALUES (1) INSERT b (v) VALUES (2) INSERT a (v) VALUES (2)");
  EXPECT_EQ((Rows{{"1", "1"}, {"2", "2"}}), rows("SELECT id, v FROM a ORDER BY id"));
  EXPECT_EQ((Rows{{"100", "1"}, {"110", "2"}}), rows("SELECT id, v FROM b ORDER BY id"));
  EXPECT_EQ((Rows{{"a", "pk_a"}, {"b", "pk_b"}, {"c", "pk_c"}}),
            rows("SELECT conrelid::regclass::text, conname FROM pg_constraint WHERE contype = 'p' "
                 "AND conrelid::regclass::text IN ('a', 'b', 'c') ORDER BY 1"));
}

// What an identity column gives: starts at 0 or below, descending steps, BIGINT, temporary
// tables, and an identity column added to a table with rows.
TEST_F(TablesOnServer, IdentityColumns) {
  run("CREATE TABLE z (id INT IDENTITY(0,1), v INT) CREATE TABLE m (id INT IDENTITY(-5,1), v INT)\n"
      "CREATE TABLE d (id INT IDENTITY(5,-1), v INT) CREATE TABLE b (id BIGINT IDENTITY(3000000000,1), v INT)");
  run("INSERT z (v) VALUES (1) INSERT z (v) VALUES (2) INSERT m (v) VALUES (1) INSERT m (v) VALUES (2)\n"
      "INSERT d (v) VALUES (1) INSERT d (v) VALUES (2) INSERT b (v) VALUES (1)");
  EXPECT_EQ((Rows{{"0"}, {"1"}}), rows("SELECT id FROM z ORDER BY v"));
  EXPECT_EQ((Rows{{"-5"}, {"-4"}}), rows("SELECT id FROM m ORDER BY v"));
  EXPECT_EQ((Rows{{"5"}, {"4"}}), rows("SELECT id FROM d ORDER BY v"));
  EXPECT_EQ((Rows{{"3000000000", "bigint"}}), rows("SELECT id, pg_typeof(id)::text FROM b"));
  // a temporary table's sequence is temporary too, and goes with the table
  Result r = tsql("CREATE TABLE #t (id INT IDENTITY(1,1), v INT) INSERT #t (v) VALUES (7) INSERT #t (v) VALUES (8)\n"
                  "SELECT id, v FROM #t");
  ASSERT_TRUE(r.ok) << r.message << "\n" << r.text;
  EXPECT_EQ((Rows{{"1", "7"}, {"2", "8"}}), r.rows);
  EXPECT_EQ("t", one("SELECT relpersistence FROM pg_class WHERE relname = 'sec_t_id'"));
  run("DROP TABLE #t");
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_class WHERE relname = 'sec_t_id'"));
  // added to a table with rows: the rows are numbered
  run("ALTER TABLE z ADD num INT IDENTITY(10,10)");
  run("INSERT z (v) VALUES (3)");
  EXPECT_EQ((Rows{{"0", "10"}, {"1", "20"}, {"2", "30"}}), rows("SELECT id, num FROM z ORDER BY v"));
}

// Omitted columns take their defaults through the companion, also NOT NULL ones and the
// defaults that ALTER TABLE gives later.
TEST_F(TablesOnServer, DefaultsThroughTheCompanion) {
  run("CREATE TABLE t (id INT IDENTITY, a INT NOT NULL DEFAULT 7, b VARCHAR(5) DEFAULT 'x', c INT NULL, pic IMAGE DEFAULT 0x20)");
  run("INSERT t (c) VALUES (1) INSERT t (a, b, c) VALUES (DEFAULT, DEFAULT, 2) INSERT t (a, b) VALUES (1, NULL)");
  EXPECT_EQ((Rows{{"1", "7", "x", "1", "\\x20"}, {"2", "7", "x", "2", "\\x20"}, {"3", "1", std::nullopt, std::nullopt, "\\x20"}}),
            rows("SELECT id, a, b, c, pic FROM t ORDER BY id"));
  run("ALTER TABLE t ADD CONSTRAINT df_c DEFAULT 42 FOR c");
  run("INSERT t (a) VALUES (2)");
  EXPECT_EQ("42", one("SELECT c FROM t WHERE id = 4"));
  // an explicit NULL into a NOT NULL column fails as on SQL Server
  fails("INSERT t (a) VALUES (NULL)", "23502");
  // a nullable column added with a default: the rows there are get it only WITH VALUES, new
  // rows always
  run("ALTER TABLE t ADD w INT NULL DEFAULT 9 WITH VALUES, x INT NULL DEFAULT 8, y INT NOT NULL DEFAULT 7");
  run("INSERT t (a) VALUES (3)");
  EXPECT_EQ((Rows{{"7", "9", std::nullopt, "7"}, {"3", "9", "8", "7"}}),
            rows("SELECT a, w, x, y FROM t WHERE id = 1 OR a = 3 ORDER BY id"));
}

// DEFAULT columns keep their constraints and names; CLUSTER names the index PostgreSQL makes;
// ALTER TABLE drops the constraints CREATE TABLE made.
TEST_F(TablesOnServer, ConstraintsAndClusteredIndexes) {
  run("CREATE TABLE p (id INT NOT NULL DEFAULT 0 CONSTRAINT pk PRIMARY KEY CLUSTERED, code CHAR(3) DEFAULT 'AAA' UNIQUE)\n"
      "CREATE TABLE q (id INT PRIMARY KEY CLUSTERED NOT NULL, r INT REFERENCES p (id))\n"
      "CREATE TABLE u (a INT, b INT, UNIQUE CLUSTERED (a, b))");
  EXPECT_EQ((Rows{{"p", "p_code_key", "u"}, {"p", "pk_p", "p"}, {"q", "q_pkey", "p"}, {"q", "q_r_fkey", "f"}, {"u", "u_a_b_key", "u"}}),
            rows("SELECT conrelid::regclass::text, conname, contype FROM pg_constraint WHERE connamespace = 'public'::regnamespace "
                 "AND conrelid::regclass::text IN ('p', 'q', 'u') ORDER BY 1, 2"));
  EXPECT_EQ((Rows{{"p", "pk_p"}, {"q", "q_pkey"}, {"u", "u_a_b_key"}}),
            rows("SELECT i.indrelid::regclass::text, c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                 "WHERE i.indisclustered ORDER BY 1"));
  run("DROP TABLE q");
  run("ALTER TABLE p DROP CONSTRAINT pk");
  EXPECT_EQ((Rows{{"p_code_key"}}), rows("SELECT conname FROM pg_constraint WHERE conrelid = 'p'::regclass"));
}

// Schema-qualified tables and indexes, and the computed-column function of temporary tables,
// which each session has for itself.
TEST_F(TablesOnServer, SchemasAndTemporaryComputedColumns) {
  ASSERT_TRUE(sql("CREATE SCHEMA sales").ok);
  run("CREATE TABLE sales.orders (id INT IDENTITY(1,1), qty INT, twice AS qty * 2, CONSTRAINT pk PRIMARY KEY CLUSTERED (id))\n"
      "CREATE INDEX ix_qty ON sales.orders (qty)");
  run("INSERT sales.orders (qty) VALUES (4) INSERT INTO sales.orders VALUES (5)");
  EXPECT_EQ((Rows{{"1", "4", "8"}, {"2", "5", "10"}}), rows("SELECT id, qty, twice FROM sales.orders ORDER BY id"));
  EXPECT_EQ((Rows{{"_insert_orders"}, {"ix_qty_orders"}, {"orders"}, {"pk_orders"}, {"sec_orders_id"}}),
            rows("SELECT relname FROM pg_class WHERE relnamespace = 'sales'::regnamespace ORDER BY 1"));
  run("ALTER TABLE sales.orders ADD note VARCHAR(10) NULL");
  run("INSERT sales.orders (qty, note) VALUES (1, 'n')");
  run("ALTER TABLE sales.orders DROP CONSTRAINT pk");
  run("DROP TABLE sales.orders");
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_class WHERE relnamespace = 'sales'::regnamespace"));
  EXPECT_EQ("0", one("SELECT count(*) FROM pg_proc WHERE pronamespace = 'sales'::regnamespace"));

  // two sessions with a temporary table of the same name and a computed column
  Session other = database().connect();
  const std::string batch = "CREATE TABLE #w (a INT, b AS a + 1) INSERT #w (a) VALUES (1)";
  run(batch);
  Translation t = translate_tsql(batch, static_cast<unsigned long>(other.backend_pid()));
  ASSERT_TRUE(t.ok()) << t.text;
  Result r = other.run(t.text);
  ASSERT_TRUE(r.ok) << r.message << "\n" << t.text;
  EXPECT_EQ((Rows{{"1", "2"}}), rows("SELECT a, b FROM pg_temp.w"));
  EXPECT_EQ((Rows{{"1", "2"}}), other.rows("SELECT a, b FROM pg_temp.w"));
  run("DROP TABLE #w");
  EXPECT_EQ((Rows{{"1", "2"}}), other.rows("SELECT a, b FROM pg_temp.w"));
}

}  // namespace
