/*
 * Dispatches the catalog subcommands: the first argument picks a handler, which gets the remaining
 * arguments and whose return value is passed back to the caller.
 */
#include <cstdio>

#include "../common/ToolError.h"
#include "Commands.h"

namespace mirel_tool {

namespace {

char const kHelpText[] =
    "Usage: mirel catalog SUBCOMMAND CATALOG ...\n"
    "\n"
    "A catalog is one file that holds tracks (a name, the fingerprint, where it came\n"
    "from) and finds clips in them with 'mirel identify'.\n"
    "\n"
    "Subcommands:\n"
    "  add CATALOG FILE...      add audio or hash files as tracks (creates CATALOG)\n"
    "  remove CATALOG NAME...   remove tracks by name\n"
    "  list CATALOG             the tracks: duration, blocks, time added, name\n"
    "  stats CATALOG            tracks, blocks, hours and sizes\n"
    "\n"
    "'mirel catalog SUBCOMMAND --help' tells more.\n";

}  // namespace

int RunCatalog(std::vector<std::string> const& args) {
  // This test has to come before args[0] and args.begin() + 1, which are undefined on an empty
  // vector. It relies on FailUsage not returning.
  if (args.empty()) FailUsage("which catalog subcommand? see 'mirel catalog --help'");
  std::string const& subcommand = args[0];
  // Drops the subcommand word alone, so 'add music.db a.wav' hands {music.db, a.wav} to
  // RunCatalogAdd.
  std::vector<std::string> const rest(args.begin() + 1, args.end());
  if (subcommand == "add") return RunCatalogAdd(rest);
  if (subcommand == "remove") return RunCatalogRemove(rest);
  if (subcommand == "list") return RunCatalogList(rest);
  if (subcommand == "stats") return RunCatalogStats(rest);
  if (subcommand == "--help" || subcommand == "-h" || subcommand == "help") {
    std::fputs(kHelpText, stdout);
    return kExitOk;
  }
  FailUsage("unknown catalog subcommand '" + subcommand + "'; see 'mirel catalog --help'");
}

}  // namespace mirel_tool
