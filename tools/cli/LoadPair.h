#pragma once

#include <string>

#include "../decode/FileFingerprinter.h"

namespace mirel_tool {

// Loads (hash files) or fingerprints (audio) two inputs at once, with one
// progress bar for both. The first failure, in argument order, is thrown.
struct FingerprintPair {
  Fingerprint a;
  Fingerprint b;
};
// A fingerprint of partial input (--allow-partial) is reported as a warning
// of `command` ("compare") on standard error.
FingerprintPair LoadPair(std::string const& pathA, std::string const& pathB,
                         DecodeOptions const& decode, bool quiet, char const* command);

// Prints PartialWarning(print), if any, as a message of `command`.
void WarnIfPartial(Fingerprint const& print, char const* command);

}  // namespace mirel_tool
