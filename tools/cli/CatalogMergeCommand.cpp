/*
 * Merges the tracks of several catalogs into one. Run opens the target, loads its names and
 * fingerprints into one Names object, and passes that object to MergeOne for each input, so that
 * later inputs see what earlier ones added. MergeOne skips known tracks, picks free names and
 * collects copies, which AddBatch hands to the target in bulk. The index is saved once, after the
 * last input.
 */
#include <cstdio>
#include <map>
#include <set>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../results/CatalogAccess.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Adds the tracks of every catalog IN to the catalog OUT (created when it does not\n"
    "exist), as catalogs built on several machines are made one. Each track keeps its\n"
    "name, source, duration and file; a name already taken by another fingerprint gets\n"
    "\" (2)\", \" (3)\"... so that names stay unique, and a track whose name and\n"
    "fingerprint are both there already is not added twice. The tracks go in large\n"
    "batches, so the index of OUT is built once.\n"
    "\n"
    "Output: one line per catalog, IN: N added, M already there, R renamed, and one\n"
    "line per renamed track, NAME: added as NEW NAME.\n";

char const kExitStatus[] =
    "Exit status: 0 merged, 2 bad command line, 3 an IN could not be read (the others\n"
    "are still merged), 4 OUT could not be written.\n";

// Tracks handed to OUT at once, at most, and their blocks (512 MB).
constexpr std::size_t kBatchTracks = 32768;
// 2^26 is 67,108,864 blocks, which at 8 bytes each makes the 512 MB. MergeOne tests the limit
// after adding a track, so the last track of a batch may carry it past this number.
constexpr std::size_t kBatchBlocks = std::size_t(1) << 26;

// Counts for one input catalog. A renamed track is counted in both added and renamed, so added +
// there covers the tracks handled.
struct Tally {
  std::size_t added = 0;
  std::size_t there = 0;
  std::size_t renamed = 0;
};

// The names OUT holds and the fingerprints under them, kept up to date as
// tracks go in.
class Names {
 public:
  explicit Names(catalog::Catalog const& out) {
    for (catalog::TrackInfo const& track : out.Tracks()) Take(track.name, track);
  }

  // A track counts as present when its name, block count and checksum all match; the blocks
  // themselves are not compared.
  bool Holds(catalog::TrackInfo const& track) const {
    auto const place = prints_.find(track.name);
    return place != prints_.end() && place->second.count({track.blockCount, track.checksum}) != 0;
  }

  // `name` when it is free, else the first of "name (2)", "name (3)"... that is.
  std::string Free(std::string const& name) const {
    if (!taken_.count(name)) return name;
    // The loop ends because taken_ is finite. With "song" and "song (2)" taken, "song" becomes
    // "song (3)".
    for (int n = 2;; ++n) {
      std::string const candidate = name + " (" + std::to_string(n) + ")";
      if (!taken_.count(candidate)) return candidate;
    }
  }

  // Reserves the name a track gets in OUT, but files its fingerprint under the name it had in its
  // own catalog, which is the name Holds looks up.
  void Take(std::string const& name, catalog::TrackInfo const& original) {
    taken_.insert(name);
    prints_[original.name].insert({original.blockCount, original.checksum});
  }

 private:
  std::set<std::string> taken_;
  // Maps an original name to the (block count, checksum) pairs seen under it. Say OUT has "a" with
  // print X and the first input has "a" with print Y: that track goes in as "a (2)", and "a" now
  // maps to {X, Y}. An "a" with print Y in the second input is then recognised and not added
  // again.
  std::map<std::string, std::set<std::pair<std::int64_t, std::uint64_t>>> prints_;
};

void AddBatch(catalog::Catalog& out, std::vector<catalog::NewTrack>& batch) {
  if (batch.empty()) return;
  std::vector<catalog::AddOutcome> outcomes;
  try {
    outcomes = out.AddAll(std::move(batch));
  } catch (catalog::CatalogError const& error) {
    throw CatalogFailure(error);
  }
  // A moved-from vector has unspecified contents, so it is emptied explicitly before the caller
  // fills it again.
  batch.clear();
  // AddAll can also report a failure per track without throwing. The first such outcome becomes an
  // output error, which makes Run stop merging.
  for (catalog::AddOutcome const& outcome : outcomes)
    if (!outcome.added) throw ToolError(kExitOutput, outcome.message);
}

Tally MergeOne(std::string const& path, catalog::Catalog& out, Names& names, bool quiet) {
  std::unique_ptr<catalog::CatalogStore> in;
  try {
    in = catalog::OpenSqliteStore(path, catalog::OpenMode::kReadOnly);
  } catch (catalog::CatalogError const& error) {
    throw CatalogFailure(error);
  }
  Tally tally;
  std::vector<catalog::NewTrack> batch;
  std::size_t blocks = 0;
  for (catalog::TrackInfo const& track : in->ListTracks()) {
    // Checked before the blocks are read, so tracks already present cost no block reads.
    if (names.Holds(track)) {
      ++tally.there;
      continue;
    }
    catalog::NewTrack copy;
    copy.name = names.Free(track.name);
    copy.source = track.source;
    copy.duration = track.duration;
    copy.file = track.file;
    try {
      copy.blocks = in->ReadAllBlocks(track.id);
    } catch (catalog::CatalogError const& error) {
      throw CatalogFailure(error);
    }
    if (copy.name != track.name) {
      ++tally.renamed;
      if (!quiet)
        std::printf("%s: added as %s\n", EscapeText(track.name).c_str(), EscapeText(copy.name).c_str());
    }
    // Must come before the next track is examined, not when the batch is written: names still
    // waiting in the batch are already taken. It also has to precede the move of copy, which gives
    // its name away.
    names.Take(copy.name, track);
    blocks += copy.blocks.size();
    batch.push_back(std::move(copy));
    ++tally.added;
    if (batch.size() >= kBatchTracks || blocks >= kBatchBlocks) {
      AddBatch(out, batch);
      blocks = 0;
    }
  }
  // Hands over the remainder below the batch limits; AddBatch returns at once if there is none.
  AddBatch(out, batch);
  return tally;
}

class CatalogMergeCommand : public Command {
 public:
  CatalogMergeCommand()
      : Command({"catalog merge", "OUT IN...", "add the tracks of other catalogs to one",
                 {"[options] OUT IN..."}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("-q,--quiet", quiet_, "print nothing but failures");
    AddHelpOption(app);
    TakeArguments(app);
  }

  int Run() override {
    std::vector<std::string> const& arguments = Arguments();
    if (arguments.size() < 2) FailUsage("name the catalog to merge into and the catalogs to merge");
    auto out = OpenCatalog(arguments[0], catalog::OpenMode::kCreateIfMissing);
    Names names(*out);
    int status = kExitOk;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      try {
        Tally const tally = MergeOne(arguments[i], *out, names, quiet_);
        if (!quiet_)
          std::printf("%s: %zu added, %zu already there, %zu renamed\n", EscapeText(arguments[i]).c_str(),
                      tally.added, tally.there, tally.renamed);
      } catch (ToolError const& error) {
        std::fprintf(stderr, "mirel catalog merge: %s\n", error.what());
        if (status == kExitOk) status = error.Status();
        // An output error concerns OUT itself, so further inputs are not tried. After other tool
        // errors the loop goes on with the next input.
        if (error.Status() == kExitOutput) break;
      }
    }
    try {
      out->SaveIndex();
    } catch (catalog::CatalogError const& error) {
      throw CatalogFailure(error);
    }
    FinishStandardOutput();
    return status;
  }

 private:
  bool quiet_ = false;
};

CommandRegistration<CatalogMergeCommand> const kRegistration(5);

}  // namespace

}  // namespace mirel_tool
