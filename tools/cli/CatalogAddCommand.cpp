#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include <sys/stat.h>

#include "../common/DirectoryWalk.h"
#include "../common/Files.h"
#include "../common/OrderedWork.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "../results/CatalogAccess.h"
#include "Command.h"
#include "CommandOptions.h"
#include "DecodeOptions.h"
#include "Progress.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Adds audio files (fingerprinted as 'mirel fingerprint' does) or hash files to\n"
    "CATALOG as tracks, creating CATALOG when it does not exist. Each track is added\n"
    "in a transaction of its own: a crash or kill leaves every track added before it\n"
    "and nothing of the one in progress.\n"
    "\n"
    "Output: one line per track added, NAME: added (SECONDS s, BLOCKS blocks), names\n"
    "escaped as in 'mirel catalog list'. With -r a directory stands for every file\n"
    "below it; files that are not audio are skipped with one line each, and a count\n"
    "is printed at the end (both unless -q).\n";

char const kExitStatus[] =
    "Exit status: 0 all added, 2 bad command line, 3 an input could not be read or\n"
    "its name is already taken (the other inputs are still added), 4 the catalog\n"
    "could not be written.\n";

// How a track is named when --name does not name it.
enum class NameFrom {
  kDefault,  // relpath for files found below a directory, stem for the others
  kRelativePath,
  kStem,
  kTag,  // "ARTIST - TITLE" from the file's tags, the stem when it has none
};

NameFrom ParseNameFrom(std::string const& name) {
  if (name == "relpath") return NameFrom::kRelativePath;
  if (name == "stem") return NameFrom::kStem;
  if (name == "tag") return NameFrom::kTag;
  FailUsage("--name-from must be relpath, stem or tag, not '" + EscapeText(name) + "'");
}

struct Settings {
  std::vector<std::string> arguments;
  std::optional<std::string> name;
  NameFrom nameFrom = NameFrom::kDefault;
  bool replace = false;
  std::optional<std::string> list;
  std::optional<int> jobs;
  bool quiet = false;
  bool recursive = false;
  DecodeSettings decode;
};

struct Plan {
  std::string catalogPath;
  std::vector<std::string> inputs;
  std::vector<bool> walked;             // per input: found in a directory (-r)
  std::vector<std::string> relative;    // per input: its path below that directory
  std::vector<std::string> walkErrors;  // directories that could not be read
  std::vector<std::string> names;       // before decoding; --name-from tag names after it
  bool namesFromTags = false;
  std::vector<double> sizes;
  DecodeOptions decode;
  int jobs = 1;
  bool quiet = false;
  bool replace = false;
  bool recursive = false;
};

struct Prepared {
  bool skipped = false;  // not audio, found in a directory
  bool unchanged = false;  // the file's track is in the catalog as it is now
  bool replaces = false;   // the file changed since its track was added, and so did its blocks
  std::optional<catalog::SourceFile> refresh;  // the file changed, its blocks did not
  std::int64_t refreshed = 0;                  // the id of the track it refreshes
  std::string warning;   // partial input (--allow-partial)
  std::optional<catalog::NewTrack> track;
  std::string error;
  ExitStatus status = kExitOk;
};

std::vector<std::string> ReadList(std::string const& list) {
  std::vector<std::string> paths;
  std::ifstream file;
  if (list != "-") {
    CheckInputFile(list);
    file.open(list, std::ios::binary);
    if (!file) FailInput(list, "cannot be read", Reason::kIo);
  }
  std::istream& in = list == "-" ? std::cin : file;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
  }
  if (in.bad()) FailInput(list, "cannot be read", Reason::kIo);
  return paths;
}

// A file found below a directory is named by its path there, extension and
// all, so that files of one name in different folders, or of one stem in
// different formats, stay apart; a file named directly, by its stem.
std::string TrackName(NameFrom from, Plan const& plan, std::size_t index) {
  std::string const& relative = plan.relative[index];
  bool const byPath = from == NameFrom::kRelativePath ||
                      (from == NameFrom::kDefault && plan.walked[index]);
  if (byPath && !relative.empty()) return relative;
  return DefaultTrackName(plan.inputs[index]);
}

Plan MakePlan(Settings const& settings) {
  Plan plan;
  std::vector<std::string> const& arguments = settings.arguments;
  if (arguments.empty()) FailUsage("name the catalog and the files to add");
  plan.catalogPath = arguments[0];
  plan.inputs.assign(arguments.begin() + 1, arguments.end());
  if (settings.list) {
    std::vector<std::string> const listed = ReadList(*settings.list);
    if (*settings.list == "-" && std::count(listed.begin(), listed.end(), "-") > 0)
      FailUsage("standard input holds the list; it cannot also be an input");
    plan.inputs.insert(plan.inputs.end(), listed.begin(), listed.end());
  }
  plan.recursive = settings.recursive;
  plan.walked.assign(plan.inputs.size(), false);
  if (plan.recursive) {
    ExpandedInputs expanded = ExpandDirectories(plan.inputs);
    plan.inputs = std::move(expanded.paths);
    plan.walked = std::move(expanded.walked);
    plan.relative = std::move(expanded.relative);
    plan.walkErrors = std::move(expanded.errors);
  }
  plan.relative.resize(plan.inputs.size());
  if (plan.inputs.empty() && plan.walkErrors.empty())
    FailUsage("no files to add; see 'mirel catalog add --help'");
  if (std::count(plan.inputs.begin(), plan.inputs.end(), "-") > 1)
    FailUsage("standard input (-) can be read only once");
  if (settings.name && plan.inputs.size() != 1) FailUsage("--name names the track of one input");
  if (settings.name && settings.name->empty()) FailUsage("--name needs a name");
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    plan.names.push_back(settings.name ? *settings.name : TrackName(settings.nameFrom, plan, i));
    plan.namesFromTags = !settings.name && settings.nameFrom == NameFrom::kTag;
    plan.sizes.push_back(Progress::FileWeight(plan.inputs[i]));
  }
  plan.decode = ReadDecodeOptions(settings.decode);
  plan.jobs = settings.jobs.value_or(static_cast<int>(mirel::DefaultThreadCount()));
  plan.quiet = settings.quiet;
  plan.replace = settings.replace;
  return plan;
}

// A track shorter than the shortest query is added, but its owner is told
// that identify seldom finds it: a query overlaps it by less than a query.
std::string ShortTrackWarning(catalog::NewTrack const& track) {
  if (track.blocks.size() >= std::size_t(catalog::kMinQueryBlocks)) return std::string();
  return EscapeText(track.name) + ": only " + Seconds(track.duration) +
         " s long, shorter than the shortest query (" +
         std::to_string(catalog::kMinQueryBlocks / catalog::kBlocksPerSecond) +
         " s): identify seldom finds it";
}

std::string JoinWarnings(std::string first, std::string const& second) {
  if (first.empty()) return second;
  if (!second.empty()) first += "; " + second;
  return first;
}

// The tracks already in the catalog that came from a file whose size and
// modification time the catalog keeps, by that file's path as it was added.
using KnownFiles = std::multimap<std::string, catalog::TrackInfo>;

KnownFiles KnownFilesOf(catalog::Catalog const& catalog) {
  KnownFiles known;
  for (catalog::TrackInfo& track : catalog.Tracks())
    if (track.file.Known()) known.emplace(track.source, std::move(track));
  return known;
}

// The name a file's tags give its track: "ARTIST - TITLE", TITLE alone, or
// the stem when the file has no title.
std::string TagName(Fingerprint const& print) {
  std::string const& title = print.input.title;
  if (title.empty()) return DefaultTrackName(print.path);
  return print.input.artist.empty() ? title : print.input.artist + " - " + title;
}

// The size and modification time of an input that is a regular file.
catalog::SourceFile SourceFileOf(std::string const& path) {
  catalog::SourceFile file;
  struct stat info {};
  if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return file;
  file.size = info.st_size;
  file.modifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return file;
}

// The track this input made before: one from the same path, whose file
// the catalog knows, under the name this add gives it (any name when the
// name comes from tags that only decoding reads).
catalog::TrackInfo const* EarlierTrack(KnownFiles const& known, Plan const& plan, std::size_t index) {
  auto const [first, last] = known.equal_range(plan.inputs[index]);
  for (auto place = first; place != last; ++place)
    if (plan.namesFromTags || place->second.name == plan.names[index]) return &place->second;
  return nullptr;
}

bool SameFile(catalog::SourceFile const& a, catalog::SourceFile const& b) {
  return a.size == b.size && a.modifiedNs == b.modifiedNs;
}

// Reads or fingerprints one input, unless its file is as it was when its
// track was added; a file that changed and still gives the same blocks only
// has its size and time recorded anew.
Prepared Prepare(Plan const& plan, KnownFiles const& known, std::size_t index, Progress& progress) {
  Prepared prepared;
  std::string const& path = plan.inputs[index];
  try {
    catalog::SourceFile const file = SourceFileOf(path);
    catalog::TrackInfo const* const earlier = EarlierTrack(known, plan, index);
    if (earlier && SameFile(earlier->file, file)) {
      prepared.unchanged = true;
      progress.Update(index, 1.0);
      return prepared;
    }
    Fingerprint print =
        LoadOrFingerprint(path, plan.decode, [&](double done) { progress.Update(index, done); });
    catalog::NewTrack track;
    track.name = plan.namesFromTags && !print.fromHashFile ? TagName(print) : plan.names[index];
    track.source = path;
    track.duration = print.seconds;
    track.blocks = mirel::HashWordsOfBuffer(print.buffer.get());
    track.file = file;
    track.file.title = print.input.title;
    track.file.artist = print.input.artist;
    track.file.album = print.input.album;
    if (earlier && earlier->blockCount == std::int64_t(track.blocks.size()) &&
        earlier->checksum == catalog::FingerprintChecksum(track.blocks)) {
      prepared.unchanged = true;
      prepared.refresh = track.file;
      prepared.refreshed = earlier->id;
      progress.Update(index, 1.0);
      return prepared;
    }
    prepared.replaces = earlier != nullptr;
    if (earlier) track.name = earlier->name;  // a changed file keeps its track's name
    prepared.warning = JoinWarnings(PartialWarning(print), ShortTrackWarning(track));
    prepared.track = std::move(track);
  } catch (NotAudioError const& error) {
    prepared.skipped = plan.walked[index];
    prepared.status = error.Status();
    prepared.error = error.what();
  } catch (ToolError const& error) {
    prepared.status = error.Status();
    prepared.error = error.what();
  } catch (std::bad_alloc const&) {
    prepared.status = kExitInput;
    prepared.error = FileMessage(path, "out of memory");
  }
  progress.Update(index, 1.0);
  return prepared;
}

// Tracks handed to the catalog at once, at most: the writer takes every
// input that is ready up to these, so a batch is one track when reading is
// slow and tens of thousands when the inputs are hash files read on every
// core. Large batches leave the index few segments, which the search
// visits one by one. The workers read ahead at most one more batch of
// blocks (512 MB), which bounds the memory whatever the tracks' length.
constexpr std::size_t kBatchTracks = 32768;
constexpr std::size_t kBatchBlocks = std::size_t(1) << 26;

// Adds the tracks in input order, their index built on `plan.jobs` threads,
// and calls `done` for each once it is committed or refused. A failure of
// the catalog itself is thrown after the tracks committed before it have
// been reported.
void AddBatch(Plan const& plan, catalog::Catalog& catalog, std::vector<catalog::NewTrack> tracks,
              catalog::AddMode mode,
              std::function<void(std::size_t, catalog::AddOutcome const&)> const& done) {
  catalog::AddOptions options;
  options.threads = plan.jobs;
  options.progress = done;
  catalog.AddAll(std::move(tracks), mode, options);
}

// A changed file replaces its own track; any other takes a name that is
// taken only with --replace.
catalog::AddMode ModeOf(Plan const& plan, Prepared const& item) {
  return plan.replace || item.replaces ? catalog::AddMode::kReplace : catalog::AddMode::kRefuseExisting;
}

// The message of a track the catalog refused.
std::string RefusalMessage(Plan const& plan, std::size_t index, std::string const& name,
                           catalog::AddOutcome const& outcome) {
  if (outcome.error == catalog::CatalogErrc::kNameTaken)
    return FileMessage(plan.inputs[index], "a track named '" + EscapeText(name) +
                                               "' is already in the catalog (--replace replaces it)");
  return FileMessage(plan.inputs[index], outcome.message);
}

// What the writer made of one input: the track added, or the failure.
struct Written {
  std::optional<catalog::TrackInfo> added;
  bool replaced = false;  // added in place of the track of its file before
  std::string error;
  ExitStatus status = kExitOk;
};

// Records the file of an unchanged track anew, so that the next add of it
// reads it no more.
void RecordSourceFile(catalog::Catalog& catalog, std::int64_t trackId, catalog::SourceFile const& file,
                      Written& written) {
  try {
    catalog.UpdateSourceFile(trackId, file);
  } catch (catalog::CatalogError const& error) {
    written.status = StatusOf(error);
    written.error = error.what();
  }
}

// Hands the tracks of `items` (inputs first .. first + items.size()) to the
// catalog and answers what became of each input, in order. After a failure
// of the catalog itself the remaining tracks are tried again, as each track
// is on its own, unless the catalog takes no more writes.
std::vector<Written> WriteBatch(Plan const& plan, catalog::Catalog& catalog, std::size_t first,
                                std::vector<Prepared> const& items) {
  std::vector<Written> written(items.size());
  std::vector<std::size_t> pending;  // items holding a track not yet added or refused
  for (std::size_t i = 0; i < items.size(); ++i) {
    written[i].error = items[i].error;
    written[i].status = items[i].status;
    if (items[i].track) pending.push_back(i);
    if (items[i].refresh) RecordSourceFile(catalog, items[i].refreshed, *items[i].refresh, written[i]);
  }
  while (!pending.empty()) {
    // The tracks up to the first of another mode go at once.
    catalog::AddMode const mode = ModeOf(plan, items[pending[0]]);
    std::size_t run = 1;
    while (run < pending.size() && ModeOf(plan, items[pending[run]]) == mode) ++run;
    std::vector<catalog::NewTrack> tracks;  // copies: a failure tries the rest again
    for (std::size_t k = 0; k < run; ++k) tracks.push_back(*items[pending[k]].track);
    std::size_t reported = 0;
    try {
      AddBatch(plan, catalog, std::move(tracks), mode, [&](std::size_t k, catalog::AddOutcome const& outcome) {
        Written& item = written[pending[k]];
        if (outcome.added) {
          item.added = outcome.track;
          item.replaced = items[pending[k]].replaces;
        } else {
          item.status = kExitInput;
          item.error = RefusalMessage(plan, first + pending[k], items[pending[k]].track->name, outcome);
        }
        reported = k + 1;
      });
      pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(run));
    } catch (catalog::CatalogError const& error) {
      // A failure after every track was reported (writing the index file)
      // is told with the last of them, which stays added.
      std::size_t const at = std::min(reported, run - 1);
      Written& failed = written[pending[at]];
      failed.status = StatusOf(error);
      failed.error = error.what();
      if (failed.status == kExitOutput) {
        written.resize(pending[at] + 1);  // the catalog takes no more
        return written;
      }
      pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at + 1));
    }
  }
  return written;
}

// Counts of a run over directories, printed at its end.
struct Tally {
  size_t unchanged = 0;
  size_t done = 0;
  size_t changed = 0;
  size_t skipped = 0;
  size_t failed = 0;

  std::string Text() const {
    return std::to_string(unchanged) + " unchanged, " + std::to_string(done) + " added, " +
           std::to_string(changed) + " changed, " + std::to_string(skipped) +
           " skipped (not audio), " + std::to_string(failed) + " failed";
  }
};

std::size_t BlocksOf(Prepared const& prepared) {
  return prepared.track ? prepared.track->blocks.size() : 0;
}

// The inputs that the writer hands over next: the next one once it is
// ready, then those after it already ready, up to a batch.
std::vector<Prepared> TakeBatch(OrderedWork<Prepared>& work) {
  std::vector<Prepared> items;
  std::size_t blocks = 0;
  do {
    items.push_back(work.Take());
    blocks += BlocksOf(items.back());
  } while (items.size() < kBatchTracks && blocks < kBatchBlocks && work.NextReady());
  return items;
}

// Workers fingerprint ahead of the writer, at most a batch and a few inputs
// each, and the writer hands the tracks ready to the catalog in input order.
// Prints what a batch did, in input order, with the bar held off the lines;
// `status` takes the first failure's exit status.
void PrintBatch(Plan const& plan, std::vector<Prepared> const& items,
                std::vector<Written> const& outcomes, Progress& progress, Tally& tally, int& status) {
  Progress::Held const held(progress);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    Written const& outcome = outcomes[i];
    if (items[i].skipped) {
      ++tally.skipped;
      if (!plan.quiet) std::fprintf(stderr, "mirel catalog add: skipped %s\n", outcome.error.c_str());
      continue;
    }
    if (items[i].unchanged && outcome.error.empty()) {
      ++tally.unchanged;
      continue;
    }
    if (outcome.added) {
      ++(outcome.replaced ? tally.changed : tally.done);
      if (!plan.quiet)
        std::printf("%s: %s (%s s, %lld blocks)\n", EscapeText(outcome.added->name).c_str(),
                    outcome.replaced ? "replaced" : "added", Seconds(outcome.added->duration).c_str(),
                    static_cast<long long>(outcome.added->blockCount));
      if (!items[i].warning.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "mirel catalog add: %s\n", items[i].warning.c_str());
      }
    }
    if (!outcome.error.empty()) {
      if (!outcome.added) ++tally.failed;
      std::fflush(stdout);
      std::fprintf(stderr, "mirel catalog add: %s\n", outcome.error.c_str());
      if (status == kExitOk) status = outcome.status;
    }
    if (outcome.status == kExitOutput) break;  // the catalog takes no more
  }
}

int RunPlan(Plan const& plan) {
  auto catalog = OpenCatalog(plan.catalogPath, catalog::OpenMode::kCreateIfMissing);
  KnownFiles const known = KnownFilesOf(*catalog);
  Progress progress(plan.sizes, !plan.quiet);
  // The next input to write never waits; those after it are read ahead by
  // at most a batch and a few inputs a worker, and a batch of blocks.
  WorkAhead const ahead{std::size_t(plan.jobs) * 4 + kBatchTracks, kBatchBlocks};
  OrderedWork<Prepared> work(
      plan.inputs.size(), std::size_t(plan.jobs),
      [&](std::size_t index) { return Prepare(plan, known, index, progress); }, ahead, BlocksOf);

  int status = kExitOk;
  Tally tally;
  for (std::string const& error : plan.walkErrors) {
    std::fprintf(stderr, "mirel catalog add: %s\n", error.c_str());
    status = kExitInput;
    ++tally.failed;
  }
  bool stop = false;
  for (std::size_t first = 0; first < plan.inputs.size() && !stop;) {
    std::vector<Prepared> items = TakeBatch(work);
    std::vector<Written> const outcomes = WriteBatch(plan, *catalog, first, items);
    PrintBatch(plan, items, outcomes, progress, tally, status);
    first += items.size();
    stop = std::any_of(outcomes.begin(), outcomes.end(),
                       [](Written const& outcome) { return outcome.status == kExitOutput; });
  }
  work.Stop();
  progress.Finish();
  bool const anyKnown = tally.unchanged + tally.changed > 0;
  if ((plan.recursive || anyKnown) && !plan.quiet)
    std::fprintf(stderr, "mirel catalog add: %s\n", tally.Text().c_str());
  FinishStandardOutput();
  return status;
}

class CatalogAddCommand : public Command {
 public:
  CatalogAddCommand()
      : Command({"catalog add", "CATALOG FILE...", "add audio or hash files as tracks (creates CATALOG)",
                 {"[options] CATALOG FILE..."}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    char const kTracks[] = "Tracks";
    app.add_option("--name", settings_.name,
                   "the track's name, for one input (default: see --name-from)")
        ->type_name("NAME")
        ->group(kTracks);
    app.add_option_function<std::string>(
           "--name-from",
           [this](std::string const& from) { settings_.nameFrom = ParseNameFrom(from); },
           "how tracks are named without --name (default: relpath for files\n"
           "found below a directory with -r, stem for the others)\n"
           "relpath: the path below the directory given, extension kept\n"
           "stem: the file name without directory and extension\n"
           "tag: ARTIST - TITLE from the file's tags (the stem without)")
        ->type_name("relpath|stem|tag")
        ->group(kTracks);
    app.add_flag("--replace", settings_.replace,
                 "replace a track of the same name (default: refuse it)")
        ->group(kTracks);
    AddPathOption(app, "--list", settings_.list,
                  "also add the files named in FILE, one path per line\n"
                  "('-' reads the list from standard input)")
        ->type_name("FILE")
        ->group(kTracks);
    AddWholeNumber(app, "-j,--jobs", settings_.jobs, 1, 1024,
                   "fingerprint N inputs at once (default: number of cores);\n"
                   "one writer adds them in input order")
        ->type_name("N")
        ->group("Work");
    app.add_flag("-r,--recursive", settings_.recursive,
                 "a directory among the inputs stands for every file below it\n"
                 "(hidden ones left out, in name order); files that are not\n"
                 "audio are skipped with one line each, and a count is printed\n"
                 "at the end (both unless -q)")
        ->group(kTracks);
    app.add_flag("-q,--quiet", settings_.quiet,
                 "no progress bar, no line per track, no skipped files or count (-r)")
        ->group("Work");
    AddHelpOption(app)->group("Work");
    AddDecodeOptions(app, settings_.decode);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    settings_.arguments = Arguments();
    return RunPlan(MakePlan(settings_));
  }

 private:
  Settings settings_;
};

CommandRegistration<CatalogAddCommand> const kRegistration(3);

}  // namespace

}  // namespace mirel_tool
