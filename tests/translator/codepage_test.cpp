// Conversions at the library boundary (UTF-8, the default code page).
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

using kavra::platform::FromWide;
using kavra::platform::ToWide;

// Valid UTF-8 of one to four bytes per character converts both ways unchanged. Each byte that
// forms no character, such as an overlong or truncated sequence, becomes its own "?".
TEST(CodePage, Utf8RoundTripsAndReplacesWhatItCannotHold) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  };
  for (const Case& c : {Case{"plain", L"plain"}, Case{"caf\xc3\xa9", L"caf\u00e9"},
                        Case{"\xd0\xa2\xd0\xbe", L"\u0422\u043e"}, Case{"\xe2\x84\x96", L"\u2116"},
                        Case{"\xf0\x9f\x98\x80", L"\U0001F600"}}) {
    EXPECT_EQ(c.wide, ToWide(c.bytes));
    EXPECT_EQ(c.bytes, FromWide(c.wide));
  }
  // bytes that are no character, each one becomes "?"
  for (const Case& c : {Case{"\xff", L"?"}, Case{"a\xc3", L"a?"}, Case{"\xc0\xaf", L"??"},
                        Case{"\xe0\x80\x80", L"???"}, Case{"\xed\xa0\x80", L"???"}, Case{"\xc3(", L"?("}})
    EXPECT_EQ(c.wide, ToWide(c.bytes)) << testing::PrintToString(c.bytes);
  // A lone surrogate has no UTF-8 form and becomes a single "?".
  EXPECT_EQ("?", FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))));
  // The embedded NUL is kept, so all three characters arrive.
  EXPECT_EQ(std::string("a\0b", 3), FromWide(std::wstring(L"a\0b", 3)));
}
