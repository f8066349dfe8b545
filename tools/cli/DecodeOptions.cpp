#include <cstdio>

#include "../common/ToolError.h"
#include "Commands.h"

namespace mirel_tool {

char const kDecodeOptionsHelp[] =
    "Audio input:\n"
    "  --resampler builtin|soxr  how audio reaches the 8 kHz mono analysis (default: soxr)\n"
    "                       builtin: as decoded, through the library's own converter\n"
    "                       soxr: mixed to mono and resampled to 8 kHz by libsoxr first\n"
    "  --raw                inputs are header-less PCM (FILE may be - for standard input)\n"
    "  --rate HZ            sample rate of raw input (required with --raw)\n"
    "  --channels N         interleaved channels of raw input (default 1)\n"
    "  --bits 8|16|32|64    raw sample type: unsigned 8-bit, signed 16-bit little-endian,\n"
    "                       32-bit float or 64-bit float (default 16)\n";

std::vector<OptionDef> DecodeOptionDefs() {
  return {{"resampler", 0, true},
          {"raw", 0, false},
          {"rate", 0, true},
          {"channels", 0, true},
          {"bits", 0, true}};
}

DecodeOptions ReadDecodeOptions(Options const& options) {
  DecodeOptions decode;
  if (options.Has("resampler")) decode.resampler = ParseResampler(options.Value("resampler"));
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
