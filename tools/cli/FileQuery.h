#pragma once

#include <string>
#include <vector>

#include "../decode/FileFingerprinter.h"
#include "../results/CatalogAccess.h"

namespace mirel_tool {

// The matches of one query file in `catalog`: a hash file's blocks as they
// are, audio (or raw PCM) decoded to 8 kHz mono and identified at several
// start phases. A warning about the input (an error at its very end, or a
// fault passed over with --allow-partial) goes to standard error after
// "mirel COMMAND: ". Throws ToolError when the file cannot be read.
std::vector<catalog::Match> IdentifyFile(catalog::Catalog const& catalog, std::string const& path,
                                         DecodeOptions const& decode, catalog::IdentifyOptions const& options,
                                         char const* command);

}  // namespace mirel_tool
