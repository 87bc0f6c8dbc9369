// Text at library boundaries: the boundary code page is UTF-8 unless $KAVRA_CODEPAGE names
// another iconv code page (the analog of the Windows ANSI code page). A character that the code
// page cannot hold becomes "?"; so does an input byte sequence that it cannot decode.
#ifndef KAVRA_PLATFORM_CODEPAGE_H
#define KAVRA_PLATFORM_CODEPAGE_H

#include <string>
#include <string_view>

namespace kavra::platform {

// The code page's name, read once from the environment.
const std::string& CodePage();

std::wstring ToWide(std::string_view text);
// Where `text` stops being text of the code page: the offset of its first byte that begins no
// well-formed UTF-8 sequence, or npos. Only UTF-8 is checked: with any other code page every
// byte converts (one that the code page does not define becomes "?"), so the answer is npos.
size_t FirstUndecodable(std::string_view text);
std::string FromWide(std::wstring_view text);

// ODBC's wide text (SQLWCHAR) is UTF-16; wide text here is UTF-32. A lone surrogate, or a value
// that is no character, becomes "?".
std::wstring Utf16ToWide(std::u16string_view text);
std::u16string WideToUtf16(std::wstring_view text);
// Text in the code page to UTF-16 and back.
std::u16string CodePageToUtf16(std::string_view text);
std::string Utf16ToCodePage(std::u16string_view text);

// Lower and upper case of a letter of a name, the same in every locale: ASCII and Cyrillic by
// their own tables, other letters by Unicode's mapping (glibc's C.UTF-8).
wchar_t LowerNameChar(wchar_t c);
wchar_t UpperNameChar(wchar_t c);

}  // namespace kavra::platform

#endif
