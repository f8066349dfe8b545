/*
 * Registers options with CLI11 and checks their values while the command line is parsed. Each
 * option with a value takes its text through a callback, which either stores the checked result in
 * the caller's std::optional or reports a usage error under the option's long name. An option not
 * given leaves its optional empty, so the caller can apply a default or tell that it was left out.
 * The variables are bound by reference and must outlive the parsing.
 */
#include "CommandOptions.h"

#include <cerrno>
#include <cstdlib>

#include "../common/TextEscape.h"
#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

// The name an option is known by in messages: its long name ("-j,--jobs"
// gives "--jobs").
std::string MessageName(std::string const& names) {
  size_t at = names.find("--");
  if (at == std::string::npos) return names.substr(0, names.find(','));
  // For "-j,--jobs" the name starts at 3 and no comma follows; npos - 3 is still a huge count,
  // which substr cuts to the end of the string.
  return names.substr(at, names.find(',', at) - at);
}

int WholeNumber(std::string const& name, std::string const& text, int low, int high) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // Empty text is tested by itself, because strtol then stops at the terminating zero as it does
  // after a full number. errno catches values too large for long, and the range check makes the
  // cast to int lossless.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    FailUsage(name + " must be a whole number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", not '" + EscapeText(text) + "'");
  }
  return static_cast<int>(value);
}

std::string Plain(double value) {
  std::string text = std::to_string(value);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

double DecimalNumber(std::string const& name, std::string const& text, double low, double high) {
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  // The range test is written as a negated "inside" so that NaN, which strtod accepts and which
  // fails every comparison, is refused too.
  if (text.empty() || *end != '\0' || errno != 0 || !(value >= low && value <= high)) {
    FailUsage(name + " must be a number from " + Plain(low) + " to " + Plain(high) + ", not '" +
              EscapeText(text) + "'");
  }
  return value;
}

}  // namespace

CLI::Option* AddWholeNumber(CLI::App& app, std::string const& names, std::optional<int>& value,
                            int low, int high, std::string const& description) {
  std::string const name = MessageName(names);
  // The lambda copies `name` and the limits, since it runs after this function has returned; only
  // `value` is a reference.
  return app.add_option_function<std::string>(
      names, [&value, name, low, high](std::string const& text) {
        value = WholeNumber(name, text, low, high);
      },
      description);
}

CLI::Option* AddDecimalNumber(CLI::App& app, std::string const& names, std::optional<double>& value,
                              double low, double high, std::string const& description) {
  std::string const name = MessageName(names);
  return app.add_option_function<std::string>(
      names, [&value, name, low, high](std::string const& text) {
        value = DecimalNumber(name, text, low, high);
      },
      description);
}

CLI::Option* AddPathOption(CLI::App& app, std::string const& names,
                           std::optional<std::string>& value, std::string const& description) {
  std::string const name = MessageName(names);
  return app.add_option_function<std::string>(
      names, [&value, name](std::string const& text) {
        if (text.empty()) FailUsage(name + " needs a name; an empty one names no file");
        value = text;
      },
      description);
}

CLI::Option* AddQuietOption(CLI::App& app, bool& quiet) {
  return app.add_flag("-q,--quiet", quiet, "no progress bar");
}

CLI::Option* AddHelpOption(CLI::App& app) { return app.set_help_flag("-h,--help", "this text"); }

}  // namespace mirel_tool
