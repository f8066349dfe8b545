#include <cstdio>

#include "../common/Files.h"
#include "../output/Json.h"
#include "CatalogAccess.h"
#include "Commands.h"

namespace mirel_tool {

namespace {

char const kHelpText[] =
    "Usage: mirel catalog stats [options] CATALOG\n"
    "\n"
    "Shows how much CATALOG holds: tracks, blocks, hours of audio, the size of the\n"
    "catalog file (with its journal), of the search index beside it, and of the\n"
    "fingerprints themselves (8 bytes a block).\n"
    "\n"
    "Options:\n"
    "  --json               one JSON object: \"tracks\", \"blocks\", \"hours\",\n"
    "                       \"catalog_bytes\", \"index_bytes\", \"block_bytes\"\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 shown, 2 bad command line, 3 the catalog is missing or could not\n"
    "be read.\n";

}  // namespace

int RunCatalogStats(std::vector<std::string> const& args) {
  Options options(args, WithCommonOptions({{"json", 0, false}}), "catalog stats");
  if (PrintedHelp(options, kHelpText)) return kExitOk;
  if (options.Arguments().size() != 1) FailUsage("name one catalog");
  auto catalog = OpenCatalog(options.Arguments()[0], catalog::OpenMode::kReadOnly);
  catalog::CatalogStats const s = catalog->Stats();
  if (options.Has("json")) {
    std::puts(JsonObject()
                  .Add("tracks", static_cast<long long>(s.tracks))
                  .Add("blocks", static_cast<long long>(s.blocks))
                  .Add("hours", s.hours, 3)
                  .Add("catalog_bytes", static_cast<long long>(s.catalogBytes))
                  .Add("index_bytes", static_cast<long long>(s.indexBytes))
                  .Add("block_bytes", static_cast<long long>(s.blockBytes))
                  .Text(true, 2)
                  .c_str());
  } else {
    double const ratio = s.blockBytes > 0 ? double(s.catalogBytes + s.indexBytes) / s.blockBytes : 0;
    std::printf("tracks:        %lld\n", static_cast<long long>(s.tracks));
    std::printf("blocks:        %lld\n", static_cast<long long>(s.blocks));
    std::printf("hours:         %.3f\n", s.hours);
    std::printf("catalog file:  %lld bytes\n", static_cast<long long>(s.catalogBytes));
    std::printf("index file:    %lld bytes\n", static_cast<long long>(s.indexBytes));
    std::printf("fingerprints:  %lld bytes (catalog and index %.2f times that)\n",
                static_cast<long long>(s.blockBytes), ratio);
  }
  FinishStandardOutput();
  return kExitOk;
}

}  // namespace mirel_tool
