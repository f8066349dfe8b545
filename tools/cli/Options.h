#pragma once

#include <map>
#include <string>
#include <vector>

namespace mirel_tool {

struct OptionDef {
  std::string name;    // long name without dashes, e.g. "out-dir"
  char shortName = 0;  // e.g. 'o', or 0
  bool takesValue = false;
};

// Command-line options of one subcommand: --name, --name=value, --name value,
// -x, -x value and -xVALUE; "--" ends the options and a lone "-" is an
// argument (standard input). Unknown options are usage errors.
class Options {
 public:
  Options(std::vector<std::string> const& args, std::vector<OptionDef> const& definitions,
          std::string const& command);

  bool Has(std::string const& name) const { return values_.count(name) > 0; }
  std::string Value(std::string const& name, std::string const& fallback = "") const;
  // The value as an integer within [low, high]; a usage error otherwise.
  int IntValue(std::string const& name, int fallback, int low, int high) const;
  std::vector<std::string> const& Arguments() const { return arguments_; }

 private:
  std::string command_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> arguments_;
};

}  // namespace mirel_tool
