#pragma once

#include <mirel/catalog.h>

#include <cstdint>
#include <memory>
#include <string>

#include "../common/ToolError.h"
#include "../output/Json.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// Opens the catalog at `path`; a missing, damaged or foreign catalog throws
// ToolError (input) with the library's reason.
std::unique_ptr<catalog::Catalog> OpenCatalog(std::string const& path, catalog::OpenMode mode);

// The exit status for a failure of the catalog library: what it could not
// read is input (3), what it could not write is output (4).
ExitStatus StatusOf(catalog::CatalogError const& error);

// Seconds since 1970 as "2026-12-31T10:12:37Z".
std::string UtcTime(std::int64_t seconds);

// The name a file's track gets by default: its file name without directory
// and extension ("stdin" for standard input).
std::string DefaultTrackName(std::string const& path);

// Sets object[key] to a track name, in the way of AddFileName: as it is when
// it is UTF-8, escaped with object[key + "_escaped"] true otherwise.
void AddTrackName(Json& object, std::string const& key, std::string const& name);

}  // namespace mirel_tool
