#pragma once

#include <optional>

#include "../decode/FileFingerprinter.h"
#include "CommandOptions.h"

namespace mirel_tool {

// The options of every command that decodes audio, as given.
struct DecodeSettings {
  DecodeOptions decode;  // --resampler, --raw, --allow-partial and -v
  std::optional<int> rate;
  std::optional<int> channels;
  std::optional<int> bits;
  std::optional<double> offset;
  std::optional<double> length;
};

// Adds --offset, --length, --allow-partial, -v, --resampler, --raw, --rate,
// --channels and --bits, in the group "Audio input".
void AddDecodeOptions(CLI::App& app, DecodeSettings& settings);

// The decoding they ask for; a usage error when they do not fit together.
DecodeOptions ReadDecodeOptions(DecodeSettings const& settings);

}  // namespace mirel_tool
