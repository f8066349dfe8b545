#include <cstdio>

#include "../common/Files.h"
#include "../common/ToolError.h"
#include "../compare/Matcher.h"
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
        "matched region in each (seconds and blocks), the matched block count and the bit\n"
        "error rate over the matched region.\n"
        "\n"
        "Options:\n"
        "  --json               print one JSON object\n"
        "  --min-score N        score needed for a match (default 25; see Exit status)\n"
        "  -q, --quiet          no progress bar\n"
        "  -h, --help           this text\n"
        "\n") +
    kDecodeOptionsHelp +
    "\n"
    "Exit status: 0 the fingerprints match (score >= min-score and at least 32\n"
    "matched blocks, 2 s), 1 they do not, 2 bad command line, 3 an input could not be\n"
    "read, decoded or parsed.\n";

struct Report {
  Fingerprint const& a;
  Fingerprint const& b;
  MatchResult const& match;
  int minScore;
};

std::string SpanText(BlockSpan span) {
  if (span.length <= 0) return "none";
  return Seconds(span.start * kSecondsPerBlock) + "-" +
         Seconds((span.start + span.length) * kSecondsPerBlock) + " s (blocks " +
         std::to_string(span.start) + "-" + std::to_string(span.start + span.length - 1) + ")";
}

std::string InputText(Fingerprint const& print) {
  return print.path + " (" + Seconds(print.seconds) + " s, " + std::to_string(print.BlockCount()) +
         " blocks)";
}

void PrintText(Report const& r) {
  double offsetSeconds = r.match.alignment.offset * kSecondsPerBlock;
  std::printf("A: %s\nB: %s\n", InputText(r.a).c_str(), InputText(r.b).c_str());
  std::printf("score: %d\n", r.match.score);
  std::printf("offset: %s s (%d blocks)\n", Seconds(offsetSeconds).c_str(),
              r.match.alignment.offset);
  std::printf("matched in A: %s\n", SpanText(r.match.inA).c_str());
  std::printf("matched in B: %s\n", SpanText(r.match.inB).c_str());
  std::printf("matched blocks: %d\n", r.match.matchedBlocks);
  std::printf("bit error rate: %s\n", JsonNumber(r.match.bitErrorRate, 3).c_str());
  std::printf("result: %s\n", r.match.match ? "match" : "no match");
}

std::string SpanJson(BlockSpan span) {
  return JsonObject()
      .Add("start_block", span.start)
      .Add("blocks", span.length)
      .Add("start", span.start * kSecondsPerBlock, 3)
      .Add("end", (span.start + span.length) * kSecondsPerBlock, 3)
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

void PrintJson(Report const& r) {
  Alignment const& alignment = r.match.alignment;
  std::string aligned = JsonObject()
                            .Add("overlap_blocks", alignment.overlap)
                            .Add("bit_error_rate", alignment.BitErrorRate(), 4)
                            .Add("evidence", alignment.evidence, 2)
                            .Text(false);
  JsonObject json;
  json.AddRaw("a", InputJson(r.a))
      .AddRaw("b", InputJson(r.b))
      .Add("score", r.match.score)
      .Add("offset", alignment.offset * kSecondsPerBlock, 4)
      .Add("offset_blocks", alignment.offset)
      .AddRaw("matched_a", SpanJson(r.match.inA))
      .AddRaw("matched_b", SpanJson(r.match.inB))
      .Add("matched_blocks", r.match.matchedBlocks)
      .Add("bit_error_rate", r.match.bitErrorRate, 4)
      .AddRaw("alignment", aligned)
      .Add("min_score", r.minScore)
      .AddBool("match", r.match.match);
  std::printf("%s\n", json.Text(true).c_str());
}

}  // namespace

int RunCompare(std::vector<std::string> const& args) {
  std::vector<OptionDef> definitions = DecodeOptionDefs();
  definitions.push_back({"json", 0, false});
  definitions.push_back({"min-score", 0, true});
  Options options(args, WithCommonOptions(definitions), "compare");
  if (PrintedHelp(options, kHelpText.c_str())) return kExitOk;
  if (options.Arguments().size() != 2)
    FailUsage("compare needs two inputs, A and B; see 'mirel compare --help'");
  DecodeOptions decode = ReadDecodeOptions(options);
  int minScore = options.IntValue("min-score", kMatchScore, -1000, 99);
  FingerprintPair pair =
      LoadPair(options.Arguments()[0], options.Arguments()[1], decode, options.Has("quiet"),
               "compare");
  MatchResult match = MatchFingerprints(pair.a, pair.b, minScore);
  Report report{pair.a, pair.b, match, minScore};
  if (options.Has("json")) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  FinishStandardOutput();
  return match.match ? kExitOk : kExitNoMatch;
}

}  // namespace mirel_tool
