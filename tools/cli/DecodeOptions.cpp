#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../common/ToolError.h"
#include "Commands.h"

namespace mirel_tool {

char const kDecodeOptionsHelp[] =
    "Audio input (any audio or video file FFmpeg decodes; - reads standard input):\n"
    "  --offset SECONDS     start that far into each input (default 0)\n"
    "  --length SECONDS     fingerprint at most that much of each input (default: all)\n"
    "  --allow-partial      a file that ends early or has a decoding error is\n"
    "                       fingerprinted up to the fault (with a warning) instead\n"
    "                       of failing\n"
    "  -v, --verbose        show FFmpeg's own warnings and errors\n"
    "  --resampler builtin|soxr  how audio reaches the 8 kHz mono analysis (default: soxr)\n"
    "                       builtin: as decoded, through the library's own converter\n"
    "                       soxr: mixed to mono and resampled to 8 kHz by libsoxr first\n"
    "  --raw                inputs are header-less PCM (FILE may be - for standard input)\n"
    "  --rate HZ            sample rate of raw input (required with --raw)\n"
    "  --channels N         interleaved channels of raw input (default 1)\n"
    "  --bits 8|16|32|64    raw sample type: unsigned 8-bit, signed 16-bit little-endian,\n"
    "                       32-bit float or 64-bit float (default 16)\n";

namespace {

// A number of seconds: finite, above 0 when `positive`, else 0 or more.
double SecondsValue(Options const& options, char const* name, double fallback, bool positive) {
  if (!options.Has(name)) return fallback;
  std::string const text = options.Value(name);
  char* end = nullptr;
  double const value = std::strtod(text.c_str(), &end);
  bool const fits = !text.empty() && *end == '\0' && std::isfinite(value) && value <= 1e9 &&
                    (positive ? value > 0 : value >= 0);
  if (!fits) {
    FailUsage(std::string("--") + name + " must be a number of seconds" +
              (positive ? " above 0" : ", 0 or more") + ", not '" + text + "'");
  }
  return value;
}

}  // namespace

std::vector<OptionDef> DecodeOptionDefs() {
  return {{"resampler", 0, true}, {"raw", 0, false},           {"rate", 0, true},
          {"channels", 0, true},  {"bits", 0, true},           {"offset", 0, true},
          {"length", 0, true},    {"allow-partial", 0, false}, {"verbose", 'v', false}};
}

DecodeOptions ReadDecodeOptions(Options const& options) {
  DecodeOptions decode;
  if (options.Has("resampler")) decode.resampler = ParseResampler(options.Value("resampler"));
  decode.window.offset = SecondsValue(options, "offset", 0.0, false);
  decode.window.length = SecondsValue(options, "length", -1.0, true);
  decode.allowPartial = options.Has("allow-partial");
  decode.verbose = options.Has("verbose");
  decode.raw.enabled = options.Has("raw");
  if (!decode.raw.enabled) {
    for (char const* name : {"rate", "channels", "bits"})
      if (options.Has(name))
        FailUsage(std::string("--") + name + " describes raw input; add --raw");
    return decode;
  }
  if (!options.Has("rate")) FailUsage("--raw needs --rate");
  decode.raw.sampleRate = options.IntValue("rate", 0, 1, 1000000);
  decode.raw.channels = options.IntValue("channels", 1, 1, 256);
  decode.raw.bits = options.IntValue("bits", 16, 8, 64);
  ValidateRawLayout(decode.raw);
  return decode;
}

std::vector<OptionDef> WithCommonOptions(std::vector<OptionDef> definitions) {
  definitions.push_back({"help", 'h', false});
  definitions.push_back({"quiet", 'q', false});
  return definitions;
}

bool PrintedHelp(Options const& options, char const* text) {
  if (!options.Has("help")) return false;
  std::fputs(text, stdout);
  return true;
}

}  // namespace mirel_tool
