#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../common/TextEscape.h"

namespace mirel_tool {

Json JsonDecimal(double value, int decimals) {
  if (!std::isfinite(value)) return nullptr;
  // Through the decimal text, so that the number printed is exactly the
  // rounded one and no binary fraction shows.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  double rounded = std::strtod(text, nullptr);
  return rounded == 0.0 ? 0.0 : rounded;
}

void AddFileName(Json& object, std::string const& key, std::string const& path) {
  if (IsUtf8(path)) {
    object[key] = path;
  } else {
    object[key] = EscapeText(path);
    object[key + "_escaped"] = true;
  }
}

std::string JsonText(Json const& document, int indent) {
  return document.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string JsonArrayMember(Json const& member) {
  // Strings in JSON text hold no raw line breaks, so every one is a line's end.
  std::string indented;
  for (char c : JsonText(member)) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  return indented;
}

}  // namespace mirel_tool
