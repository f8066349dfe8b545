#pragma once

// libmireldecode: how the mirel tool writes its output files, for other
// front ends (the Python package's hash files), so that both treat an
// existing target alike.

#include <functional>
#include <string>

#include "../core/Export.h"
#include "FileFingerprint.h"

namespace korvane::mirel::decode {

// Writes `path` as `mirel fingerprint -o` does: `write` writes the whole file
// to the path it is given, a temporary file beside the target that is renamed
// over it once complete, so that a failure never leaves part of a file and an
// existing file stays as it was. A symbolic link is written through (the file
// it names is replaced, the link stays), a replaced file keeps its mode and,
// where the system allows it, its owner, and a target that is no regular
// file (a device, a pipe) is written directly. When `write` throws, the
// temporary is removed and the exception passes on; DecodeError ("PATH:
// reason") when the file cannot be made or put in place.
MIREL_API void WriteOutputFile(std::string const& path,
                               std::function<void(std::string const& writePath)> const& write);

}  // namespace korvane::mirel::decode
