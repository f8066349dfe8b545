#include <cstdio>
#include <optional>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../common/ToolError.h"
#include "../compare/Matcher.h"
#include "../output/Json.h"
#include "../output/Records.h"
#include "Command.h"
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
    "matched region in each (seconds and blocks), the matched block count and the bit\n"
    "error rate over the matched region.\n";

char const kExitStatus[] =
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
  return EscapeText(print.path) + " (" + Seconds(print.seconds) + " s, " + std::to_string(print.BlockCount()) +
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
  std::printf("bit error rate: %s\n", FixedDecimal(r.match.bitErrorRate, 3).c_str());
  std::printf("result: %s\n", r.match.match ? "match" : "no match");
}

Json SpanJson(BlockSpan span) {
  Json json;
  json["start_block"] = span.start;
  json["blocks"] = span.length;
  json["start"] = JsonDecimal(span.start * kSecondsPerBlock, 3);
  json["end"] = JsonDecimal((span.start + span.length) * kSecondsPerBlock, 3);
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

void PrintJson(Report const& r) {
  Alignment const& alignment = r.match.alignment;
  Json aligned;
  aligned["overlap_blocks"] = alignment.overlap;
  aligned["bit_error_rate"] = JsonDecimal(alignment.BitErrorRate(), 4);
  aligned["evidence"] = JsonDecimal(alignment.evidence, 2);
  Json json;
  json["a"] = InputJson(r.a);
  json["b"] = InputJson(r.b);
  json["score"] = r.match.score;
  json["offset"] = JsonDecimal(alignment.offset * kSecondsPerBlock, 4);
  json["offset_blocks"] = alignment.offset;
  json["matched_a"] = SpanJson(r.match.inA);
  json["matched_b"] = SpanJson(r.match.inB);
  json["matched_blocks"] = r.match.matchedBlocks;
  json["bit_error_rate"] = JsonDecimal(r.match.bitErrorRate, 4);
  json["alignment"] = aligned;
  json["min_score"] = r.minScore;
  json["match"] = r.match.match;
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
    AddWholeNumber(app, "--min-score", minScore_, -1000, 99,
                   "score needed for a match (default 25; see Exit status)")
        ->type_name("N");
    AddQuietOption(app, quiet_);
    AddHelpOption(app);
    AddDecodeOptions(app, decode_);
    TakeArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 2)
      FailUsage("compare needs two inputs, A and B; see 'mirel compare --help'");
    DecodeOptions decode = ReadDecodeOptions(decode_);
    int const minScore = minScore_.value_or(kMatchScore);
    FingerprintPair pair = LoadPair(Arguments()[0], Arguments()[1], decode, quiet_);
    MatchResult match = MatchFingerprints(pair.a, pair.b, minScore);
    Report report{pair.a, pair.b, match, minScore};
    if (json_) {
      PrintJson(report);
    } else {
      PrintText(report);
    }
    FinishStandardOutput();
    return match.match ? kExitOk : kExitNoMatch;
  }

 private:
  bool json_ = false;
  std::optional<int> minScore_;
  bool quiet_ = false;
  DecodeSettings decode_;
};

CommandRegistration<CompareCommand> const kRegistration(20);

}  // namespace

}  // namespace mirel_tool
