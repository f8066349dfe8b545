/*
 * Runs the catalog library's check on one path and reports the result as JSON or text, with
 * progress shown meanwhile unless --quiet is given. Unlike a failed read, which ends the command
 * with an exception, damaged fingerprints are collected in the report, printed, and then turned
 * into the exit status.
 */
#include <cstdio>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../results/CatalogAccess.h"
#include "../results/CatalogJson.h"
#include "Command.h"
#include "CommandOptions.h"
#include "Progress.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Checks CATALOG whole: reads every track's fingerprint through the checksum\n"
    "stored with it, and holds the search index beside it against the tracks.\n"
    "Writes nothing. A damaged fingerprint is named; an index that is missing,\n"
    "behind or unusable is only reported, since the catalog builds it anew.\n"
    "\n"
    "Output: one line per damaged track (NAME: damaged fingerprint), then\n"
    "TRACKS tracks, BLOCKS blocks checked: N damaged, and index: STATE (N of M\n"
    "tracks), STATE one of current, behind, missing, unusable.\n";

char const kExitStatus[] =
    "Exit status: 0 every fingerprint is sound, 2 bad command line, 3 a fingerprint is\n"
    "damaged or the catalog could not be read.\n";

void PrintReport(catalog::VerifyReport const& report) {
  for (catalog::TrackInfo const& track : report.damaged)
    std::printf("%s: damaged fingerprint\n", EscapeText(track.name).c_str());
  std::printf("%lld tracks, %lld blocks checked: %zu damaged\n", static_cast<long long>(report.tracks),
              static_cast<long long>(report.blocks), report.damaged.size());
  // The state and its counts are information only: Run does not look at them when it picks the
  // exit status.
  std::printf("index: %s (%lld of %lld tracks)\n", catalog::IndexStateName(report.index),
              static_cast<long long>(report.indexedTracks), static_cast<long long>(report.tracks));
}

class CatalogVerifyCommand : public Command {
 public:
  CatalogVerifyCommand()
      : Command({"catalog verify", "CATALOG", "check every fingerprint and the index",
                 {"[options] CATALOG"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--json", json_,
                 "one JSON object: \"tracks\", \"blocks\", \"damaged\" (each\n"
                 "{\"track\", \"id\"}), \"index\", \"indexed_tracks\",\n"
                 "\"unindexed_tracks\"");
    // Affects the progress bar only; the report is printed either way.
    app.add_flag("-q,--quiet", quiet_, "no progress bar");
    AddHelpOption(app);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("name one catalog");
    std::string const& path = Arguments()[0];
    Progress progress({1.0}, !quiet_);
    catalog::VerifyReport report;
    try {
      report = catalog::VerifyCatalog(path, [&](double done) { progress.Update(0, done); });
    } catch (catalog::CatalogError const& error) {
      // Commands report failure as ToolError, so the library's own exception must not leave Run as
      // it is.
      throw CatalogFailure(error);
    }
    // Comes before the first report line, so that progress output is over when the report starts.
    progress.Finish();
    if (json_) std::printf("%s\n", JsonText(VerifyJson(report)).c_str());
    else PrintReport(report);
    FinishStandardOutput();
    // Only damaged fingerprints count: a missing index with no damage gives 0, one damaged track
    // gives 3 even with a current index.
    return report.damaged.empty() ? kExitOk : kExitInput;
  }

 private:
  bool json_ = false;
  bool quiet_ = false;
};

CommandRegistration<CatalogVerifyCommand> const kRegistration(6);

}  // namespace

}  // namespace mirel_tool
