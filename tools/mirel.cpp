// mirel: keep a catalog of tracks and identify clips in it, fingerprint audio
// files, compare them, inspect hash files and draw fingerprints, all through
// the public interfaces of libmirelbase and libmirelcatalog. Each command is
// one file in cli/ that registers itself (cli/Command.h).

#include <mirel/catalog.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "results/CatalogAccess.h"
#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "common/Files.h"
#include "common/ToolError.h"
#include "common/PendingFile.h"
#include "results/FailureJson.h"

namespace {

using namespace mirel_tool;

CommandHelp ProgramHelp() {
  CommandHelp help;
  help.usage = {"COMMAND [options] ..."};
  help.about = "Audio fingerprints with libmirelbase: 16 blocks of 64 bits per second of audio.\n";
  help.exitStatus =
      "'mirel COMMAND --help' tells more. Exit status: 0 success, 1 no match (compare,\n"
      "identify), 2 bad command line, 3 unreadable input, 4 output not written,\n"
      "5 library fault.\n";
  return help;
}

int PrintHelp(std::string const& text) {
  std::fputs(text.c_str(), stdout);
  FinishStandardOutput();
  return kExitOk;
}

// Whether the command line asks for JSON (--json before any "--").
bool WantsJson(std::vector<std::string> const& args) {
  auto const end = std::find(args.begin(), args.end(), "--");
  return std::find(args.begin(), end, "--json") != end;
}

// "mirel fingerprint: reason", or "mirel: reason" before a command is named,
// on standard error; with --json also {"error": ..., "reason": ...} on
// standard output, so that a program reading the JSON learns why.
void PrintFailure(CommandLine const& line, std::vector<std::string> const& args, char const* message,
                  Reason reason) {
  std::string const& name = line.CommandName();
  std::fprintf(stderr, "mirel%s%s: %s\n", name.empty() ? "" : " ", name.c_str(), message);
  if (WantsJson(args)) {
    std::string const text = JsonText(FailureJson(message, reason)) + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

int Run(CommandLine& line, std::vector<std::string> const& args) {
  Request request = line.Parse(args);
  if (!request.command) return PrintHelp(request.help);
  return request.command->Run();
}

}  // namespace

int main(int argc, char** argv) {
  InstallInterruptCleanup();
  std::vector<std::string> const args(argv + 1, argv + argc);
  CommandLine line(ProgramHelp(), RegisteredCommands());
  if (args.empty()) {
    std::fputs(line.ProgramHelp().c_str(), stderr);
    return kExitUsage;
  }
  try {
    return Run(line, args);
  } catch (ToolError const& error) {
    PrintFailure(line, args, error.what(), error.FailureReason());
    return error.Status();
  } catch (korvane::mirel::catalog::CatalogError const& error) {
    // A catalog found damaged (or unwritable) while a command reads it, after
    // it opened: the same status as when opening finds it so.
    PrintFailure(line, args, error.what(), korvane::mirel::catalog::ReasonOf(error.Code()));
    return StatusOf(error);
  } catch (std::bad_alloc const&) {
    PrintFailure(line, args, "out of memory", Reason::kOutOfMemory);
    return kExitInternal;
  } catch (std::exception const& error) {
    PrintFailure(line, args, error.what(), Reason::kInternal);
    return kExitInternal;
  }
}
