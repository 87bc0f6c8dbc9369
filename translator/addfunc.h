// Text helpers: parser error reports, readable forms, embedding statements in string literals,
// and the lower-casing of identifiers.
#ifndef KAVRA_ADDFUNC_H
#define KAVRA_ADDFUNC_H

#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace kavra {

// The report of a parser failure: `token` is what Parse returned (may be null), `code` its result.
std::wstring ShowErrorMessage(const TokenStruct* token, int code);

// Copies `source` into `destination` (width characters including the NUL), writing every
// character outside U+0020..U+007F as "[XX]" (the first two hex digits of its code).
void ReadableString(const wchar_t* source, wchar_t* destination, int width);

// Doubles every occurrence of `c`; returns the new length.
int DoubleSymbol(std::wstring& text, wchar_t c);
// Replaces every "?" by '||quote_nullable(?)||' so that a parameter bound to the marker arrives
// as a correctly quoted literal inside a statement text that is itself a string literal; returns
// the new length.
int QuestionMark(std::wstring& text);
// Both, and backslashes doubled: makes a statement text ready to stand inside a string literal
// (read with standard_conforming_strings off). A "?" inside one of the statement's own string
// literals or quoted names is left alone.
int DoubleSymbolAndQuestionMark(std::wstring& text, wchar_t c);

// The first dollar-quote tag among "$$" (when `plain` allows it), "$k0$", "$k1$", ... that `text`
// cannot end early: its first occurrence in text + tag is that closing tag.
std::wstring DollarTag(std::wstring_view text, bool plain);

// `statement` as a literal for the server to run later: dollar-quoted with a tag that the
// statement does not hold, so that nothing in it can end the literal and nothing needs doubling,
// however deeply such literals nest. A parameter marker outside the statement's own literals and
// names is spliced in as quote_nullable(?), so that the bound value arrives as one literal.
//
// A marker $1, $2, ... (a parameter of dynamic SQL, see call_execute.h) is spliced the same way:
// as quote_nullable(values[n - 1]) when `values` are given (the outermost text, whose values the
// function running it holds), else as quote_nullable($n), which the text that embeds this one
// splices in its turn.
std::wstring EmbedStatement(std::wstring_view statement, const std::vector<std::wstring>* values = nullptr);

// Lower and upper case of ASCII and Cyrillic letters, the same in every locale. ToLowerChar also
// lowers the other letters of Unicode, by the C.UTF-8 locale's mapping whatever the process's
// locale (names are lower-cased with it, so that [CAFÉ] and café are one name).
wchar_t ToLowerChar(wchar_t c);
wchar_t ToUpperChar(wchar_t c);
void ToLower(std::wstring& text);
std::wstring ToUpper(std::wstring text);

// Whether every character of `text` is ASCII (so that it can wait as bytes and come back whole).
inline bool IsAscii(std::wstring_view text) {
  for (wchar_t c : text)
    if (static_cast<unsigned long>(c) >= 0x80) return false;
  return true;
}

}  // namespace kavra

#endif
