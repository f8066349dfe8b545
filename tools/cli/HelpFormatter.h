#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "Command.h"

namespace mirel_tool {

// The --help text of one command (or of mirel itself, or of a group of
// commands), in the layout of every mirel help text:
//
//   Usage: mirel NAME USAGE
//
//   ABOUT
//
//   GROUP:
//     -o, --output FILE    description, continued
//                          on the next lines
//
//   SUBCOMMANDS (mirel itself and groups: name, synopsis and summary)
//
//   EXIT STATUS
//
// Options are listed under the group they were given (CLI11's ->group()),
// the groups in the order of their first option; positional arguments and
// hidden options (group "") are left to the usage lines.
class HelpFormatter : public CLI::FormatterBase {
 public:
  explicit HelpFormatter(CommandHelp help) : help_(std::move(help)) {}
  CommandHelp const& Help() const { return help_; }

  std::string make_help(CLI::App const* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  std::string Usage() const;
  static std::string OptionGroups(CLI::App const& app);
  static std::string Subcommands(CLI::App const& app);

  CommandHelp help_;
};

}  // namespace mirel_tool
