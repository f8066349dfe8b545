#include "Options.h"

#include <cerrno>
#include <cstdlib>

#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

OptionSpec const* FindLong(std::vector<OptionSpec> const& specs, std::string const& name) {
  for (OptionSpec const& spec : specs)
    if (spec.name == name) return &spec;
  return nullptr;
}

OptionSpec const* FindShort(std::vector<OptionSpec> const& specs, char name) {
  for (OptionSpec const& spec : specs)
    if (spec.shortName != 0 && spec.shortName == name) return &spec;
  return nullptr;
}

}  // namespace

Options::Options(std::vector<std::string> const& args, std::vector<OptionSpec> const& specs,
                 std::string const& command)
    : command_(command) {
  std::string const hint = "; see 'mirel " + command + " --help'";
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string const& arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      arguments_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    OptionSpec const* spec = nullptr;
    std::string value;
    bool hasValue = false;
    if (arg[1] == '-') {
      size_t equals = arg.find('=');
      spec = FindLong(specs, arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        hasValue = true;
      }
      if (spec && !spec->takesValue && hasValue) FailUsage("option --" + spec->name + " takes no value" + hint);
    } else {
      spec = FindShort(specs, arg[1]);
      if (spec && arg.size() > 2) {
        if (!spec->takesValue) FailUsage("unknown option " + arg + hint);
        value = arg.substr(2);
        hasValue = true;
      }
    }
    if (!spec) FailUsage("unknown option " + arg + hint);
    if (spec->takesValue && !hasValue) {
      if (i + 1 >= args.size()) FailUsage("option --" + spec->name + " needs a value" + hint);
      value = args[++i];
    }
    values_[spec->name] = value;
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
  if (found->second.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    FailUsage("--" + name + " must be a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + found->second + "'");
  }
  return static_cast<int>(value);
}

}  // namespace mirel_tool
