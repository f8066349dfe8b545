#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "CatalogAccess.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Removes the tracks of those names from CATALOG, each in a transaction of its own.\n"
    "With --source FILE, also the tracks made from FILE (the path as it was added, or\n"
    "the same file by another path).\n";

char const kExitStatus[] =
    "Exit status: 0 all removed, 2 bad command line, 3 the catalog could not be read or\n"
    "a name is not in it (the other names are still removed), 4 the catalog could not\n"
    "be written.\n";

class CatalogRemoveCommand : public Command {
 public:
  CatalogRemoveCommand()
      : Command({"catalog remove", "CATALOG NAME...", "remove tracks by name or by source file",
                 {"[options] CATALOG NAME...", "[options] CATALOG --source FILE..."}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_option("--source", sources_,
                   "also remove the tracks made from FILE (repeatable)")
        ->type_name("FILE");
    app.add_flag("-q,--quiet", quiet_, "print nothing for the tracks removed");
    AddHelpOption(app);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    std::vector<std::string> const& arguments = Arguments();
    if (arguments.empty() || (arguments.size() < 2 && sources_.empty()))
      FailUsage("name a catalog and the tracks to remove");
    auto catalog = OpenCatalog(arguments[0], catalog::OpenMode::kReadWrite);
    int status = kExitOk;
    std::vector<std::string> names(arguments.begin() + 1, arguments.end());
    for (std::string const& source : sources_) {
      std::vector<std::string> const made = TracksMadeFrom(*catalog, source);
      if (made.empty()) {
        std::fprintf(stderr, "mirel catalog remove: %s\n",
                     FileMessage(arguments[0], "no track made from '" + EscapeText(source) + "'").c_str());
        status = kExitInput;
      }
      names.insert(names.end(), made.begin(), made.end());
    }
    for (std::string const& name : names) {
      std::string const printable = EscapeText(name);
      try {
        catalog->Remove(name);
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
  // The names of the tracks whose source is `file` as given, or the same
  // file however it was named when it was added.
  static std::vector<std::string> TracksMadeFrom(catalog::Catalog const& catalog, std::string const& file) {
    std::string const resolved = Resolved(file);
    std::vector<std::string> names;
    for (catalog::TrackInfo const& track : catalog.Tracks()) {
      bool const same = track.source == file || (!resolved.empty() && Resolved(track.source) == resolved);
      if (same) names.push_back(track.name);
    }
    return names;
  }

  static std::string Resolved(std::string const& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
  }

  std::vector<std::string> sources_;
  bool quiet_ = false;
};

CommandRegistration<CatalogRemoveCommand> const kRegistration(4);

}  // namespace

}  // namespace mirel_tool
