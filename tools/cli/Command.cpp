/*
 * Keeps the list of commands that register themselves during static initialisation and later
 * builds one object from each, in rank order. Also manages a command's arguments, which are
 * declared first, filled by parsing, extended with more and completed last.
 */
#include "Command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <utility>

#include "DefaultCatalog.h"

namespace mirel_tool {

namespace {

struct Registered {
  int rank;
  CommandFactory factory;
};

// A function's own static, so that registrations from other files' static
// initialisers never run before it exists.
std::vector<Registered>& Registry() {
  static std::vector<Registered> registry;
  return registry;
}

}  // namespace

void Command::TakeArguments(CLI::App& app) {
  takesArguments_ = true;
  // The empty group keeps this catch-all option out of CLI11's help.
  app.add_option("arguments", arguments_)->group("");
}

void Command::TakeCatalogAndArguments(CLI::App& app) {
  takesCatalog_ = true;
  TakeArguments(app);
}

void Command::AddArguments(std::vector<std::string> const& more) {
  arguments_.insert(arguments_.end(), more.begin(), more.end());
}

void Command::CompleteArguments() {
  if (takesCatalog_) PrependDefaultCatalog(arguments_);
}

void RegisterCommand(int rank, CommandFactory factory) { Registry().push_back({rank, factory}); }

std::vector<std::unique_ptr<Command>> RegisteredCommands() {
  std::vector<Registered> ordered = Registry();
  // Stable, so equal ranks keep their registration order: ranks 6a, 4, 6b become 4, 6a, 6b.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](Registered const& a, Registered const& b) { return a.rank < b.rank; });
  std::vector<std::unique_ptr<Command>> commands;
  for (Registered const& entry : ordered) commands.push_back(entry.factory());
  return commands;
}

}  // namespace mirel_tool
