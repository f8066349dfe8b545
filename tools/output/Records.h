#pragma once

#include <string>

#include "../decode/FileFingerprinter.h"
#include "../results/Json.h"

namespace mirel_tool {

// Every block as hexadecimal, its bytes in stored order; blocks joined by
// `separator` ("" for one long string, "\n" for one block per line).
std::string HexBlocks(Fingerprint const& print, char const* separator);

// The default record of `mirel fingerprint`:
//   FILE=<path, escaped: common/TextEscape.h>
//   DURATION=<seconds of audio>
//   BLOCKS=<block count>
//   FINGERPRINT=<hex>
std::string TextRecord(Fingerprint const& print);

// One file's object in `mirel fingerprint --json`; `hashFile` is the hash
// file written for it, if any.
Json FingerprintJson(Fingerprint const& print, std::string const& hashFile,
                           ResamplerKind resampler);

// `value` with `decimals` digits after the point ("1.312"); a value that
// rounds to zero prints without a sign.
std::string FixedDecimal(double value, int decimals);

// Seconds with millisecond precision, as every command prints them.
std::string Seconds(double seconds);

}  // namespace mirel_tool
