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

}  // namespace kavra::platform

#endif
