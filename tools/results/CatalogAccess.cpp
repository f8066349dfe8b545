/*
 * Turns failures of the catalog library into the tool's own errors and picks default track names.
 * OpenCatalog hands a CatalogError to CatalogFailure, which takes the exit status from StatusOf.
 */
#include "CatalogAccess.h"

#include "../common/Files.h"

namespace mirel_tool {

std::unique_ptr<catalog::Catalog> OpenCatalog(std::string const& path, catalog::OpenMode mode) {
  try {
    // Only a CatalogError is translated; other exceptions pass through unchanged.
    return catalog::Catalog::Open(path, mode);
  } catch (catalog::CatalogError const& error) {
    throw CatalogFailure(error);
  }
}

ToolError CatalogFailure(catalog::CatalogError const& error) {
  std::string message = error.what();
  if (error.Code() == catalog::CatalogErrc::kMissing) message += " (mirel catalog add creates one)";
  return ToolError(StatusOf(error), message, catalog::ReasonOf(error.Code()));
}

ExitStatus StatusOf(catalog::CatalogError const& error) {
  switch (error.Code()) {
    // Codes not named here count as input.
    case catalog::CatalogErrc::kIo:
    case catalog::CatalogErrc::kFull:
      return kExitOutput;
    default:
      return kExitInput;
  }
}

std::string DefaultTrackName(std::string const& path) {
  return path == "-" ? "stdin" : BaseNameWithoutExtension(path);
}

}  // namespace mirel_tool
