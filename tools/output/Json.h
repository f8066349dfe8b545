#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mirel_tool {

// A JSON string literal: quotes, escapes, and U+FFFD for bytes that are not
// UTF-8 (file names may hold any bytes), so the output always parses.
std::string JsonString(std::string const& text);
// A number with `decimals` digits after the point; non-finite values, which
// JSON cannot express, become null.
std::string JsonNumber(double value, int decimals);

// An object whose members keep the order in which they were added.
class JsonObject {
 public:
  JsonObject& Add(std::string const& key, std::string const& text);
  JsonObject& Add(std::string const& key, char const* text);
  JsonObject& Add(std::string const& key, long long value);
  JsonObject& Add(std::string const& key, int value) {
    return Add(key, static_cast<long long>(value));
  }
  JsonObject& Add(std::string const& key, double value, int decimals);
  JsonObject& AddBool(std::string const& key, bool value);
  JsonObject& AddRaw(std::string const& key, std::string const& json);
  // The object on one line, or spread over lines indented by `indent`
  // spaces per level when `pretty`.
  std::string Text(bool pretty, int indent = 0) const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// A JSON array of already formatted values, one per line.
std::string JsonArrayLines(std::vector<std::string> const& values);

}  // namespace mirel_tool
