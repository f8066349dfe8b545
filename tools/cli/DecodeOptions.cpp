#include "DecodeOptions.h"

#include "../common/ToolError.h"

namespace mirel_tool {

void AddDecodeOptions(CLI::App& app, DecodeSettings& settings) {
  char const kGroup[] = "Audio input";
  app.add_option_function<std::string>(
         "--resampler",
         [&settings](std::string const& name) { settings.decode.resampler = ParseResampler(name); },
         "how audio reaches the 8 kHz mono analysis (default: soxr)\n"
         "builtin: as decoded, through the library's own converter\n"
         "soxr: mixed to mono and resampled to 8 kHz by libsoxr first")
      ->type_name("builtin|soxr")
      ->group(kGroup);
  app.add_flag("--raw", settings.decode.raw.enabled,
               "inputs are header-less PCM (FILE may be - for standard input)")
      ->group(kGroup);
  AddWholeNumber(app, "--rate", settings.rate, kLowestSampleRate, kHighestSampleRate,
                 "sample rate of raw input (required with --raw)")
      ->type_name("HZ")
      ->group(kGroup);
  AddWholeNumber(app, "--channels", settings.channels, 1, 256,
                 "interleaved channels of raw input (default 1)")
      ->type_name("N")
      ->group(kGroup);
  AddWholeNumber(app, "--bits", settings.bits, 8, 64,
                 "raw sample type: unsigned 8-bit, signed 16-bit little-endian,\n"
                 "32-bit float or 64-bit float (default 16)")
      ->type_name("8|16|32|64")
      ->group(kGroup);
}

DecodeOptions ReadDecodeOptions(DecodeSettings const& settings) {
  DecodeOptions decode = settings.decode;
  if (!decode.raw.enabled) {
    for (auto [name, given] : {std::pair<char const*, bool>{"rate", settings.rate.has_value()},
                               {"channels", settings.channels.has_value()},
                               {"bits", settings.bits.has_value()}})
      if (given) FailUsage(std::string("--") + name + " describes raw input; add --raw");
    return decode;
  }
  if (!settings.rate) FailUsage("--raw needs --rate");
  decode.raw.sampleRate = *settings.rate;
  decode.raw.channels = settings.channels.value_or(1);
  decode.raw.bits = settings.bits.value_or(16);
  ValidateRawLayout(decode.raw);
  return decode;
}

}  // namespace mirel_tool
