// The statement text of the bulk-copy library: literals and names as PostgreSQL reads them in
// the driver's sessions (standard_conforming_strings off), and a buffer that is never written
// past.
#include "bulkcopy/statement_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kavra::bulkcopy {
namespace {

bool InCp1251() {
  const char* cp = std::getenv("KAVRA_CODEPAGE");
  return cp && std::string(cp) == "CP1251";
}

std::u16string Literal(std::string_view bytes, bool utf8) {
  StatementText t(1000);
  t.PutLiteral(bytes, utf8);
  EXPECT_FALSE(t.overflowed());
  return std::u16string(t.view());
}

TEST(StatementText, LiteralsInUtf8) {
  if (!CodePageIsUtf8()) GTEST_SKIP() << "the boundary code page is not UTF-8";
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string literal;
  };
  const Case cases[] = {
      {"plain", "abc", u"'abc'"},
      {"apostrophe", "O'Neil", u"'O''Neil'"},
      {"backslash", "x\\y", u"'x\\\\y'"},
      {"backslash at the end", "x\\", u"'x\\\\'"},
      {"backslash before an apostrophe", "\\'", u"'\\\\'''"},
      {"Cyrillic", "\xd0\x81\xd0\xb6 \xd0\x9c\xd0\xb8\xd1\x80", u"'Ёж Мир'"},
      {"beyond the BMP", "\xf0\x9f\x98\x80", u"'\U0001F600'"},
      {"a Latin-1 byte", "caf\xe9", u"'caf?'"},
      {"a cut sequence", "\xd0", u"'?'"},
      {"an overlong form", "\xc0\xaf", u"'?\?'"},
      {"a surrogate", "\xed\xa0\x80", u"'?\?\?'"},
      {"markers and escapes stay text", "? {fn ucase(x)} $1 -- /*", u"'? {fn ucase(x)} $1 -- /*'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Literal(c.bytes, true), c.literal);
    // the same through the code page conversion
    if (c.literal.find(u'?') == std::u16string::npos || std::string(c.name) == "markers and escapes stay text") {
      EXPECT_EQ(Literal(c.bytes, false), c.literal);
    }
  }
}

TEST(StatementText, LiteralsInASingleByteCodePage) {
  if (!InCp1251()) GTEST_SKIP() << "runs with KAVRA_CODEPAGE=CP1251";
  EXPECT_FALSE(CodePageIsUtf8());
  EXPECT_EQ(Literal("\xcc\xe8\xf0 O'\\", false), u"'Мир O''\\\\'");
  EXPECT_EQ(ToUtf16("\xa8\xe6"), u"Ёж");
}

TEST(StatementText, Identifiers) {
  StatementText t(100);
  t.PutIdentifier(u"a\"b");
  t.Put(u',');
  t.PutIdentifier(u"Мир");
  EXPECT_EQ(std::u16string(t.view()), u"\"a\"\"b\",\"Мир\"");
}

TEST(StatementText, NothingIsWrittenPastTheCapacity) {
  // a guard after the capacity would show a write past it
  StatementText t(8);
  t.PutAscii("1234");
  const size_t mark = t.size();
  t.PutLiteral("O'Neil", true);
  EXPECT_TRUE(t.overflowed());
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(std::u16string(t.view()), u"1234'O''");
  t.Truncate(mark);
  EXPECT_FALSE(t.overflowed());
  EXPECT_EQ(std::u16string(t.view()), u"1234");
  t.PutInteger(-2147483648LL);
  EXPECT_TRUE(t.overflowed());
  EXPECT_EQ(t.size(), 8u);
  // a surrogate pair that does not fit whole
  StatementText u(2);
  u.Put(u'x');
  u.PutLiteral("\xf0\x9f\x98\x80", true);
  EXPECT_TRUE(u.overflowed());
  EXPECT_EQ(u.size(), 2u);
}

TEST(StatementText, Utf8CutPoint) {
  struct Case {
    std::string text;
    size_t limit, cut;
  };
  const Case cases[] = {
      {"abcdef", 3, 3},
      {"abc", 3, 3},
      {"abc", 10, 3},
      {"abc", 0, 0},
      {"\xd0\x9c\xd0\xb8\xd1\x80", 3, 2},  // Мир: the limit splits "и"
      {"\xd0\x9c\xd0\xb8\xd1\x80", 4, 4},
      {"a\xf0\x9f\x98\x80", 4, 1},
      {"\x80\x80\x80\x80\x80", 2, 2},  // no UTF-8: cut at the limit
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8CutPoint(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

}  // namespace
}  // namespace kavra::bulkcopy
