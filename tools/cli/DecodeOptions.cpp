/*
 * Declares the options that control decoding and turns what was given into one DecodeOptions.
 * AddDecodeOptions binds them to a DecodeSettings, which has to outlive the parsing; single values
 * are checked as they are parsed. ReadDecodeOptions runs afterwards, because only then is it known
 * which options were given together. It fills in defaults and checks the raw PCM options as a set.
 */
#include "DecodeOptions.h"

#include <cmath>
#include <cstdlib>

#include "../common/TextEscape.h"
#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

// A number of seconds: finite, above 0 when `positive`, else 0 or more.
double Seconds(std::string const& name, std::string const& text, bool positive) {
  char* end = nullptr;
  double const value = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", and gives infinity for a number too large; isfinite refuses
  // all three, so errno need not be looked at. The empty text is tested apart because strtod stops
  // at its terminating zero as after a complete number.
  bool const fits = !text.empty() && *end == '\0' && std::isfinite(value) && value <= 1e9 &&
                    (positive ? value > 0 : value >= 0);
  if (!fits) {
    FailUsage(name + " must be a number of seconds" + (positive ? " above 0" : ", 0 or more") +
              ", not '" + EscapeText(text) + "'");
  }
  return value;
}

CLI::Option* AddSeconds(CLI::App& app, std::string const& name, std::optional<double>& value,
                        bool positive, std::string const& description) {
  // `name` is copied into the lambda, which runs during parsing, after this function has returned;
  // `value` refers to the caller's settings.
  return app.add_option_function<std::string>(
                name, [&value, name, positive](std::string const& text) {
                  value = Seconds(name, text, positive);
                },
                description)
      ->type_name("SECONDS");
}

}  // namespace

void AddDecodeOptions(CLI::App& app, DecodeSettings& settings) {
  char const kGroup[] = "Audio input (any audio or video file FFmpeg decodes; - reads standard input)";
  // An offset of 0 is allowed and means the start, while a length must be above 0; the boolean
  // argument makes that difference.
  AddSeconds(app, "--offset", settings.offset, false, "start that far into each input (default 0)")
      ->group(kGroup);
  AddSeconds(app, "--length", settings.length, true,
             "fingerprint at most that much of each input (default: all)")
      ->group(kGroup);
  app.add_flag("--allow-partial", settings.decode.allowPartial,
               "a file that ends early or has a decoding error is fingerprinted\n"
               "up to the fault, with a warning, instead of failing")
      ->group(kGroup);
  app.add_flag("-v,--verbose", settings.decode.verbose, "show FFmpeg's own warnings and errors")
      ->group(kGroup);
  // The name is converted inside the callback, so settings.decode holds the resampler's value and
  // never its text.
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
  // Rate, channels and bits go into optionals and not straight into decode.raw, so that
  // ReadDecodeOptions can tell a value that was given from a default.
  AddWholeNumber(app, "--rate", settings.rate, kLowestSampleRate, kHighestSampleRate,
                 "sample rate of raw input (required with --raw)")
      ->type_name("HZ")
      ->group(kGroup);
  AddWholeNumber(app, "--channels", settings.channels, 1, 256,
                 "interleaved channels of raw input (default 1)")
      ->type_name("N")
      ->group(kGroup);
  // The limits are only a coarse check: 24 passes here although it is not among the listed sizes.
  // The finished layout goes to ValidateRawLayout later.
  AddWholeNumber(app, "--bits", settings.bits, 8, 64,
                 "raw sample type: unsigned 8-bit, signed 16-bit little-endian,\n"
                 "32-bit float or 64-bit float (default 16)")
      ->type_name("8|16|32|64")
      ->group(kGroup);
}

DecodeOptions ReadDecodeOptions(DecodeSettings const& settings) {
  // A copy, so the settings stay as parsed; the resampler, flags and raw switch come over with it.
  DecodeOptions decode = settings.decode;
  decode.window.offset = settings.offset.value_or(0.0);
  // -1 stands for no limit. It cannot clash with a given value, since --length accepts only
  // numbers above 0.
  decode.window.length = settings.length.value_or(-1.0);
  if (!decode.raw.enabled) {
    // Raw-only options without --raw are refused instead of ignored. The first one given, in this
    // order, is named: --bits 16 with --channels 2 reports --channels.
    for (auto [name, given] : {std::pair<char const*, bool>{"rate", settings.rate.has_value()},
                               {"channels", settings.channels.has_value()},
                               {"bits", settings.bits.has_value()}})
      if (given) FailUsage(std::string("--") + name + " describes raw input; add --raw");
    return decode;
  }
  // There is no default rate, and the next line dereferences the optional, so this check has to
  // come first.
  if (!settings.rate) FailUsage("--raw needs --rate");
  decode.raw.sampleRate = *settings.rate;
  decode.raw.channels = settings.channels.value_or(1);
  decode.raw.bits = settings.bits.value_or(16);
  // Called last, once rate, channels and bits are all set, since it judges them as one layout.
  ValidateRawLayout(decode.raw);
  return decode;
}

}  // namespace mirel_tool
