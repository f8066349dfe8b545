/*
 * Collects track names from the command line, a lookup by source path and a search by sound into
 * one list, and only then removes them one by one. Run checks the arguments before it opens the
 * catalog, and both lookups finish before the first removal, so a refused confirmation removes
 * nothing. One exit status is carried through all the steps: the lookups set it and go on, and the
 * removal loop changes it only while it still says success.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>


#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "../results/CatalogAccess.h"
#include "Command.h"
#include "Confirmation.h"
#include "CommandOptions.h"
#include "DecodeOptions.h"
#include "FileQuery.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Removes the tracks of those names from CATALOG, each in a transaction of its own.\n"
    "With --source FILE, also the tracks made from FILE (the path as it was added, or\n"
    "the same file by another path). With --audio FILE, the tracks FILE is found in\n"
    "(as 'mirel identify --top 10' finds them), shown first and removed after asking\n"
    "on a terminal; --yes removes them without asking.\n";

char const kExitStatus[] =
    "Exit status: 0 all removed, 1 an --audio file matched no track, 2 bad command line\n"
    "(or --audio without --yes where nobody can be asked), 3 the catalog could not be\n"
    "read or a name is not in it (the other names are still removed), 4 the catalog\n"
    "could not be written.\n";

class CatalogRemoveCommand : public Command {
 public:
  CatalogRemoveCommand()
      : Command({"catalog remove", "CATALOG NAME...", "remove tracks by name or by source file",
                 {"[options] CATALOG NAME...", "[options] CATALOG --source FILE...",
                  "[options] CATALOG --audio FILE... [--yes]"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_option("--source", sources_,
                   "also remove the tracks made from FILE (repeatable)")
        ->type_name("FILE");
    app.add_option("--audio", audio_,
                   "also remove the tracks that FILE is found in, after showing\n"
                   "them (repeatable)")
        ->type_name("FILE");
    app.add_flag("--yes", yes_, "with --audio: remove without asking");
    // Silences only the line for each removed track; matches, misses and errors are still printed.
    app.add_flag("-q,--quiet", quiet_, "print nothing for the tracks removed");
    AddDecodeOptions(app, decode_);
    AddHelpOption(app);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    std::vector<std::string> const& arguments = Arguments();
    // A catalog alone is enough when --source or --audio supplies the names: one argument with
    // --source a.wav passes, one argument by itself is refused. The empty case must stop here too,
    // since arguments[0] and begin() + 1 are used below.
    if (arguments.empty() || (arguments.size() < 2 && sources_.empty() && audio_.empty()))
      FailUsage("name a catalog and the tracks to remove");
    if (!audio_.empty() && !yes_ && !CanAsk())
      FailUsage("--audio asks before removing and nobody can answer here; add --yes");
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
    if (!audio_.empty()) {
      std::vector<std::string> const heard = TracksHeardIn(*catalog, status);
      // The question comes only when something was found and --yes is absent. Refusing it also
      // drops the names given directly or found by --source, because the removal loop is never
      // reached.
      if (!heard.empty() && !yes_ && !ConfirmRemoval(heard.size())) {
        FinishStandardOutput();
        return status;
      }
      names.insert(names.end(), heard.begin(), heard.end());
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
        // An unknown name concerns that name alone, so the loop goes on; any other catalog error
        // ends it, and the tracks removed so far stay removed.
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
      // The plain comparison still finds a track whose source file is gone. The check for an empty
      // path matters: realpath fails for a missing file, so without it a missing gone.wav and a
      // track made from a missing old.wav would compare as equal empty strings, and that track
      // would be removed.
      bool const same = track.source == file || (!resolved.empty() && Resolved(track.source) == resolved);
      if (same) names.push_back(track.name);
    }
    return names;
  }

  // The tracks each --audio file is found in, each shown with where; an
  // unreadable file sets `status` 3, one found nowhere 1.
  std::vector<std::string> TracksHeardIn(catalog::Catalog const& catalog, int& status) const {
    DecodeOptions const decode = ReadDecodeOptions(decode_);
    catalog::IdentifyOptions options;
    // The limit holds for each file, so three --audio files can yield up to 30 names.
    options.maxMatches = 10;
    std::vector<std::string> names;
    for (std::string const& file : audio_) {
      std::vector<catalog::Match> matches;
      try {
        matches = IdentifyFile(catalog, file, decode, options, "catalog remove");
      } catch (ToolError const& error) {
        std::fprintf(stderr, "mirel catalog remove: %s\n", error.what());
        status = error.Status();
        continue;
      }
      if (matches.empty()) {
        std::printf("%s: no match\n", EscapeText(file).c_str());
        // A miss does not hide an earlier unreadable file: a status of 3 stays 3, while a later
        // read failure replaces this 1.
        if (status == kExitOk) status = kExitNoMatch;
      }
      for (catalog::Match const& match : matches) {
        std::printf("%s: found in %s at %s s (score %d)\n", EscapeText(file).c_str(),
                    EscapeText(match.track.name).c_str(), Seconds(match.offset).c_str(), match.score);
        names.push_back(match.track.name);
      }
    }
    return names;
  }

  // Gives the absolute path with symbolic links followed, relative names being taken from the
  // current directory, or an empty string when realpath fails.
  static std::string Resolved(std::string const& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
  }

  std::vector<std::string> sources_;
  std::vector<std::string> audio_;
  DecodeSettings decode_;
  bool yes_ = false;
  bool quiet_ = false;
};

CommandRegistration<CatalogRemoveCommand> const kRegistration(4);

}  // namespace

}  // namespace mirel_tool
