// Names, variables and type names as they appear in the output; the statement dispatch's reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classesgram.h"
#include "translate_util.h"
#include "tree_util.h"

using namespace kavra;
using kavra::test::ErrorHead;
using kavra::test::FindSymbol;
using kavra::test::ParseText;
using kavra::test::Render;
using kavra::test::Translate;

namespace {

// name is written after DROP TABLE; rendered is the expected rendering of the resulting full id
// list. An empty rendered means the name renders to nothing.
struct NameCase {
  std::wstring name;
  std::wstring rendered;
};

class FullIds : public testing::TestWithParam<NameCase> {};

// Putting the name after DROP TABLE makes it parse as a full id list, and only that node's
// rendering is compared.
TEST_P(FullIds, Render) {
  EXPECT_EQ(GetParam().rendered, Render<FullIdList>(L"DROP TABLE " + GetParam().name, NT_FULLIDLIST));
}

// In these cases dbo, master and tempdb parts drop out and every name is lowered and
// double-quoted. Shop.dbo.Orders gives "shop"."orders", tempdb..#t gives "pg_temp"."t", and
// srv.dbo.sch.t gives "srv"."sch"."t". Shapes with too many dots report "Not implemented yet" at
// column 12, the first column after "DROP TABLE ".
INSTANTIATE_TEST_SUITE_P(
    Names, FullIds,
    testing::Values(NameCase{L"[My Table]", L"\"my table\""}, NameCase{L"MyTable", L"\"mytable\""},
                    NameCase{L"#Tmp", L"\"tmp\""}, NameCase{L"dbo.Orders", L"\"orders\""},
                    NameCase{L"[dbo].[Orders]", L"\"orders\""}, NameCase{L"Sales.Orders", L"\"sales\".\"orders\""},
                    NameCase{L"Shop.dbo.Orders", L"\"shop\".\"orders\""},
                    NameCase{L"Shop.Sales.Orders", L"\"shop\".\"sales\".\"orders\""},
                    NameCase{L"Shop..Orders", L"\"shop\".\"orders\""},
                    NameCase{L"master..sysdatabases", L"\"sysdatabases\""},
                    NameCase{L"tempdb..#t", L"\"pg_temp\".\"t\""},
                    NameCase{L"tempdb..sysobjects", L"\"sysobjects\""},
                    NameCase{L"srv.db.sch.t", L""}, NameCase{L"srv.dbo.sch.t", L"\"srv\".\"sch\".\"t\""},
                    NameCase{L"srv..sch.t", L"\"srv\".\"sch\".\"t\""},
                    NameCase{L"a, b, c", L"\"a\", \"b\", \"c\""},
                    // "]]" inside brackets is one "]"; a double quote is doubled for PostgreSQL
                    NameCase{L"[a]]b]", L"\"a]b\""}, NameCase{L"[x\"y]", L"\"x\"\"y\""},
                    NameCase{L"[a[b]", L"\"a[b\""}, NameCase{L"[]]]]]", L"\"]]\""},
                    // every letter of Unicode; letters outside ASCII and Cyrillic are lowered too
                    NameCase{L"Caf\u00e9, [CAF\u00c9], Stra\u00dfe", L"\"caf\u00e9\", \"caf\u00e9\", \"stra\u00dfe\""},
                    NameCase{L"\u540d\u524d, \u0391\u03b2", L"\"\u540d\u524d\", \"\u03b1\u03b2\""},
                    // a global temporary table is a plain table that keeps its "##"
                    NameCase{L"##Glob", L"\"##glob\""}, NameCase{L"tempdb..##g", L"\"##g\""},
                    NameCase{L"\u0422\u043e\u0432\u0430\u0440\u042b",
                             L"\"\u0442\u043e\u0432\u0430\u0440\u044b\""},
                    NameCase{L"a.b..c",
                             L"Not implemented yet\n\trule:\t<Full Id> ::= Id . Id . . Id\n\tline:\t1\n\tcolumn:\t12\n"},
                    NameCase{L"a...b",
                             L"Not implemented yet\n\trule:\t<Full Id> ::= Id . . . Id\n\tline:\t1\n\tcolumn:\t12\n"}));

// get_ms_id keeps the name as written, with case and leading #, and only the brackets and the "]]"
// doubling removed.
TEST(ClassId, FlagsAndAffixes) {
  auto p = ParseText(L"DROP TABLE #Tmp, [Order Details], t, ##G, [a]]b]");
  ASSERT_EQ(PARSE_ACCEPT, p.code);
  FullIdList list(FindSymbol(p.tree.get(), NT_FULLIDLIST));
  std::vector<FullId*> names = list.get_names();
  ASSERT_EQ(5u, names.size());
  EXPECT_TRUE(names[0]->is_tmp());
  EXPECT_FALSE(names[1]->is_tmp());
  // "##G" is not temporary, unlike "#Tmp".
  EXPECT_FALSE(names[3]->is_tmp());
  EXPECT_EQ(L"##G", names[3]->get_ids()[0]->get_ms_id());
  EXPECT_EQ(L"a]b", names[4]->get_ids()[0]->get_ms_id());
  ClassId* tmp = names[0]->get_ids()[0];
  EXPECT_EQ(L"#Tmp", tmp->get_ms_id());
  EXPECT_EQ(L"Order Details", names[1]->get_ids()[0]->get_ms_id());
  ClassId* t = names[2]->get_ids()[0];
  // make_string puts a prefix inside the quotes, and an already quoted prefix gives the same
  // result. make_string_r does the same with a suffix.
  EXPECT_EQ(L"\"tmp_t\"", t->make_string(L"tmp_"));
  EXPECT_EQ(L"\"tmp_t\"", t->make_string(L"\"tmp_\""));
  EXPECT_EQ(L"\"t_12\"", t->make_string_r(L"_12"));
  EXPECT_EQ(L"\"t_12\"", t->make_string_r(L"\"_12\""));
  EXPECT_EQ(L"\"tmp_t\"", names[2]->make_string(L"tmp_"));
  EXPECT_EQ(L"\"t_7\"", names[2]->make_string_r(L"_7"));
  // set_id replaces the stored name; a value that is already quoted is rendered as it is, not
  // quoted again.
  t->set_id(L"pg_temp");
  EXPECT_EQ(L"\"pg_temp\"", t->make_string());
  t->set_id(L"\"quoted\"");
  EXPECT_EQ(L"\"quoted\"", t->make_string());
}

TEST(IdLists, OrderWordsAndParentheses) {
  // IdList keeps ASC and DESC and renders its separator as " , ". IdList2 renders with ", " and
  // wraps the list in parentheses.
  EXPECT_EQ(L"\"a\" ASC , \"b\" DESC , \"c\"",
            Render<IdList>(L"CREATE INDEX i ON t (a ASC, b DESC, c)", NT_IDLIST));
  EXPECT_EQ(L"(\"a\", \"b\")", Render<IdList2>(L"INSERT INTO t (a, b) VALUES (1, 2)", NT_IDLIST2));
  auto p = ParseText(L"CREATE INDEX i ON t (A ASC, b)");
  IdList list(FindSymbol(p.tree.get(), NT_IDLIST));
  // get_names lowers and quotes each column but drops the order words.
  EXPECT_EQ((std::vector<std::wstring>{L"\"a\"", L"\"b\""}), list.get_names());
}

TEST(Variables, RenderAndSubstitute) {
  // A single @ becomes _ and @@ becomes __, with case kept.
  EXPECT_EQ(L"_Total", Render<Vars>(L"SELECT @Total", SYM_VARS));
  EXPECT_EQ(L"__ROWCOUNT", Render<GlobalVars>(L"SELECT @@ROWCOUNT", SYM_GLOBALVARS));
  EXPECT_EQ(L"__FETCH_STATUS", Render<GlobalVars>(L"SELECT @@FETCH_STATUS", SYM_GLOBALVARS));
  // The context is cleared before the variables map is set and again after, so the substitutions
  // below do not leak into other tests.
  BaseClass::reset_context();
  BaseClass::variables = {{L"@p", L"@q"}, {L"@q", L"'x'"}};
  // @p maps to @q, which maps to 'x', and the rendering comes out as 'x'.
  EXPECT_EQ(L"'x'", Render<Vars>(L"SELECT @p", SYM_VARS));
  EXPECT_EQ(L"_r", Render<Vars>(L"SELECT @r", SYM_VARS));
  EXPECT_EQ(L"_P", Render<Vars>(L"SELECT @P", SYM_VARS));  // the comparison keeps case
  BaseClass::reset_context();
  // Building Vars on an Id node yields an "Unknown token" report; column 8 is where x starts in
  // "SELECT x".
  EXPECT_EQ(L"Unknown token\n\tline:\t1\n\tcolumn:\t8\n\ttoken:\tId\n\tdata:\tx\n",
            Render<Vars>(L"SELECT x", SYM_ID));
}

// written is placed after "DECLARE @x "; rendered is the expected rendering of the type node.
struct TypeCase {
  std::wstring written;
  std::wstring rendered;
};

class TypeNames : public testing::TestWithParam<TypeCase> {};

TEST_P(TypeNames, Render) {
  EXPECT_EQ(GetParam().rendered, Render<TypeName>(L"DECLARE @x " + GetParam().written, NT_TYPENAME));
}

// Character types map to MVARCHAR or MCHAR with a space before their size, and spaces inside
// decimal sizes are removed. Bracketed names keep the case as written, so [varchar](20) gives
// "Mvarchar (20)". Types that are not translated report at column 12, the first column after the
// 11 characters of "DECLARE @x ".
INSTANTIATE_TEST_SUITE_P(
    Types, TypeNames,
    testing::Values(
        TypeCase{L"decimal ( 18 , 2 )", L"DECIMAL(18,2)"}, TypeCase{L"decimal(9)", L"DECIMAL(9)"},
        TypeCase{L"decimal", L"DECIMAL"}, TypeCase{L"numeric(10,3)", L"NUMERIC(10,3)"},
        TypeCase{L"varchar(50)", L"MVARCHAR (50)"}, TypeCase{L"varchar", L"MVARCHAR"},
        TypeCase{L"nvarchar(20)", L"MVARCHAR (20)"}, TypeCase{L"nchar(10)", L"MCHAR (10)"},
        TypeCase{L"char(3)", L"MCHAR (3)"}, TypeCase{L"nchar", L"MCHAR"}, TypeCase{L"ntext", L"TEXT"},
        TypeCase{L"money", L"DECIMAL(19,4)"}, TypeCase{L"smallmoney", L"DECIMAL(10,4)"},
        TypeCase{L"bit", L"MS_BIT"}, TypeCase{L"tinyint", L"TINYINT"}, TypeCase{L"bigint", L"BIGINT"},
        TypeCase{L"int", L"INT"}, TypeCase{L"integer", L"INTEGER"}, TypeCase{L"smallint", L"SMALLINT"},
        TypeCase{L"float", L"FLOAT"}, TypeCase{L"real", L"REAL"}, TypeCase{L"image", L"BYTEA"},
        TypeCase{L"varbinary", L"BIT VARYING"}, TypeCase{L"cursor", L"CURSOR"},
        TypeCase{L"uniqueidentifier", L"oid"}, TypeCase{L"xml", L"XML"},
        TypeCase{L"[varchar](20)", L"Mvarchar (20)"}, TypeCase{L"[char]", L"Mchar "},
        TypeCase{L"[MONEY]", L"DECIMAL(19,4)"}, TypeCase{L"[bit]", L"MS_BIT"}, TypeCase{L"[image]", L"BYTEA"},
        TypeCase{L"DateTime", L"TIMESTAMP"}, TypeCase{L"datetime", L"TIMESTAMP"}, TypeCase{L"[Text]", L"Text"},
        TypeCase{L"sysname", L"sysname"},
        TypeCase{L"datetime2(7)", L"datetime2(7)"},
        TypeCase{L"smalldatetime", L"Not implemented yet\n\trule:\t<Type name> ::= SMALLDATETIME\n\tline:\t1\n\tcolumn:\t12\n"},
        TypeCase{L"binary", L"Not implemented yet\n\trule:\t<Type name> ::= BINARY\n\tline:\t1\n\tcolumn:\t12\n"},
        TypeCase{L"timestamp", L"Not implemented yet\n\trule:\t<Type name> ::= TIMESTAMP\n\tline:\t1\n\tcolumn:\t12\n"},
        TypeCase{L"sql_variant",
                 L"Not implemented yet\n\trule:\t<Type name> ::= SQL_VARIANT\n\tline:\t1\n\tcolumn:\t12\n"}));

TEST(TypeName, SetTypeAndParams) {
  auto p = ParseText(L"DECLARE @x numeric ( 18 , 2 )");
  const TokenStruct* node = FindSymbol(p.tree.get(), NT_TYPENAME);
  ASSERT_NE(nullptr, node);
  // get_params removes the spaces: "( 18 , 2 )" becomes "(18,2)".
  EXPECT_EQ(L"(18,2)", TypeName::get_params(node));
  TypeName type(node);
  // After set_type, make_string renders only the new type; the "(18,2)" of the parsed node does
  // not appear.
  type.set_type(L"TEXT");
  EXPECT_EQ(L"TEXT", type.make_string());
  // to_typename strips the brackets but keeps the case as written.
  EXPECT_EQ(L"nvarchar", TypeName::to_typename(L"[nvarchar]"));
}

// Statements that parse but are not translated end the translation with a report.
struct DispatchCase {
  std::wstring batch;
  std::wstring report;
};

class Dispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, Reports) {
  EXPECT_EQ(ErrorHead(GetParam().batch) + GetParam().report, Translate(GetParam().batch));
}

INSTANTIATE_TEST_SUITE_P(
    Statements, Dispatch,
    testing::Values(
        DispatchCase{L"CONTINUE", L"Cannot use a CONTINUE statement outside the scope of a WHILE statement.\n"},
        DispatchCase{L"SELECT 1\n  GOTO x",
                     L"ERROR! GOTO x (line 2, column 3) is not translated: PL/pgSQL has no jump to a label!\n"},
        DispatchCase{L"PRINT 'x'", L"Not implemented yet\n\trule:\t<Query> ::= <Print>\n\tline:\t1\n\tcolumn:\t1\n"},
        DispatchCase{L"ALTER VIEW v AS SELECT 1",
                     L"Not implemented yet\n\trule:\t<Query> ::= <Alter view>\n\tline:\t1\n\tcolumn:\t1\n"},
        DispatchCase{L"SAVE TRAN t", L"Not implemented yet\n\trule:\t<Query> ::= <Save Tran>\n\tline:\t1\n\tcolumn:\t1\n"},
        DispatchCase{L"CASE WHEN 1 = 1 THEN 1 END",
                     L"Unknown rule\n\trule:\t<Case Clause> ::= CASE <case_when_then> END\n\tline:\t1\n\tcolumn:\t1\n"},
        DispatchCase{L"CREATE SCHEMA s",
                     L"Unknown rule\n\trule:\t<Create schema> ::= CREATE SCHEMA <schema_name_clause>\n"
                     L"\tline:\t1\n\tcolumn:\t1\n"}));

TEST(Entry, EmptyBatchIsAGrammarError) {
  // An empty batch gives only this text, with no error head in front of it.
  EXPECT_EQ(L"Grammar error!", Translate(L""));
}

}  // namespace
