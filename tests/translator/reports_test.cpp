// Failure reports and the text helpers that embed statements in string literals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addfunc.h"
#include "exceptions.h"
#include "grammar_symbols.h"
#include "grammar_tables.h"
#include "translate_util.h"
#include "tree_util.h"

using namespace kavra;
using kavra::test::ErrorHead;
using kavra::test::ParseText;
using kavra::test::Translate;

namespace {

// Each case pairs a token and a result code with the full report: a null token drops the position,
// a token with no text drops the "with '...'" part, and a code without a title (9 here) leaves
// only ".\n".
TEST(ShowErrorMessage, TitlesAndBodies) {
  // The last two fields are the line and column shown in the reports, 3 and 7.
  TokenStruct token{-1, nullptr, 0, const_cast<wchar_t*>(L"abc"), 3, 7};
  TokenStruct empty{-1, nullptr, 0, nullptr, 1, 2};
  struct Case {
    const TokenStruct* token;
    int code;
    std::wstring report;
  };
  for (const Case& c : {
           Case{nullptr, 5, L"Out of memory.\n"},
           Case{&token, 5, L"Out of memory at line 3 column 7.\n"},
           Case{nullptr, 9, L".\n"},
           Case{&token, 1, L"Lexical error at line 3 column 7.\nThe grammar does not specify what to do with 'abc'.\n"},
           Case{&empty, 1, L"Lexical error at line 1 column 2.\nThe grammar does not specify what to do.\n"},
           Case{&token, 2, L"Tokenizer error at line 3 column 7.\nThe tokenizer returned a non-terminal.\n"},
           Case{&token, 4,
                L"Comment error at line 3 column 7.\nThe comment has no end, it was started but not finished.\n"},
       }) {
    EXPECT_EQ(c.report, ShowErrorMessage(c.token, c.code)) << c.code;
  }
}

// As the cases here and in ReadableString expect, a character outside printable ASCII appears as
// its code point in hex, padded to two digits and cut to the first two: U+0001 gives [01], U+20AC
// gives [20].
TEST(ShowErrorMessage, LexicalErrorsShowUnprintableCharacters) {
  EXPECT_EQ(ErrorHead(L"SELECT \u0001") +
                L"Lexical error at line 1 column 8.\nThe grammar does not specify what to do with '[01]'.\n",
            Translate(L"SELECT \u0001"));
  // a character that begins no token (letters begin names)
  EXPECT_EQ(ErrorHead(L"SELECT \u20ac") +
                L"Lexical error at line 1 column 8.\nThe grammar does not specify what to do with '[20]'.\n",
            Translate(L"SELECT \u20ac"));
}

// A state whose actions are exactly `n` terminals, for the list format.
int StateWithTerminalActions(int n) {
  // Scans the states in order and returns the first whose n actions are all terminals, or -1 when
  // no state fits; the caller asserts a state was found.
  for (int s = 0; s < kGrammar.lalr_state_count; ++s) {
    const GrammarLalrState& st = kGrammar.lalr_states[s];
    if (st.action_count != n) continue;
    bool all = true;
    for (int i = 0; i < n; ++i) all = all && kGrammar.symbols[st.actions[i].symbol].kind == SYMBOL_TERMINAL;
    if (all) return s;
  }
  return -1;
}

TEST(ShowErrorMessage, SyntaxErrorListsTheExpectedTerminals) {
  for (int n : {1, 2, 3}) {
    const int state = StateWithTerminalActions(n);
    ASSERT_GE(state, 0) << n;
    const GrammarLalrState& st = kGrammar.lalr_states[state];
    // Names are quoted and listed in the order of the state's actions, joined by ", or ".
    auto name = [&](int i) { return std::wstring(L"'") + kGrammar.symbols[st.actions[i].symbol].name + L"'"; };
    std::wstring expected = L"Syntax error at line 1 column 5.\nEncountered 'x', but expected " + name(0);
    if (n == 2) expected += L", or " + name(1);
    if (n == 3) expected += L", or " + name(1) + L", or " + name(2);
    expected += L".\n";
    // The third field is the LALR state whose actions the report lists as expected.
    TokenStruct token{-1, nullptr, state, const_cast<wchar_t*>(L"x"), 1, 5};
    EXPECT_EQ(expected, ShowErrorMessage(&token, PARSE_SYNTAX_ERROR));
    // Without text the report skips "Encountered" and starts straight with "Expected '".
    token.text = nullptr;
    EXPECT_EQ(0u, ShowErrorMessage(&token, PARSE_SYNTAX_ERROR).find(L"Syntax error at line 1 column 5.\nExpected '"));
  }
}

// Parses whole batches through Translate, so each report follows the head that ErrorHead builds
// for that batch.
TEST(ShowErrorMessage, SyntaxErrorsOfWholeBatches) {
  // N right before an apostrophe is the Unicode prefix, and a string must follow
  EXPECT_EQ(ErrorHead(L"SELECT N'abc") +
                L"Syntax error at line 1 column 9.\nEncountered ''', but expected 'StringLiteral'.\n",
            Translate(L"SELECT N'abc"));
  // a batch of nothing but a comment: the statement keywords are expected at the end of input
  const std::wstring comment = L"-- nothing to do";
  const std::wstring out = Translate(comment);
  const std::wstring head = ErrorHead(comment) + L"Syntax error at line 2 column 1.\nExpected ";
  ASSERT_EQ(head, out.substr(0, head.size()));
  for (const wchar_t* keyword : {L"'SELECT'", L"'INSERT'", L"'UPDATE'", L"'DELETE'", L"'CREATE'", L"'DECLARE'",
                                 L"'IF'", L"'WHILE'", L"'EXEC'", L"'BEGIN'"})
    EXPECT_NE(std::wstring::npos, out.find(keyword)) << keyword;
  // Nothing may begin with FROM, so it must be absent from the list of statement starts.
  EXPECT_EQ(std::wstring::npos, out.find(L"'FROM'"));
  // The list of expected symbols still ends with ".\n".
  EXPECT_EQ(L".\n", out.substr(out.size() - 2));
  EXPECT_EQ(ErrorHead(L"/* open") +
                L"Comment error at line 1 column 1.\nThe comment has no end, it was started but not finished.\n",
            Translate(L"/* open"));
}

// The width includes the terminating null, so "abc" in width 3 keeps "ab"; an escape that no
// longer fits whole is dropped while later plain characters still go in: in width 5, "a" leaves
// three places, [0A] needs four, so "abc" results.
TEST(ReadableString, WidthAndEscapes) {
  struct Case {
    const wchar_t* source;
    int width;
    std::wstring result;
  };
  const std::wstring long_text(600, L'a');
  for (const Case& c : {Case{L"plain ~\u007f", 16, L"plain ~\u007f"}, Case{L"a\nb", 16, L"a[0A]b"},
                        Case{L"\u0410\u00e9\u0001", 16, L"[41][E9][01]"}, Case{L"\U0001F600", 16, L"[1F]"},
                        Case{L"abc", 3, L"ab"}, Case{L"a\nbc", 5, L"abc"}, Case{L"a\nbc", 6, L"a[0A]"},
                        Case{nullptr, 8, L""}, Case{long_text.c_str(), 512, std::wstring(511, L'a')}}) {
    // Four spare places filled with '#' make a missing terminator show up as trailing '#' in the
    // comparison.
    std::vector<wchar_t> buffer(static_cast<size_t>(c.width) + 4, L'#');
    ReadableString(c.source, buffer.data(), c.width);
    EXPECT_EQ(c.result, std::wstring(buffer.data())) << c.width;
  }
  wchar_t untouched[2] = {L'#', L'\0'};
  // A width of zero writes nothing, not even a terminator.
  ReadableString(L"abc", untouched, 0);
  EXPECT_EQ(L'#', untouched[0]);
  ReadableString(L"abc", nullptr, 10);  // nothing to write to
}

// Each helper edits the text in place and returns its new length, which the loop checks.
TEST(StringHelpers, DoubleSymbolAndQuestionMark) {
  struct Case {
    std::wstring in;
    int helper;  // 0 DoubleSymbol('), 1 QuestionMark, 2 both
    std::wstring out;
  };
  for (const Case& c : {
           Case{L"it's", 0, L"it''s"},
           Case{L"''", 0, L"''''"},
           Case{L"none", 0, L"none"},
           Case{L"a=? AND b=?", 1, L"a='||quote_nullable(?)||' AND b='||quote_nullable(?)||'"},
           Case{L"??", 1, L"'||quote_nullable(?)||''||quote_nullable(?)||'"},
           Case{L"UPDATE t SET a = 'x' WHERE b = ?", 2,
                L"UPDATE t SET a = ''x'' WHERE b = '||quote_nullable(?)||'"},
           // a backslash is doubled once more for the literal that holds the statement
           Case{L"UPDATE t SET a = 'c:\\\\dir'", 2, L"UPDATE t SET a = ''c:\\\\\\\\dir''"},
           // a question mark inside a literal or a quoted name is no parameter marker
           Case{L"UPDATE t SET a = 'why?', \"b?\" = ? WHERE c = 'it''s?'", 2,
                L"UPDATE t SET a = ''why?'', \"b?\" = '||quote_nullable(?)||' WHERE c = ''it''''s?''"},
       }) {
    std::wstring text = c.in;
    // Helper 0 doubles apostrophes, 1 wraps each marker as '||quote_nullable(?)||', and 2 does
    // both while leaving markers inside literals or quoted names alone.
    int n = c.helper == 0 ? DoubleSymbol(text, L'\'') : c.helper == 1 ? QuestionMark(text)
                                                                      : DoubleSymbolAndQuestionMark(text, L'\'');
    EXPECT_EQ(c.out, text);
    EXPECT_EQ(static_cast<int>(c.out.size()), n);
  }
  std::wstring two = L"??";
  // Each marker becomes a 23-character piece: 3 for '||, 14 for quote_nullable, 3 for (?) and 3
  // for ||', so two markers give 46.
  EXPECT_EQ(46, QuestionMark(two));
  EXPECT_EQ(L"a\\\\b\\\\\\\\", BaseClass::stringliteral(L"a\\b\\\\"));
}

TEST(ErrorClasses, ReportTexts) {
  // Parses a real statement so that the error classes read true positions and symbols from the
  // tree.
  auto p = ParseText(L"SELECT a FROM t");
  ASSERT_EQ(PARSE_ACCEPT, p.code);
  // FROM begins after "SELECT a " (9 characters), so it stands at column 10.
  const TokenStruct* from = kavra::test::FindSymbol(p.tree.get(), SYM_FROM);
  const TokenStruct* select = kavra::test::FindSymbol(p.tree.get(), NT_SELECTSTM);
  ASSERT_NE(nullptr, from);
  ASSERT_NE(nullptr, select);
  EXPECT_EQ(L"Unknown token\n\tline:\t1\n\tcolumn:\t10\n\ttoken:\tFROM\n\tdata:\tFROM\n",
            EUnknownToken(from).GetTextError());
  // For a nonterminal the token line gives the symbol's name without brackets, and the data line
  // stays empty.
  EXPECT_EQ(L"Unknown token\n\tline:\t1\n\tcolumn:\t1\n\ttoken:\tSelect Stm\n\tdata:\t\n",
            EUnknownToken(select).GetTextError());
  EXPECT_EQ(L"Unknown rule\n\trule:\t<Select Stm> ::= <With Clause> <query_expression> <Order by Clause> "
            L"<Compute Clause> <FOR Clause> <Option Clause>\n\tline:\t1\n\tcolumn:\t1\n",
            EUnknownRule(select).GetTextError());
  EXPECT_EQ(L"Not implemented yet\n\tdata:\tFROM\n\tline:\t1\n\tcolumn:\t10\n", ENotImplemented(from).GetTextError());
  EXPECT_EQ(L"Not implemented yet\n\trule:\t<Select Stm> ::= <With Clause> <query_expression> <Order by Clause> "
            L"<Compute Clause> <FOR Clause> <Option Clause>\n\tline:\t1\n\tcolumn:\t1\n",
            ENotImplemented(select).GetTextError());
  // Built from a bare message, the report is that message followed by one more newline.
  EXPECT_EQ(L"ERROR! base class is not initialized!\n\n",
            ENotImplemented(std::wstring(L"ERROR! base class is not initialized!\n")).GetTextError());
}

TEST(ErrorClasses, DescriptionsOfEmptyAndApostropheRules) {
  // An empty rule's description ends right after "::= ".
  EXPECT_EQ(std::wstring(L"<is_primary> ::= "), kGrammar.rules[66].description);
  EXPECT_EQ(std::wstring(L"<exec list> ::= N '' Id ''"), kGrammar.rules[897].description);
  EXPECT_EQ(std::wstring(L"<exec list> ::= N '' Id '' + <exec list>"), kGrammar.rules[898].description);
  int empty = 0;
  for (int r = 0; r < kGrammar.rule_count; ++r) empty += kGrammar.rules[r].symbol_count == 0;
  // Pins the number of rules with no symbols on their right side.
  EXPECT_EQ(83, empty);
  // symbols and rules added since the first grammar follow the others
  EXPECT_EQ(663, kGrammar.symbol_count);
  EXPECT_EQ(1040, kGrammar.rule_count);
  EXPECT_EQ(593, kGrammar.initial_symbol);
}

}  // namespace
