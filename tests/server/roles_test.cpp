// The support objects used by an application's own role: no superuser, its tables in its own
// schema "app", which comes first in its search_path. The fixture's superuser session stands
// for the administrator and for the applications of other roles.
#include "support/pg_harness.h"

using namespace kavra::pgtest;

namespace {

// A translated CREATE TABLE: the table and the support call that follows it.
std::string table(const std::string& name, const std::string& columns) {
  return "CREATE TABLE \"" + name + "\" (" + columns + ");\nSELECT pg_create_trigger_for_update('\"" + name + "\"')";
}

// A translated CREATE TRIGGER trig ON tab FOR INSERT AS body.
std::string insert_trigger(const std::string& trig, const std::string& tab, const std::string& body) {
  std::string f = "\"trigfunc_" + trig + "_" + tab + "\"";
  return "CREATE TRIGGER \"__trig_kavra1_" + tab + "\" BEFORE INSERT ON \"" + tab +
         "\" FOR STATEMENT EXECUTE PROCEDURE trig_kavra_f1();\n"
         "CREATE TRIGGER \"_trig_kavra2_" + tab + "\" BEFORE INSERT ON \"" + tab +
         "\" FOR ROW EXECUTE PROCEDURE trig_kavra_f2();\n"
         "CREATE FUNCTION " + f + "() RETURNS trigger AS\n$$\nBEGIN\n" + body + ";RETURN NEW;\nEND\n$$ LANGUAGE plpgsql;\n"
         "CREATE TRIGGER \"" + trig + "\" AFTER INSERT ON \"" + tab + "\" FOR STATEMENT EXECUTE PROCEDURE " + f + "()";
}

class AppRoleTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    role_ = database().name() + "_app";  // roles belong to the cluster: one per test database
    Result r = sql("CREATE ROLE " + role_ + " LOGIN; CREATE SCHEMA app AUTHORIZATION " + role_);
    ASSERT_TRUE(r.ok) << r.message;
    app_ = std::make_unique<Session>(connect_app());
  }
  void TearDown() override {
    app_.reset();
    ServerTest::TearDown();
    if (!role_.empty()) Session(*cluster_conninfo() + " dbname=postgres", false).run("DROP ROLE IF EXISTS " + role_);
  }
  // A new session of the role; its schema comes first in its search_path.
  Session connect_app() {
    Session s(database().conninfo() + " user=" + role_);
    Result r = s.run("SET search_path = app, public");
    if (!r.ok) ADD_FAILURE() << r.message;
    return s;
  }
  Result app(const std::string& text) { return app_->run(text); }
  Rows app_rows(const std::string& text) { return app_->rows(text); }

  std::string role_;
  std::unique_ptr<Session> app_;
};

TEST_F(AppRoleTest, ReadsTheServiceTablesAndKeepsTheBookkeepingOfItsTranslatedObjects) {
  ASSERT_TRUE(sql("INSERT INTO sysmessages (message_id, text) VALUES (50001, 'Out of stock')").ok);
  struct Step {
    const char* text;
    const char* sqlstate;  // "" when it runs
  } steps[] = {
      {"SELECT sum(num) FROM pg_kavra_version", ""},
      {"SELECT text FROM sysmessages WHERE message_id = 50001", ""},
      {"SELECT count(*) FROM pg_trigger_table_mask", ""},
      // CREATE TABLE, CREATE INDEX, CREATE PROCEDURE as translated, then sp_rename and the drops
      {"CREATE TABLE \"orders\" (\"id\" INT, \"name\" MVARCHAR (10));\nSELECT pg_create_trigger_for_update('\"orders\"')", ""},
      {"CREATE INDEX \"ix_orders\" ON \"orders\" (\"name\");\nINSERT INTO pg_indexes_name VALUES('ix','\"orders\"','\"ix_orders\"')", ""},
      {"CREATE FUNCTION \"p\"() RETURNS void AS $$\nBEGIN\nEND;\n$$ LANGUAGE plpgsql;\n"
       "INSERT INTO pg_func_names SELECT '\"p\"', '\"p\"()' WHERE NOT EXISTS (SELECT 1 FROM pg_func_names WHERE name = ('\"p\"'))", ""},
      {"SELECT name FROM sysobjects WHERE name = 'orders' AND sysstat & 15 = 3", ""},
      {"SELECT OBJ_RENAME('orders', 'goods')", ""},
      {"SELECT OBJ_RENAME('p', 'q')", ""},
      {"SELECT DROP_INDEX('\"ix_goods\"', '\"goods\"')", ""},
      {"SELECT DROP_FUNCTION('\"q\"')", ""},
      // the administrator's tables
      {"INSERT INTO sysmessages (message_id, text) VALUES (50002, 'x')", "42501"},
      {"INSERT INTO pg_trigger_table_mask VALUES ('%')", "42501"},
      {"DELETE FROM pg_kavra_version", "42501"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    Result r = app(s.text);
    EXPECT_EQ(r.sqlstate, s.sqlstate) << r.message;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM pg_indexes_name UNION ALL SELECT count(*) FROM pg_func_names"), (Rows{{"0"}, {"0"}}));
  Result raised = app("DO $$ BEGIN RAISE EXCEPTION USING MESSAGE = (SELECT text FROM sysmessages WHERE message_id=50001); END $$");
  EXPECT_EQ(raised.sqlstate, "P0001");
  EXPECT_EQ(raised.message, "Out of stock");
}

TEST_F(AppRoleTest, RenewingTheSupportSkipsTablesOfOtherOwners) {
  ASSERT_TRUE(sql("INSERT INTO pg_trigger_table_mask VALUES ('ORD%'); CREATE TABLE orders_admin (n int); CREATE TABLE plain (n int)").ok);
  ASSERT_TRUE(app("CREATE TABLE \"orders\" (\"n\" INT); INSERT INTO orders VALUES (1)").ok);
  Result r = app("SELECT pg_create_delete_trigger_from_mask()");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.rows, (Rows{{"2"}}));  // closing trigger and row_id of app.orders
  EXPECT_EQ(rows("SELECT c.oid::regclass::text, count(t.oid) FROM pg_class c LEFT JOIN pg_trigger t ON t.tgrelid = c.oid "
                 "WHERE c.relname IN ('orders', 'orders_admin', 'plain') GROUP BY 1 ORDER BY 1"),
            (Rows{{"app.orders", "2"}, {"orders_admin", "0"}, {"plain", "0"}}));
  EXPECT_EQ(app_rows("SELECT row_id IS NOT NULL FROM orders"), (Rows{{"t"}}));
}

TEST_F(AppRoleTest, RenamingATableLeavesTheCompanionsOfAnotherOwnersTableAlone) {
  // another application's table "t" in public, with what its translation made
  Result admin = sql(
      "CREATE TABLE \"t\" (\"id\" INT); CREATE TABLE \"_insert_t\" (\"id\" INT);\n"
      "CREATE RULE \"_rule_insert_t\" AS ON INSERT TO \"_insert_t\" DO INSTEAD INSERT INTO \"t\" VALUES (NEW.\"id\");\n"
      "CREATE FUNCTION \"tkavra_trigfunc_computed\"() RETURNS trigger AS $$ BEGIN RETURN NEW; END $$ LANGUAGE plpgsql;\n"
      "CREATE INDEX \"ix_t\" ON \"t\" (\"id\"); INSERT INTO pg_indexes_name VALUES('ix','\"t\"','\"ix_t\"')");
  ASSERT_TRUE(admin.ok) << admin.message;
  // the role's own "t" in its schema, without computed columns
  Result own = app(
      "CREATE TABLE \"t\" (\"id\" INT, \"name\" MVARCHAR (10), CONSTRAINT \"pkt\" PRIMARY KEY (\"id\"));\n"
      "CREATE TABLE \"_insert_t\" (\"id\" INT, \"name\" MVARCHAR (10));\n"
      "CREATE RULE \"_rule_insert_t\" AS ON INSERT TO \"_insert_t\" DO INSTEAD INSERT INTO \"t\" VALUES (NEW.\"id\", NEW.\"name\");\n"
      "SELECT pg_create_trigger_for_update('\"t\"');\n"
      "CREATE INDEX \"ixa_t\" ON \"t\" (\"name\"); INSERT INTO pg_indexes_name VALUES('ixa','\"t\"','\"ixa_t\"')");
  ASSERT_TRUE(own.ok) << own.message;

  Result renamed = app("SELECT OBJ_RENAME('T', 'Goods')");
  ASSERT_TRUE(renamed.ok) << renamed.sqlstate << " " << renamed.message;
  EXPECT_TRUE(app("INSERT INTO \"_insert_goods\" (\"id\", \"name\") VALUES (1, 'x')").ok);
  EXPECT_EQ(rows("SELECT c.oid::regclass::text FROM pg_class c WHERE c.relnamespace IN ('app'::regnamespace, 'public'::regnamespace) "
                 "AND c.relname ~ '(^|_)(t|goods)$' ORDER BY 1"),
            (Rows{{"_insert_t"}, {"app._insert_goods"}, {"app.goods"}, {"app.ixa_goods"}, {"ix_t"}, {"t"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM pg_proc WHERE proname = 'tkavra_trigfunc_computed'"), (Rows{{"1"}}));
  EXPECT_EQ(rows("SELECT * FROM pg_indexes_name ORDER BY 1"), (Rows{{"ix", "\"t\"", "\"ix_t\""}, {"ixa", "\"goods\"", "\"ixa_goods\""}}));
  // the other table's insert companion still forwards to it
  EXPECT_TRUE(sql("INSERT INTO \"_insert_t\" VALUES (5)").ok);
  EXPECT_EQ(rows("SELECT id FROM public.t"), (Rows{{"5"}}));
}

// A function of the role's own schema with the name and arguments of a support object must not
// run in its place when support functions call each other or when the event trigger works.
TEST_F(AppRoleTest, SameNamedFunctionsOfTheRolesSchemaDoNotStandInForSupportObjects) {
  ASSERT_TRUE(sql("INSERT INTO pg_trigger_table_mask VALUES ('rowed')").ok);
  Result made = app(table("goods", "\"id\" INT, \"name\" MVARCHAR (20)") + ";\n" + table("audit", "\"what\" MVARCHAR (40)") + ";\n" +
                    insert_trigger("g", "goods", "INSERT INTO audit SELECT 'ins ' || name FROM inserted") + ";\n" +
                    insert_trigger("a", "audit", "PERFORM 1"));
  ASSERT_TRUE(made.ok) << made.message;
  struct Case {
    const char* decoy;  // signature and result type of the function made in schema app
    std::string run;    // what the role runs while it exists
  } cases[] = {
      {"kavra_split_name(text) RETURNS text[]", "SELECT \"object_id\"('goods', 'U')"},
      {"\"object_id\"(text, text) RETURNS integer", "SELECT \"object_id\"('goods')"},
      {"to_time(text) RETURNS timestamp", "SELECT to_time('20240102'::mchar)"},
      {"kavra_rowcount() RETURNS bigint", "SELECT UPDATEIFSAVEROWCOUNT('SELECT 1'::text, TRUE)"},
      {"exec_query(text) RETURNS integer", "SELECT UPDATEIFSAVEROWCOUNT('SELECT 1'::text, TRUE, 'SELECT 2')"},
      {"kavra_add_trig_end(regclass) RETURNS integer", "SELECT pg_create_trigger_for_update('\"goods\"')"},
      // the event trigger gives the table made without the support call its closing trigger
      {"kavra_add_trig_end(regclass) RETURNS integer",
       "CREATE TABLE \"fresh\" (\"n\" INT);\n" + insert_trigger("f", "fresh", "PERFORM 1") +
           ";\nDROP TABLE fresh; DROP FUNCTION trigfunc_f_fresh()"},
      {"kavra_trig_end_name() RETURNS text", "SELECT pg_create_trigger_for_update('\"goods\"')"},
      {"kavra_is_service_table(regclass) RETURNS boolean", "SELECT pg_create_trigger_for_update('\"goods\"')"},
      {"kavra_row_id_sync(regclass) RETURNS integer", "SELECT pg_create_delete_trigger_from_mask()"},
      {"kavra_trig_storage(oid) RETURNS void", "INSERT INTO goods VALUES (1, 'a')"},
      {"kavra_trig_drop_views() RETURNS void", "INSERT INTO goods VALUES (2, 'b'); INSERT INTO audit VALUES ('c')"},
      {"kavra_trigger_fires() RETURNS boolean",
       table("fresh", "\"n\" INT") + ";\n" + insert_trigger("f", "fresh", "PERFORM 1") +
           ";\nINSERT INTO fresh VALUES (1); DROP TABLE fresh; DROP FUNCTION trigfunc_f_fresh()"},
      {"kavra_trig_end() RETURNS trigger", table("fresh", "\"n\" INT") + ";\nINSERT INTO fresh VALUES (1); DROP TABLE fresh"},
      {"kavra_row_id_keep() RETURNS trigger", table("rowed", "\"n\" INT") + ";\nINSERT INTO rowed VALUES (1); DROP TABLE rowed"},
      {"kavra_rendered(text, text) RETURNS text",
       "SELECT OBJ_RENAME('goods.name', 'title', 'COLUMN'); SELECT OBJ_RENAME('goods.title', 'name', 'COLUMN')"},
      {"obj_rename(text, text, text) RETURNS integer", "SELECT OBJ_RENAME('audit', 'audit2'); SELECT OBJ_RENAME('audit2', 'audit')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.decoy) + " / " + c.run);
    std::string name = std::string(c.decoy).substr(0, std::string(c.decoy).find(" RETURNS"));
    ASSERT_TRUE(app(std::string("CREATE FUNCTION app.") + c.decoy + " AS $$ BEGIN RAISE EXCEPTION 'decoy %', '" + name +
                    "'; END $$ LANGUAGE plpgsql")
                    .ok);
    // a new session: one that ran the support functions before keeps their plans
    Result r = connect_app().run(c.run);
    EXPECT_TRUE(r.ok) << r.sqlstate << " " << r.message;
    ASSERT_TRUE(app("DROP FUNCTION app." + name).ok);
  }
  EXPECT_EQ(app_rows("SELECT what FROM audit ORDER BY 1"), (Rows{{"c"}, {"ins a"}, {"ins b"}}));
}

TEST_F(AppRoleTest, ReindexesItsOwnTablesOnly) {
  ASSERT_TRUE(sql("CREATE TABLE admin_t (n int PRIMARY KEY)").ok);
  ASSERT_TRUE(app("CREATE TABLE \"t\" (\"n\" INT PRIMARY KEY)").ok);
  EXPECT_TRUE(app("SELECT kavra_reindex('dbo.T')").ok);
  EXPECT_EQ(app("SELECT kavra_reindex('admin_t')").sqlstate, "42501");
}

}  // namespace
