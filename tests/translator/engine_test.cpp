// Tokenizer and parser: tokens, tree shapes, comments, positions, result codes.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "grammar_symbols.h"
#include "grammar_tables.h"
#include "tree_util.h"

using namespace kavra;
using kavra::test::FindSymbol;
using kavra::test::ParseText;
using kavra::test::Rules;

namespace {

using Token = std::pair<int, std::wstring>;

// All tokens of `text` but whitespace.
std::vector<Token> Tokens(const std::wstring& text) {
  std::vector<Token> out;
  int pos = 0, line = 1, column = 1;
  for (;;) {
    int symbol = -1;
    // RetrieveToken returns null at the end of the text. Otherwise it returns the token's text and
    // stores its symbol index in symbol. The text is copied into the vector's wstring and then
    // released with free.
    wchar_t* t = RetrieveToken(text.c_str(), static_cast<int>(text.size()), &pos, &line, &column, &symbol);
    if (!t) break;
    // Only whitespace-kind symbols are dropped. Comment markers and unknown characters stay in the
    // list, which lets the cases check how they are cut.
    if (kGrammar.symbols[symbol].kind != SYMBOL_WHITESPACE) out.emplace_back(symbol, t);
    free(t);
  }
  return out;
}

// One tokenizer case: the input text and the exact (symbol, text) sequence expected from it, in
// order.
struct TokenCase {
  std::wstring input;
  std::vector<Token> tokens;
};

// Parameterized fixture that runs CutsTokens once for each TokenCase below.
class Tokenizer : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokenizer, CutsTokens) {
  // Vectors of pairs compare element by element, so the count, order, symbol and text of every
  // token must all match. The input is printed on failure so the failing case can be identified.
  EXPECT_EQ(GetParam().tokens, Tokens(GetParam().input)) << testing::PrintToString(GetParam().input);
}

// Each case checks one lexical rule. Examples are keyword case folding, bracketed and quoted names
// with doubled closers, the 128-character limit on bracketed names, number forms, the N prefix,
// and compound operators.
INSTANTIATE_TEST_SUITE_P(
    Lexical, Tokenizer,
    testing::Values(
        TokenCase{L"select SELECT SeLeCt", {{SYM_SELECT, L"select"}, {SYM_SELECT, L"SELECT"}, {SYM_SELECT, L"SeLeCt"}}},
        TokenCase{L"selected SELECTX SELECT1", {{SYM_ID, L"selected"}, {SYM_ID, L"SELECTX"}, {SYM_ID, L"SELECT1"}}},
        TokenCase{L"[my table]", {{SYM_ID, L"[my table]"}}},
        // a bracketed name holds every character but "]", which it writes twice
        TokenCase{L"[a[b]", {{SYM_ID, L"[a[b]"}}},
        TokenCase{L"[a]]b] [\u00e9 \u20ac\n\u6f22] [x]]", {{SYM_ID, L"[a]]b]"}, {SYM_ID, L"[\u00e9 \u20ac\n\u6f22]"},
                                                      {SYM_ID, L"[x]"}, {SYM_RBRACKET, L"]"}}},
        TokenCase{L"'it''s' E'x' e'y'", {{SYM_STRINGLITERAL, L"'it''s'"}, {SYM_STRINGLITERAL, L"E'x'"},
                                         {SYM_STRINGLITERAL, L"e'y'"}}},
        TokenCase{L"\"quoted text\" '\b'", {{SYM_STRINGLITERAL, L"\"quoted text\""}, {SYM_STRINGLITERAL, L"'\b'"}}},
        TokenCase{L"#tmp @@ROWCOUNT @v1 @", {{SYM_ID, L"#tmp"}, {SYM_GLOBALVARS, L"@@ROWCOUNT"},
                                             {SYM_VARS, L"@v1"}, {SYM_AT_SIGN, L"@"}}},
        TokenCase{L"##name #t", {{SYM_ID, L"##name"}, {SYM_ID, L"#t"}}},
        // a bracketed name holds up to 128 characters, SQL Server's longest name
        TokenCase{L"[" + std::wstring(127, L'a') + L"]]]", {{SYM_ID, L"[" + std::wstring(127, L'a') + L"]]]"}}},
        TokenCase{L"[" + std::wstring(129, L'a') + L"]",
                  {{SYM_LBRACKET, L"["}, {SYM_ID, std::wstring(129, L'a')}, {SYM_RBRACKET, L"]"}}},
        TokenCase{L"0x1F 0x", {{SYM_HEXLITERAL, L"0x1F"}, {SYM_INTEGERLITERAL, L"0"}, {SYM_ID, L"x"}}},
        TokenCase{L"1. .5 1.5e3", {{SYM_INTEGERLITERAL, L"1"}, {SYM_DOT, L"."}, {SYM_REALLITERAL, L".5"},
                                   {SYM_REALLITERAL, L"1.5e3"}}},
        // real literals take an exponent; "1e" without digits is 1 followed by a name
        TokenCase{L"1.5E2 1E-3 .5e+1 1.E5 1e x", {{SYM_REALLITERAL, L"1.5E2"}, {SYM_REALLITERAL, L"1E-3"},
                                                  {SYM_REALLITERAL, L".5e+1"}, {SYM_REALLITERAL, L"1.E5"},
                                                  {SYM_INTEGERLITERAL, L"1"}, {SYM_ID, L"e"}, {SYM_ID, L"x"}}},
        // a string holds every character but its unescaped quote
        TokenCase{L"'caf\u00e9' N'Stra\u00dfe' '\u20ac' N'\u6f22\u5b57\U0001F600' 'a\nb'",
                  {{SYM_STRINGLITERAL, L"'caf\u00e9'"}, {SYM_N, L"N"}, {SYM_STRINGLITERAL, L"'Stra\u00dfe'"},
                   {SYM_STRINGLITERAL, L"'\u20ac'"}, {SYM_N, L"N"}, {SYM_STRINGLITERAL, L"'\u6f22\u5b57\U0001F600'"},
                   {SYM_STRINGLITERAL, L"'a\nb'"}}},
        TokenCase{L"\"a\"\"b\" \"\u00e9\"", {{SYM_STRINGLITERAL, L"\"a\"\"b\""}, {SYM_STRINGLITERAL, L"\"\u00e9\""}}},
        // names take every Unicode letter
        TokenCase{L"caf\u00e9 Stra\u00dfe \u540d\u524d1 @\u00e9t\u00e9 #\u00fcber",
                  {{SYM_ID, L"caf\u00e9"}, {SYM_ID, L"Stra\u00dfe"}, {SYM_ID, L"\u540d\u524d1"},
                   {SYM_VARS, L"@\u00e9t\u00e9"}, {SYM_ID, L"#\u00fcber"}}},
        TokenCase{L"5 ^ 3", {{SYM_INTEGERLITERAL, L"5"}, {SYM_CARET, L"^"}, {SYM_INTEGERLITERAL, L"3"}}},
        TokenCase{L"$`", {{1, L"$"}, {1, L"`"}}},
        // N is the Unicode prefix only right before an apostrophe; anywhere else it is a name
        TokenCase{L"N'x' n'y' n N nx N 'z'", {{SYM_N, L"N"}, {SYM_STRINGLITERAL, L"'x'"}, {SYM_N, L"n"},
                                                  {SYM_STRINGLITERAL, L"'y'"}, {SYM_ID, L"n"}, {SYM_ID, L"N"},
                                                  {SYM_ID, L"nx"}, {SYM_ID, L"N"}, {SYM_STRINGLITERAL, L"'z'"}}},
        TokenCase{L"n", {{SYM_ID, L"n"}}},
        TokenCase{L"&- &+ |- |+ & | ~ -", {{SYM_AMP_MINUS, L"&-"}, {SYM_AMP_PLUS, L"&+"}, {SYM_PIPE_MINUS, L"|-"},
                                          {SYM_PIPE_PLUS, L"|+"}, {SYM_AMP, L"&"}, {SYM_PIPE, L"|"},
                                          {SYM_TILDE, L"~"}, {SYM_MINUS, L"-"}}},
        TokenCase{L"/* */ --", {{5, L"/*"}, {3, L"*/"}, {4, L"--"}}},
        TokenCase{L"\u0422\u043e\u0432\u0430\u0440 [\u0417\u0430\u043a\u0430\u0437]",
                  {{SYM_ID, L"\u0422\u043e\u0432\u0430\u0440"}, {SYM_ID, L"[\u0417\u0430\u043a\u0430\u0437]"}}},
        TokenCase{L"Alphanumeric partner_server Cyrillic_General_CI_AS",
                  {{SYM_ALPHANUMERIC, L"Alphanumeric"}, {SYM_PARTNER_SERVER, L"partner_server"},
                   {SYM_CYRILLIC_GENERAL_CI_AS, L"Cyrillic_General_CI_AS"}}}));

TEST(Parser, EmptyInputIsAcceptedWithoutTree) {
  // The out pointer starts as a non-null sentinel, so the null checks below prove that Parse
  // itself writes null.
  TokenStruct* t = reinterpret_cast<TokenStruct*>(1);
  // With a length of zero, Parse accepts and builds no tree, whatever the text holds.
  EXPECT_EQ(PARSE_ACCEPT, Parse(L"", 0, 0, 0, &t));
  EXPECT_EQ(nullptr, t);
  EXPECT_EQ(PARSE_ACCEPT, Parse(L"SELECT 1", 0, 0, 0, &t));
  EXPECT_EQ(nullptr, t);
  // A null text is accepted with no tree, even with a nonzero length.
  EXPECT_EQ(PARSE_ACCEPT, Parse(nullptr, 5, 0, 0, &t));
  EXPECT_EQ(nullptr, t);
}

TEST(Parser, SelectOneTreeShape) {
  auto p = ParseText(L"SELECT 1");
  ASSERT_EQ(PARSE_ACCEPT, p.code);
  const TokenStruct* root = p.tree.get();
  // The root is reduced by rule 0 to the start symbol. As a nonterminal it carries no text.
  EXPECT_EQ(0, root->rule);
  EXPECT_EQ(NT_QUERIES_START, root->symbol);
  EXPECT_EQ(nullptr, root->text);
  // child and child_count walk the tree by index. Rule numbers identify which production built
  // each node.
  const TokenStruct* queries = child(root, 0);
  EXPECT_EQ(10, queries->rule);
  const TokenStruct* query = child(queries, 0);
  EXPECT_EQ(27, query->rule);
  const TokenStruct* select = child(query, 0);
  EXPECT_EQ(454, select->rule);
  // empty optional clauses are nodes without children, placed at the token that followed them
  const TokenStruct* with = child(select, 0);
  EXPECT_EQ(456, with->rule);
  EXPECT_EQ(0, child_count(with));
  EXPECT_EQ(1, with->line);
  EXPECT_EQ(1, with->column);
  // Rules gives the rule numbers of the whole tree. This loop only checks that each listed rule
  // occurs somewhere, not where.
  std::vector<int> rules = Rules(root);
  for (int r : {460, 464, 469, 472}) EXPECT_NE(rules.end(), std::find(rules.begin(), rules.end(), r)) << r;
  const TokenStruct* one = FindSymbol(root, SYM_INTEGERLITERAL);
  ASSERT_NE(nullptr, one);
  // Terminal nodes have rule -1 and no children. "SELECT " is seven characters, so the literal 1
  // sits at column 8.
  EXPECT_EQ(-1, one->rule);
  EXPECT_EQ(nullptr, one->children);
  EXPECT_EQ(std::wstring(L"1"), one->text);
  EXPECT_EQ(1, one->line);
  EXPECT_EQ(8, one->column);
}

// One shape case: an input and the rule numbers expected at the start of its preorder.
struct ShapeCase {
  std::wstring input;
  std::vector<int> head;  // the first rules of the preorder
};

class Shapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, Parse) {
  auto p = ParseText(GetParam().input);
  ASSERT_EQ(PARSE_ACCEPT, p.code);
  std::vector<int> rules = Rules(p.tree.get());
  // Truncating to the expected length compares only that prefix. A tree with fewer rules than
  // expected stays shorter than the head and fails the comparison.
  rules.resize(std::min(rules.size(), GetParam().head.size()));
  EXPECT_EQ(GetParam().head, rules);
}

// The GO cases start with rules 6 and 5 above rule 0. The cases without GO start at rule 0, with
// rules 8, 7 and 9 telling apart consecutive statements, semicolon-separated statements and a
// trailing semicolon. A nested block comment is skipped as a whole.
INSTANTIATE_TEST_SUITE_P(
    Batches, Shapes,
    testing::Values(ShapeCase{L"SELECT 1 GO SELECT 2", {6, 0, 10, 27, 454}},
                    ShapeCase{L"SELECT 1 GO", {5, 0, 10}},
                    ShapeCase{L"SELECT 1 SELECT 2", {0, 8, 27}},
                    ShapeCase{L"SELECT 1; SELECT 2", {0, 7, 27}},
                    ShapeCase{L"SELECT 1;", {0, 9, 27}},
                    ShapeCase{L"/* a /* b */ c */ SELECT 1", {0, 10, 27, 454}},
                    // the inner IF takes the ELSE; the outer one ends with an empty ELSE part
                    ShapeCase{L"IF 1 = 1 IF 2 = 2 SELECT 1 ELSE SELECT 2", {0, 10, 51, 877}}));

TEST(Parser, DanglingElseBelongsToTheInnerIf) {
  auto p = ParseText(L"IF 1 = 1 IF 2 = 2 SELECT 1 ELSE SELECT 2");
  ASSERT_EQ(PARSE_ACCEPT, p.code);
  // This relies on FindSymbol reaching the outer IF before the one nested in its third child.
  const TokenStruct* outer = FindSymbol(p.tree.get(), NT_IF_ELSECLAUSE);
  ASSERT_NE(nullptr, outer);
  // Child 3 of an IF node is its ELSE part. Here the outer IF gets the empty form.
  EXPECT_EQ(881, child(outer, 3)->rule);  // empty ELSE
  // The search is limited to the outer IF's statement child, so it finds the nested IF, which
  // holds the real ELSE.
  const TokenStruct* inner = FindSymbol(child(outer, 2), NT_IF_ELSECLAUSE);
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(879, child(inner, 3)->rule);
}

// Statements that decide between rules: the rule that must appear in the tree.
struct RuleCase {
  // A statement and one rule number that must occur in its tree, showing which of competing
  // productions was chosen.
  std::wstring input;
  int rule;
};

class ChosenRule : public testing::TestWithParam<RuleCase> {};

TEST_P(ChosenRule, Appears) {
  auto p = ParseText(GetParam().input);
  ASSERT_EQ(PARSE_ACCEPT, p.code);
  std::vector<int> rules = Rules(p.tree.get());
  // Only presence is checked. A rule that appears elsewhere in the tree also satisfies the case.
  EXPECT_NE(rules.end(), std::find(rules.begin(), rules.end(), GetParam().rule));
}

// Some inputs appear twice with different rules. Each case checks one rule the same tree must
// contain, for example both the parenthesized expression and the aliased select item.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ChosenRule,
    testing::Values(RuleCase{L"SELECT x = a", 495}, RuleCase{L"SELECT @v = 5", 496},
                    RuleCase{L"DECLARE @t TABLE (a INT)", 751},
                    // TOP n * and TOP (n) *: the "*" is the select list
                    RuleCase{L"SELECT TOP 10 * FROM t", 491}, RuleCase{L"SELECT TOP (10) * FROM t", 491},
                    RuleCase{L"select top 1 * from t where a = 1", 491},
                    // a multiplication elsewhere stays one
                    RuleCase{L"SELECT TOP 10 a * 2 FROM t", 972}, RuleCase{L"SELECT a * 2 FROM t", 972},
                    RuleCase{L"SELECT TOP (2 * 5) a FROM t", 972},
                    // a column constraint right after the type
                    RuleCase{L"CREATE TABLE t (id INT PRIMARY KEY, a INT UNIQUE)", 234},
                    RuleCase{L"CREATE TABLE t (c INT REFERENCES u (id) ON DELETE CASCADE)", 234},
                    RuleCase{L"CREATE TABLE t (c INT FOREIGN KEY REFERENCES u (id) ON UPDATE NO ACTION)", 234},
                    RuleCase{L"CREATE TABLE t (id INT NOT NULL PRIMARY KEY)", 234},
                    RuleCase{L"CREATE TABLE t (id INT IDENTITY(1,1) PRIMARY KEY)", 238},
                    // REFERENCES without ON DELETE/ON UPDATE, PRIMARY KEY followed by NOT NULL,
                    // DEFAULT ... WITH VALUES (rules after the original ones)
                    RuleCase{L"CREATE TABLE t (c INT REFERENCES u (id))", 1020},
                    RuleCase{L"CREATE TABLE t (c INT NOT NULL REFERENCES u, d INT)", 1020},
                    RuleCase{L"CREATE TABLE t (c INT FOREIGN KEY REFERENCES u (id))", 1021},
                    RuleCase{L"ALTER TABLE t ADD c INT REFERENCES u (id) SELECT 1", 1020},
                    RuleCase{L"CREATE TABLE t (id INT PRIMARY KEY NOT NULL)", 1022},
                    RuleCase{L"CREATE TABLE t (id INT CONSTRAINT pk PRIMARY KEY CLUSTERED NOT NULL, a INT)", 1022},
                    RuleCase{L"ALTER TABLE t ADD c INT NULL DEFAULT 0 WITH VALUES", 1023},
                    RuleCase{L"ALTER TABLE t ADD c INT DEFAULT 0 WITH VALUES, d INT", 1023},
                    // a WITH after a DEFAULT that is no WITH VALUES still starts the next statement
                    RuleCase{L"ALTER TABLE t ADD c INT NULL DEFAULT 0 ;WITH x AS (SELECT 1 AS a) SELECT a FROM x", 236},
                    // a name n: N is the prefix of a Unicode string only right before its quote
                    RuleCase{L"SELECT COUNT(*) AS n FROM t", 405}, RuleCase{L"SELECT n FROM t", 979},
                    RuleCase{L"SELECT 5 ^ 3", 1017},
                    // a select item in parentheses is an expression, which takes an alias
                    RuleCase{L"SELECT (a + b) AS total", 1001}, RuleCase{L"SELECT (a + b) AS total", 494},
                    // RETURN followed by UPDATE: two statements
                    RuleCase{L"IF @x = 0 RETURN UPDATE t SET a = 1", 1013},
                    RuleCase{L"IF @x = 0 RETURN UPDATE t SET a = 1", 595}, RuleCase{L"RETURN (1)", 1012},
                    RuleCase{L"done: SELECT 1", 1019}, RuleCase{L"GOTO done", 1018}));

// One failing input: the expected result code, and the text and position of the token reported.
// The token text is "<null>" when the reported token has none, as at the end of input.
struct ErrorCase {
  std::wstring input;
  int code;
  std::wstring token;
  int line;
  int column;
};

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

// On failure p.tree holds the token where parsing stopped rather than a parse tree, so it must
// exist even though the code is not PARSE_ACCEPT.
TEST_P(ParseErrors, ReturnTheOffendingToken) {
  const ErrorCase& c = GetParam();
  auto p = ParseText(c.input);
  EXPECT_EQ(c.code, p.code);
  ASSERT_NE(nullptr, p.tree);
  EXPECT_EQ(c.token, p.tree->text ? std::wstring(p.tree->text) : std::wstring(L"<null>"));
  EXPECT_EQ(c.line, p.tree->line);
  EXPECT_EQ(c.column, p.tree->column);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ParseErrors,
    testing::Values(ErrorCase{L"SELECT $", PARSE_LEXICAL_ERROR, L"$", 1, 8},
                    ErrorCase{L"SELECT `a`", PARSE_LEXICAL_ERROR, L"`", 1, 8},
                    ErrorCase{L"/* open", PARSE_COMMENT_ERROR, L"/*", 1, 1},
                    ErrorCase{L"SELECT 1 /* a /* b */", PARSE_COMMENT_ERROR, L"/*", 1, 10},
                    ErrorCase{L"SELECT FROM", PARSE_SYNTAX_ERROR, L"FROM", 1, 8},
                    ErrorCase{L"SELECT N'x' FROM t WHERE", PARSE_SYNTAX_ERROR, L"<null>", 1, 25},
                    ErrorCase{L"SELECT TOP 5 WITH TIES * FROM t", PARSE_SYNTAX_ERROR, L"WITH", 1, 14},
                    // NOT NULL behind a column constraint other than PRIMARY KEY
                    ErrorCase{L"CREATE TABLE t (id INT UNIQUE NOT NULL)", PARSE_SYNTAX_ERROR, L"NOT", 1, 31},
                    // end of input after a comment: the token has no text
                    ErrorCase{L"-- only a comment", PARSE_SYNTAX_ERROR, L"<null>", 2, 1},
                    ErrorCase{L"/* c */", PARSE_SYNTAX_ERROR, L"<null>", 1, 8}));

TEST(Parser, SyntaxErrorCarriesTheStateWithoutAnAction) {
  auto p = ParseText(L"SELECT FROM");
  ASSERT_EQ(PARSE_SYNTAX_ERROR, p.code);
  // For a syntax error the symbol field of the returned token holds the LALR state number, not a
  // grammar symbol, hence the range checks against the state count.
  const int state = p.tree->symbol;
  ASSERT_GE(state, 0);
  ASSERT_LT(state, kGrammar.lalr_state_count);
  const GrammarLalrState& st = kGrammar.lalr_states[state];
  // The state's action list has no entry for FROM, which is why the parser rejected that token.
  for (int i = 0; i < st.action_count; ++i) EXPECT_NE(SYM_FROM, st.actions[i].symbol);
}

TEST(Parser, LinesAndColumns) {
  struct Case {
    std::wstring input;
    int line, column;  // of the last token
  };
  for (const Case& c : {Case{L"SELECT 1 -- note\r\nSELECT 2", 2, 8}, Case{L"SELECT 1\nSELECT  2", 2, 9},
                        Case{L"SELECT 1\rSELECT 2", 2, 8}, Case{L"SELECT 1\r\n\r\nSELECT 2", 3, 8},
                        Case{L"SELECT /* x\n y */ 2", 2, 7}, Case{L"SELECT\t2", 1, 8}}) {
    auto p = ParseText(c.input);
    ASSERT_EQ(PARSE_ACCEPT, p.code);
    const TokenStruct* last = nullptr;
    // The tree is walked with an explicit stack instead of recursion. The order of the visits does
    // not matter because the greatest (line, column) is kept.
    std::vector<const TokenStruct*> stack{p.tree.get()};
    while (!stack.empty()) {
      const TokenStruct* n = stack.back();
      stack.pop_back();
      // A later line wins outright. On the same line the greater column wins.
      if (is_terminal(n) && (!last || n->line > last->line || (n->line == last->line && n->column > last->column)))
        last = n;
      for (int i = 0; i < child_count(n); ++i) stack.push_back(child(n, i));
    }
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(c.line, last->line) << testing::PrintToString(c.input);
    EXPECT_EQ(c.column, last->column) << testing::PrintToString(c.input);
  }
}

TEST(Parser, TrailingCarriageReturnIsNoLineBreak) {
  std::wstring text = L"SELECT 1\r";
  int pos = 0, line = 1, column = 1;
  wchar_t* s = ReadString(text.c_str(), static_cast<int>(text.size()), &pos, &line, &column, 9);
  free(s);
  EXPECT_EQ(1, line);
  EXPECT_EQ(10, column);
}

TEST(Parser, NodeTakesThePositionOfItsFirstChild) {
  auto p = ParseText(L"\n\n   SELECT a FROM t");
  ASSERT_EQ(PARSE_ACCEPT, p.code);
  EXPECT_EQ(3, p.tree->line);
  EXPECT_EQ(4, p.tree->column);
}

TEST(Parser, LongBatchesNeitherOverflowNorLeak) {
  std::wstring batch;
  // 20000 copies of a 36-character statement give one batch of 720000 characters. The test only
  // requires the parse to be accepted.
  for (int i = 0; i < 20000; ++i) batch += L"SELECT a + b + c FROM t WHERE x = 1\n";
  auto p = ParseText(batch);
  EXPECT_EQ(PARSE_ACCEPT, p.code);
}

TEST(Parser, FindCharUsesLinearAndBinarySearch) {
  // Both character sets are sorted. Three and sixteen characters are the two sizes the test name
  // ties to linear and binary search.
  const wchar_t small[] = L"acx";
  const wchar_t large[] = L"abcdefghijklmnop";
  EXPECT_EQ(1, FindChar(L'c', small, 3));
  EXPECT_EQ(0, FindChar(L'b', small, 3));
  // The terminator is outside the given count of 3, so L'\0' is not found.
  EXPECT_EQ(0, FindChar(L'\0', small, 3));
  for (wchar_t c = L'a'; c <= L'p'; ++c) EXPECT_EQ(1, FindChar(c, large, 16)) << static_cast<char>(c);
  EXPECT_EQ(0, FindChar(L'q', large, 16));
  // 'A' is below every character of the set, so the search must fail off its low end.
  EXPECT_EQ(0, FindChar(L'A', large, 16));
}

// States that have an ascii_targets table must give, for each of the 128 ASCII codes, the target
// of the first edge whose charset holds the code, or -1 when none does.
TEST(Tables, AsciiShortcutsAgreeWithTheEdges) {
  int tables = 0;
  for (int s = 0; s < kGrammar.dfa_state_count; ++s) {
    const GrammarDfaState& st = kGrammar.dfa_states[s];
    if (!st.ascii_targets) continue;
    ++tables;
    for (wchar_t c = 0; c < 128; ++c) {
      int by_edges = -1;
      // The loop stops at the first matching edge, so if charsets overlapped, the earlier edge
      // would decide.
      for (int e = 0; e < st.edge_count && by_edges < 0; ++e)
        if (FindChar(c, st.edges[e].charset, st.edges[e].char_count)) by_edges = st.edges[e].target;
      EXPECT_EQ(by_edges, st.ascii_targets[c]) << "state " << s << " character " << static_cast<int>(c);
    }
  }
  // At least one state must have the shortcut table, and the initial DFA state must be among them.
  EXPECT_GT(tables, 0);
  EXPECT_NE(nullptr, kGrammar.dfa_states[kGrammar.initial_dfa_state].ascii_targets);
}

// The rows that the tokenizer reads ASCII characters through give, for every state and character,
// the target that the state's edges give.
TEST(Tables, AsciiClassRowsAgreeWithTheEdgesInEveryState) {
  for (int s = 0; s < kGrammar.dfa_state_count; ++s) {
    const GrammarDfaState& st = kGrammar.dfa_states[s];
    // Unlike ascii_targets, class_targets must exist in every state. ascii_class maps each ASCII
    // code to a class, and the state's row is indexed by that class.
    ASSERT_NE(nullptr, st.class_targets) << "state " << s;
    for (wchar_t c = 0; c < 128; ++c) {
      int by_edges = -1;
      for (int e = 0; e < st.edge_count && by_edges < 0; ++e)
        if (FindChar(c, st.edges[e].charset, st.edges[e].char_count)) by_edges = st.edges[e].target;
      ASSERT_EQ(by_edges, st.class_targets[kGrammar.ascii_class[c]])
          << "state " << s << " character " << static_cast<int>(c);
    }
  }
}

// The direct action index finds each state's listed action on every symbol it lists, and nothing
// on the symbols it does not list.
TEST(Tables, ActionIndexFindsExactlyTheListedActions) {
  // listed maps each symbol to the position of its action in the state's list, or -1 when the
  // state has no action on it.
  std::vector<int> listed(static_cast<size_t>(kGrammar.symbol_count));
  for (int s = 0; s < kGrammar.lalr_state_count; ++s) {
    const GrammarLalrState& st = kGrammar.lalr_states[s];
    std::fill(listed.begin(), listed.end(), -1);
    for (int i = 0; i < st.action_count; ++i) listed[static_cast<size_t>(st.actions[i].symbol)] = i;
    for (int symbol = 0; symbol < kGrammar.symbol_count; ++symbol) {
      // All states share one action_check and action_slot array. A state's entries sit at
      // index_base plus the symbol, so every such index must be in range.
      const int at = st.index_base + symbol;
      ASSERT_GE(at, 0);
      ASSERT_LT(at, kGrammar.action_index_size);
      // An entry belongs to this state only when its check value equals the state's index_key. Any
      // other value means no action, which must agree with a -1 in listed.
      const int found = kGrammar.action_check[at] == st.index_key ? kGrammar.action_slot[at] : -1;
      ASSERT_EQ(listed[static_cast<size_t>(symbol)], found) << "state " << s << " symbol " << symbol;
    }
  }
}

TEST(Parser, DebugTraceWritesSteps) {
  testing::internal::CaptureStdout();
  TokenStruct* t = nullptr;
  std::wstring in = L"SELECT 1";
  // The fourth argument of 1 turns on the step trace to standard output. The third argument of 0
  // leaves reductions untrimmed.
  EXPECT_EQ(PARSE_ACCEPT, Parse(in.c_str(), static_cast<int>(in.size()), 0, 1, &t));
  // The tree comes back through the raw pointer, so it is freed with DeleteTokens before the
  // output is inspected.
  DeleteTokens(t);
  std::string out = testing::internal::GetCapturedStdout();
  // The first token is read in LALR state 0. The trace shows the symbol's name, its index and its
  // text.
  EXPECT_NE(std::string::npos, out.find("Token Read: Lalr=0 Symbol=SELECT[321] Value='SELECT'\n"));
  EXPECT_NE(std::string::npos, out.find("LALR Shift: Lalr="));
  EXPECT_NE(std::string::npos, out.find("LALR Reduce: Lalr="));
  EXPECT_NE(std::string::npos, out.find("LALR Accept: Target="));
}

TEST(Parser, TrimReductionsSkipSingleNonterminalRules) {
  TokenStruct* t = nullptr;
  std::wstring in = L"SELECT 1";
  // Here the third argument of 1 asks for trimmed reductions, with no trace.
  ASSERT_EQ(PARSE_ACCEPT, Parse(in.c_str(), static_cast<int>(in.size()), 1, 0, &t));
  // The Tree wrapper takes the returned pointer so the nodes are released when the test ends.
  kavra::test::Tree tree(t);
  // <Queries_start> ::= <Queries> and <Queries> ::= <Query> are trimmed away: the root node is
  // the <Select Stm> node relabelled with the start symbol
  EXPECT_EQ(NT_QUERIES_START, t->symbol);
  EXPECT_EQ(454, t->rule);
}

}  // namespace
