/*
 * Finds pairs of tracks that share audio and either lists them or settles which track of each pair
 * to keep. Both commands derive from DuplicateCommand, which holds the two thresholds, declares
 * their options and runs the search. Each Run opens the catalog, searches it, prints the pairs as
 * text or as one JSON array, and derives the exit status from whether a pair was found. The second
 * command can go on to remove the tracks that lost, so it opens the catalog for writing when asked
 * to.
 */
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include <mirel/catalog/Duplicates.h>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "../results/CatalogJson.h"
#include "../results/CatalogAccess.h"
#include "Command.h"
#include "Confirmation.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Lists the pairs of tracks in CATALOG that share audio: the same recording\n"
    "under two names, a track contained in a longer one, an edit that shares a part\n"
    "of another. One line per pair: the first track and the span of it that is\n"
    "shared (seconds), the second and its span, the shared duration, the score and\n"
    "the kind (same, contained or partial).\n";

char const kExitStatus[] =
    "Exit status: 0 some pair was found, 1 none, 2 bad command line, 3 the catalog\n"
    "is missing or could not be read.\n";

// Gives the form NAME START-END. The name is escaped here, so callers can place the result
// straight into an output line.
std::string SpanText(catalog::SharedSpan const& span) {
  return EscapeText(span.track.name) + " " + Seconds(span.start) + "-" + Seconds(span.end);
}

std::string DuplicateText(catalog::Duplicate const& d) {
  return SpanText(d.first) + " = " + SpanText(d.second) + " (" + Seconds(d.duration) + " s, score " +
         std::to_string(d.score) + ", " + catalog::DuplicateKindName(d.kind) + ")";
}

// The verdicts as one JSON array, as both commands print them.
void PrintJson(std::vector<catalog::Duplicate> const& found) {
  // Starts out as an array rather than a default Json value, so that a search without pairs still
  // prints an array.
  Json list = Json::array();
  for (catalog::Duplicate const& d : found) list.push_back(DuplicateJson(d));
  std::printf("%s\n", JsonText(list).c_str());
}

// What both commands share: the catalog, the thresholds and the search.
class DuplicateCommand : public Command {
 public:
  using Command::Command;

 protected:
  void DeclareSearch(CLI::App& app) {
    // The check rejects values outside 1 to 1e9 while the command line is parsed, so Search needs
    // no range test of its own.
    app.add_option("--min-duration", minDuration_,
                   "seconds of shared audio a pair needs (default 10, at\n"
                   "least 1)")
        ->type_name("S")
        ->check(CLI::Range(1.0, 1e9));
    AddWholeNumber(app, "--min-score", minScore_, 0, 99,
                   "report only pairs of score S or more (default 10)")
        ->type_name("S");
  }

  std::vector<catalog::Duplicate> Search(catalog::Catalog const& catalog) const {
    catalog::DuplicateOptions options;
    // Without --min-duration the value already in DuplicateOptions stays in force, so a change of
    // the library's default takes effect here, while the help text above states its 10 separately.
    options.minDuration = minDuration_.value_or(options.minDuration);
    options.minScore = minScore_.value_or(catalog::kDefaultMinScore);
    try {
      return catalog::FindDuplicates(catalog, options);
    } catch (catalog::CatalogError const& error) {
      throw CatalogFailure(error);
    }
  }

 private:
  // Empty means that the option was not given. A plain number could not show that: --min-score 0
  // is a valid request and must not be replaced by the default, as it would be if 0 stood for "not
  // set".
  std::optional<double> minDuration_;
  std::optional<int> minScore_;
};

// Reports the pairs and changes nothing: the catalog is opened read-only.
class CatalogDuplicatesCommand : public DuplicateCommand {
 public:
  CatalogDuplicatesCommand()
      : DuplicateCommand({"catalog duplicates", "CATALOG", "pairs of tracks that share audio",
                          {"[options] CATALOG"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--json", json_,
                 "one JSON array of {\"first\": {\"track\", \"start\", \"end\"},\n"
                 "\"second\": {...}, \"duration\", \"score\", \"kind\",\n"
                 "\"stretches\", \"keep\"}");
    DeclareSearch(app);
    AddHelpOption(app);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("name one catalog");
    auto catalog = OpenCatalog(Arguments()[0], catalog::OpenMode::kReadOnly);
    std::vector<catalog::Duplicate> const found = Search(*catalog);
    if (json_) {
      PrintJson(found);
    } else {
      for (catalog::Duplicate const& d : found) std::printf("%s\n", DuplicateText(d).c_str());
    }
    FinishStandardOutput();
    // Finding nothing is not a failure, but it gets its own status so that scripts can tell the
    // two outcomes apart without reading the output.
    return found.empty() ? kExitNoMatch : kExitOk;
  }

 private:
  bool json_ = false;
};

char const kDedupeAbout[] =
    "Gives one verdict per pair of tracks in CATALOG that share audio, with the track\n"
    "to keep: of the same recording under two names the longer (the earlier added\n"
    "when equal), of a track contained in a longer one the longer; a passage shared\n"
    "by two different tracks keeps both. With --remove the tracks not kept are\n"
    "removed, after asking on a terminal (--yes: without asking).\n"
    "\n"
    "Output: one line per pair, KIND: FIRST START-END = SECOND START-END (SECONDS s,\n"
    "score S): keep NAME (or keep both), then NAME: removed for each removed track.\n";

char const kDedupeExitStatus[] =
    "Exit status: 0 a pair was found (and removed as asked), 1 none, 2 bad command line\n"
    "or --remove without --yes where nobody can be asked, 3 the catalog could not be\n"
    "read, 4 it could not be written.\n";

// Prints a verdict for each pair and, with --remove, deletes the tracks that are not kept. Without
// --remove it works read-only, and --yes then has no effect.
class CatalogDedupeCommand : public DuplicateCommand {
 public:
  CatalogDedupeCommand()
      : DuplicateCommand({"catalog dedupe", "CATALOG", "which of two tracks that share audio to keep",
                          {"[options] CATALOG"}, kDedupeAbout, kDedupeExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--remove", remove_, "remove the tracks that are not kept");
    app.add_flag("--yes", yes_, "with --remove: remove without asking");
    app.add_flag("--json", json_, "one JSON array of pairs, as 'catalog duplicates --json'");
    DeclareSearch(app);
    AddHelpOption(app);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("name one catalog");
    // Tested before the catalog is opened, so a run that could never get its answer stops at once
    // instead of after the search.
    if (remove_ && !yes_ && !CanAsk())
      FailUsage("--remove asks before removing and nobody can answer here; add --yes");
    // Write access is requested just for --remove, so plain verdicts work on a catalog opened
    // read-only.
    auto catalog = OpenCatalog(Arguments()[0], remove_ ? catalog::OpenMode::kReadWrite : catalog::OpenMode::kReadOnly);
    std::vector<catalog::Duplicate> const found = Search(*catalog);
    Print(found);
    std::vector<std::string> const doomed = NotKept(found);
    // The order of the conditions matters: the question is asked only when there is something to
    // remove and --yes was not given. If ConfirmRemoval returns false, nothing is removed and the
    // run still ends normally.
    if (remove_ && !doomed.empty() && (yes_ || ConfirmRemoval(doomed.size()))) RemoveAll(*catalog, doomed);
    FinishStandardOutput();
    // The status depends on the pairs found, not on removals, so declining the question still
    // gives kExitOk when a pair was found.
    return found.empty() ? kExitNoMatch : kExitOk;
  }

 private:
  void Print(std::vector<catalog::Duplicate> const& found) const {
    if (json_) {
      PrintJson(found);
      return;
    }
    for (catalog::Duplicate const& d : found) {
      // A keep of 0 means that neither track is dropped, so KeptTrackName is called only for a
      // pair that has a winner.
      std::string const kept = d.keep != 0 ? "keep " + EscapeText(KeptTrackName(d)) : "keep both";
      std::printf("%s: %s = %s (%s s, score %d): %s\n", catalog::DuplicateKindName(d.kind),
                  SpanText(d.first).c_str(), SpanText(d.second).c_str(), Seconds(d.duration).c_str(), d.score,
                  kept.c_str());
    }
  }

  // The names of the tracks that another one holds whole, each once.
  static std::vector<std::string> NotKept(std::vector<catalog::Duplicate> const& found) {
    std::vector<std::string> names;
    // Tracks are told apart by id, while names are returned because Remove takes a name. If track
    // 5 loses to both 2 and 3, its name is listed once, at its first loss. A track that wins one
    // pair and loses another is listed too: with 2 kept over 5 and 1 kept over 2, both 5 and 2 go.
    std::set<std::int64_t> seen;
    for (catalog::Duplicate const& d : found) {
      if (d.keep == 0) continue;
      // The field keep holds the id of the winner, so the loser is the other side of the pair:
      // with first 4, second 9 and keep 4, this is track 9.
      catalog::TrackInfo const& other = d.keep == d.first.track.id ? d.second.track : d.first.track;
      if (seen.insert(other.id).second) names.push_back(other.name);
    }
    return names;
  }

  // Removes the tracks one at a time and prints each line after its Remove has returned. An error
  // ends the loop, so the lines already printed name the removals that succeeded before it.
  static void RemoveAll(catalog::Catalog& catalog, std::vector<std::string> const& names) {
    for (std::string const& name : names) {
      try {
        catalog.Remove(name);
        std::printf("%s: removed\n", EscapeText(name).c_str());
      } catch (catalog::CatalogError const& error) {
        throw CatalogFailure(error);
      }
    }
  }

  bool remove_ = false;
  bool yes_ = false;
  bool json_ = false;
};

CommandRegistration<CatalogDuplicatesCommand> const kRegistration(7);
CommandRegistration<CatalogDedupeCommand> const kDedupeRegistration(7);

}  // namespace

}  // namespace mirel_tool
