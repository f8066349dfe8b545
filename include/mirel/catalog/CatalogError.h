#pragma once

#include <stdexcept>
#include <string>

#include "../core/Reason.h"
#include "Export.h"

namespace korvane::mirel::catalog {

// Why a catalog operation failed. Every failure is thrown as a CatalogError
// carrying one of these and a message that names the file and the reason.
enum class CatalogErrc {
  kMissing,          // no catalog at that path (only adding creates one)
  kNotACatalog,      // the file is not a catalog (another database, or not a database)
  kNewerSchema,      // written by a newer version of the library
  kCorrupt,          // truncated or damaged
  kNameTaken,        // a track of that name is already in the catalog
  kNoSuchTrack,      // no track of that name
  kInvalidArgument,  // a name, fingerprint or option the catalog does not accept
  kFull,             // the catalog holds as many blocks as it can
  kIo,               // the file system or the database refused (permissions, disk full, busy)
};

// The reason every front end gives for the condition; its word
// (ReasonWord) is "missing", "not_a_catalog", "newer_schema", "corrupt",
// "name_taken", "no_such_track", "invalid_argument", "full" or "io".
MIREL_CATALOG_API Reason ReasonOf(CatalogErrc code);

// The word of the condition's reason, ReasonWord(ReasonOf(code)).
MIREL_CATALOG_API char const* ErrcName(CatalogErrc code);

class MIREL_CATALOG_API CatalogError : public std::runtime_error {
 public:
  CatalogError(CatalogErrc code, std::string const& message);
  CatalogErrc Code() const { return code_; }

 private:
  CatalogErrc code_;
};

}  // namespace korvane::mirel::catalog
