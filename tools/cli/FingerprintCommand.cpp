#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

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
        "Fingerprints audio files (WAV, FLAC, Ogg Vorbis, Opus, MP3 and the other formats\n"
        "libsndfile reads) or raw PCM (--raw; FILE - reads standard input), 16 hash blocks\n"
        "of 8 bytes per second of audio.\n"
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
        "Work:\n"
        "  -j, --jobs N         fingerprint N files at once (default: number of cores)\n"
        "  -q, --quiet          no progress bar\n"
        "  -h, --help           this text\n"
        "\n") +
    kDecodeOptionsHelp +
    "\n"
    "Exit status: 0 all inputs done, 2 bad command line, 3 an input could not be read\n"
    "or decoded, 4 an output could not be written (the first failure in input order\n"
    "decides). Every failure is reported on standard error with the file's name; the\n"
    "other inputs are still processed, and no partial hash file is ever left behind.\n";

enum class Style { kText, kJson, kHex, kNone };

struct Plan {
  std::vector<std::string> inputs;
  std::vector<std::string> hashFiles;  // per input; empty when none is written
  std::vector<double> sizes;           // progress weights
  Style style = Style::kText;
  DecodeOptions decode;
  int jobs = 1;
  bool quiet = false;
};

struct Outcome {
  bool ready = false;
  std::string output;  // for standard output
  std::string error;   // for standard error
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

std::vector<std::string> HashFileNames(Options const& options,
                                       std::vector<std::string> const& inputs) {
  std::vector<std::string> names(inputs.size());
  if (options.Has("output")) {
    if (options.Has("out-dir")) FailUsage("use -o for one input or --out-dir for many, not both");
    if (inputs.size() != 1)
      FailUsage("-o names the hash file of one input; use --out-dir for several");
    names[0] = options.Value("output");
    return names;
  }
  if (!options.Has("out-dir")) return names;
  std::string directory = options.Value("out-dir");
  CheckDirectory(directory);
  std::set<std::string> taken;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string base = inputs[i] == "-" ? "stdin" : BaseNameWithoutExtension(inputs[i]);
    names[i] = directory + "/" + base + kHashFileExtension;
    if (!taken.insert(names[i]).second)
      FailUsage("two inputs would both be written to " + names[i] + "; rename one");
  }
  return names;
}

Plan MakePlan(Options const& options) {
  Plan plan;
  plan.inputs = options.Arguments();
  if (plan.inputs.empty()) FailUsage("no input files; see 'mirel fingerprint --help'");
  if (std::count(plan.inputs.begin(), plan.inputs.end(), "-") > 1)
    FailUsage("standard input (-) can be read only once");
  plan.style = ChooseStyle(options);
  plan.decode = ReadDecodeOptions(options);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  plan.jobs = options.IntValue("jobs", static_cast<int>(cores), 1, 1024);
  plan.quiet = options.Has("quiet");
  plan.hashFiles = HashFileNames(options, plan.inputs);
  for (std::string const& input : plan.inputs) plan.sizes.push_back(Progress::FileWeight(input));
  return plan;
}

std::string Render(Plan const& plan, size_t index, Fingerprint const& print) {
  switch (plan.style) {
    case Style::kText:
      return (index > 0 ? "\n" : "") + TextRecord(print);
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
    if (!plan.hashFiles[index].empty()) SaveHashFile(print.buffer.get(), plan.hashFiles[index]);
    outcome.output = Render(plan, index, print);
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
  if (!outcome.error.empty() && plan.style == Style::kJson) {
    outcome.output = JsonObject().Add("file", path).Add("error", outcome.error).Text(true, 2);
  }
  return outcome;
}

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
  if (plan.style == Style::kJson) std::fputs("[\n", stdout);
  for (size_t index = 0; index < outcomes.size(); ++index) {
    Outcome outcome;
    {
      std::unique_lock<std::mutex> lock(mutex);
      readyChanged.wait(lock, [&] { return outcomes[index].ready; });
      outcome = std::move(outcomes[index]);
    }
    progress.Erase();
    if (plan.style == Style::kJson) std::fputs(index > 0 ? ",\n  " : "  ", stdout);
    std::fputs(outcome.output.c_str(), stdout);
    std::fflush(stdout);
    if (!outcome.error.empty()) {
      std::fprintf(stderr, "mirel fingerprint: %s\n", outcome.error.c_str());
      if (status == kExitOk) status = outcome.status;
    }
  }
  if (plan.style == Style::kJson) std::fputs("\n]\n", stdout);
  for (std::thread& thread : threads) thread.join();
  progress.Finish();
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
                                                            {"jobs", 'j', true}})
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
