/*
 * Builds JSON text from strings, numbers and ordered members. Every Add overload formats its value
 * and passes it to AddRaw, which stores finished JSON; Text then only joins the pieces. Strings go
 * through JsonString, which uses Utf8Length to decide whether bytes are copied or replaced.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>

namespace mirel_tool {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t Utf8Length(std::string const& text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  // The smallest code point that needs this length; anything below it is an overlong form.
  unsigned minimum;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    minimum = 0x10000;
  } else
    return 0;
  if (i + length > text.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
  // 4. For C3 A9 that gives 3, then 3 << 6 | 0x29 = 0xE9.
  unsigned code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values beyond Unicode and the
  // surrogates, which UTF-8 may not encode.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string const& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      // The escape takes six characters and the terminator, seven of the eight bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (size_t length = Utf8Length(text, i)) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\\ufffd";
      // Skips one byte only, so a valid character right after a stray byte is still found.
      ++i;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string result = text;
  // A negative value that rounds to zero prints without its sign.
  if (result[0] == '-' && result.find_first_not_of("-0.") == std::string::npos) result.erase(0, 1);
  return result;
}

JsonObject& JsonObject::Add(std::string const& key, std::string const& text) {
  return AddRaw(key, JsonString(text));
}
JsonObject& JsonObject::Add(std::string const& key, char const* text) {
  return AddRaw(key, JsonString(text));
}
JsonObject& JsonObject::Add(std::string const& key, long long value) {
  return AddRaw(key, std::to_string(value));
}
JsonObject& JsonObject::Add(std::string const& key, double value, int decimals) {
  return AddRaw(key, JsonNumber(value, decimals));
}
JsonObject& JsonObject::AddBool(std::string const& key, bool value) {
  return AddRaw(key, value ? "true" : "false");
}
// Takes the value as it is, so it must already be valid JSON. Keys are not compared: adding one
// twice writes it twice.
JsonObject& JsonObject::AddRaw(std::string const& key, std::string const& json) {
  members_.emplace_back(key, json);
  return *this;
}

std::string JsonObject::Text(bool pretty, int indent) const {
  if (members_.empty()) return "{}";
  // indent is the column of the closing brace, and members stand two further in. A nested value
  // added raw keeps its own line breaks, so it must have been formatted for its depth.
  std::string const inner(static_cast<size_t>(pretty ? indent + 2 : 0), ' ');
  std::string out = "{";
  for (size_t i = 0; i < members_.size(); ++i) {
    out += i == 0 ? "" : ",";
    out += pretty ? "\n" + inner : (i == 0 ? "" : " ");
    out += JsonString(members_[i].first) + ": " + members_[i].second;
  }
  out += pretty ? "\n" + std::string(static_cast<size_t>(indent), ' ') + "}" : "}";
  return out;
}

std::string JsonArrayLines(std::vector<std::string> const& values) {
  if (values.empty()) return "[]";
  std::string out = "[\n";
  // The last value gets no comma, since JSON does not allow a trailing one.
  for (size_t i = 0; i < values.size(); ++i)
    out += "  " + values[i] + (i + 1 < values.size() ? ",\n" : "\n");
  return out + "]";
}

}  // namespace mirel_tool
