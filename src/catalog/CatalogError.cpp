#include <mirel/catalog/CatalogError.h>

namespace korvane::mirel::catalog {

char const* ErrcName(CatalogErrc code) {
  switch (code) {
    case CatalogErrc::kMissing: return "missing";
    case CatalogErrc::kNotACatalog: return "not a catalog";
    case CatalogErrc::kNewerSchema: return "newer schema";
    case CatalogErrc::kCorrupt: return "corrupt";
    case CatalogErrc::kNameTaken: return "name taken";
    case CatalogErrc::kNoSuchTrack: return "no such track";
    case CatalogErrc::kInvalidArgument: return "invalid argument";
    case CatalogErrc::kFull: return "full";
    case CatalogErrc::kIo: return "input/output";
  }
  return "unknown";
}

Reason ReasonOf(CatalogErrc code) {
  switch (code) {
    case CatalogErrc::kMissing: return Reason::kMissing;
    case CatalogErrc::kNotACatalog: return Reason::kNotACatalog;
    case CatalogErrc::kNewerSchema: return Reason::kNewerSchema;
    case CatalogErrc::kCorrupt: return Reason::kCorrupt;
    case CatalogErrc::kNameTaken: return Reason::kNameTaken;
    case CatalogErrc::kNoSuchTrack: return Reason::kNoSuchTrack;
    case CatalogErrc::kInvalidArgument: return Reason::kInvalidArgument;
    case CatalogErrc::kFull: return Reason::kFull;
    case CatalogErrc::kIo: return Reason::kIo;
  }
  return Reason::kInternal;
}

CatalogError::CatalogError(CatalogErrc code, std::string const& message)
    : std::runtime_error(message), code_(code) {}

}  // namespace korvane::mirel::catalog
