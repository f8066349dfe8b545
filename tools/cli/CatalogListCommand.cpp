#include <cstdio>

#include "../common/Files.h"
#include "../output/Json.h"
#include "../output/Records.h"
#include "CatalogAccess.h"
#include "Commands.h"

namespace mirel_tool {

namespace {

char const kHelpText[] =
    "Usage: mirel catalog list [options] CATALOG\n"
    "\n"
    "Lists the tracks of CATALOG in the order they were added, one per line:\n"
    "duration (seconds), blocks, time added (UTC), name. Names are printed with\n"
    "control characters and bytes that are not UTF-8 escaped (\\n, \\t, \\\\, \\xNN).\n"
    "\n"
    "Options:\n"
    "  --json               one JSON array of {\"name\", \"id\", \"duration\", \"blocks\",\n"
    "                       \"added\", \"source\"}\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 listed, 2 bad command line, 3 the catalog is missing or could not\n"
    "be read.\n";

std::string TrackJson(catalog::TrackInfo const& track) {
  return JsonObject()
      .Add("name", track.name)
      .Add("id", static_cast<long long>(track.id))
      .Add("duration", track.duration, 3)
      .Add("blocks", static_cast<long long>(track.blockCount))
      .Add("added", UtcTime(track.addedAt))
      .Add("source", track.source)
      .Text(false);
}

}  // namespace

int RunCatalogList(std::vector<std::string> const& args) {
  Options options(args, WithCommonOptions({{"json", 0, false}}), "catalog list");
  if (PrintedHelp(options, kHelpText)) return kExitOk;
  if (options.Arguments().size() != 1) FailUsage("name one catalog to list");
  auto catalog = OpenCatalog(options.Arguments()[0], catalog::OpenMode::kReadOnly);
  std::vector<catalog::TrackInfo> const tracks = catalog->Tracks();
  if (options.Has("json")) {
    std::vector<std::string> lines;
    for (catalog::TrackInfo const& track : tracks) lines.push_back(TrackJson(track));
    std::puts(JsonArrayLines(lines).c_str());
  } else {
    for (catalog::TrackInfo const& track : tracks)
      std::printf("%10s  %8lld  %s  %s\n", Seconds(track.duration).c_str(),
                  static_cast<long long>(track.blockCount), UtcTime(track.addedAt).c_str(),
                  PrintableName(track.name).c_str());
  }
  FinishStandardOutput();
  return kExitOk;
}

}  // namespace mirel_tool
