/*
 * Compares two inputs at their best alignment and prints the result as text or as one JSON object.
 * Run checks the command line, loads both fingerprints, notes inputs too short to match, and hands
 * the hash words to the library's matcher. A Report then carries references to all of it to
 * PrintText or PrintJson. The exit status depends on the first match alone, so it is the same for
 * both formats and with or without --top. Block counts and offsets are the exact values; seconds
 * are derived from them by kSecondsPerBlock.
 */
#include <algorithm>
#include <cstdio>
#include <optional>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../common/ToolError.h"
#include "../results/Json.h"
#include "../output/Records.h"
#include "Command.h"
#include "CommandOptions.h"
#include "DecodeOptions.h"
#include "LoadPair.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Compares two fingerprints; A and B are audio files or hash files (from\n"
    "'mirel fingerprint -o'). The best alignment is searched over every offset at\n"
    "which the two overlap by at least 2 s, then the library's Compare grows the\n"
    "match from there, following small drifts, and scores it.\n"
    "\n"
    "Printed: the score (99 for identical fingerprints, about 0 for unrelated audio,\n"
    "100 x (1 - 2 x bit error rate) of the matched blocks), the offset of B relative\n"
    "to A (B's start on A's time line: a clip cut from A at 12.5 s gives 12.5), the\n"
    "matched region in each (seconds and blocks, at that offset), the matched block\n"
    "count (silent blocks do not count) and the bit error rate over the matched\n"
    "region. With --top N, the same for each of the N best offsets at least 1 s\n"
    "apart, best first: a passage heard twice in A matches at two offsets.\n"
    "\n"
    "An input shorter than the blocks a match needs is named on standard error,\n"
    "with its length and the minimum. --min-blocks lowers that minimum, and with it\n"
    "the shortest overlap searched; below 32 blocks unrelated audio matches more\n"
    "often (docs/cli.md, \"Short inputs\").\n";

char const kExitStatus[] =
    "Exit status: 0 the fingerprints match at the best offset (score >= min-score and\n"
    "at least min-blocks matched blocks), 1 they do not, 2 bad command line, 3 an input\n"
    "could not be read, decoded or parsed.\n";

// --top asks for at most this many offsets.
constexpr int kMostOffsets = 100;

// Holds references except for `listed`, so the fingerprints, matches, options and notes must stay
// alive until printing is done; in Run they are locals declared before it.
struct Report {
  Fingerprint const& a;
  Fingerprint const& b;
  std::vector<mirel::FingerprintMatch> const& matches;
  mirel::MatchOptions const& options;
  std::vector<std::string> const& notes;
  bool listed;  // --top given: every offset is shown as one of a list
};

// Seconds without trailing zeros: 1.5, 2, 0.062.
std::string ShortSeconds(double seconds) {
  std::string text = Seconds(seconds);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string BlocksText(long long blocks) {
  return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
}

// "clip.wav: 1.5 s (24 blocks); a match needs at least 32 blocks (2 s)" for
// each input too short to match.
std::vector<std::string> ShortInputNotes(FingerprintPair const& pair,
                                         mirel::MatchOptions const& options) {
  std::vector<std::string> notes;
  for (Fingerprint const* print : {&pair.a, &pair.b}) {
    // A negative count is raised to 0 before the cast, since -1 as a size_t would be a huge number
    // and pass as long enough.
    int const blocks = std::max(print->BlockCount(), 0);
    if (mirel::LongEnoughToMatch(static_cast<std::size_t>(blocks), options)) continue;
    // The minimum is taken from the options, not from the default, so the note follows
    // --min-blocks: with 16 blocks a second, --min-blocks 48 gives "at least 48 blocks (3 s)".
    notes.push_back(FileMessage(
        print->path, ShortSeconds(print->seconds) + " s (" + BlocksText(blocks) +
                         "); a match needs at least " + BlocksText(options.minBlocks) + " (" +
                         ShortSeconds(options.minBlocks * kSecondsPerBlock) + " s)"));
  }
  return notes;
}

// End() is the block after the last one. The seconds run to that edge while the block numbers are
// inclusive: start 32 with 32 blocks gives 2 to 4 s, blocks 32-63. An empty span has no last block
// to name, so it returns early.
std::string SpanText(mirel::BlockSpan span) {
  if (span.Empty()) return "none";
  return Seconds(span.start * kSecondsPerBlock) + "-" + Seconds(span.End() * kSecondsPerBlock) +
         " s (blocks " + std::to_string(span.start) + "-" + std::to_string(span.End() - 1) + ")";
}

std::string InputText(Fingerprint const& print) {
  return EscapeText(print.path) + " (" + Seconds(print.seconds) + " s, " +
         BlocksText(print.BlockCount()) + ")";
}

std::string MatchedBlocksText(mirel::FingerprintMatch const& match) {
  std::string text = std::to_string(match.matchedBlocks);
  // Silent blocks that agree are named beside the count and not added to it, which explains a
  // matched count smaller than the region's length.
  if (match.silentBlocks > 0) {
    text += " (" + std::to_string(match.silentBlocks) + " agreeing " +
            (match.silentBlocks == 1 ? "block is" : "blocks are") + " silent and not counted)";
  }
  return text;
}

std::string BitErrorRateText(mirel::FingerprintMatch const& match) {
  std::string text = FixedDecimal(match.bitErrorRate, 3);
  // Without a matched region the text says that the rate is over the whole overlap, so that it is
  // not read as the rate of a match. AddMatchJson leaves the rate out in that case. When no
  // alignment was found there is no overlap to mention either.
  if (!match.HasRegion() && match.alignment.found) {
    text += " over the whole " + std::to_string(match.alignment.overlap) +
            "-block overlap (no matched region)";
  }
  return text;
}

void PrintMatchText(mirel::FingerprintMatch const& match) {
  int const offset = match.alignment.offset;
  std::printf("score: %d\n", match.score);
  std::printf("offset: %s s (%d blocks)\n", Seconds(offset * kSecondsPerBlock).c_str(), offset);
  std::printf("matched in A: %s\n", SpanText(match.inA).c_str());
  std::printf("matched in B: %s\n", SpanText(match.inB).c_str());
  std::printf("matched blocks: %s\n", MatchedBlocksText(match).c_str());
  std::printf("bit error rate: %s\n", BitErrorRateText(match).c_str());
  std::printf("result: %s\n", match.match ? "match" : "no match");
}

void PrintText(Report const& r) {
  std::printf("A: %s\nB: %s\n", InputText(r.a).c_str(), InputText(r.b).c_str());
  // With no offset at all there is no score or region to show, so only the result line follows the
  // inputs. PrintJson keeps its full set of members instead.
  if (r.matches.empty()) {
    std::printf("result: no match\n");
    return;
  }
  for (size_t i = 0; i < r.matches.size(); ++i) {
    // The heading depends on --top being given, not on how many offsets were found, so --top with
    // a single result still prints "#1 of 1".
    if (r.listed) std::printf("\n#%zu of %zu\n", i + 1, r.matches.size());
    PrintMatchText(r.matches[i]);
  }
}

// Gives the span in blocks and in seconds, where "end" is the exclusive edge: start block 32 with
// 32 blocks gives start 2 and end 4. An empty span stays an object with numbers, unlike the "none"
// of SpanText, so readers find the same members each time.
Json SpanJson(mirel::BlockSpan span) {
  Json json;
  json["start_block"] = span.start;
  json["blocks"] = span.length;
  json["start"] = JsonDecimal(span.start * kSecondsPerBlock, 3);
  json["end"] = JsonDecimal(span.End() * kSecondsPerBlock, 3);
  return json;
}

Json InputJson(Fingerprint const& print) {
  Json json;
  AddFileName(json, "file", print.path);
  json["duration"] = JsonDecimal(print.seconds, 3);
  json["blocks"] = print.BlockCount();
  json["hash_file"] = print.fromHashFile;
  return json;
}

// The members that describe one offset, in the order they are printed.
void AddMatchJson(Json& json, mirel::FingerprintMatch const& match) {
  Alignment const& alignment = match.alignment;
  // Filled first but attached last, so that "alignment" closes the list. Its error rate is the
  // alignment's own, which can differ from the match's rate further up, taken over the matched
  // region.
  Json aligned;
  aligned["overlap_blocks"] = alignment.overlap;
  aligned["bit_error_rate"] = JsonDecimal(alignment.BitErrorRate(), 4);
  aligned["significance"] = JsonDecimal(alignment.significance, 2);
  json["score"] = match.score;
  json["offset"] = JsonDecimal(alignment.offset * kSecondsPerBlock, 4);
  json["offset_blocks"] = alignment.offset;
  json["matched_a"] = SpanJson(match.inA);
  json["matched_b"] = SpanJson(match.inB);
  json["matched_blocks"] = match.matchedBlocks;
  json["silent_blocks"] = match.silentBlocks;
  // Over the matched region; without one there is none to give.
  json["bit_error_rate"] = match.HasRegion() ? JsonDecimal(match.bitErrorRate, 4) : Json();
  json["alignment"] = aligned;
}

void PrintJson(Report const& r) {
  // Without matches a default-constructed one stands in, so the object has the same members
  // whether or not an offset was found. It is a copy, not a reference into the report.
  mirel::FingerprintMatch const best =
      r.matches.empty() ? mirel::FingerprintMatch() : r.matches.front();
  Json json;
  json["a"] = InputJson(r.a);
  json["b"] = InputJson(r.b);
  AddMatchJson(json, best);
  json["min_score"] = r.options.minScore;
  json["min_blocks"] = r.options.minBlocks;
  // Set here and not in AddMatchJson, so that at the top level it comes after the two minimums it
  // depends on. The list entries below set it for themselves.
  json["match"] = best.match;
  // Made an array before the loop, so that a run without notes prints an empty list and not a
  // missing member.
  json["notes"] = Json::array();
  for (std::string const& note : r.notes) json["notes"].push_back(note);
  // With --top the best match appears twice, at the top level and as the first entry of "matches";
  // readers of the top-level members need not know whether --top was used.
  if (r.listed) {
    json["matches"] = Json::array();
    for (mirel::FingerprintMatch const& match : r.matches) {
      Json entry;
      AddMatchJson(entry, match);
      entry["match"] = match.match;
      json["matches"].push_back(entry);
    }
  }
  std::printf("%s\n", JsonText(json).c_str());
}

class CompareCommand : public Command {
 public:
  CompareCommand()
      : Command({"compare",
                 "A B",
                 "align and compare two audio or hash files",
                 {"[options] A B"},
                 kAbout,
                 kExitStatus}) {}

  void Declare(CLI::App& app) override {
    app.add_flag("--json", json_, "print one JSON object");
    // Scores can be negative: 100 x (1 - 2 x rate) is -20 at a rate of 0.6 and -100 at a rate of
    // 1. The minimum may therefore be negative too, and -1000 lies below what the formula gives.
    AddWholeNumber(app, "--min-score", minScore_, -1000, 99,
                   "score needed for a match (default 25; see Exit status)")
        ->type_name("N");
    // The upper limit is the library's own bound on alignment length, cast because the option's
    // limits are int.
    AddWholeNumber(app, "--min-blocks", minBlocks_, 1, static_cast<int>(mirel::kMaxAlignmentBlocks),
                   "matched blocks needed for a match (default 32, 2 s)")
        ->type_name("N");
    AddWholeNumber(app, "--top", top_, 1, kMostOffsets,
                   "report the N best offsets at least 1 s apart (default 1, at most 100)")
        ->type_name("N");
    AddQuietOption(app, quiet_);
    AddHelpOption(app);
    AddDecodeOptions(app, decode_);
    TakeArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 2)
      FailUsage("compare needs two inputs, A and B; see 'mirel compare --help'");
    // Done before LoadPair, so that options that do not fit together are reported before either
    // file is decoded.
    DecodeOptions decode = ReadDecodeOptions(decode_);
    mirel::MatchOptions options;
    // The optionals are resolved to the library's defaults only here; ShortInputNotes, the matcher
    // and the JSON output then read the same resolved values.
    options.minScore = minScore_.value_or(mirel::kMatchScore);
    options.minBlocks = minBlocks_.value_or(mirel::kMatchBlocks);
    options.count = top_.value_or(1);
    FingerprintPair pair = LoadPair(Arguments()[0], Arguments()[1], decode, quiet_, "compare");
    std::vector<std::string> const notes = ShortInputNotes(pair, options);
    // The notes go to standard error in either format, which keeps standard output parseable; with
    // --json they are also part of the object.
    for (std::string const& note : notes) std::fprintf(stderr, "mirel compare: %s\n", note.c_str());
    // The matcher works on the buffers that `pair` holds, so `pair` has to stay alive across this
    // call; the report reads its paths and lengths afterwards.
    std::vector<mirel::FingerprintMatch> const matches = mirel::MatchFingerprints(
        mirel::HashWordsOfBuffer(pair.a.buffer.get()), mirel::HashWordsOfBuffer(pair.b.buffer.get()), options);
    // The last member records whether --top was given, since options.count is 1 both by default
    // and for --top 1.
    Report report{pair.a, pair.b, matches, options, notes, top_.has_value()};
    if (json_) {
      PrintJson(report);
    } else {
      PrintText(report);
    }
    FinishStandardOutput();
    // Matches come best first, so the first one decides. The emptiness test has to precede
    // front(), which is undefined on an empty vector.
    return !matches.empty() && matches.front().match ? kExitOk : kExitNoMatch;
  }

 private:
  bool json_ = false;
  std::optional<int> minScore_;
  std::optional<int> minBlocks_;
  std::optional<int> top_;
  bool quiet_ = false;
  DecodeSettings decode_;
};

// A namespace-scope object, constructed during static initialization. It is the one use of
// CompareCommand here, so the command depends on it although nothing refers to it by name.
CommandRegistration<CompareCommand> const kRegistration(20);

}  // namespace

}  // namespace mirel_tool
