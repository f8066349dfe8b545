#pragma once

#include <string>
#include <vector>

namespace mirel_tool {

// True when `path` names a catalog: an existing mirel catalog file, or a
// name ending in ".mcat" (one that a command may create).
bool NamesCatalog(std::string const& path);

// Puts the catalog that MIREL_CATALOG names before `arguments` when it is
// set and their first one names no catalog, so that commands taking a
// catalog can leave it out.
void PrependDefaultCatalog(std::vector<std::string>& arguments);

}  // namespace mirel_tool
