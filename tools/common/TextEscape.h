#pragma once

#include <string>

namespace mirel_tool {

// Outside text, file names above all (they may hold any byte but '/' and
// NUL), made safe to print on a terminal and in a line-based record, in a
// form that gives the original bytes back:
//   backslash        \\          newline, tab, carriage return   \n \t \r
//   other control characters (U+0000-U+001F, U+007F, U+0080-U+009F) and
//   bytes that are not part of a UTF-8 character: \xHH for each byte
// Everything else, printable UTF-8 included, stays as it is. Python gives
// the bytes back with codecs.escape_decode(text)[0].
std::string EscapeText(std::string const& text);

// True when `text` is UTF-8 throughout (no stray, overlong or surrogate
// sequences).
bool IsUtf8(std::string const& text);

}  // namespace mirel_tool
