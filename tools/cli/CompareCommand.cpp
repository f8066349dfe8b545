#include <algorithm>
#include <cstdio>

#include "../common/Files.h"
#include "../common/ToolError.h"
#include "../output/Json.h"
#include "../output/Records.h"
#include "Commands.h"

namespace mirel_tool {

namespace {

std::string const kHelpText =
    std::string(
        "Usage: mirel compare [options] A B\n"
        "\n"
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
        "Options:\n"
        "  --json               print one JSON object\n"
        "  --min-score N        score needed for a match (default 25; see Exit status)\n"
        "  --min-blocks N       matched blocks needed for a match (default 32, 2 s); also\n"
        "                       the shortest overlap searched. Below 32 unrelated audio\n"
        "                       matches more often (docs/cli.md, \"Short inputs\")\n"
        "  --top N              report the N best distinct offsets (default 1, at most 100)\n"
        "  -q, --quiet          no progress bar\n"
        "  -h, --help           this text\n"
        "\n") +
    kDecodeOptionsHelp +
    "\n"
    "Exit status: 0 the fingerprints match at the best offset (score >= min-score and\n"
    "at least min-blocks matched blocks), 1 they do not, 2 bad command line, 3 an input\n"
    "could not be read, decoded or parsed.\n";

constexpr int kMostOffsets = 100;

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
    int const blocks = print->BlockCount();
    if (mirel::LongEnoughToMatch(static_cast<std::size_t>(std::max(blocks, 0)), options)) continue;
    notes.push_back(FileMessage(print->path, ShortSeconds(blocks * kSecondsPerBlock) + " s (" +
                                                 BlocksText(blocks) +
                                                 "); a match needs at least " +
                                                 BlocksText(options.minBlocks) + " (" +
                                                 ShortSeconds(options.minBlocks * kSecondsPerBlock) +
                                                 " s)"));
  }
  return notes;
}

std::string SpanText(mirel::BlockSpan span) {
  if (span.Empty()) return "none";
  return Seconds(span.start * kSecondsPerBlock) + "-" + Seconds(span.End() * kSecondsPerBlock) +
         " s (blocks " + std::to_string(span.start) + "-" + std::to_string(span.End() - 1) + ")";
}

std::string InputText(Fingerprint const& print) {
  return print.path + " (" + Seconds(print.seconds) + " s, " + BlocksText(print.BlockCount()) +
         ")";
}

std::string MatchedBlocksText(mirel::FingerprintMatch const& match) {
  std::string text = std::to_string(match.matchedBlocks);
  if (match.silentBlocks > 0) {
    text += " (" + std::to_string(match.silentBlocks) + " agreeing " +
            (match.silentBlocks == 1 ? "block is" : "blocks are") + " silent and not counted)";
  }
  return text;
}

std::string BitErrorRateText(mirel::FingerprintMatch const& match) {
  std::string text = JsonNumber(match.bitErrorRate, 3);
  if (!match.HasRegion() && match.alignment.found)
    text += " over the whole " + std::to_string(match.alignment.overlap) +
            "-block overlap (no matched region)";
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
  if (r.matches.empty()) {
    std::printf("result: no match\n");
    return;
  }
  for (size_t i = 0; i < r.matches.size(); ++i) {
    if (r.listed) std::printf("\n#%zu of %zu\n", i + 1, r.matches.size());
    PrintMatchText(r.matches[i]);
  }
}

std::string SpanJson(mirel::BlockSpan span) {
  return JsonObject()
      .Add("start_block", span.start)
      .Add("blocks", span.length)
      .Add("start", span.start * kSecondsPerBlock, 3)
      .Add("end", span.End() * kSecondsPerBlock, 3)
      .Text(false);
}

std::string InputJson(Fingerprint const& print) {
  return JsonObject()
      .Add("file", print.path)
      .Add("duration", print.seconds, 3)
      .Add("blocks", print.BlockCount())
      .AddBool("hash_file", print.fromHashFile)
      .Text(false);
}

// The members that describe one offset, in the order they are printed.
void AddMatchJson(JsonObject& json, mirel::FingerprintMatch const& match) {
  Alignment const& alignment = match.alignment;
  std::string aligned = JsonObject()
                            .Add("overlap_blocks", alignment.overlap)
                            .Add("bit_error_rate", alignment.BitErrorRate(), 4)
                            .Add("evidence", alignment.evidence, 2)
                            .Text(false);
  json.Add("score", match.score)
      .Add("offset", alignment.offset * kSecondsPerBlock, 4)
      .Add("offset_blocks", alignment.offset)
      .AddRaw("matched_a", SpanJson(match.inA))
      .AddRaw("matched_b", SpanJson(match.inB))
      .Add("matched_blocks", match.matchedBlocks)
      .Add("silent_blocks", match.silentBlocks)
      .AddRaw("bit_error_rate", match.HasRegion() ? JsonNumber(match.bitErrorRate, 4) : "null")
      .AddRaw("alignment", aligned);
}

void PrintJson(Report const& r) {
  mirel::FingerprintMatch const best =
      r.matches.empty() ? mirel::FingerprintMatch() : r.matches.front();
  JsonObject json;
  json.AddRaw("a", InputJson(r.a)).AddRaw("b", InputJson(r.b));
  AddMatchJson(json, best);
  json.Add("min_score", r.options.minScore)
      .Add("min_blocks", r.options.minBlocks)
      .AddBool("match", best.match);
  std::vector<std::string> notes;
  for (std::string const& note : r.notes) notes.push_back(JsonString(note));
  json.AddRaw("notes", JsonArrayLines(notes));
  if (r.listed) {
    std::vector<std::string> listed;
    for (mirel::FingerprintMatch const& match : r.matches) {
      JsonObject entry;
      AddMatchJson(entry, match);
      entry.AddBool("match", match.match);
      listed.push_back(entry.Text(false));
    }
    json.AddRaw("matches", JsonArrayLines(listed));
  }
  std::printf("%s\n", json.Text(true).c_str());
}

}  // namespace

int RunCompare(std::vector<std::string> const& args) {
  std::vector<OptionDef> definitions = DecodeOptionDefs();
  definitions.push_back({"json", 0, false});
  definitions.push_back({"min-score", 0, true});
  definitions.push_back({"min-blocks", 0, true});
  definitions.push_back({"top", 0, true});
  Options options(args, WithCommonOptions(definitions), "compare");
  if (PrintedHelp(options, kHelpText.c_str())) return kExitOk;
  if (options.Arguments().size() != 2)
    FailUsage("compare needs two inputs, A and B; see 'mirel compare --help'");
  DecodeOptions decode = ReadDecodeOptions(options);
  mirel::MatchOptions match;
  match.minScore = options.IntValue("min-score", mirel::kMatchScore, -1000, 99);
  match.minBlocks = options.IntValue("min-blocks", mirel::kMatchBlocks, 1, kMaxBlocks);
  match.count = options.IntValue("top", 1, 1, kMostOffsets);
  FingerprintPair pair =
      LoadPair(options.Arguments()[0], options.Arguments()[1], decode, options.Has("quiet"));
  std::vector<std::string> const notes = ShortInputNotes(pair, match);
  std::vector<mirel::FingerprintMatch> const matches = mirel::MatchFingerprints(
      ReadHashWords(pair.a.buffer.get()), ReadHashWords(pair.b.buffer.get()), match);
  Report report{pair.a, pair.b, matches, match, notes, options.Has("top")};
  for (std::string const& note : notes) std::fprintf(stderr, "mirel compare: %s\n", note.c_str());
  if (options.Has("json")) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  FinishStandardOutput();
  return !matches.empty() && matches.front().match ? kExitOk : kExitNoMatch;
}

}  // namespace mirel_tool
