#pragma once

#include <string>

#include "../decode/Fingerprinter.h"

namespace mirel_tool {

// Loads (hash files) or fingerprints (audio) two inputs at once, with one
// progress bar for both. The first failure, in argument order, is thrown.
struct FingerprintPair {
  Fingerprint a;
  Fingerprint b;
};
FingerprintPair LoadPair(std::string const& pathA, std::string const& pathB,
                         DecodeOptions const& decode, bool quiet);

}  // namespace mirel_tool
