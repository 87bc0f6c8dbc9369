// A small PostgreSQL lexer for tests: splits a query text into its top-level statements the way
// the server reads it, so a test can tell how many statements a translated text holds.
//
// It knows only what decides where a statement ends: ';' separates statements unless it stands
// inside one of
//   '...'           a string; '' is an apostrophe and a backslash escapes the next character
//                   (standard_conforming_strings off, as the translator's output is read);
//                   E'...' and N'...' are read the same way;
//   B'...', X'...'  bit strings, which end at the next apostrophe (no escapes);
//   "..."           a quoted identifier; "" is a double quote;
//   $tag$...$tag$   a dollar quote (tag empty or letters, digits and underscores, not beginning
//                   with a digit, compared exactly); $1 is a parameter, a '$' inside a word is
//                   part of the word;
//   -- ...          a comment to the end of the line;
//   /* ... */       a comment; these nest.
// U&'...' is read as a plain escape string (the server refuses it while
// standard_conforming_strings is off). Bytes from 0x80 up are letters, as in any
// single-byte or UTF-8 server encoding.
#ifndef KAVRA_TESTS_SUPPORT_PG_LEXER_H
#define KAVRA_TESTS_SUPPORT_PG_LEXER_H

#include <cstddef>
#include <string_view>

namespace kavra::test {

struct PgStatements {
  int separators = 0;         // ';' outside quotes and comments
  int statements = 0;         // pieces between separators holding more than blanks and comments
  bool unterminated = false;  // the text ends inside a quote or a comment
  bool operator==(const PgStatements&) const = default;
};

namespace pg_lexer_detail {

constexpr bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace pg_lexer_detail

// Reads `sql` as the server would and counts its statements.
inline PgStatements ScanPgStatements(std::string_view sql) {
  using namespace pg_lexer_detail;
  enum class Quoted { kString, kBitString, kIdentifier };
  PgStatements r;
  const size_t n = sql.size();
  auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(sql[k]) : 0; };
  // Skips the quoted text whose opening quote is sql[open]; returns the index behind it.
  auto skip_quoted = [&](size_t open, Quoted kind) -> size_t {
    const unsigned char quote = kind == Quoted::kIdentifier ? '"' : '\'';
    for (size_t k = open + 1; k < n; ++k) {
      if (kind == Quoted::kString && at(k) == '\\') {
        ++k;  // the escaped character, whatever it is
      } else if (at(k) == quote) {
        if (kind != Quoted::kBitString && at(k + 1) == quote) {
          ++k;  // a doubled quote stands for itself
        } else {
          return k + 1;
        }
      }
    }
    r.unterminated = true;
    return n;
  };

  bool piece = false;  // the current statement holds a token
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (IsSpace(c)) {
      ++i;
    } else if (c == '-' && at(i + 1) == '-') {
      while (i < n && at(i) != '\n' && at(i) != '\r') ++i;
    } else if (c == '/' && at(i + 1) == '*') {
      int depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (at(i) == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (at(i) == '*' && at(i + 1) == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      if (depth > 0) r.unterminated = true;
    } else if (c == ';') {
      ++r.separators;
      if (piece) ++r.statements;
      piece = false;
      ++i;
    } else {
      piece = true;
      if (c == '\'') {
        i = skip_quoted(i, Quoted::kString);
      } else if (c == '"') {
        i = skip_quoted(i, Quoted::kIdentifier);
      } else if ((c == 'b' || c == 'B' || c == 'x' || c == 'X') && at(i + 1) == '\'') {
        i = skip_quoted(i + 1, Quoted::kBitString);
      } else if (c == '$' && IsDigit(at(i + 1))) {
        ++i;  // a parameter: $ and digits
        while (IsDigit(at(i))) ++i;
      } else if (c == '$') {
        size_t k = i + 1;
        while (IsLetter(at(k)) || IsDigit(at(k))) ++k;
        if (at(k) == '$') {
          // The body ends at the first exact repetition of the opening delimiter.
          const std::string_view delimiter = sql.substr(i, k + 1 - i);
          const size_t end = sql.find(delimiter, k + 1);
          if (end == std::string_view::npos) {
            r.unterminated = true;
            i = n;
          } else {
            i = end + delimiter.size();
          }
        } else {
          ++i;  // a lone '$'
        }
      } else if (IsLetter(c)) {
        // a word; E'...' and N'...' go on as a plain string, read with escapes anyway
        while (IsLetter(at(i)) || IsDigit(at(i)) || at(i) == '$') ++i;
      } else if (IsDigit(c)) {
        while (IsDigit(at(i)) || at(i) == '.') ++i;
      } else {
        ++i;  // an operator or punctuation character
      }
    }
  }
  if (piece) ++r.statements;
  return r;
}

}  // namespace kavra::test

#endif
