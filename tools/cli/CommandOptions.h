#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace mirel_tool {

// Kinds of option with mirel's own checks and words; each returns the CLI11
// option, so that a caller can add ->type_name() or ->group().

// A whole number from `low` to `high`; anything else is a usage error
// ("--jobs must be a whole number from 1 to 1024, not 'x9'").
CLI::Option* AddWholeNumber(CLI::App& app, std::string const& names, std::optional<int>& value,
                            int low, int high, std::string const& description);

// A decimal number from `low` to `high` ("--min-evidence must be a number
// from 0 to 100, not 'x'").
CLI::Option* AddDecimalNumber(CLI::App& app, std::string const& names, std::optional<double>& value,
                              double low, double high, std::string const& description);

// A file or directory name; an empty one is a usage error, since it names
// nothing that could be written.
CLI::Option* AddPathOption(CLI::App& app, std::string const& names,
                           std::optional<std::string>& value, std::string const& description);

// -q, --quiet: no progress bar.
CLI::Option* AddQuietOption(CLI::App& app, bool& quiet);

// -h, --help, placed where it is called (a command that does not call it
// gets it after its other options).
CLI::Option* AddHelpOption(CLI::App& app);

}  // namespace mirel_tool
