/*
 * Splits a subcommand's words into option values and plain arguments, in one pass made by the
 * constructor. Values are stored under the long name whichever spelling was used, and the
 * accessors just look them up afterwards. Bad input ends in FailUsage, which must not return,
 * since the code after each check relies on it having passed.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>

#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

OptionDef const* FindLong(std::vector<OptionDef> const& definitions, std::string const& name) {
  for (OptionDef const& definition : definitions)
    if (definition.name == name) return &definition;
  return nullptr;
}

OptionDef const* FindShort(std::vector<OptionDef> const& definitions, char name) {
  for (OptionDef const& definition : definitions)
    if (definition.shortName != 0 && definition.shortName == name) return &definition;
  return nullptr;
}

}  // namespace

Options::Options(std::vector<std::string> const& args, std::vector<OptionDef> const& definitions,
                 std::string const& command)
    : command_(command) {
  std::string const hint = "; see 'mirel " + command + " --help'";
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string const& arg = args[i];
    // The empty test comes before arg[0] is read. Past this point a word has a dash and at least
    // one more character, so arg[1] below is a real one.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      arguments_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    OptionDef const* definition = nullptr;
    std::string value;
    bool hasValue = false;
    if (arg[1] == '-') {
      size_t equals = arg.find('=');
      // For "--out-dir=x" the '=' is at 9, so 7 characters from 2 give "out-dir". Later '=' signs
      // stay in the value.
      definition = FindLong(
          definitions, arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        hasValue = true;
      }
      if (definition && !definition->takesValue && hasValue)
        FailUsage("option --" + definition->name + " takes no value" + hint);
    } else {
      definition = FindShort(definitions, arg[1]);
      // "-j4" gives the value "4". Flags cannot be joined: "-ab" is refused when a takes no value.
      if (definition && arg.size() > 2) {
        if (!definition->takesValue) FailUsage("unknown option " + arg + hint);
        value = arg.substr(2);
        hasValue = true;
      }
    }
    if (!definition) FailUsage("unknown option " + arg + hint);
    if (definition->takesValue && !hasValue) {
      if (i + 1 >= args.size()) FailUsage("option --" + definition->name + " needs a value" + hint);
      // The next word is taken whatever it looks like, even "-" or "--".
      value = args[++i];
    }
    // A repeated option keeps its last value. A flag stores an empty string, so its presence shows
    // in Has, not in Value.
    values_[definition->name] = value;
  }
}

std::string Options::Value(std::string const& name, std::string const& fallback) const {
  auto found = values_.find(name);
  return found == values_.end() ? fallback : found->second;
}

int Options::IntValue(std::string const& name, int fallback, int low, int high) const {
  auto found = values_.find(name);
  if (found == values_.end()) return fallback;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(found->second.c_str(), &end, 10);
  // An empty value needs its own test, since strtol reads it as 0 and stops at the end as for a
  // good number; "12x" stops at the x, and overflow sets errno. The fallback is returned above
  // without a range check.
  if (found->second.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    FailUsage("--" + name + " must be a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + found->second + "'");
  }
  return static_cast<int>(value);
}

}  // namespace mirel_tool
