/*
 * Looks up every query in one catalog and prints the answers in the order the queries were given.
 * MakePlan turns the parsed settings into a Plan, and RunPlan opens the catalog once and has
 * Process work on the queries, several at a time if jobs allow. Process puts answers and the
 * failures it catches into an Outcome, which RunPlan takes in order, has rendered and writes out.
 * Plan and catalog are shared by all queries through const references, so anything that differs
 * per query has to live in local variables or in the Outcome. The exit status is settled after the
 * last query.
 */
#include <algorithm>
#include <cstdio>
#include <optional>

#include <mirel/catalog/Monitor.h>

#include "../common/Files.h"
#include "../common/HashFile.h"
#include "../common/OrderedWork.h"
#include "../decode/PcmDecoder.h"
#include "../results/Json.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "../results/CatalogAccess.h"
#include "../results/CatalogJson.h"
#include "../results/FailureJson.h"
#include "Command.h"
#include "CommandOptions.h"
#include "DecodeOptions.h"
#include "SegmentOutput.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Finds each query (an audio file, raw PCM with --raw, or a hash file) in the\n"
    "tracks of CATALOG: which track it comes from and where in it the query starts.\n"
    "Audio queries are fingerprinted at four start phases and the one closest to the\n"
    "catalog's framing is kept. A query is reported as 'no match' rather than with a\n"
    "doubtful track.\n"
    "\n"
    "A query longer than a minute (a recording that holds the track) is searched\n"
    "in pieces of at most 30 s; the answer is its best track, with the offset of\n"
    "the query's start in it (negative: the track starts that far into the query).\n"
    "When its pieces are sure of different tracks, standard error says so.\n"
    "\n"
    "With --segments each query is taken as a long recording (a mix, a programme)\n"
    "and every stretch of it where a track of the catalog plays is listed, in order:\n"
    "where it starts and ends in the query, the track, and where in the track it\n"
    "starts.\n";

char const kExitStatus[] =
    "Exit status: 0 every query matched, 1 some query had no match, 2 bad command\n"
    "line, 3 the catalog or a query could not be read (each failure is reported on\n"
    "standard error; the other queries go on).\n";

// The command line as parsed. The optional members keep "not given" apart from a given value, so
// that MakePlan can fill in defaults and refuse combinations.
struct Settings {
  std::vector<std::string> arguments;
  bool json = false;
  bool segments = false;
  std::optional<int> top;
  std::optional<int> minScore;
  std::optional<double> minEvidence;
  std::optional<double> maxSpeed;
  std::optional<int> jobs;
  DecodeSettings decode;
};

// The settings after checking, with defaults filled in. Nothing changes it once MakePlan has
// returned, which is what lets queries running at once read it without a lock.
struct Plan {
  std::string catalogPath;
  std::vector<std::string> queries;
  DecodeOptions decode;
  catalog::IdentifyOptions identify;
  bool json = false;
  bool segments = false;
  int jobs = 1;
};

// The result of one query. Only one of matches and segments is filled, depending on the mode.
// Success is told by an empty error, not by status, so each failure needs a message; reason has a
// meaning only beside one.
struct Outcome {
  std::vector<catalog::Match> matches;
  std::vector<catalog::Segment> segments;
  std::string error;
  std::string note;  // for standard error, beside the answer
  Reason reason = Reason::kInternal;  // of the error
  ExitStatus status = kExitOk;
};

Plan MakePlan(Settings const& settings) {
  Plan plan;
  std::vector<std::string> const& arguments = settings.arguments;
  if (arguments.size() < 2) FailUsage("name the catalog and at least one query");
  plan.catalogPath = arguments[0];
  plan.queries.assign(arguments.begin() + 1, arguments.end());
  // Standard input is used up by whoever reads it first, so a second "-" would find nothing left.
  if (std::count(plan.queries.begin(), plan.queries.end(), "-") > 1)
    FailUsage("standard input (-) can be read only once");
  plan.decode = ReadDecodeOptions(settings.decode);
  plan.identify.maxMatches = settings.top.value_or(1);
  plan.identify.minScore = settings.minScore.value_or(catalog::kDefaultMinScore);
  plan.identify.minEvidence = settings.minEvidence.value_or(catalog::kDefaultMinEvidence);
  plan.identify.maxSpeed = settings.maxSpeed.value_or(catalog::kDefaultMaxSpeed);
  plan.json = settings.json;
  plan.segments = settings.segments;
  // This asks whether --top was given, not what its value is, so even --top 1, the same as the
  // default, is refused with --segments.
  if (plan.segments && settings.top) FailUsage("--top lists matches of a clip; --segments lists segments");
  plan.jobs = settings.jobs.value_or(static_cast<int>(mirel::DefaultThreadCount()));
  return plan;
}

// A query that ended early is identified up to the fault (--allow-partial),
// with a warning that says so.
void WarnIfPartial(std::string const& path, std::string const& fault, std::string const& notice = "") {
  // The notice is printed even for a query decoded to its end; only the warning below depends on a
  // fault. Both go straight to standard error while the query is being processed, not through the
  // Outcome, so with several jobs they can appear out of query order.
  if (!notice.empty()) std::fprintf(stderr, "mirel identify: %s\n", notice.c_str());
  if (fault.empty()) return;
  std::fprintf(stderr, "mirel identify: %s\n",
               FileMessage(path, fault + "; the part decoded before is identified (--allow-partial)").c_str());
}

// A query longer than a minute is searched in pieces; when it is the only
// query, its pieces take the jobs' threads (the library's limit of 256). A
// clip, or one of several queries, keeps one thread: the queries run at
// once instead.
int PieceThreads(Plan const& plan, double seconds) {
  constexpr double kPiecedSeconds = 60.0;
  constexpr int kMostThreads = 256;
  // Exactly 60 s still counts as a clip. With 8 jobs, a single query of 90 s gets 8 threads, while
  // two such queries keep the plan's default each. --jobs accepts up to 1024, so the limit below
  // is needed: 1024 jobs give 256 threads.
  if (plan.queries.size() != 1 || seconds <= kPiecedSeconds) return plan.identify.threads;
  return std::min(plan.jobs, kMostThreads);
}

std::vector<catalog::Match> IdentifyQuery(Plan const& plan, catalog::Catalog const& catalog,
                                          std::string const& path,
                                          catalog::SearchStatistics& statistics) {
  // A copy, because the plan is shared between queries: the statistics pointer and the thread
  // count belong to this query alone, and setting them in the plan would mix up queries running at
  // once.
  catalog::IdentifyOptions options = plan.identify;
  options.statistics = &statistics;
  // The order of the tests matters: "-" is ruled out before LooksLikeHashFile is given the path,
  // and with --raw a file is taken as PCM whatever it looks like.
  if (path != "-" && !plan.decode.raw.enabled && LooksLikeHashFile(path)) {
    BufferHandle buffer = LoadHashFile(path);
    catalog::BlockWords const words = mirel::HashWordsOfBuffer(buffer.get());
    // A hash file has no sample rate to go by, so its length in seconds comes from its number of
    // blocks.
    options.threads = PieceThreads(plan, double(words.size()) / catalog::kBlocksPerSecond);
    return catalog.Identify(words, options);
  }
  DecodedPcm const pcm = DecodePcm(path, plan.decode);
  WarnIfPartial(path, pcm.fault, pcm.notice);
  catalog::PcmAudio audio;
  // The audio struct only points into pcm.samples, so pcm has to stay alive and unchanged until
  // Identify returns.
  audio.samples = pcm.samples.data();
  // One frame per sample, so the length is samples over rate: 2,880,000 samples at 48,000 Hz are
  // 60 s, which PieceThreads still treats as a clip.
  audio.frames = pcm.samples.size();
  audio.sampleRate = pcm.sampleRate;
  options.threads = PieceThreads(plan, double(audio.frames) / pcm.sampleRate);
  return catalog.Identify(audio, options);
}

// A long query is searched piece by piece and answered with its best
// track; when different pieces are sure of different tracks, the query is
// a recording of several, which --segments lists one by one.
std::string SeveralTracksNote(std::string const& path, catalog::SearchStatistics const& statistics) {
  // An empty string means there is nothing to say, and RunPlan then prints no note.
  if (statistics.pieceTracks < 2) return std::string();
  return FileMessage(path, "its pieces are " + std::to_string(statistics.pieceTracks) +
                               " different tracks; --segments lists where each plays");
}

// The query as one long recording, decoded piece by piece, so that its
// length is not limited by memory.
std::vector<catalog::Segment> FindQuerySegments(Plan const& plan, catalog::Catalog const& catalog,
                                                std::string const& path) {
  catalog::MonitorOptions options;
  options.minScore = plan.identify.minScore;
  if (path != "-" && !plan.decode.raw.enabled && LooksLikeHashFile(path)) {
    BufferHandle buffer = LoadHashFile(path);
    return catalog::FindSegments(catalog, mirel::HashWordsOfBuffer(buffer.get()), options);
  }
  // The stream is opened before the monitor is made, because the monitor takes the sample rate
  // with its options when constructed.
  PcmStream stream(path, plan.decode);
  options.sampleRate = stream.SampleRate();
  std::vector<catalog::Segment> segments;
  // The callback keeps a segment only at its end event, when its end is known, and drops stretches
  // without a known track. It writes to segments by reference, so that vector is declared before
  // the monitor and outlives it.
  catalog::Monitor monitor(catalog, options, [&segments](catalog::MonitorEvent const& event) {
    if (event.kind == catalog::SegmentEvent::kEnd && event.segment.known)
      segments.push_back(event.segment);
  });
  // One buffer is reused for all pieces. Feed takes a size in bytes, not samples: 4,000 samples
  // are passed as 8,000.
  std::vector<std::int16_t> piece;
  while (stream.Read(piece)) monitor.Feed(piece.data(), piece.size() * sizeof(std::int16_t));
  // Finish has to follow the last piece and come before the sort, since the callback can still add
  // segments that were open when the query ended.
  monitor.Finish();
  // The fault is asked for after the read loop, because a stream can break off at any piece.
  WarnIfPartial(path, stream.Fault(), stream.Notice());
  // Segments arrive in the order they end, so one that starts at 10 s and ends at 200 s comes
  // after one from 50 s to 90 s. Sorting by start puts it first; equal starts keep their order of
  // arrival.
  std::stable_sort(segments.begin(), segments.end(),
                   [](catalog::Segment const& a, catalog::Segment const& b) { return a.start < b.start; });
  return segments;
}

// Turns the expected failures into an Outcome, so that one bad query does not stop the others.
// Matches and segments are assigned only when a search returns, so a failed query leaves both
// empty. Exceptions of other types are not caught here.
Outcome Process(Plan const& plan, catalog::Catalog const& catalog, std::string const& path) {
  Outcome outcome;
  try {
    if (plan.segments) {
      outcome.segments = FindQuerySegments(plan, catalog, path);
    } else {
      catalog::SearchStatistics statistics;
      outcome.matches = IdentifyQuery(plan, catalog, path, statistics);
      outcome.note = SeveralTracksNote(path, statistics);
    }
  } catch (ToolError const& error) {
    outcome.status = error.Status();
    outcome.error = error.what();
    outcome.reason = error.FailureReason();
  } catch (catalog::CatalogError const& error) {
    outcome.status = StatusOf(error);
    // An invalid argument is put down to the query, so its path is put before the message. Other
    // catalog errors keep their text as it is, since naming the query would point to the wrong
    // file.
    bool const aboutQuery = error.Code() == catalog::CatalogErrc::kInvalidArgument;
    outcome.error = aboutQuery ? FileMessage(path, error.what()) : error.what();
    outcome.reason = catalog::ReasonOf(error.Code());
  } catch (std::bad_alloc const&) {
    outcome.status = kExitInput;
    outcome.error = FileMessage(path, "out of memory");
    outcome.reason = Reason::kOutOfMemory;
  }
  return outcome;
}

std::string Render(Plan const& plan, std::string const& path, Outcome const& outcome) {
  // In JSON each query yields an object, a failed one included, so the array has as many members
  // as there are queries.
  if (plan.json) {
    Json object;
    AddFileName(object, "query", path);
    if (!outcome.error.empty()) {
      AddFailure(object, outcome.error, outcome.reason);
    } else if (plan.segments) {
      // The array is set before the loop, so a query without segments shows an empty array and not
      // a missing key. The matches below are handled the same way.
      object["segments"] = Json::array();
      for (catalog::Segment const& segment : outcome.segments) {
        Json member;
        AddSegmentJson(member, segment);
        object["segments"].push_back(member);
      }
    } else {
      object["matches"] = Json::array();
      for (catalog::Match const& match : outcome.matches) object["matches"].push_back(MatchJson(match));
    }
    return JsonArrayMember(object);
  }
  // In text mode a failure adds nothing to standard output; RunPlan reports it on standard error.
  if (!outcome.error.empty()) return std::string();
  std::string line = EscapeText(path) + ": ";
  if (plan.segments) {
    if (outcome.segments.empty()) return line + "no match\n";
    std::string lines;
    // Each segment repeats the query's name, so a line can be read, or picked out by a search, on
    // its own.
    for (catalog::Segment const& segment : outcome.segments) lines += line + SegmentText(segment) + "\n";
    return lines;
  }
  if (outcome.matches.empty()) return line + "no match\n";
  for (std::size_t i = 0; i < outcome.matches.size(); ++i) {
    catalog::Match const& match = outcome.matches[i];
    // All matches share one line, split by "; ". With --top 2 it reads like "QUERY: TRACK at
    // 83.250 s (score 61); OTHER at 5.000 s (score 20)".
    line += (i ? "; " : "") + EscapeText(match.track.name) + " at " + Seconds(match.offset) +
            " s (score " + std::to_string(match.score) + SpeedText(match.speed) + SourceText(match.track) + ")";
  }
  return line + "\n";
}

int RunPlan(Plan const& plan) {
  auto catalog = OpenCatalog(plan.catalogPath, catalog::OpenMode::kReadOnly);
  // The lambda holds references to plan and catalog. The catalog is declared before work and so is
  // destroyed after it, when no query can be using it any more.
  OrderedWork<Outcome> work(plan.queries.size(), std::size_t(plan.jobs), [&](std::size_t index) {
    return Process(plan, *catalog, plan.queries[index]);
  });

  int status = kExitOk;
  bool unmatched = false;
  if (plan.json) std::fputs("[\n", stdout);
  for (std::size_t index = 0; index < plan.queries.size(); ++index) {
    // Called once for each query; the result is paired with plan.queries[index], which relies on
    // outcomes coming back in the order of their indexes, not in the order they finish.
    Outcome const outcome = work.Take();
    std::string const text = Render(plan, plan.queries[index], outcome);
    // The comma goes before every member but the first, so none is left hanging after the last.
    // The line break before the closing bracket is written after the loop.
    if (plan.json) std::fputs(index > 0 ? ",\n  " : "  ", stdout);
    std::fputs(text.c_str(), stdout);
    // Flushing per query lets a reader see each answer while later queries still run, and puts it
    // out ahead of its own note or error message.
    std::fflush(stdout);
    if (!outcome.note.empty()) std::fprintf(stderr, "mirel identify: %s\n", outcome.note.c_str());
    if (!outcome.error.empty()) {
      std::fprintf(stderr, "mirel identify: %s\n", outcome.error.c_str());
      // The first failure in query order sets the exit status; later ones are printed but do not
      // change it.
      if (status == kExitOk) status = outcome.status;
    } else if (plan.segments ? outcome.segments.empty() : outcome.matches.empty()) {
      unmatched = true;
    }
  }
  if (plan.json) std::fputs("\n]\n", stdout);
  FinishStandardOutput();
  // A failure outranks a missing match: if one query cannot be read and another matches nothing,
  // the status is that of the failure.
  if (status != kExitOk) return status;
  return unmatched ? kExitNoMatch : kExitOk;
}

class IdentifyCommand : public Command {
 public:
  IdentifyCommand()
      : Command({"identify", "CATALOG QUERY...",
                 "which track of the catalog each clip is, and where in it",
                 {"[options] CATALOG QUERY..."}, kAbout, kExitStatus}) {}

  // Ties the options to the members of settings_, which parsing fills in before Run reads them.
  // The command object therefore has to outlive the parsing.
  void Declare(CLI::App& app) override {
    // Shared by two options because the help text groups options by comparing these strings
    // exactly; a difference in spelling would give two headings.
    char const kOutput[] = "Output (standard output, queries in the order given)";
    app.add_flag("--json", settings_.json,
                 "one JSON array of {\"query\", \"matches\": [{\"track\",\n"
                 "\"source\", \"offset\", \"offset_blocks\", \"score\",\n"
                 "\"bit_error_rate\", \"duration\", \"evidence\", \"speed\"}]} (and the\n"
                 "track's \"title\", \"artist\", \"album\" when its file had those\n"
                 "tags); \"error\" instead of \"matches\" for a query that could not\n"
                 "be read. Without it: one line per query, QUERY: TRACK at 83.250 s\n"
                 "(score 61), with ', speed 1.063' inside the brackets for a match\n"
                 "found played faster or slower and ', from SOURCE' where the name\n"
                 "does not say the track's file, more after '; ' with --top, or\n"
                 "QUERY: no match")
        ->group(kOutput);
    app.add_flag("--segments", settings_.segments,
                 "take each query as a long recording and list every segment\n"
                 "where a track plays: in JSON \"segments\": [{\"start\", \"end\",\n"
                 "\"track\", \"source\", \"offset\", \"score\", \"speed\"}] instead of\n"
                 "\"matches\"; in text one line per segment, QUERY: START-END\n"
                 "TRACK at OFFSET s (score S)")
        ->group(kOutput);
    AddWholeNumber(app, "--top", settings_.top, 1, 1000,
                   "report up to N tracks per query, best first (default 1)")
        ->type_name("N")
        ->group("Matching");
    AddWholeNumber(app, "--min-score", settings_.minScore, 0, 99,
                   "report only matches of score S or more (default 10); a\n"
                   "match also needs evidence beyond chance, whatever S")
        ->type_name("S")
        ->group("Matching");
    AddDecimalNumber(app, "--min-evidence", settings_.minEvidence, 0, 100,
                     "report only matches whose evidence (how far they stand\n"
                     "out from the offsets beside them) is E or more; 1, the\n"
                     "default, is the threshold no clip of other music reached\n"
                     "in calibration; below 1 shows doubtful matches too")
        ->type_name("E")
        ->group("Matching");
    AddDecimalNumber(app, "--max-speed", settings_.maxSpeed, 0, catalog::kLargestMaxSpeed,
                     "when an audio query as it is matches nothing, search it\n"
                     "again as if played up to F faster or slower (a\n"
                     "turntable, a DJ's pitch control, a tape; a pitch shift\n"
                     "with the tempo kept is found the same way); each match\n"
                     "reports the speed it was found at (default 0.10: 10 %;\n"
                     "0 searches the query as it is only)")
        ->type_name("F")
        ->group("Matching");
    AddWholeNumber(app, "-j,--jobs", settings_.jobs, 1, 1024,
                   "identify N queries at once (default: number of cores); a\n"
                   "single query longer than a minute searches N of its pieces\n"
                   "at once instead")
        ->type_name("N")
        ->group("Work");
    AddHelpOption(app)->group("Work");
    AddDecodeOptions(app, settings_.decode);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    // The positional arguments are kept by the base class and copied here, so that MakePlan finds
    // everything it needs in one struct.
    settings_.arguments = Arguments();
    return RunPlan(MakePlan(settings_));
  }

 private:
  Settings settings_;
};

// Constructing this object at program start is what registers the command; nothing else here
// refers to it.
CommandRegistration<IdentifyCommand> const kRegistration(2);

}  // namespace

}  // namespace mirel_tool
