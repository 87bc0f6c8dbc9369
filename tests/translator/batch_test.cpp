// Batches: joining, GO, wrapping of batches with declarations; the utility statements and the
// ODBC call escape.
#include <gtest/gtest.h>

#include <string>

#include "classesgram.h"
#include "translate_util.h"

using namespace kavra;
using kavra::test::ErrorHead;
using kavra::test::Translate;

namespace {

// One parameter of the suites below: a T-SQL batch and the exact text Translate must return for
// it.
struct Case {
  std::wstring batch;
  std::wstring output;  // a text beginning with "!" is the error report after the error head
};

class Translation : public testing::TestWithParam<Case> {
 protected:
  // Session 7 makes the wrapping functions temp_proc_7, and the id is cleared afterwards because
  // session_id is a static member of BaseClass. An output written as "!msg" expands to
  // ErrorHead(batch) + "msg", since the head depends on the batch text.
  void Check() {
    BaseClass::session_id = L"7";
    const Case& c = GetParam();
    const std::wstring expected = !c.output.empty() && c.output[0] == L'!' ? ErrorHead(c.batch) + c.output.substr(1)
                                                                           : c.output;
    EXPECT_EQ(expected, Translate(c.batch));
    BaseClass::session_id.clear();
  }
};

TEST_P(Translation, Text) { Check(); }

// This is the translation of DECLARE @n INT SET @n = 5 for session 7. The declaration goes into a
// plpgsql function that is created, called once and dropped in the same text, and @n becomes _n.
const wchar_t kWrapped[] =
    L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n_n INT;\nBEGIN\n_n = 5;\nEND;\n"
    L"$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()";

// A single blank is the output of a batch with nothing to run. Statements split by ';', by
// whitespace alone or by GO all come out joined with ";\n", and a trailing GO adds nothing. A
// wrapped part keeps its function text, and the part after GO follows it.
INSTANTIATE_TEST_SUITE_P(
    Batches, Translation,
    testing::Values(Case{L"SET NOCOUNT ON", L" "}, Case{L"SELECT 1; SELECT 2", L"SELECT 1;\nSELECT 2"},
                    Case{L"SELECT 1 SELECT 2", L"SELECT 1;\nSELECT 2"}, Case{L"SELECT 1 GO SELECT 2", L"SELECT 1;\nSELECT 2"},
                    Case{L"SELECT 1 GO", L"SELECT 1"}, Case{L"SET NOCOUNT ON SELECT 1", L"SELECT 1"},
                    Case{L"DECLARE @n INT SET @n = 5", kWrapped},
                    Case{L"DECLARE @n INT SET @n = 5 GO SELECT 2", std::wstring(kWrapped) + L";\nSELECT 2"},
                    Case{L"CONTINUE", L"!Cannot use a CONTINUE statement outside the scope of a WHILE statement.\n"}));

// Database and table names are lowercased and double-quoted, but the plain "use Shop" form stays
// unquoted. COLLATE is dropped, and DROP DATABASE a, b gives one statement per name. RAISERROR's
// %s and %d become %, a numeric message id is looked up in sysmessages, and a message held in a
// variable is refused. Named transactions and COMMIT WORK report their grammar rule. COPY doubles
// the backslash in the file path.
INSTANTIATE_TEST_SUITE_P(
    Utility, Translation,
    testing::Values(
        Case{L"CREATE DATABASE Shop", L"CREATE DATABASE \"shop\""},
        Case{L"CREATE DATABASE Shop COLLATE Cyrillic_General_CI_AS", L"CREATE DATABASE \"shop\""},
        Case{L"DROP DATABASE a, b", L"DROP DATABASE \"a\";\nDROP DATABASE \"b\""},
        Case{L"USE [My Db]", L"USE \"my db\""}, Case{L"use Shop", L"USE shop"},
        // RAISE is PL/pgSQL's: the batch runs as a function
#define RAISING(statement)                                                                          \
  L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n BEGIN\n" statement \
  L";\nEND;\n$$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"
        Case{L"RAISERROR('Out of stock', 16, 1)", RAISING(L"RAISE EXCEPTION USING MESSAGE = 'Out of stock'")},
        Case{L"RAISERROR('Item %s is missing, code %d', 16, 1, @item, @code)",
             RAISING(L"RAISE EXCEPTION 'Item % is missing, code %', _item, _code")},
        Case{L"RAISERROR('100%', 16, 1, @x)", RAISING(L"RAISE EXCEPTION '100%', _x")},
        Case{L"RAISERROR(50001, 16, 1)",
             RAISING(L"RAISE EXCEPTION USING MESSAGE = (SELECT text FROM sysmessages WHERE message_id=50001)")},
        Case{L"RAISERROR(@msg, 16)", L"!ERROR! Unknown RAISERROR instruction!\n"},
        Case{L"DBCC DBREINDEX ('orders')", L"SELECT kavra_reindex('orders')"},
        Case{L"DBCC CHECKDB (x)", L"!ERROR! DBCC is not fully implemented!\n"},
        // the transaction-local setting that @@TRANCOUNT reads
        Case{L"BEGIN TRAN", L"START TRANSACTION;\nSET LOCAL kavra.trancount = 1"},
        Case{L"BEGIN TRANSACTION", L"START TRANSACTION;\nSET LOCAL kavra.trancount = 1"},
        Case{L"COMMIT", L"COMMIT"}, Case{L"COMMIT TRAN", L"COMMIT"}, Case{L"ROLLBACK", L"ROLLBACK TRANSACTION"},
        Case{L"BEGIN TRAN t1",
             L"!Not implemented yet\n\trule:\t<Begin Tran> ::= BEGIN <Trans> Id <mark>\n\tline:\t1\n\tcolumn:\t1\n"},
        Case{L"COMMIT WORK", L"!Not implemented yet\n\trule:\t<Commit Tran> ::= COMMIT WORK\n\tline:\t1\n\tcolumn:\t1\n"},
        Case{L"DUMP TRAN db WITH TRUNCATE_ONLY", L" "},
        Case{L"DUMP TRAN db WITH TRUNCATE_ONLY SELECT 1", L"SELECT 1"},
        Case{L"TRUNCATE TABLE dbo.Orders", L"TRUNCATE TABLE \"orders\""},
        Case{L"COPY t FROM 'c:\\in.txt' DELIMITER AS ',' NULL AS '' csv",
             L"COPY \"t\" FROM 'c:\\\\in.txt' DELIMITER AS ',' NULL AS '' \"csv\""},
        // RETURN ends the batch: it runs as a function
        Case{L"RETURN", L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $$\nDECLARE\n BEGIN\nRETURN;\nEND;\n$$ "
                        L"LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()"}));

// sp_helpdb becomes a query on pg_database and pg_authid, sp_dboption becomes a blank, and
// sp_rename maps to OBJ_RENAME. Other procedures keep the escape, with the name lowercased, quoted
// and stripped of dbo. A number in place of the name fails at column 7, where the 5 begins.
INSTANTIATE_TEST_SUITE_P(
    CallEscape, Translation,
    testing::Values(
        Case{L"{CALL sp_helpdb('shop')}",
             L"SELECT datname,dattablespace,rolname FROM pg_database,pg_authid WHERE datname='shop' AND "
             L"pg_authid.oid=pg_database.datdba"},
        Case{L"{CALL sp_dboption('x', 'y', 'z')}", L" "},
        Case{L"{CALL sp_rename('a', 'b')}", L"SELECT OBJ_RENAME('a', 'b')"},
        Case{L"{CALL MyProc(1, 'x')}", L"{CALL \"myproc\"(1, 'x')}"},
        Case{L"{call dbo.MyProc}", L"{CALL \"myproc\"}"},
        Case{L"{CALL 5}", L"!Not implemented yet\n\trule:\t<Value> ::= IntegerLiteral\n\tline:\t1\n\tcolumn:\t7\n"}));

// lockstrings and NeedTrans are static members of BaseClass that outlive the call, so a wrapped
// batch must leave them empty and zero for the next Translate.
TEST(Batch, WrappingResetsTheContext) {
  Translate(L"DECLARE @n INT SET @n = 5");
  EXPECT_TRUE(BaseClass::lockstrings.empty());
  EXPECT_EQ(0, BaseClass::NeedTrans);
}

// With no session id the suffix is empty: the name is temp_proc_ in the CREATE at position 0 and
// in the call and drop.
TEST(Batch, WithoutSessionNumberTheFunctionHasNoSuffix) {
  BaseClass::session_id.clear();
  const std::wstring out = Translate(L"DECLARE @n INT");
  EXPECT_EQ(0u, out.find(L"CREATE OR REPLACE FUNCTION temp_proc_() RETURNS VOID AS $$\n")) << out;
  EXPECT_NE(std::wstring::npos, out.find(L"SELECT temp_proc_(); DROP FUNCTION temp_proc_()"));
}

// Long statement lists keep the texts of their ASCII statements compactly until they are joined:
// a long list that mixes them with texts in other scripts (two- and four-byte characters, the
// first character past ASCII, a DEL) comes out in source order, as a plain batch and inside the
// function of a batch with declarations (with a "$$" in its body, which changes the tag).
TEST(Batch, LongListsMixingScriptsJoinInOrder) {
  BaseClass::session_id = L"7";
  // i % 6 cycles through these texts, so each is used 100 times across the 600 statements, and the
  // appended index keeps every literal distinct. For example, i = 7 gives literals[1] followed by
  // "7".
  const wchar_t* literals[] = {L"plain", L"\u0436\u0451", L"\U0001F600", L"\u0080", L"\u007F", L"a$$b"};
  for (const bool wrapped : {false, true}) {
    std::wstring batch = wrapped ? L"DECLARE @s NVARCHAR(40) " : L"";
    std::wstring joined;
    for (int i = 0; i < 600; ++i) {
      const std::wstring literal = literals[i % 6] + std::to_wstring(i);
      // Batch and expected text are built side by side: SET @s = '…' is expected as _s = '…',
      // while a plain SELECT stays as it is.
      batch += (wrapped ? L"SET @s = '" : L"SELECT '") + literal + L"' ";
      if (!joined.empty()) joined += L";\n";
      joined += (wrapped ? L"_s = '" : L"SELECT '") + literal + L"'";
    }
    const std::wstring out = Translate(batch);
    if (!wrapped) {
      EXPECT_EQ(joined, out);
      continue;
    }
    // The literal a$$b puts "$$" in the body, so the function is expected with the $k0$ tag
    // instead.
    const std::wstring head = L"CREATE OR REPLACE FUNCTION temp_proc_7() RETURNS VOID AS $k0$\nDECLARE\n";
    const std::wstring tail = L";\nEND;\n$k0$ LANGUAGE plpgsql; SELECT temp_proc_7(); DROP FUNCTION temp_proc_7()";
    EXPECT_EQ(head, out.substr(0, head.size()));
    // This guarantees that the start offset computed on the next line cannot wrap below zero.
    ASSERT_GE(out.size(), tail.size() + joined.size());
    // The 6 is the length of "BEGIN\n". The tail of the output must be BEGIN, then the statements
    // in source order, then the closing text. The declaration section between head and BEGIN is
    // not compared.
    EXPECT_EQ(L"BEGIN\n" + joined + tail, out.substr(out.size() - tail.size() - joined.size() - 6));
  }
  BaseClass::session_id.clear();
}

// A long batch that fails after it has been parsed is reported with its whole text, ASCII or not.
TEST(Batch, LongBatchFailingAfterParseReportsItsText) {
  for (const wchar_t* literal : {L"plain", L"\u0436\U0001F600"}) {
    std::wstring batch;
    for (int i = 0; i < 600; ++i) batch += L"SELECT '" + std::wstring(literal) + std::to_wstring(i) + L"' ";
    // CONTINUE outside a loop fails only after all 600 SELECTs are parsed, and the error head must
    // still carry the whole batch text.
    batch += L"CONTINUE";
    EXPECT_EQ(ErrorHead(batch) + L"Cannot use a CONTINUE statement outside the scope of a WHILE statement.\n",
              Translate(batch));
  }
}

}  // namespace
