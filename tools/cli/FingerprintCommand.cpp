/*
 * Fingerprints many inputs on several threads and prints the results in input order. Run turns the
 * parsed Settings into a Plan, where usage errors are raised before any decoding starts. RunPlan
 * then has worker threads call Process, which turns each input into an Outcome, and the calling
 * thread takes the outcomes in order and prints them. Workers share the Plan, which they only
 * read, and the Progress, which they update. A failure is data in an Outcome, so one bad input
 * does not stop the others.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>

#include "../common/DirectoryWalk.h"
#include "../common/Files.h"
#include "../common/HashFile.h"
#include "../common/OrderedWork.h"
#include "../common/TextEscape.h"
#include "../common/ToolError.h"
#include "../results/FailureJson.h"
#include "../results/Json.h"
#include "../output/Records.h"
#include "Command.h"
#include "DecodeOptions.h"
#include "Progress.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Fingerprints audio files (WAV, FLAC, Ogg Vorbis, Opus, MP3, AAC/M4A, WMA, AIFF and\n"
    "every other format FFmpeg decodes, and the first audio stream of video files such\n"
    "as MP4, MKV and WebM) or raw PCM (--raw); FILE - reads standard input, a pipe as\n"
    "well as a redirected file. 16 hash blocks of 8 bytes per second of audio.\n";

char const kExitStatus[] =
    "Exit status: 0 all inputs done, 2 bad command line, 3 an input could not be read\n"
    "or decoded, or ends early (unless --allow-partial), 4 an output could not be\n"
    "written (the first failure in input order decides). Every failure is reported on\n"
    "standard error with the file's name; the other inputs are still processed, and no\n"
    "partial hash file is ever left behind. Skipped files (-r) are no failure.\n";

enum class Style { kText, kJson, kHex, kNone };

// `inputs`, `walked`, `hashFiles` and `sizes` run in parallel: the same index means the same input
// in each, and MakePlan has to keep their lengths equal. Worker threads read the plan at the same
// time, so it must not change once they run.
struct Plan {
  std::vector<std::string> inputs;
  std::vector<bool> walked;             // per input: found in a directory (-r)
  std::vector<std::string> hashFiles;   // per input; empty when none is written
  std::vector<double> sizes;            // progress weights
  std::vector<std::string> walkErrors;  // directories that could not be read
  Style style = Style::kText;
  DecodeOptions decode;
  int jobs = 1;
  bool quiet = false;
  bool recursive = false;
};

// Filled by a worker thread and printed by the calling one. A non-empty `error` is what marks a
// failure, except with `skipped`, where the text only gives the reason for skipping.
struct Outcome {
  bool skipped = false;  // not audio, found in a directory
  std::string output;    // for standard output
  std::string error;     // for standard error
  std::string warning;   // for standard error, no failure
  Reason reason = Reason::kInternal;  // of the error
  ExitStatus status = kExitOk;
};

// The command line as given, before it is checked.
struct Settings {
  bool text = false;
  bool json = false;
  bool hex = false;
  std::optional<std::string> output;
  std::optional<std::string> outDir;
  std::optional<int> jobs;
  bool quiet = false;
  bool recursive = false;
  DecodeSettings decode;
  std::vector<std::string> inputs;
};

Style ChooseStyle(Settings const& settings) {
  // Each bool counts as 0 or 1, so the sum is the number of styles asked for.
  if (settings.text + settings.json + settings.hex > 1)
    FailUsage("choose one of --text, --json and --hex");
  if (settings.json) return Style::kJson;
  if (settings.hex) return Style::kHex;
  if (settings.text) return Style::kText;
  // Asking for hash files turns the default text off, but a style that was named above is still
  // printed.
  return settings.output || settings.outDir ? Style::kNone : Style::kText;
}

// The output directory, made first when it does not exist yet, as the
// subdirectories of a walked input are.
void PrepareDirectory(std::string const& directory) {
  MakeDirectories(directory);
  struct stat info {};
  // MakeDirectories is followed by a look at what is really there. stat follows symbolic links, so
  // a link to a directory is accepted.
  if (stat(directory.c_str(), &info) != 0) FailOutput(directory, SystemReason(errno));
  if (!S_ISDIR(info.st_mode)) FailOutput(directory, "is not a directory");
}

// The name of an input's hash file in `directory`: its name without the
// extension, below the same subdirectories as in the walked directory.
std::string HashFileName(std::string const& directory, std::string const& input,
                         std::string const& relative) {
  if (input == "-") return directory + "/stdin" + kHashFileExtension;
  // For "live/set1/a.flac" the part kept is "live/set1/", so with "out" as the directory the file
  // lands in out/live/set1/ under the name "a". An input that was named directly has an empty
  // relative path and goes right below the directory.
  size_t const slash = relative.find_last_of('/');
  std::string const below = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
  return directory + "/" + below + BaseNameWithoutExtension(input) + kHashFileExtension;
}

std::vector<std::string> HashFileNames(Settings const& settings, Plan const& plan,
                                       std::vector<std::string> const& relative) {
  std::vector<std::string> const& inputs = plan.inputs;
  // One empty name per input to begin with; names left empty mean that no hash file is written.
  std::vector<std::string> names(inputs.size());
  if (settings.output) {
    if (settings.outDir) FailUsage("use -o for one input or --out-dir for many, not both");
    // -r is refused even when it finds a single file, as the number of files below a directory is
    // not fixed by the command line.
    if (inputs.size() != 1 || plan.recursive)
      FailUsage("-o names the hash file of one input; use --out-dir for several");
    names[0] = *settings.output;
    return names;
  }
  if (!settings.outDir) return names;
  std::string const& directory = *settings.outDir;
  PrepareDirectory(directory);
  std::set<std::string> taken;
  for (size_t i = 0; i < inputs.size(); ++i) {
    names[i] = HashFileName(directory, inputs[i], relative[i]);
    // Extensions are dropped, so a.wav and a.flac in one directory both map to the same hash file.
    // That is refused here, before any decoding, as the later one would overwrite the earlier. The
    // same input given twice is caught as well.
    if (!taken.insert(names[i]).second)
      FailUsage("two inputs would both be written to " + EscapeText(names[i]) + "; rename one");
  }
  return names;
}

Plan MakePlan(Settings const& settings) {
  Plan plan;
  plan.recursive = settings.recursive;
  if (settings.inputs.empty()) FailUsage("no input files; see 'mirel fingerprint --help'");
  // One empty entry per input, which is what HashFileName expects for files not found by a walk.
  std::vector<std::string> relative(settings.inputs.size());
  plan.inputs = settings.inputs;
  plan.walked.assign(settings.inputs.size(), false);
  if (plan.recursive) {
    ExpandedInputs expanded = ExpandDirectories(settings.inputs);
    // Paths, walked flags and relative names are replaced together, because one directory can
    // expand to many files and the three must keep the same indexes.
    plan.inputs = std::move(expanded.paths);
    plan.walked = std::move(expanded.walked);
    relative = std::move(expanded.relative);
    plan.walkErrors = std::move(expanded.errors);
  }
  // Counted after the expansion, on the final list; a second reader of standard input would find
  // it used up.
  if (std::count(plan.inputs.begin(), plan.inputs.end(), "-") > 1)
    FailUsage("standard input (-) can be read only once");
  // Style and decoding options are checked before HashFileNames, which may create the output
  // directory, so that a mistake in them leaves no directory behind.
  plan.style = ChooseStyle(settings);
  plan.decode = ReadDecodeOptions(settings.decode);
  plan.jobs = settings.jobs.value_or(static_cast<int>(mirel::DefaultThreadCount()));
  plan.quiet = settings.quiet;
  // Needs plan.inputs and plan.recursive in their final form.
  plan.hashFiles = HashFileNames(settings, plan, relative);
  // Every hash file is checked against all inputs, not just its own, before the first one is
  // written.
  for (std::string const& hashFile : plan.hashFiles)
    if (!hashFile.empty()) RefuseOutputOverInput(hashFile, plan.inputs);
  for (std::string const& input : plan.inputs) plan.sizes.push_back(Progress::FileWeight(input));
  return plan;
}

std::string Render(Plan const& plan, size_t index, Fingerprint const& print) {
  switch (plan.style) {
    case Style::kText:
      return TextRecord(print);
    case Style::kHex: {
      // The "# FILE" line appears only with several inputs; a single one gives bare hex lines.
      std::string header = plan.inputs.size() > 1 ? "# " + EscapeText(print.path) + "\n" : "";
      return header + HexBlocks(print, "\n") + "\n";
    }
    case Style::kJson:
      return JsonArrayMember(FingerprintJson(print, plan.hashFiles[index], plan.decode.resampler));
    case Style::kNone:
      break;
  }
  return std::string();
}

// Runs on a worker thread for one input. Exceptions derived from std::exception are turned into
// fields of the Outcome, so that the calling thread can report them in input order.
Outcome Process(Plan const& plan, size_t index, Progress& progress) {
  Outcome outcome;
  std::string const& path = plan.inputs[index];
  try {
    Fingerprint print =
        FingerprintAudio(path, plan.decode, [&](double done) { progress.Update(index, done); });
    if (!plan.hashFiles[index].empty()) {
      // Only walked inputs can have subdirectories in their output name; the output directory
      // itself was made while planning.
      if (plan.walked[index]) MakeParentDirectories(plan.hashFiles[index]);
      SaveHashFile(print.buffer.get(), plan.hashFiles[index]);
    }
    // Rendered after the hash file is saved, so a failed save leaves no record that claims
    // success.
    outcome.output = Render(plan, index, print);
    outcome.warning = PartialWarning(print);
  } catch (NotAudioError const& error) {
    // Handlers are tried in order, so this one stands before the ToolError one. A file that is not
    // audio is skipped only if a directory walk found it; one named on the command line stays a
    // failure.
    outcome.skipped = plan.walked[index];
    outcome.status = error.Status();
    outcome.error = error.what();
    outcome.reason = error.FailureReason();
  } catch (ToolError const& error) {
    outcome.status = error.Status();
    outcome.error = error.what();
    outcome.reason = error.FailureReason();
  } catch (std::bad_alloc const&) {
    outcome.status = kExitInput;
    outcome.error = FileMessage(path, "out of memory");
    outcome.reason = Reason::kOutOfMemory;
  } catch (std::exception const& error) {
    // The reason is not set, so it keeps its initial value, kInternal.
    outcome.status = kExitInternal;
    outcome.error = FileMessage(path, error.what());
  }
  // Also reached after a failure, so that the bar counts the input as finished and can still get
  // to the end.
  progress.Update(index, 1.0);
  // A failed input still gets an object in the JSON array, with its name and the failure. Skipped
  // ones get none, so the array can have fewer members than there were inputs.
  if (!outcome.error.empty() && !outcome.skipped && plan.style == Style::kJson) {
    Json failure;
    AddFileName(failure, "file", path);
    AddFailure(failure, outcome.error, outcome.reason);
    outcome.output = JsonArrayMember(failure);
  }
  return outcome;
}

// Counts of a run over directories, printed at its end.
struct Tally {
  size_t done = 0;
  size_t skipped = 0;
  size_t failed = 0;

  std::string Text() const {
    return std::to_string(done) + (done == 1 ? " file" : " files") + " fingerprinted, " +
           std::to_string(skipped) + " skipped (not audio), " + std::to_string(failed) +
           " failed";
  }
};

// Prints one outcome; returns false for a skipped one.
bool Print(Plan const& plan, Outcome const& outcome, bool first) {
  if (outcome.skipped) {
    // The error text is used as the reason for skipping. Returning false tells RunPlan that
    // nothing went to standard output, so the next outcome may still be the first.
    if (!plan.quiet) std::fprintf(stderr, "mirel fingerprint: skipped %s\n", outcome.error.c_str());
    return false;
  }
  // The separator goes before a member and not after it, because whether another one follows is
  // not known while later inputs may still be skipped.
  if (plan.style == Style::kJson) std::fputs(first ? "  " : ",\n  ", stdout);
  // A blank line separates text records; a failed input has no record and so adds none.
  if (plan.style == Style::kText && !first && !outcome.output.empty()) std::fputs("\n", stdout);
  std::fputs(outcome.output.c_str(), stdout);
  // Standard output is flushed before the messages below, so that a record and its warning appear
  // in that order on a terminal.
  std::fflush(stdout);
  if (!outcome.warning.empty())
    std::fprintf(stderr, "mirel fingerprint: %s\n", outcome.warning.c_str());
  if (!outcome.error.empty()) std::fprintf(stderr, "mirel fingerprint: %s\n", outcome.error.c_str());
  return true;
}

// When the system refuses worker threads (a process limit), the work goes
// on with those that started, or one file at a time; a note says so.
void NoteRefusedWorkers(std::size_t workers, std::size_t asked, std::string const& refusal) {
  // An empty text means that no thread was refused.
  if (refusal.empty()) return;
  std::string const rest = workers == 0 ? "one file at a time" : "with " + std::to_string(workers);
  std::fprintf(stderr,
               "mirel fingerprint: %zu of %zu worker threads started (%s); fingerprinting goes "
               "on %s\n",
               workers, asked, refusal.c_str(), rest.c_str());
}

// Fingerprints on `plan.jobs` threads and prints the outcomes in input order
// as soon as each one's predecessors are printed.
int RunPlan(Plan const& plan) {
  // Declared before `work`, whose threads update it, and so destroyed after it.
  Progress progress(plan.sizes, !plan.quiet);
  // More threads than inputs would have nothing to do: 3 inputs with --jobs 8 ask for 3. An empty
  // directory walked with -r gives 0.
  std::size_t const asked = std::min(plan.inputs.size(), static_cast<size_t>(plan.jobs));
  OrderedWork<Outcome> work(plan.inputs.size(), asked,
                            [&](std::size_t index) { return Process(plan, index, progress); });
  NoteRefusedWorkers(work.Workers(), asked, work.WorkerRefusal());

  int status = kExitOk;
  Tally tally;
  // Directories that could not be read are reported ahead of the files. They set the status first,
  // so a later failure of a file does not change it.
  for (std::string const& error : plan.walkErrors) {
    std::fprintf(stderr, "mirel fingerprint: %s\n", error.c_str());
    status = kExitInput;
    ++tally.failed;
  }
  bool first = true;
  if (plan.style == Style::kJson) std::fputs("[\n", stdout);
  for (size_t index = 0; index < plan.inputs.size(); ++index) {
    // Outcomes come in input order, whichever worker finishes first; the printing, the tally and
    // the choice of status all rely on that.
    Outcome const outcome = work.Take();
    bool printed;
    {
      // The braces end the hold right after printing, so it does not last through the wait for the
      // next outcome.
      Progress::Held const held(progress);
      printed = Print(plan, outcome, first);
    }
    // A skipped file changes neither the status nor `first`.
    if (!printed) {
      ++tally.skipped;
      continue;
    }
    first = false;
    // An outcome with only a warning counts as done.
    if (outcome.error.empty()) {
      ++tally.done;
      continue;
    }
    ++tally.failed;
    // Only the first failure sets the status: if input 2 could not be read (3) and input 5 could
    // not be written (4), the result is 3.
    if (status == kExitOk) status = outcome.status;
  }
  if (plan.style == Style::kJson) std::fputs("\n]\n", stdout);
  // The bar is ended before the count is printed, so the two do not share a line.
  progress.Finish();
  // -q hides the count but not the errors, which Print writes in any case.
  if (plan.recursive && !plan.quiet)
    std::fprintf(stderr, "mirel fingerprint: %s\n", tally.Text().c_str());
  FinishStandardOutput();
  return status;
}

class FingerprintCommand : public Command {
 public:
  FingerprintCommand()
      : Command({"fingerprint",
                 "FILE...",
                 "fingerprint audio files (text, JSON, hex or hash files)",
                 {"[options] FILE..."},
                 kAbout,
                 kExitStatus}) {}

  void Declare(CLI::App& app) override {
    // CLI11 lists options under their group's text, so those meant to stand together must use the
    // same string.
    char const kOutput[] = "Output (standard output, inputs in the order given)";
    app.add_flag("--text", settings_.text,
                 "one record per file (the default):\n"
                 "FILE=, DURATION= (seconds), BLOCKS=, FINGERPRINT= (hex)")
        ->group(kOutput);
    app.add_flag("--json", settings_.json,
                 "one JSON array with an object per input, in input order;\n"
                 "an input that failed has \"file\" and \"error\" only")
        ->group(kOutput);
    app.add_flag("--hex", settings_.hex,
                 "one block per line in hex (with several inputs each file's\n"
                 "blocks follow a line \"# FILE\")")
        ->group(kOutput);
    AddPathOption(app, "-o,--output", settings_.output,
                  "write the hash file of the one input to FILE")
        ->type_name("FILE")
        ->group(kOutput);
    AddPathOption(app, "--out-dir", settings_.outDir,
                  "write one hash file per input to DIR/NAME.mra1\n"
                  "(NAME: the input's name without its extension; stdin.mra1\n"
                  "for standard input)\n"
                  "With -o or --out-dir nothing is printed unless --text,\n"
                  "--json or --hex asks for it.")
        ->type_name("DIR")
        ->group(kOutput);
    AddWholeNumber(app, "-j,--jobs", settings_.jobs, 1, 1024,
                   "fingerprint N files at once (default: number of cores)")
        ->type_name("N")
        ->group("Work");
    app.add_flag("-r,--recursive", settings_.recursive,
                 "a directory among the inputs stands for every file below it\n"
                 "(hidden ones left out, in name order); files that are not\n"
                 "audio are skipped with one line each, and a count is printed\n"
                 "at the end (both unless -q). With --out-dir the hash files\n"
                 "keep the layout of the directory below DIR.")
        ->group("Collections");
    // The shared description is replaced, because here -q also silences the skipped files and the
    // count.
    AddQuietOption(app, settings_.quiet)
        ->description("no progress bar, no skipped files or count (-r)")
        ->group("Work");
    AddHelpOption(app)->group("Work");
    AddDecodeOptions(app, settings_.decode);
    TakeArguments(app);
  }

  int Run() override {
    settings_.inputs = Arguments();
    // The plan is complete before RunPlan starts a thread. As a temporary it lives until RunPlan
    // returns, long enough for the references held by the workers' function.
    return RunPlan(MakePlan(settings_));
  }

 private:
  Settings settings_;
};

// Constructed during static initialization; the command class has no other use here, so this
// object must stay although nothing names it.
CommandRegistration<FingerprintCommand> const kRegistration(10);

}  // namespace

}  // namespace mirel_tool
