/*
 * Reads one catalog's totals in a single Stats call on a read-only handle and prints them either
 * as JSON or as aligned text.
 */
#include <cstdio>

#include "../common/Files.h"
#include "../results/CatalogAccess.h"
#include "../results/CatalogJson.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Shows how much CATALOG holds: tracks, blocks, hours of audio, the size of the\n"
    "catalog file (with its journal), of the search index beside it, and of the\n"
    "fingerprints themselves (8 bytes a block).\n";

char const kExitStatus[] =
    "Exit status: 0 shown, 2 bad command line, 3 the catalog is missing or could not\n"
    "be read.\n";

class CatalogStatsCommand : public Command {
 public:
  CatalogStatsCommand()
      : Command({"catalog stats", "CATALOG", "tracks, blocks, hours and sizes",
                 {"[options] CATALOG"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--json", json_,
                 "one JSON object: \"tracks\", \"blocks\", \"hours\",\n"
                 "\"catalog_bytes\", \"index_bytes\", \"block_bytes\"");
    AddHelpOption(app);
    // Lets the default catalog be put in front before Run, so the count checked there includes it.
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("name one catalog");
    auto catalog = OpenCatalog(Arguments()[0], catalog::OpenMode::kReadOnly);
    catalog::CatalogStats const s = catalog->Stats();
    if (json_) {
      std::printf("%s\n", JsonText(StatsJson(s)).c_str());
    } else {
      // Catalog and index bytes per byte of fingerprint: 9000 + 3000 bytes over 1000 blocks of 8
      // bytes gives 12000 / 8000 = 1.50. An empty catalog has no fingerprint bytes, and the test
      // then gives 0.00 in place of a division by zero.
      double const ratio =
          s.blockBytes > 0 ? double(s.catalogBytes + s.indexBytes) / double(s.blockBytes) : 0.0;
      // The casts make each count match %lld whatever integer type the field has.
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

 private:
  bool json_ = false;
};

CommandRegistration<CatalogStatsCommand> const kRegistration(6);

}  // namespace

}  // namespace mirel_tool
