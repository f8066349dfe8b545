#include <cstdio>

#include "../common/Files.h"
#include "CatalogAccess.h"
#include "Commands.h"

namespace mirel_tool {

namespace {

char const kHelpText[] =
    "Usage: mirel catalog remove [options] CATALOG NAME...\n"
    "\n"
    "Removes the tracks of those names from CATALOG, each in a transaction of its own.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet          print nothing for the tracks removed\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 all removed, 2 bad command line, 3 the catalog could not be read or\n"
    "a name is not in it (the other names are still removed), 4 the catalog could not\n"
    "be written.\n";

}  // namespace

int RunCatalogRemove(std::vector<std::string> const& args) {
  Options options(args, WithCommonOptions({}), "catalog remove");
  if (PrintedHelp(options, kHelpText)) return kExitOk;
  std::vector<std::string> const& arguments = options.Arguments();
  if (arguments.size() < 2) FailUsage("name a catalog and the tracks to remove");
  auto catalog = OpenCatalog(arguments[0], catalog::OpenMode::kReadWrite);
  int status = kExitOk;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string const printable = PrintableName(arguments[i]);
    try {
      catalog->Remove(arguments[i]);
      if (!options.Has("quiet")) std::printf("%s: removed\n", printable.c_str());
    } catch (catalog::CatalogError const& error) {
      bool const unknown = error.Code() == catalog::CatalogErrc::kNoSuchTrack;
      std::fprintf(stderr, "mirel catalog remove: %s\n",
                   unknown ? (arguments[0] + ": no track named '" + printable + "'").c_str()
                           : error.what());
      if (status == kExitOk) status = StatusOf(error);
      if (!unknown) break;
    }
  }
  FinishStandardOutput();
  return status;
}

}  // namespace mirel_tool
