/*
 * Wraps the catalog library for the commands: its errors become a ToolError with an exit status,
 * and times and track names get their output form.
 */
#include "CatalogAccess.h"

#include <ctime>

#include "../common/Files.h"

namespace mirel_tool {

std::unique_ptr<catalog::Catalog> OpenCatalog(std::string const& path, catalog::OpenMode mode) {
  try {
    return catalog::Catalog::Open(path, mode);
  } catch (catalog::CatalogError const& error) {
    throw ToolError(StatusOf(error), error.what());
  }
}

ExitStatus StatusOf(catalog::CatalogError const& error) {
  switch (error.Code()) {
    case catalog::CatalogErrc::kIo:
    case catalog::CatalogErrc::kFull:
      return kExitOutput;
    // Every code other than kIo and kFull counts as an input failure.
    default:
      return kExitInput;
  }
}

std::string UtcTime(std::int64_t seconds) {
  std::time_t const time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  // A four-digit year needs 20 characters and the terminating null, which 32 bytes hold.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string DefaultTrackName(std::string const& path) {
  return path == "-" ? "stdin" : BaseNameWithoutExtension(path);
}

void AddTrackName(Json& object, std::string const& key, std::string const& name) {
  AddFileName(object, key, name);
}

}  // namespace mirel_tool
