#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "../common/DirectoryWalk.h"
#include "../common/Files.h"
#include "../common/HashFile.h"
#include "../common/ToolError.h"
#include "../output/Records.h"
#include "Commands.h"
#include "Progress.h"

namespace mirel_tool {

namespace {

std::string const kHelpText =
    std::string(
        "Usage: mirel fingerprint [options] FILE...\n"
        "\n"
        "Fingerprints audio files (WAV, FLAC, Ogg Vorbis, Opus, MP3, AAC/M4A, WMA, AIFF and\n"
        "every other format FFmpeg decodes, and the first audio stream of video files such\n"
        "as MP4, MKV and WebM) or raw PCM (--raw); FILE - reads standard input, a pipe as\n"
        "well as a redirected file. 16 hash blocks of 8 bytes per second of audio.\n"
        "\n"
        "Output (standard output, inputs in the order given):\n"
        "  --text               one record per file (the default):\n"
        "                       FILE=, DURATION= (seconds), BLOCKS=, FINGERPRINT= (hex)\n"
        "  --json               one JSON array with an object per input, in input order;\n"
        "                       an input that failed has \"file\" and \"error\" only\n"
        "  --hex                one block per line in hex (with several inputs each file's\n"
        "                       blocks follow a line \"# FILE\")\n"
        "  -o, --output FILE    write the hash file of the one input to FILE\n"
        "  --out-dir DIR        write one hash file per input to DIR/NAME.mra1\n"
        "                       (NAME: the input's name without its extension; stdin.mra1\n"
        "                       for standard input)\n"
        "                       With -o or --out-dir nothing is printed unless --text,\n"
        "                       --json or --hex asks for it.\n"
        "\n"
        "Collections:\n"
        "  -r, --recursive      a directory among the inputs stands for every file below\n"
        "                       it (hidden ones left out, in name order); files that are\n"
        "                       not audio are skipped with one line each, and a count is\n"
        "                       printed at the end (both unless -q). With --out-dir the\n"
        "                       hash files keep the layout of the directory below DIR.\n"
        "\n"
        "Work:\n"
        "  -j, --jobs N         fingerprint N files at once (default: number of cores)\n"
        "  -q, --quiet          no progress bar, no skipped files or count (-r)\n"
        "  -h, --help           this text\n"
        "\n") +
    kDecodeOptionsHelp +
    "\n"
    "Exit status: 0 all inputs done, 2 bad command line, 3 an input could not be read\n"
    "or decoded, or ends early (unless --allow-partial), 4 an output could not be\n"
    "written (the first failure in input order decides). Every failure is reported on\n"
    "standard error with the file's name; the other inputs are still processed, and no\n"
    "partial hash file is ever left behind. Skipped files (-r) are no failure.\n";

enum class Style { kText, kJson, kHex, kNone };

struct Plan {
  std::vector<std::string> inputs;
  std::vector<bool> walked;            // per input: found in a directory (-r)
  std::vector<std::string> hashFiles;  // per input; empty when none is written
  std::vector<double> sizes;           // progress weights
  std::vector<std::string> walkErrors; // directories that could not be read
  Style style = Style::kText;
  DecodeOptions decode;
  int jobs = 1;
  bool quiet = false;
  bool recursive = false;
};

struct Outcome {
  bool ready = false;
  bool skipped = false;  // not audio, found in a directory
  std::string output;    // for standard output
  std::string error;     // for standard error
  std::string warning;   // for standard error, no failure
  ExitStatus status = kExitOk;
};

Style ChooseStyle(Options const& options) {
  int chosen = options.Has("text") + options.Has("json") + options.Has("hex");
  if (chosen > 1) FailUsage("choose one of --text, --json and --hex");
  if (options.Has("json")) return Style::kJson;
  if (options.Has("hex")) return Style::kHex;
  if (options.Has("text")) return Style::kText;
  return options.Has("output") || options.Has("out-dir") ? Style::kNone : Style::kText;
}

void CheckDirectory(std::string const& directory) {
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) FailOutput(directory, SystemReason(errno));
  if (!S_ISDIR(info.st_mode)) FailOutput(directory, "is not a directory");
}

// The name of an input's hash file in `directory`: its name without the
// extension, below the same subdirectories as in the walked directory.
std::string HashFileName(std::string const& directory, std::string const& input,
                         std::string const& relative) {
  if (input == "-") return directory + "/stdin" + kHashFileExtension;
  size_t const slash = relative.find_last_of('/');
  std::string const below = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
  return directory + "/" + below + BaseNameWithoutExtension(input) + kHashFileExtension;
}

std::vector<std::string> HashFileNames(Options const& options, Plan const& plan,
                                       std::vector<std::string> const& relative) {
  std::vector<std::string> const& inputs = plan.inputs;
  std::vector<std::string> names(inputs.size());
  if (options.Has("output")) {
    if (options.Has("out-dir")) FailUsage("use -o for one input or --out-dir for many, not both");
    if (inputs.size() != 1 || plan.recursive)
      FailUsage("-o names the hash file of one input; use --out-dir for several");
    names[0] = options.Value("output");
    return names;
  }
  if (!options.Has("out-dir")) return names;
  std::string directory = options.Value("out-dir");
  CheckDirectory(directory);
  std::set<std::string> taken;
  for (size_t i = 0; i < inputs.size(); ++i) {
    names[i] = HashFileName(directory, inputs[i], relative[i]);
    if (!taken.insert(names[i]).second)
      FailUsage("two inputs would both be written to " + names[i] + "; rename one");
  }
  return names;
}

// The inputs as given, with every directory replaced by the files below it
// when -r asks for it. `relative` receives each input's path below its
// directory (empty for inputs given by name).
void ExpandInputs(Plan& plan, std::vector<std::string> const& arguments,
                  std::vector<std::string>& relative) {
  for (std::string const& argument : arguments) {
    if (!plan.recursive || argument == "-" || !IsDirectory(argument)) {
      plan.inputs.push_back(argument);
      plan.walked.push_back(false);
      relative.push_back("");
      continue;
    }
    DirectoryWalk walk = WalkDirectory(argument);
    for (size_t i = 0; i < walk.files.size(); ++i) {
      plan.inputs.push_back(walk.files[i]);
      plan.walked.push_back(true);
      relative.push_back(walk.relative[i]);
    }
    plan.walkErrors.insert(plan.walkErrors.end(), walk.errors.begin(), walk.errors.end());
  }
}

Plan MakePlan(Options const& options) {
  Plan plan;
  plan.recursive = options.Has("recursive");
  if (options.Arguments().empty()) FailUsage("no input files; see 'mirel fingerprint --help'");
  std::vector<std::string> relative;
  ExpandInputs(plan, options.Arguments(), relative);
  if (std::count(plan.inputs.begin(), plan.inputs.end(), "-") > 1)
    FailUsage("standard input (-) can be read only once");
  plan.style = ChooseStyle(options);
  plan.decode = ReadDecodeOptions(options);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  plan.jobs = options.IntValue("jobs", static_cast<int>(cores), 1, 1024);
  plan.quiet = options.Has("quiet");
  plan.hashFiles = HashFileNames(options, plan, relative);
  for (std::string const& input : plan.inputs) plan.sizes.push_back(Progress::FileWeight(input));
  return plan;
}

std::string Render(Plan const& plan, size_t index, Fingerprint const& print) {
  switch (plan.style) {
    case Style::kText:
      return TextRecord(print);
    case Style::kHex: {
      std::string header = plan.inputs.size() > 1 ? "# " + print.path + "\n" : "";
      return header + HexBlocks(print, "\n") + "\n";
    }
    case Style::kJson:
      return FingerprintJson(print, plan.hashFiles[index], plan.decode.resampler).Text(true, 2);
    case Style::kNone:
      break;
  }
  return std::string();
}

Outcome Process(Plan const& plan, size_t index, Progress& progress) {
  Outcome outcome;
  std::string const& path = plan.inputs[index];
  try {
    Fingerprint print =
        FingerprintAudio(path, plan.decode, [&](double done) { progress.Update(index, done); });
    if (!plan.hashFiles[index].empty()) {
      if (plan.walked[index]) MakeParentDirectories(plan.hashFiles[index]);
      SaveHashFile(print.buffer.get(), plan.hashFiles[index]);
    }
    outcome.output = Render(plan, index, print);
    outcome.warning = PartialWarning(print);
  } catch (NotAudioError const& error) {
    outcome.skipped = plan.walked[index];
    outcome.status = error.Status();
    outcome.error = error.what();
  } catch (ToolError const& error) {
    outcome.status = error.Status();
    outcome.error = error.what();
  } catch (std::bad_alloc const&) {
    outcome.status = kExitInput;
    outcome.error = FileMessage(path, "out of memory");
  } catch (std::exception const& error) {
    outcome.status = kExitInternal;
    outcome.error = FileMessage(path, error.what());
  }
  progress.Update(index, 1.0);
  if (!outcome.error.empty() && !outcome.skipped && plan.style == Style::kJson) {
    outcome.output = JsonObject().Add("file", path).Add("error", outcome.error).Text(true, 2);
  }
  return outcome;
}

// Counts of a run over directories, printed at its end.
struct Tally {
  size_t done = 0;
  size_t skipped = 0;
  size_t failed = 0;

  std::string Text() const {
    auto count = [](size_t n, char const* what) {
      return std::to_string(n) + " " + what;
    };
    return count(done, done == 1 ? "file fingerprinted" : "files fingerprinted") + ", " +
           count(skipped, "skipped (not audio)") + ", " + count(failed, "failed");
  }
};

// Fingerprints on `plan.jobs` threads and prints the outcomes in input order
// as soon as each one's predecessors are printed.
int RunPlan(Plan const& plan) {
  Progress progress(plan.sizes, !plan.quiet);
  std::vector<Outcome> outcomes(plan.inputs.size());
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t index; (index = next++) < plan.inputs.size();) {
      Outcome outcome = Process(plan, index, progress);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[index] = std::move(outcome);
      outcomes[index].ready = true;
      readyChanged.notify_all();
    }
  };
  size_t threadCount = std::min(plan.inputs.size(), static_cast<size_t>(plan.jobs));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < threadCount; ++i) threads.emplace_back(work);

  int status = kExitOk;
  Tally tally;
  for (std::string const& error : plan.walkErrors) {
    std::fprintf(stderr, "mirel fingerprint: %s\n", error.c_str());
    status = kExitInput;
    ++tally.failed;
  }
  bool first = true;
  if (plan.style == Style::kJson) std::fputs("[\n", stdout);
  for (size_t index = 0; index < outcomes.size(); ++index) {
    Outcome outcome;
    {
      std::unique_lock<std::mutex> lock(mutex);
      readyChanged.wait(lock, [&] { return outcomes[index].ready; });
      outcome = std::move(outcomes[index]);
    }
    progress.Erase();
    if (outcome.skipped) {
      ++tally.skipped;
      if (!plan.quiet) std::fprintf(stderr, "mirel fingerprint: skipped %s\n", outcome.error.c_str());
      continue;
    }
    if (plan.style == Style::kJson) std::fputs(first ? "  " : ",\n  ", stdout);
    if (plan.style == Style::kText && !first && !outcome.output.empty()) std::fputs("\n", stdout);
    first = false;
    std::fputs(outcome.output.c_str(), stdout);
    std::fflush(stdout);
    if (!outcome.warning.empty())
      std::fprintf(stderr, "mirel fingerprint: %s\n", outcome.warning.c_str());
    if (!outcome.error.empty()) {
      ++tally.failed;
      std::fprintf(stderr, "mirel fingerprint: %s\n", outcome.error.c_str());
      if (status == kExitOk) status = outcome.status;
    } else {
      ++tally.done;
    }
  }
  if (plan.style == Style::kJson) std::fputs("\n]\n", stdout);
  for (std::thread& thread : threads) thread.join();
  progress.Finish();
  if (plan.recursive && !plan.quiet) std::fprintf(stderr, "mirel fingerprint: %s\n", tally.Text().c_str());
  FinishStandardOutput();
  return status;
}

std::vector<OptionDef> FingerprintOptionDefs() {
  std::vector<OptionDef> definitions = DecodeOptionDefs();
  for (OptionDef const& definition : std::vector<OptionDef>{{"text", 0, false},
                                                            {"json", 0, false},
                                                            {"hex", 0, false},
                                                            {"output", 'o', true},
                                                            {"out-dir", 0, true},
                                                            {"jobs", 'j', true},
                                                            {"recursive", 'r', false}})
    definitions.push_back(definition);
  return WithCommonOptions(definitions);
}

}  // namespace

int RunFingerprint(std::vector<std::string> const& args) {
  Options options(args, FingerprintOptionDefs(), "fingerprint");
  if (PrintedHelp(options, kHelpText.c_str())) return kExitOk;
  return RunPlan(MakePlan(options));
}

}  // namespace mirel_tool
