#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "../common/DirectoryWalk.h"
#include "../common/Files.h"
#include "../common/OrderedWork.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "CatalogAccess.h"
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

struct Settings {
  std::vector<std::string> arguments;
  std::optional<std::string> name;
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
  std::vector<std::string> walkErrors;  // directories that could not be read
  std::vector<std::string> names;
  std::vector<double> sizes;
  DecodeOptions decode;
  int jobs = 1;
  bool quiet = false;
  bool replace = false;
  bool recursive = false;
};

struct Prepared {
  bool skipped = false;  // not audio, found in a directory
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
    if (!file) FailInput(list, "cannot be read");
  }
  std::istream& in = list == "-" ? std::cin : file;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
  }
  if (in.bad()) FailInput(list, "cannot be read");
  return paths;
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
    plan.walkErrors = std::move(expanded.errors);
  }
  if (plan.inputs.empty() && plan.walkErrors.empty())
    FailUsage("no files to add; see 'mirel catalog add --help'");
  if (std::count(plan.inputs.begin(), plan.inputs.end(), "-") > 1)
    FailUsage("standard input (-) can be read only once");
  if (settings.name && plan.inputs.size() != 1) FailUsage("--name names the track of one input");
  if (settings.name && settings.name->empty()) FailUsage("--name needs a name");
  for (std::string const& input : plan.inputs) {
    plan.names.push_back(settings.name ? *settings.name : DefaultTrackName(input));
    plan.sizes.push_back(Progress::FileWeight(input));
  }
  plan.decode = ReadDecodeOptions(settings.decode);
  plan.jobs = settings.jobs.value_or(static_cast<int>(mirel::DefaultThreadCount()));
  plan.quiet = settings.quiet;
  plan.replace = settings.replace;
  return plan;
}

Prepared Prepare(Plan const& plan, std::size_t index, Progress& progress) {
  Prepared prepared;
  std::string const& path = plan.inputs[index];
  try {
    Fingerprint print =
        LoadOrFingerprint(path, plan.decode, [&](double done) { progress.Update(index, done); });
    catalog::NewTrack track;
    track.name = plan.names[index];
    track.source = path;
    track.duration = print.seconds;
    track.blocks = mirel::HashWordsOfBuffer(print.buffer.get());
    prepared.track = std::move(track);
    prepared.warning = PartialWarning(print);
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
              std::function<void(std::size_t, catalog::AddOutcome const&)> const& done) {
  catalog::AddOptions options;
  options.threads = plan.jobs;
  options.progress = done;
  catalog.AddAll(std::move(tracks), plan.replace ? catalog::AddMode::kReplace : catalog::AddMode::kRefuseExisting,
                 options);
}

// The message of a track the catalog refused.
std::string RefusalMessage(Plan const& plan, std::size_t index, catalog::AddOutcome const& outcome) {
  if (outcome.error == catalog::CatalogErrc::kNameTaken)
    return FileMessage(plan.inputs[index], "a track named '" + EscapeText(plan.names[index]) +
                                               "' is already in the catalog (--replace replaces it)");
  return FileMessage(plan.inputs[index], outcome.message);
}

// What the writer made of one input: the track added, or the failure.
struct Written {
  std::optional<catalog::TrackInfo> added;
  std::string error;
  ExitStatus status = kExitOk;
};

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
  }
  while (!pending.empty()) {
    std::vector<catalog::NewTrack> tracks;  // copies: a failure tries the rest again
    for (std::size_t i : pending) tracks.push_back(*items[i].track);
    std::size_t reported = 0;
    try {
      AddBatch(plan, catalog, std::move(tracks), [&](std::size_t k, catalog::AddOutcome const& outcome) {
        Written& item = written[pending[k]];
        if (outcome.added) {
          item.added = outcome.track;
        } else {
          item.status = kExitInput;
          item.error = RefusalMessage(plan, first + pending[k], outcome);
        }
        reported = k + 1;
      });
      return written;
    } catch (catalog::CatalogError const& error) {
      // A failure after every track was reported (writing the index file)
      // is told with the last of them, which stays added.
      std::size_t const at = std::min(reported, pending.size() - 1);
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
  size_t done = 0;
  size_t skipped = 0;
  size_t failed = 0;

  std::string Text() const {
    return std::to_string(done) + (done == 1 ? " track" : " tracks") + " added, " +
           std::to_string(skipped) + " skipped (not audio), " + std::to_string(failed) +
           " failed";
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
int RunPlan(Plan const& plan) {
  auto catalog = OpenCatalog(plan.catalogPath, catalog::OpenMode::kCreateIfMissing);
  Progress progress(plan.sizes, !plan.quiet);
  // The next input to write never waits; those after it are read ahead by
  // at most a batch and a few inputs a worker, and a batch of blocks.
  WorkAhead const ahead{std::size_t(plan.jobs) * 4 + kBatchTracks, kBatchBlocks};
  OrderedWork<Prepared> work(
      plan.inputs.size(), std::size_t(plan.jobs),
      [&](std::size_t index) { return Prepare(plan, index, progress); }, ahead, BlocksOf);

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
    progress.Erase();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      Written const& outcome = outcomes[i];
      if (items[i].skipped) {
        ++tally.skipped;
        if (!plan.quiet) std::fprintf(stderr, "mirel catalog add: skipped %s\n", outcome.error.c_str());
        continue;
      }
      if (outcome.added) {
        ++tally.done;
        if (!plan.quiet)
          std::printf("%s: added (%s s, %lld blocks)\n", EscapeText(outcome.added->name).c_str(),
                      Seconds(outcome.added->duration).c_str(),
                      static_cast<long long>(outcome.added->blockCount));
        if (!items[i].warning.empty())
          std::fprintf(stderr, "mirel catalog add: %s\n", items[i].warning.c_str());
      }
      if (!outcome.error.empty()) {
        if (!outcome.added) ++tally.failed;
        std::fprintf(stderr, "mirel catalog add: %s\n", outcome.error.c_str());
        if (status == kExitOk) status = outcome.status;
      }
      if (outcome.status == kExitOutput) break;  // the catalog takes no more
    }
    std::fflush(stdout);
    first += items.size();
    stop = std::any_of(outcomes.begin(), outcomes.end(),
                       [](Written const& outcome) { return outcome.status == kExitOutput; });
  }
  work.Stop();
  progress.Finish();
  if (plan.recursive && !plan.quiet)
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
                   "the track's name, for one input (default: the file name\n"
                   "without directory and extension)")
        ->type_name("NAME")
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
    TakeArguments(app);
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
