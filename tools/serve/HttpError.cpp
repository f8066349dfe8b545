#include "HttpError.h"

namespace mirel_tool {

Reason ReasonOfStatus(int status) {
  switch (status) {
    case 401: return Reason::kUnauthorized;
    case 403: return Reason::kForbidden;
    case 404: return Reason::kNotFound;
    case 408: return Reason::kTimeout;
    case 409:
    case 412:
      return Reason::kNameTaken;
    case 413:
    case 414:
    case 431:
      return Reason::kTooLarge;
    case 429:
    case 503:
      return Reason::kBusy;
    case 507: return Reason::kFull;
    default: return status >= 500 ? Reason::kInternal : Reason::kInvalidArgument;
  }
}

}  // namespace mirel_tool
