/*
 * Prints the tracks of one catalog, as aligned text lines or as a JSON array. Run opens the
 * catalog read-only, fetches the whole track list at once and then formats it, keeping the order
 * in which Tracks returned it. TrackJson defines the JSON form, while the text form is laid out
 * here.
 */
#include <cstdio>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "../results/CatalogAccess.h"
#include "../results/CatalogJson.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Lists the tracks of CATALOG in the order they were added, one per line:\n"
    "duration (seconds), blocks, time added (UTC), name. Names are printed with\n"
    "control characters and bytes that are not UTF-8 escaped (\\n, \\t, \\\\, \\xHH).\n";

char const kExitStatus[] =
    "Exit status: 0 listed, 2 bad command line, 3 the catalog is missing or could not\n"
    "be read.\n";

class CatalogListCommand : public Command {
 public:
  CatalogListCommand()
      : Command({"catalog list", "CATALOG", "the tracks: duration, blocks, time added, name",
                 {"[options] CATALOG"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--json", json_,
                 "one JSON array of {\"name\", \"id\", \"duration\", \"blocks\",\n"
                 "\"added\", \"source\"}");
    AddHelpOption(app);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("name one catalog to list");
    auto catalog = OpenCatalog(Arguments()[0], catalog::OpenMode::kReadOnly);
    std::vector<catalog::TrackInfo> const tracks = catalog->Tracks();
    if (json_) {
      // Created as an array so that a catalog without tracks still prints an array; the text form
      // prints nothing in that case.
      Json list = Json::array();
      for (catalog::TrackInfo const& track : tracks) list.push_back(TrackJson(track));
      std::printf("%s\n", JsonText(list).c_str());
    } else {
      // Durations and block counts are padded on the left to line up: 123 blocks take five spaces
      // and three digits. Longer values widen the column and are not cut. The name comes last
      // because its length varies, and the cast makes the count match %lld whatever integer type
      // it has.
      for (catalog::TrackInfo const& track : tracks)
        std::printf("%10s  %8lld  %s  %s\n", Seconds(track.duration).c_str(),
                    static_cast<long long>(track.blockCount), UtcTime(track.addedAt).c_str(),
                    EscapeText(track.name).c_str());
    }
    FinishStandardOutput();
    return kExitOk;
  }

 private:
  bool json_ = false;
};

CommandRegistration<CatalogListCommand> const kRegistration(5);

}  // namespace

}  // namespace mirel_tool
