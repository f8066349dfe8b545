/*
 * Maps catalog error codes to reasons and their words, and builds the exception that carries a
 * code beside its message.
 */
#include <mirel/catalog/CatalogError.h>

namespace korvane::mirel::catalog {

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
  // Reached by a value no case names, such as a cast integer.
  return Reason::kInternal;
}

// Unlisted codes get the word of kInternal.
char const* ErrcName(CatalogErrc code) { return ReasonWord(ReasonOf(code)); }

// The base copies the message, so a temporary string is fine.
CatalogError::CatalogError(CatalogErrc code, std::string const& message)
    : std::runtime_error(message), code_(code) {}

}  // namespace korvane::mirel::catalog
