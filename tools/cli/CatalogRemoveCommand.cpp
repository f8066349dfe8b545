#include <cstdio>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../results/CatalogAccess.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Removes the tracks of those names from CATALOG, each in a transaction of its own.\n";

char const kExitStatus[] =
    "Exit status: 0 all removed, 2 bad command line, 3 the catalog could not be read or\n"
    "a name is not in it (the other names are still removed), 4 the catalog could not\n"
    "be written.\n";

class CatalogRemoveCommand : public Command {
 public:
  CatalogRemoveCommand()
      : Command({"catalog remove", "CATALOG NAME...", "remove tracks by name",
                 {"[options] CATALOG NAME..."}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("-q,--quiet", quiet_, "print nothing for the tracks removed");
    AddHelpOption(app);
    TakeArguments(app);
  }

  int Run() override {
    std::vector<std::string> const& arguments = Arguments();
    if (arguments.size() < 2) FailUsage("name a catalog and the tracks to remove");
    auto catalog = OpenCatalog(arguments[0], catalog::OpenMode::kReadWrite);
    int status = kExitOk;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      std::string const printable = EscapeText(arguments[i]);
      try {
        catalog->Remove(arguments[i]);
        if (!quiet_) std::printf("%s: removed\n", printable.c_str());
      } catch (catalog::CatalogError const& error) {
        bool const unknown = error.Code() == catalog::CatalogErrc::kNoSuchTrack;
        std::string const reason =
            unknown ? FileMessage(arguments[0], "no track named '" + printable + "'") : error.what();
        std::fprintf(stderr, "mirel catalog remove: %s\n", reason.c_str());
        if (status == kExitOk) status = StatusOf(error);
        if (!unknown) break;
      }
    }
    FinishStandardOutput();
    return status;
  }

 private:
  bool quiet_ = false;
};

CommandRegistration<CatalogRemoveCommand> const kRegistration(4);

}  // namespace

}  // namespace mirel_tool
