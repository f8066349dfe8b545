#include <cstdio>
#include <optional>

#include <mirel/catalog/Duplicates.h>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "../results/CatalogJson.h"
#include "../results/CatalogAccess.h"
#include "Command.h"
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

std::string SpanText(catalog::SharedSpan const& span) {
  return EscapeText(span.track.name) + " " + Seconds(span.start) + "-" + Seconds(span.end);
}

class CatalogDuplicatesCommand : public Command {
 public:
  CatalogDuplicatesCommand()
      : Command({"catalog duplicates", "CATALOG", "pairs of tracks that share audio",
                 {"[options] CATALOG"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--json", json_,
                 "one JSON array of {\"first\": {\"track\", \"start\", \"end\"},\n"
                 "\"second\": {...}, \"duration\", \"score\", \"kind\"}");
    app.add_option("--min-duration", minDuration_,
                   "seconds of shared audio a pair needs (default 10, at\n"
                   "least 1)")
        ->type_name("S")
        ->check(CLI::Range(1.0, 1e9));
    AddWholeNumber(app, "--min-score", minScore_, 0, 99,
                   "report only pairs of score S or more (default 10)")
        ->type_name("S");
    AddHelpOption(app);
    TakeArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("name one catalog");
    auto catalog = OpenCatalog(Arguments()[0], catalog::OpenMode::kReadOnly);
    catalog::DuplicateOptions options;
    options.minDuration = minDuration_.value_or(options.minDuration);
    options.minScore = minScore_.value_or(catalog::kDefaultMinScore);
    std::vector<catalog::Duplicate> found;
    try {
      found = catalog::FindDuplicates(*catalog, options);
    } catch (catalog::CatalogError const& error) {
      throw CatalogFailure(error);
    }
    if (json_) {
      Json list = Json::array();
      for (catalog::Duplicate const& d : found) {
        Json pair;
        pair["first"] = SharedSpanJson(d.first);
        pair["second"] = SharedSpanJson(d.second);
        pair["duration"] = JsonDecimal(d.duration, 3);
        pair["score"] = d.score;
        pair["kind"] = catalog::DuplicateKindName(d.kind);
        list.push_back(pair);
      }
      std::printf("%s\n", JsonText(list).c_str());
    } else {
      for (catalog::Duplicate const& d : found)
        std::printf("%s = %s (%s s, score %d, %s)\n", SpanText(d.first).c_str(),
                    SpanText(d.second).c_str(), Seconds(d.duration).c_str(), d.score,
                    catalog::DuplicateKindName(d.kind));
    }
    FinishStandardOutput();
    return found.empty() ? kExitNoMatch : kExitOk;
  }

 private:
  bool json_ = false;
  std::optional<double> minDuration_;
  std::optional<int> minScore_;
};

CommandRegistration<CatalogDuplicatesCommand> const kRegistration(7);

}  // namespace

}  // namespace mirel_tool
