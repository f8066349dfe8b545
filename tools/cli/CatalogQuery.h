#pragma once

#include <mirel/catalog.h>

#include <string>
#include <vector>

#include "../decode/Fingerprinter.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// Finds the query file at `path` in the catalog: a hash file as it is, audio
// (or raw PCM, or standard input as "-") decoded to 16-bit PCM and handed to
// the catalog, which fingerprints it at several start phases. Throws
// ToolError naming the file when it cannot be read or decoded, and the
// catalog's CatalogError when it refuses the query (too short, too long).
std::vector<catalog::Match> IdentifyFile(catalog::Catalog const& catalog, std::string const& path,
                                         DecodeOptions const& decode,
                                         catalog::IdentifyOptions const& identify);

}  // namespace mirel_tool
