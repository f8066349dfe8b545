#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace mirel_tool {

// A JSON document whose object members keep the order in which they were
// added, as every command prints them.
using Json = nlohmann::ordered_json;

// `value` rounded to `decimals` digits after the point, as the number JSON
// shows (1.3125 with 3 decimals is 1.312); a value that rounds to zero has no
// sign, and non-finite values, which JSON cannot express, become null.
Json JsonDecimal(double value, int decimals);

// Sets object[key] to a file name. A name that is UTF-8 is given as it is
// (JSON escapes what needs escaping); any other is given in the escaped form
// of EscapeText (common/TextEscape.h), and object[key + "_escaped"] is true,
// so that the exact bytes can always be had back.
void AddFileName(Json& object, std::string const& key, std::string const& path);

// The document as text, `indent` spaces per level. Bytes in strings that are
// not UTF-8 become U+FFFD, so the text always parses.
std::string JsonText(Json const& document, int indent = 2);

// A member of an array printed one member at a time ("[\n  " MEMBER ",\n  "
// MEMBER "\n]"): the member's text with its further lines indented by two
// spaces more.
std::string JsonArrayMember(Json const& member);

}  // namespace mirel_tool
