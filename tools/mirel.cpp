// mirel: keep a catalog of tracks and identify clips in it, fingerprint audio
// files, compare them, inspect hash files and draw fingerprints, all through
// the public interfaces of libmirelbase and libmirelcatalog. Each command is
// one file in cli/ that registers itself (cli/Command.h).

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "common/Files.h"
#include "common/ToolError.h"
#include "common/PendingFile.h"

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

// "mirel fingerprint: reason", or "mirel: reason" before a command is named.
void PrintFailure(CommandLine const& line, char const* reason) {
  std::string const& name = line.CommandName();
  std::fprintf(stderr, "mirel%s%s: %s\n", name.empty() ? "" : " ", name.c_str(), reason);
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
    PrintFailure(line, error.what());
    return error.Status();
  } catch (std::bad_alloc const&) {
    PrintFailure(line, "out of memory");
    return kExitInternal;
  } catch (std::exception const& error) {
    PrintFailure(line, error.what());
    return kExitInternal;
  }
}
