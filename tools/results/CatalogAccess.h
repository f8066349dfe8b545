#pragma once

#include <mirel/catalog.h>

#include <memory>
#include <string>

#include "../common/ToolError.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// Opens the catalog at `path`; a missing, damaged or foreign catalog throws
// ToolError (input) with the library's reason (CatalogFailure).
std::unique_ptr<catalog::Catalog> OpenCatalog(std::string const& path, catalog::OpenMode mode);

// The exit status for a failure of the catalog library: what it could not
// read is input (3), what it could not write is output (4).
ExitStatus StatusOf(catalog::CatalogError const& error);

// A failure of the catalog library as the front ends report it: its exit
// status, its message (a missing catalog with the hint that adding creates
// one) and its reason.
ToolError CatalogFailure(catalog::CatalogError const& error);

// The name a file's track gets by default: its file name without directory
// and extension ("stdin" for standard input).
std::string DefaultTrackName(std::string const& path);

}  // namespace mirel_tool
