#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "../common/Files.h"
#include "../common/HashFile.h"
#include "../decode/PcmDecoder.h"
#include "../output/Json.h"
#include "../output/Records.h"
#include "CatalogAccess.h"
#include "Commands.h"

namespace mirel_tool {

namespace {

std::string const kHelpText =
    std::string(
        "Usage: mirel identify [options] CATALOG QUERY...\n"
        "\n"
        "Finds each query (an audio file, raw PCM with --raw, or a hash file) in the\n"
        "tracks of CATALOG: which track it comes from and where in it the query starts.\n"
        "Audio queries are fingerprinted at four start phases and the one closest to the\n"
        "catalog's framing is kept. A query is reported as 'no match' rather than with a\n"
        "doubtful track.\n"
        "\n"
        "Output (standard output, queries in the order given):\n"
        "  text (default)       one line per query: QUERY: TRACK at 83.250 s (score 61)\n"
        "                       (more matches after '; ' with --top), or QUERY: no match\n"
        "  --json               one JSON array of {\"query\", \"matches\": [{\"track\",\n"
        "                       \"offset\", \"offset_blocks\", \"score\", \"bit_error_rate\",\n"
        "                       \"duration\"}]}; \"error\" instead of \"matches\" for a\n"
        "                       query that could not be read\n"
        "\n"
        "Options:\n"
        "  --top N              report up to N tracks per query, best first (default 1)\n"
        "  --min-score S        report only matches of score S or more, 0-99 (default 10);\n"
        "                       a match also needs evidence beyond chance, whatever S\n"
        "  -j, --jobs N         identify N queries at once (default: number of cores)\n"
        "  -h, --help           this text\n"
        "\n") +
    kDecodeOptionsHelp +
    "\n"
    "Exit status: 0 every query matched, 1 some query had no match, 2 bad command\n"
    "line, 3 the catalog or a query could not be read (each failure is reported on\n"
    "standard error; the other queries go on).\n";

struct Plan {
  std::string catalogPath;
  std::vector<std::string> queries;
  DecodeOptions decode;
  catalog::IdentifyOptions identify;
  bool json = false;
  int jobs = 1;
};

struct Outcome {
  bool ready = false;
  std::vector<catalog::Match> matches;
  std::string error;
  ExitStatus status = kExitOk;
};

Plan MakePlan(Options const& options) {
  Plan plan;
  std::vector<std::string> const& arguments = options.Arguments();
  if (arguments.size() < 2) FailUsage("name the catalog and at least one query");
  plan.catalogPath = arguments[0];
  plan.queries.assign(arguments.begin() + 1, arguments.end());
  if (std::count(plan.queries.begin(), plan.queries.end(), "-") > 1)
    FailUsage("standard input (-) can be read only once");
  plan.decode = ReadDecodeOptions(options);
  plan.identify.maxMatches = options.IntValue("top", 1, 1, 1000);
  plan.identify.minScore = options.IntValue("min-score", catalog::kDefaultMinScore, 0, 99);
  plan.json = options.Has("json");
  unsigned const cores = std::max(1u, std::thread::hardware_concurrency());
  plan.jobs = options.IntValue("jobs", static_cast<int>(cores), 1, 1024);
  return plan;
}

std::vector<catalog::Match> IdentifyQuery(Plan const& plan, catalog::Catalog const& catalog,
                                          std::string const& path) {
  if (path != "-" && !plan.decode.raw.enabled && LooksLikeHashFile(path)) {
    BufferHandle buffer = LoadHashFile(path);
    return catalog.Identify(ReadHashWords(buffer.get()), plan.identify);
  }
  DecodedPcm const pcm = DecodePcm(path, plan.decode);
  catalog::PcmAudio audio;
  audio.samples = pcm.samples.data();
  audio.frames = pcm.samples.size();
  audio.sampleRate = pcm.sampleRate;
  return catalog.Identify(audio, plan.identify);
}

Outcome Process(Plan const& plan, catalog::Catalog const& catalog, std::string const& path) {
  Outcome outcome;
  try {
    outcome.matches = IdentifyQuery(plan, catalog, path);
  } catch (ToolError const& error) {
    outcome.status = error.Status();
    outcome.error = error.what();
  } catch (catalog::CatalogError const& error) {
    outcome.status = StatusOf(error);
    bool const aboutQuery = error.Code() == catalog::CatalogErrc::kInvalidArgument;
    outcome.error = aboutQuery ? FileMessage(path, error.what()) : error.what();
  } catch (std::bad_alloc const&) {
    outcome.status = kExitInput;
    outcome.error = FileMessage(path, "out of memory");
  }
  return outcome;
}

std::string MatchJson(catalog::Match const& match) {
  return JsonObject()
      .Add("track", match.track.name)
      .Add("offset", match.offset, 3)
      .Add("offset_blocks", static_cast<long long>(match.offsetBlocks))
      .Add("score", match.score)
      .Add("bit_error_rate", match.bitErrorRate, 4)
      .Add("duration", match.duration, 3)
      .Text(false);
}

std::string Render(Plan const& plan, std::string const& path, Outcome const& outcome) {
  if (plan.json) {
    JsonObject object;
    object.Add("query", path);
    if (!outcome.error.empty()) return object.Add("error", outcome.error).Text(false);
    std::string matches = "[";
    for (std::size_t i = 0; i < outcome.matches.size(); ++i)
      matches += (i ? ", " : "") + MatchJson(outcome.matches[i]);
    return object.AddRaw("matches", matches + "]").Text(false);
  }
  if (!outcome.error.empty()) return std::string();
  std::string line = PrintableName(path) + ": ";
  if (outcome.matches.empty()) return line + "no match\n";
  for (std::size_t i = 0; i < outcome.matches.size(); ++i) {
    catalog::Match const& match = outcome.matches[i];
    line += (i ? "; " : "") + PrintableName(match.track.name) + " at " + Seconds(match.offset) +
            " s (score " + std::to_string(match.score) + ")";
  }
  return line + "\n";
}

int RunPlan(Plan const& plan) {
  auto catalog = OpenCatalog(plan.catalogPath, catalog::OpenMode::kReadOnly);
  std::vector<Outcome> outcomes(plan.queries.size());
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t index; (index = next++) < plan.queries.size();) {
      Outcome outcome = Process(plan, *catalog, plan.queries[index]);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[index] = std::move(outcome);
      outcomes[index].ready = true;
      readyChanged.notify_all();
    }
  };
  std::size_t const threadCount = std::min(plan.queries.size(), std::size_t(plan.jobs));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < threadCount; ++i) threads.emplace_back(work);

  int status = kExitOk;
  bool unmatched = false;
  std::vector<std::string> jsonLines;
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    Outcome outcome;
    {
      std::unique_lock<std::mutex> lock(mutex);
      readyChanged.wait(lock, [&] { return outcomes[index].ready; });
      outcome = std::move(outcomes[index]);
    }
    std::string const text = Render(plan, plan.queries[index], outcome);
    if (plan.json) {
      jsonLines.push_back(text);
    } else {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    }
    if (!outcome.error.empty()) {
      std::fprintf(stderr, "mirel identify: %s\n", outcome.error.c_str());
      if (status == kExitOk) status = outcome.status;
    } else if (outcome.matches.empty()) {
      unmatched = true;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (plan.json) std::puts(JsonArrayLines(jsonLines).c_str());
  FinishStandardOutput();
  if (status != kExitOk) return status;
  return unmatched ? kExitNoMatch : kExitOk;
}

std::vector<OptionDef> IdentifyOptionDefs() {
  std::vector<OptionDef> definitions = DecodeOptionDefs();
  for (OptionDef const& definition : std::vector<OptionDef>{
           {"json", 0, false}, {"top", 0, true}, {"min-score", 0, true}, {"jobs", 'j', true}})
    definitions.push_back(definition);
  return WithCommonOptions(definitions);
}

}  // namespace

int RunIdentify(std::vector<std::string> const& args) {
  Options options(args, IdentifyOptionDefs(), "identify");
  if (PrintedHelp(options, kHelpText.c_str())) return kExitOk;
  return RunPlan(MakePlan(options));
}

}  // namespace mirel_tool
