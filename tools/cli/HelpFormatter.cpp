/*
 * Builds a command's --help text from two sources: the prose held in help_ and the options and
 * subcommands registered with the CLI11 app. make_help joins the sections in a fixed order and
 * puts a blank line after each one before the exit status. The option and subcommand sections
 * share one two-column layout, so a change to it shows in both.
 */
#include "HelpFormatter.h"

#include <algorithm>
#include <sstream>

namespace mirel_tool {

namespace {

// Column where option descriptions start, and where the summaries of
// subcommands start.
constexpr size_t kOptionColumn = 23;
constexpr size_t kSubcommandColumn = 24;

// `left` padded to `column` (at least one space), then `text` with each of
// its further lines indented to `column`; a `left` too long for the column
// is followed by two spaces.
std::string Columns(std::string const& left, std::string const& text, size_t column) {
  std::string line = left;
  // With column 23, a left of 8 characters gets 15 spaces and one of 22 gets one. From 23 on it
  // gets two, so the first line of text starts further right than the lines below it.
  line += line.size() < column ? std::string(column - line.size(), ' ') : std::string("  ");
  std::istringstream lines(text);
  std::string part;
  bool first = true;
  while (std::getline(lines, part)) {
    if (!first) line += "\n" + std::string(column, ' ');
    line += part;
    first = false;
  }
  return line + "\n";
}

// "-o, --output FILE"
std::string OptionNames(CLI::Option const& option) {
  std::string names;
  // Names come from CLI11 without dashes. An empty result so far means no separator is due: -j and
  // --jobs with type name N give "-j, --jobs N".
  for (std::string const& name : option.get_snames()) names += (names.empty() ? "-" : ", -") + name;
  for (std::string const& name : option.get_lnames())
    names += (names.empty() ? "--" : ", --") + name;
  bool const takesValue = option.get_type_size() > 0;
  if (takesValue && !option.get_type_name().empty()) names += " " + option.get_type_name();
  return names;
}

}  // namespace

std::string HelpFormatter::make_help(CLI::App const* app, std::string, CLI::AppFormatMode) const {
  std::string text = Usage() + "\n";
  // The about text must end in its own newline; the one added here makes the blank line.
  // OptionGroups already ends each group with a blank line, so nothing is added there.
  if (!help_.about.empty()) text += help_.about + "\n";
  std::string options = OptionGroups(*app);
  if (!options.empty()) text += options;
  std::string subcommands = Subcommands(*app);
  if (!subcommands.empty()) text += subcommands + "\n";
  return text + help_.exitStatus;
}

std::string HelpFormatter::Usage() const {
  std::string const program = help_.name.empty() ? "mirel" : "mirel " + help_.name;
  std::string text;
  // The seven spaces are as wide as "Usage: ", which lines up the program name on further usage
  // lines.
  for (size_t i = 0; i < help_.usage.size(); ++i)
    text += (i == 0 ? "Usage: " : "       ") + program +
            (help_.usage[i].empty() ? "" : " " + help_.usage[i]) + "\n";
  return text.empty() ? "Usage: " + program + "\n" : text;
}

std::string HelpFormatter::OptionGroups(CLI::App const& app) {
  std::vector<CLI::Option const*> const options =
      app.get_options([](CLI::Option const* option) {
        return !option->get_positional() && !option->get_group().empty();
      });
  std::vector<std::string> groups;
  // The linear search keeps groups in order of first appearance, which a sorted set would lose.
  for (CLI::Option const* option : options)
    if (std::find(groups.begin(), groups.end(), option->get_group()) == groups.end())
      groups.push_back(option->get_group());
  std::string text;
  for (std::string const& group : groups) {
    text += group + ":\n";
    for (CLI::Option const* option : options)
      if (option->get_group() == group)
        text += Columns("  " + OptionNames(*option), option->get_description(), kOptionColumn);
    text += "\n";
  }
  return text;
}

std::string HelpFormatter::Subcommands(CLI::App const& app) {
  std::vector<CLI::App const*> const subcommands =
      app.get_subcommands([](CLI::App const*) { return true; });
  if (subcommands.empty()) return "";
  std::string text = "Commands:\n";
  for (CLI::App const* subcommand : subcommands) {
    // A subcommand with another kind of formatter gives null here and is listed by name and
    // description alone.
    auto formatter = std::dynamic_pointer_cast<HelpFormatter>(subcommand->get_formatter());
    std::string synopsis = formatter ? formatter->Help().synopsis : "";
    std::string left = "  " + subcommand->get_name() + (synopsis.empty() ? "" : " " + synopsis);
    // "  image FILE [B] -o P" is 21 characters and gets three spaces to reach column 24; "
    // identify CATALOG QUERY..." is 27 and gets two.
    text += Columns(left, subcommand->get_description(), kSubcommandColumn);
  }
  return text;
}

}  // namespace mirel_tool
