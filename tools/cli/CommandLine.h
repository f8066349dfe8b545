#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"

namespace CLI {
class ParseError;
}

namespace mirel_tool {

// What a command line asks for: a command to run, or a help text to print.
struct Request {
  Command* command = nullptr;  // nullptr when help was asked for
  std::string help;
};

// The command line of mirel on CLI11: one subcommand per command ("mirel
// NAME", or "mirel GROUP NAME" for a command named "GROUP NAME"), each with
// the options its Declare() adds and a --help made from its CommandHelp.
//
// Options take the forms --name, --name=value, --name value, -x, -x value,
// -xVALUE and combined short flags (-qo FILE); given twice, the last one
// counts. "--" ends the options and a lone "-" is an argument (standard
// input). "mirel help [NAME...]" is "mirel [NAME...] --help" and "mirel
// --version" is "mirel version".
class CommandLine {
 public:
  CommandLine(CommandHelp program, std::vector<std::unique_ptr<Command>> commands);
  ~CommandLine();
  CommandLine(CommandLine const&) = delete;
  CommandLine& operator=(CommandLine const&) = delete;

  // Reads the arguments that follow the program's name. A mistake throws
  // ToolError (usage) with the reason and the --help to read.
  Request Parse(std::vector<std::string> const& args);

  // The command named so far ("fingerprint", "catalog add"), as messages
  // name it.
  std::string const& CommandName() const { return name_; }

  // The text of 'mirel --help'.
  std::string ProgramHelp() const;

 private:
  CLI::App& AddCommand(Command& command);
  CLI::App& GroupFor(std::vector<std::string> const& path);
  CLI::App& Deepest() const;
  [[noreturn]] void Fail(CLI::ParseError const& error) const;
  [[noreturn]] void FailCommandMissing(CLI::App const& group, std::string const& first) const;
  std::string Hint() const;

  std::unique_ptr<CLI::App> root_;
  std::vector<std::unique_ptr<Command>> commands_;
  std::map<CLI::App const*, Command*> commandOf_;
  std::string name_;
};

}  // namespace mirel_tool
