/*
 * Formats parser error reports and printable forms of text, rewrites statement text so it can sit
 * inside another SQL literal, and folds the letter case of names. ShowErrorMessage shows token
 * text through ReadableString and lists expected terminals from the grammar tables. The quoting
 * helpers either double quote characters and turn "?" into a quote_nullable splice, or wrap a
 * whole statement in a dollar-quote tag chosen by DollarTag, so nothing inside needs doubling.
 */
#include "addfunc.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <vector>

#include "grammar_tables.h"
#include "platform/codepage.h"

namespace kavra {

// With a non-null destination and width of at least 1, at most width - 1 characters are written
// and a NUL follows them; a null source gives an empty string. A character that no longer fits is
// skipped rather than ending the copy, so a later printable character may still appear after a
// dropped bracket form.
void ReadableString(const wchar_t* source, wchar_t* destination, int width) {
  if (!destination || width < 1) return;
  int n = 0;
  if (source) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    for (const wchar_t* p = source; *p; ++p) {
      const auto c = static_cast<unsigned long>(*p);
      if (c >= 0x20 && c <= 0x7F) {
        if (n + 1 <= width - 1) destination[n++] = *p;
        continue;
      }
      // A bracket form takes four slots, so it is written only while n + 4 <= width - 1; the
      // printable range above includes 0x7F.
      if (n + 4 > width - 1) continue;
      // the code in upper-case hexadecimal with at least two digits; its first two are shown
      wchar_t digits[16];
      int len = 0;
      unsigned long v = c;
      // Digits come least significant first, so the two shown are read from the end: U+00E9 prints
      // [E9], U+0416 collects 6, 1, 4 and prints [41], and U+000A is padded to [0A].
      do {
        digits[len++] = kHex[v & 0xF];
        v >>= 4;
      } while (v);
      if (len < 2) digits[len++] = L'0';
      destination[n++] = L'[';
      destination[n++] = digits[len - 1];
      destination[n++] = digits[len - 2];
      destination[n++] = L']';
    }
  }
  destination[n] = L'\0';
}

namespace {

// A parameter marker inside a statement text that is itself a string literal.
const wchar_t kParameterMarker[] = L"'||quote_nullable(?)||'";

// The 512-wide buffer caps the readable form at 511 characters.
std::wstring Readable(const wchar_t* text) {
  std::vector<wchar_t> buffer(512);
  ReadableString(text, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

}  // namespace

// An unknown code gives a heading with no error kind, only the position when there is a token.
std::wstring ShowErrorMessage(const TokenStruct* token, int code) {
  std::wstring out;
  switch (code) {
    case PARSE_LEXICAL_ERROR: out = L"Lexical error"; break;
    case PARSE_TOKENIZER_ERROR: out = L"Tokenizer error"; break;
    case PARSE_SYNTAX_ERROR: out = L"Syntax error"; break;
    case PARSE_COMMENT_ERROR: out = L"Comment error"; break;
    case PARSE_OUT_OF_MEMORY: out = L"Out of memory"; break;
    default: break;
  }
  if (token) {
    out += L" at line " + std::to_wstring(token->line) + L" column " + std::to_wstring(token->column);
  }
  out += L".\n";
  const bool has_text = token && token->text;
  switch (code) {
    case PARSE_LEXICAL_ERROR:
      if (has_text)
        out += L"The grammar does not specify what to do with '" + Readable(token->text) + L"'.\n";
      else
        out += L"The grammar does not specify what to do.\n";
      break;
    case PARSE_TOKENIZER_ERROR:
      out += L"The tokenizer returned a non-terminal.\n";
      break;
    case PARSE_COMMENT_ERROR:
      out += L"The comment has no end, it was started but not finished.\n";
      break;
    case PARSE_SYNTAX_ERROR: {
      out += has_text ? L"Encountered '" + Readable(token->text) + L"', but expected " : L"Expected ";
      // The token's symbol field serves as an LALR state index; an index outside the table lists
      // nothing, leaving "Expected ." or "but expected .".
      if (token && token->symbol >= 0 && token->symbol < kGrammar.lalr_state_count) {
        const GrammarLalrState& state = kGrammar.lalr_states[token->symbol];
        for (int i = 0; i < state.action_count; ++i) {
          const int symbol = state.actions[i].symbol;
          if (kGrammar.symbols[symbol].kind != SYMBOL_TERMINAL) continue;
          // Separators follow the action index, not the count printed: each terminal after index 0
          // gets a comma, and those among the last two actions also get "or".
          if (i > 0) {
            out += L", ";
            if (i >= state.action_count - 2) out += L"or ";
          }
          out += L'\'';
          out += kGrammar.symbols[symbol].name;
          out += L'\'';
        }
      }
      out += L".\n";
      break;
    }
    default:
      break;
  }
  return out;
}

// Text without c is returned untouched and not copied. Example with c = '\'': "it's" becomes
// "it''s" and 5 is returned.
int DoubleSymbol(std::wstring& text, wchar_t c) {
  size_t pos = text.find(c);
  if (pos == std::wstring::npos) return static_cast<int>(text.size());
  std::wstring out;
  out.reserve(text.size() + 8);
  size_t start = 0;
  for (; pos != std::wstring::npos; pos = text.find(c, start)) {
    out.append(text, start, pos + 1 - start);
    out += c;
    start = pos + 1;
  }
  out.append(text, start, std::wstring::npos);
  text = std::move(out);
  return static_cast<int>(text.size());
}

int QuestionMark(std::wstring& text) {
  size_t pos = text.find(L'?');
  if (pos == std::wstring::npos) return static_cast<int>(text.size());
  std::wstring out;
  out.reserve(text.size() + 2 * (sizeof(kParameterMarker) / sizeof(wchar_t)));
  size_t start = 0;
  // Example: "a=?" becomes "a='||quote_nullable(?)||'"; the marker's quotes close and reopen the
  // enclosing literal.
  for (; pos != std::wstring::npos; pos = text.find(L'?', start)) {
    out.append(text, start, pos - start);
    out += kParameterMarker;
    start = pos + 1;
  }
  out.append(text, start, std::wstring::npos);
  text = std::move(out);
  return static_cast<int>(text.size());
}

int DoubleSymbolAndQuestionMark(std::wstring& text, wchar_t c) {
  // One pass over the statement: a "?" inside one of its string literals (or quoted names) is a
  // question mark, not a parameter marker, and stays as it is. Backslashes are doubled too: the
  // literal that holds the statement is read with standard_conforming_strings off, and then the
  // statement itself once more.
  std::wstring out;
  out.reserve(text.size() + 16);
  bool in_literal = false, in_name = false;
  for (wchar_t ch : text) {
    // A doubled quote inside a literal toggles twice, leaving the state unchanged. Example with c
    // = '\'': "SELECT '?', ?" becomes "SELECT ''?'', '||quote_nullable(?)||'".
    if (ch == L'\'' && !in_name) in_literal = !in_literal;
    if (ch == L'"' && !in_literal) in_name = !in_name;
    if (ch == c || ch == L'\\') {
      out += ch;
      out += ch;
    } else if (ch == L'?' && !in_literal && !in_name) {
      out += kParameterMarker;
    } else {
      out += ch;
    }
  }
  text = std::move(out);
  return static_cast<int>(text.size());
}

namespace {

bool IsTagStart(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c >= 0x80; }
bool IsTagChar(wchar_t c) { return IsTagStart(c) || (c >= L'0' && c <= L'9'); }

// The length of the dollar-quote tag ("$$" or "$name$") that begins at `i`, or 0.
size_t DollarTagLength(std::wstring_view text, size_t i) {
  // Expects text[i] to be '$'. "$$" gives 2, "$ab$" gives 4, and "$1" or a trailing "$" gives 0.
  size_t j = i + 1;
  if (j < text.size() && IsTagStart(text[j]))
    while (j < text.size() && IsTagChar(text[j])) ++j;
  return j < text.size() && text[j] == L'$' ? j + 1 - i : 0;
}

}  // namespace

std::wstring DollarTag(std::wstring_view text, bool plain) {
  // The tags tried are "$$" (only with plain), then "$k0$", "$k1$", ...; n always names the tag
  // after the one just tested.
  std::wstring tag = plain ? L"$$" : L"$k0$";
  std::wstring probe;
  for (unsigned n = plain ? 0 : 1;; ++n) {
    // probe catches a text that ends with part of the tag: text "x$" with "$$" gives probe "x$$$",
    // where "$$" is first found at 1, not 2, so "$$" is rejected.
    probe.assign(text.substr(text.size() - std::min(text.size(), tag.size())));
    probe += tag;
    // the tag neither occurs in the text nor begins inside its tail
    if (text.find(tag) == std::wstring_view::npos && probe.find(tag) == probe.size() - tag.size()) return tag;
    tag = L"$k" + std::to_wstring(n) + L"$";
  }
}

// Only "?" and $n outside literals and names are rewritten, each as tag||quote_nullable(...)||tag,
// closing the literal, adding the quoted value and reopening it. Example with tag $k0$, "SELECT
// $1" and values {"42"}: "$k0$SELECT $k0$||quote_nullable(42)||$k0$$k0$".
std::wstring EmbedStatement(std::wstring_view statement, const std::vector<std::wstring>* values) {
  const std::wstring tag = DollarTag(statement, false);
  const std::wstring marker = tag + L"||quote_nullable(?)||" + tag;
  auto is_digit = [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; };

  std::wstring out;
  out.reserve(statement.size() + 2 * tag.size() + 16);
  out += tag;
  // Walk the statement as the server reads it (standard_conforming_strings off): string literals
  // with doubled quotes and backslash escapes, quoted names, dollar-quoted literals.
  size_t i = 0;
  while (i < statement.size()) {
    const wchar_t c = statement[i];
    size_t end = i + 1;
    if (c == L'\'') {
      while (end < statement.size()) {
        if (statement[end] == L'\\') {
          end += 2;
        } else if (statement[end] == L'\'') {
          ++end;
          if (end < statement.size() && statement[end] == L'\'') ++end;
          else break;
        } else {
          ++end;
        }
      }
    } else if (c == L'"') {
      while (end < statement.size()) {
        if (statement[end++] != L'"') continue;
        if (end < statement.size() && statement[end] == L'"') ++end;
        else break;
      }
    } else if (c == L'$') {
      if (const size_t length = DollarTagLength(statement, i)) {
        // An unclosed dollar-quoted span runs to the end of the statement and is copied whole.
        const size_t close = statement.find(statement.substr(i, length), i + length);
        end = close == std::wstring_view::npos ? statement.size() : close + length;
      } else if (end < statement.size() && is_digit(statement[end])) {
        while (end < statement.size() && is_digit(statement[end])) ++end;
        const std::wstring_view number = statement.substr(i + 1, end - i - 1);
        // Six or more digits give 0, so such a marker, like $0 or one past the values, is spliced
        // as its own text, quote_nullable($n).
        const size_t n = number.size() < 6 ? std::stoul(std::wstring(number)) : 0;
        out += tag + L"||quote_nullable(";
        if (values && n >= 1 && n <= values->size())
          out += (*values)[n - 1];
        else
          out.append(statement.substr(i, end - i));
        out += L")||" + tag;
        i = end;
        continue;
      }
    } else if (c == L'?') {
      out += marker;
      i = end;
      continue;
    }
    // A backslash as a literal's last character moves end one past the statement; this clamps it.
    end = std::min(end, statement.size());
    out.append(statement.substr(i, end - i));
    i = end;
  }
  out += tag;
  return out;
}

wchar_t ToLowerChar(wchar_t c) { return platform::LowerNameChar(c); }

wchar_t ToUpperChar(wchar_t c) { return platform::UpperNameChar(c); }

// (ASCII, nearly every name, without a call per character)
void ToLower(std::wstring& text) {
  // Only ASCII capitals and characters from 0x80 up change.
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z')
      c += L'a' - L'A';
    else if (c >= 0x80)
      c = ToLowerChar(c);
  }
}

std::wstring ToUpper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z')
      c -= L'a' - L'A';
    else if (c >= 0x80)
      c = ToUpperChar(c);
  }
  return text;
}

}  // namespace kavra
