#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace mirel_tool {

// What 'mirel --help' and 'mirel NAME --help' say about one command; the
// options are described where they are declared.
struct CommandHelp {
  std::string name;                // "fingerprint"; "catalog add" for a command in a group
  std::string synopsis;            // its arguments in the list of 'mirel --help': "FILE..."
  std::string summary;             // its line in 'mirel --help'
  std::vector<std::string> usage;  // each follows "Usage: mirel NAME ": "[options] FILE..."
  std::string about;               // the paragraphs under the usage lines
  std::string exitStatus;          // the closing paragraph
};

// One command of mirel. Declare() adds its options to its CLI11 subcommand,
// bound to members of the command; Run() does the work once the whole
// command line is read and returns the exit status (failures throw
// ToolError).
//
// A command is one file: a class derived from Command and, beside it,
//   CommandRegistration<TheCommand> const kRegistration(rank);
// which offers it as 'mirel NAME' (rank orders the list in 'mirel --help').
class Command {
 public:
  explicit Command(CommandHelp help) : help_(std::move(help)) {}
  virtual ~Command() = default;
  Command(Command const&) = delete;
  Command& operator=(Command const&) = delete;

  CommandHelp const& Help() const { return help_; }
  virtual void Declare(CLI::App& app) = 0;
  virtual int Run() = 0;

  // The arguments that are not options, in order, with everything after "--".
  std::vector<std::string> const& Arguments() const { return arguments_; }
  bool TakesArguments() const { return takesArguments_; }
  void AddArguments(std::vector<std::string> const& more);
  // Called once every argument is there.
  void CompleteArguments();

 protected:
  // Makes the command take arguments besides its options (a command that
  // does not call it refuses them). They are described by the usage lines.
  void TakeArguments(CLI::App& app);
  // The same for a command whose first argument is a catalog: when the
  // environment names a default one (MIREL_CATALOG) and the first argument
  // is no catalog, the default goes first.
  void TakeCatalogAndArguments(CLI::App& app);

 private:
  CommandHelp help_;
  bool takesArguments_ = false;
  bool takesCatalog_ = false;
  std::vector<std::string> arguments_;
};

using CommandFactory = std::unique_ptr<Command> (*)();

// Adds a command to those 'mirel' offers; called during static
// initialisation by CommandRegistration.
void RegisterCommand(int rank, CommandFactory factory);

// One instance of every registered command, in rank order.
std::vector<std::unique_ptr<Command>> RegisteredCommands();

template <class TheCommand>
class CommandRegistration {
 public:
  explicit CommandRegistration(int rank) {
    RegisterCommand(rank, []() -> std::unique_ptr<Command> { return std::make_unique<TheCommand>(); });
  }
};

}  // namespace mirel_tool
