// Procedures, functions, EXEC and dynamic SQL, cursors and triggers as they appear in the output:
// the texts a routine becomes, the calls, and the refused forms with their reports.
#include <gtest/gtest.h>

#include <string>

#include "translate_util.h"

using kavra::test::ErrorHead;
using kavra::test::Translate;

namespace {

using Case = kavra::test::TextCase;

class Routines : public testing::TestWithParam<Case> {};

TEST_P(Routines, Text) { EXPECT_EQ(GetParam().text, Translate(GetParam().source)); }

INSTANTIATE_TEST_SUITE_P(
    Calls, Routines,
    testing::Values(
        // a table-valued function in FROM, with arguments, none, DEFAULT for the last ones; the hint
        // list right after a table name stays a hint list
        Case{L"SELECT * FROM dbo.f(1, DEFAULT) a JOIN t (NOLOCK) ON 1 = 1 JOIN g() AS b ON 2 = 2",
             L"SELECT * FROM \"f\"(1) \"a\"  JOIN \"t\" ON 1 = 1  JOIN \"g\"() AS \"b\" ON 2 = 2"},
        Case{L"SELECT a FROM f(DEFAULT)", L"SELECT \"a\" FROM \"f\"()"},
        // DEFAULT as the last arguments of a scalar function
        Case{L"SELECT dbo.h(2, DEFAULT, DEFAULT), h(DEFAULT)", L"SELECT \"h\"(2), \"h\"()"}));

TEST(RoutineReports, DefaultBeforeAnotherArgumentIsRefused) {
  const std::wstring batch = L"SELECT dbo.h(DEFAULT, 2)";
  EXPECT_EQ(ErrorHead(batch) +
                L"ERROR! DEFAULT as argument 1 of \"h\" is followed by another argument: PostgreSQL takes a "
                L"parameter's default only for the last arguments, which are left out!\n",
            Translate(batch));
}

TEST(RoutineReports, HintListAfterATableNameTakesNoLockStatement) {
  kavra::BaseClass::reset_context();
  std::wstring out;
  kavra::translatestring(L"SELECT a FROM t (NOLOCK)", out);
  EXPECT_EQ(L"SELECT \"a\" FROM \"t\"", out);
  ASSERT_EQ(1u, kavra::BaseClass::lockstrings.size());
  EXPECT_EQ(L"", kavra::BaseClass::lockstrings.back());
}

}  // namespace
