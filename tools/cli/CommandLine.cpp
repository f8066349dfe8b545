#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>

#include "../common/TextEscape.h"
#include "../common/ToolError.h"
#include "HelpFormatter.h"

namespace mirel_tool {

namespace {

std::vector<std::string> Words(std::string const& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

CLI::App* FindSubcommand(CLI::App& app, std::string const& name) {
  std::vector<CLI::App*> found =
      app.get_subcommands([&](CLI::App* sub) { return sub->get_name() == name; });
  return found.empty() ? nullptr : found.front();
}

// The settings every level of the command line shares: flags take no value
// ("--json=1" is a mistake), an option given twice keeps the last value, and
// help is added by each command itself (HelpFormatter lays it out).
void Configure(CLI::App& app, CommandHelp help) {
  app.formatter(std::make_shared<HelpFormatter>(std::move(help)));
  app.option_defaults()->disable_flag_override()->multi_option_policy(
      CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag();
}

// "catalog add" for the subcommand add of catalog; "" for mirel itself.
std::string NameOf(CLI::App const& app) {
  return std::static_pointer_cast<HelpFormatter>(app.get_formatter())->Help().name;
}

bool LooksLikeOption(std::string const& argument) {
  return argument.size() > 1 && argument[0] == '-';
}

// "--output: 1 required FILE missing" -> "--output"; "json was given ..."
// -> "--json".
std::string LeadingName(std::string const& message, char const* end) {
  std::string name = message.substr(0, message.find(end));
  return !name.empty() && name[0] == '-' ? name : "--" + name;
}

// CLI11's words for an option that got too few or unwanted values, in
// mirel's; "" for other mismatches.
std::string MismatchReason(std::string const& message) {
  if (message.find(" was given a disallowed flag override") != std::string::npos)
    return "option " + LeadingName(message, " was given") + " takes no value";
  if (message.find(" required ") != std::string::npos && message.find(" missing") != std::string::npos)
    return "option " + LeadingName(message, ":") + " needs a value";
  return "";
}

// CLI11 would take the argument after "--name=" as its value.
void RefuseEmptyValues(std::vector<std::string>::const_iterator begin,
                       std::vector<std::string>::const_iterator end) {
  for (auto arg = begin; arg != end; ++arg) {
    if (arg->size() > 3 && arg->compare(0, 2, "--") == 0 && arg->find('=') == arg->size() - 1)
      FailUsage("option " + EscapeText(arg->substr(0, arg->size() - 1)) +
                " is given an empty value");
  }
}

// "mirel help fingerprint" is "mirel fingerprint --help"; "mirel --version"
// is "mirel version".
std::vector<std::string> WithAliases(std::vector<std::string> args) {
  if (!args.empty() && args[0] == "help") {
    args.erase(args.begin());
    args.push_back("--help");
  } else if (!args.empty() && args[0] == "--version") {
    args[0] = "version";
  }
  return args;
}

}  // namespace

CommandLine::CommandLine(CommandHelp program, std::vector<std::unique_ptr<Command>> commands)
    : root_(std::make_unique<CLI::App>(program.summary, "mirel")), commands_(std::move(commands)) {
  Configure(*root_, std::move(program));
  root_->set_help_flag("-h,--help", "this text")->group("");
  root_->require_subcommand(1);
  for (std::unique_ptr<Command>& command : commands_) AddCommand(*command);
}

CommandLine::~CommandLine() = default;

CLI::App& CommandLine::AddCommand(Command& command) {
  std::vector<std::string> path = Words(command.Help().name);
  std::string const name = path.back();
  path.pop_back();
  CLI::App& group = GroupFor(path);
  if (&group != root_.get()) {
    std::string const listed = group.get_description();
    group.description(listed.empty() ? "commands: " + name : listed + ", " + name);
  }
  CLI::App& app = *group.add_subcommand(name, command.Help().summary);
  Configure(app, command.Help());
  command.Declare(app);
  if (!app.get_help_ptr()) app.set_help_flag("-h,--help", "this text");
  commandOf_[&app] = &command;
  return app;
}

// The group "catalog" of "catalog add", made when its first command comes.
CLI::App& CommandLine::GroupFor(std::vector<std::string> const& path) {
  CLI::App* group = root_.get();
  std::string name;
  for (std::string const& level : path) {
    name += (name.empty() ? "" : " ") + level;
    CLI::App* next = FindSubcommand(*group, level);
    if (!next) {
      next = group->add_subcommand(level);
      CommandHelp help;
      help.name = name;
      help.synopsis = "COMMAND ...";
      help.usage = {"COMMAND [options] ..."};
      help.exitStatus = "'mirel " + name + " COMMAND --help' tells more.\n";
      Configure(*next, help);
      next->set_help_flag("-h,--help", "this text")->group("");
      next->require_subcommand(1);
    }
    group = next;
  }
  return *group;
}

Request CommandLine::Parse(std::vector<std::string> const& given) {
  std::vector<std::string> args = WithAliases(given);
  name_ = args.empty() ? "" : EscapeText(args[0]);
  // Everything after the first "--" is an argument, whatever it looks like.
  auto const mark = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> const afterMark(mark == args.end() ? mark : mark + 1, args.end());
  std::vector<std::string> reversed(std::make_reverse_iterator(mark), args.rend());
  RefuseEmptyValues(args.begin(), mark);
  try {
    root_->parse(reversed);
  } catch (CLI::CallForHelp const&) {
    // "mirel frobnicate --help" names no command whose help could be shown.
    std::vector<std::string> const unknown = Deepest().remaining();
    if (commandOf_.count(&Deepest()) == 0 && !unknown.empty())
      FailUsage("unknown command '" + EscapeText(unknown.front()) + "'" + Hint());
    name_ = NameOf(Deepest());
    return {nullptr, root_->help()};
  } catch (CLI::ParseError const& error) {
    if (&Deepest() != root_.get()) name_ = NameOf(Deepest());
    Fail(error);
  }
  CLI::App& app = Deepest();
  name_ = NameOf(app);
  Command* command = commandOf_.at(&app);
  if (!afterMark.empty()) {
    if (!command->TakesArguments())
      FailUsage("unexpected argument '" + EscapeText(afterMark.front()) + "'" + Hint());
    command->AddArguments(afterMark);
  }
  command->CompleteArguments();
  return {command, ""};
}

CLI::App& CommandLine::Deepest() const {
  CLI::App* app = root_.get();
  for (std::vector<CLI::App*> chosen; !(chosen = app->get_subcommands()).empty();)
    app = chosen.front();
  return *app;
}

std::string CommandLine::Hint() const {
  std::string const name = NameOf(Deepest());
  return "; see 'mirel " + (name.empty() ? "" : name + " ") + "--help'";
}

void CommandLine::Fail(CLI::ParseError const& error) const {
  CLI::App& app = Deepest();
  std::vector<std::string> const left = root_->remaining(true);
  std::string const first = left.empty() ? "" : EscapeText(left.front());
  if (dynamic_cast<CLI::RequiredError const*>(&error) && commandOf_.count(&app) == 0)
    FailCommandMissing(app, first);
  if (dynamic_cast<CLI::ExtrasError const*>(&error) && !first.empty()) {
    if (LooksLikeOption(first)) FailUsage("unknown option " + first + Hint());
    FailUsage("unexpected argument '" + first + "'" + Hint());
  }
  std::string const message = EscapeText(error.what());
  std::string const mismatch = MismatchReason(message);
  FailUsage((mismatch.empty() ? message : mismatch) + Hint());
}

// A group (or mirel itself) that was given none of its commands.
void CommandLine::FailCommandMissing(CLI::App const& group, std::string const& first) const {
  bool const atTop = &group == root_.get();
  if (first.empty()) FailUsage("no command given" + Hint());
  if (!atTop && LooksLikeOption(first)) FailUsage("unknown option " + first + Hint());
  FailUsage("unknown command '" + (atTop ? first : NameOf(group) + " " + first) + "'" + Hint());
}

std::string CommandLine::ProgramHelp() const {
  return root_->get_formatter()->make_help(root_.get(), "", CLI::AppFormatMode::Normal);
}

}  // namespace mirel_tool
