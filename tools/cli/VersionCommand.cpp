/*
 * Prints the library's version line as a command; nothing is declared or stored, so Run does all
 * the work.
 */
#include <cstdio>

#include "../common/Files.h"
#include "VersionLine.h"
#include "../common/ToolError.h"
#include "Command.h"

namespace mirel_tool {

namespace {

class VersionCommand : public Command {
 public:
  VersionCommand()
      : Command({"version",
                 "",
                 "library version and build",
                 {""},
                 "Prints the version, build number and build of libmirelbase.\n",
                 "Exit status: 0 printed, 2 bad command line, 4 standard output could not be\n"
                 "written.\n"}) {}

  void Declare(CLI::App&) override {}

  int Run() override {
    std::printf("%s\n", VersionLine().c_str());
    // printf may only fill a buffer, so a full disk can show up first at this flush, which throws
    // instead of letting the command report success.
    FinishStandardOutput();
    return kExitOk;
  }
};

CommandRegistration<VersionCommand> const kRegistration(50);

}  // namespace

}  // namespace mirel_tool
