// The tests' PostgreSQL statement counter (tests/support/pg_lexer.h), which the fuzz target and
// translator tests trust to tell how many statements a translated text sends to the server.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "tests/support/pg_lexer.h"

using kavra::test::PgStatements;
using kavra::test::ScanPgStatements;

namespace {

struct LexCase {
  std::string_view sql;
  int separators;
  int statements;
  bool unterminated;
};

void PrintTo(const LexCase& c, std::ostream* os) { *os << c.sql; }

class PgLexer : public testing::TestWithParam<LexCase> {};

TEST_P(PgLexer, CountsStatements) {
  const LexCase& c = GetParam();
  const PgStatements expected{c.separators, c.statements, c.unterminated};
  const PgStatements got = ScanPgStatements(c.sql);
  EXPECT_EQ(expected.separators, got.separators);
  EXPECT_EQ(expected.statements, got.statements);
  EXPECT_EQ(expected.unterminated, got.unterminated);
}

INSTANTIATE_TEST_SUITE_P(
    Plain, PgLexer,
    testing::Values(LexCase{"", 0, 0, false}, LexCase{"SELECT 1", 0, 1, false},
                    LexCase{"SELECT 1;", 1, 1, false}, LexCase{"SELECT 1; SELECT 2", 1, 2, false},
                    LexCase{" ;; ", 2, 0, false}, LexCase{"SELECT 1;\n-- done\n", 1, 1, false},
                    LexCase{"-- only a comment", 0, 0, false}));

// Apostrophes: '' doubles, a backslash escapes the next character (standard_conforming_strings
// off), E and N strings alike; B and X strings know no backslash.
INSTANTIATE_TEST_SUITE_P(
    Strings, PgLexer,
    testing::Values(LexCase{"SELECT ';'", 0, 1, false}, LexCase{"SELECT 'it''s;'", 0, 1, false},
                    LexCase{R"(SELECT 'a\';' ; SELECT 2)", 1, 2, false},
                    LexCase{R"(SELECT '\\'; SELECT 2)", 1, 2, false},
                    LexCase{R"(SELECT E'\';')", 0, 1, false}, LexCase{R"(SELECT N'\';')", 0, 1, false},
                    LexCase{R"(SELECT B'\'; SELECT 2)", 1, 2, false},
                    LexCase{R"(SELECT X'\'; SELECT 2)", 1, 2, false},
                    LexCase{R"(SELECT xb'\'; SELECT 2)", 0, 1, true},
                    LexCase{"SELECT 'abc; SELECT 2", 0, 1, true},
                    LexCase{R"(SELECT 'abc\)", 0, 1, true}));

// Double quotes: "" doubles, a backslash is an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, PgLexer,
    testing::Values(LexCase{R"(SELECT "a;b")", 0, 1, false}, LexCase{R"(SELECT "a"";b")", 0, 1, false},
                    LexCase{R"(SELECT "a\";b")", 1, 2, true}, LexCase{R"(SELECT "a"b")", 0, 1, true},
                    LexCase{R"(SELECT "it's"; SELECT 2)", 1, 2, false}));

// Dollar quotes end only at their own delimiter; $1 and a '$' inside a word open none.
INSTANTIATE_TEST_SUITE_P(
    Dollars, PgLexer,
    testing::Values(LexCase{"SELECT $$;$$", 0, 1, false}, LexCase{"SELECT $f$ $$;$$ $f$; SELECT 2", 1, 2, false},
                    LexCase{"SELECT $f1$;$g$;$F1$;$f1$", 0, 1, false},
                    LexCase{"SELECT $a$;$ab$;$a$", 0, 1, false},
                    LexCase{"SELECT $x$abc; SELECT 2", 0, 1, true},
                    LexCase{"SELECT a$$b; SELECT $$c", 1, 2, true},
                    LexCase{"SELECT $1; SELECT $2", 1, 2, false}, LexCase{"SELECT $1$;$1$", 1, 2, false},
                    LexCase{"SELECT 1$$;$$", 0, 1, false},
                    LexCase{"SELECT $\xc3\xa9$;$\xc3\xa9$; SELECT 2", 1, 2, false},
                    LexCase{"SELECT $$ '$$; SELECT 2", 1, 2, false},
                    LexCase{"CREATE OR REPLACE FUNCTION f() RETURNS VOID AS $$\nBEGIN\nPERFORM 1;\nEND;\n$$ "
                            "LANGUAGE plpgsql; SELECT f(); DROP FUNCTION f()",
                            2, 3, false}));

// Comments: -- to the end of the line, /* */ nested.
INSTANTIATE_TEST_SUITE_P(
    Comments, PgLexer,
    testing::Values(LexCase{"SELECT 1 -- ;\nSELECT 2", 0, 1, false},
                    LexCase{"SELECT 1 -- ;\rSELECT 2; SELECT 3", 1, 2, false},
                    LexCase{"SELECT 1+--;\n2", 0, 1, false},
                    LexCase{"SELECT 1 /* ; /* ; */ ; */ ; SELECT 2", 1, 2, false},
                    LexCase{"SELECT 1 /* /* */ ;", 0, 1, true},
                    LexCase{"SELECT '/*'; SELECT 2 /* ' */", 1, 2, false},
                    LexCase{"SELECT \"--\"; SELECT 2", 1, 2, false},
                    LexCase{"/* a */ ; /* b */", 1, 0, false}));

}  // namespace
