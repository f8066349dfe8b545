/*
 * Maps exit statuses and errno values to the Reason that a ToolError carries.
 */
#include <cerrno>

#include "ToolError.h"

namespace mirel_tool {

Reason DefaultReason(ExitStatus status) {
  switch (status) {
    case kExitUsage: return Reason::kInvalidArgument;
    case kExitInput: return Reason::kCorrupt;
    case kExitOutput: return Reason::kIo;
    // kExitInternal lands here, as would kExitOk and kExitNoMatch, which name no failure.
    default: return Reason::kInternal;
  }
}

Reason ReasonOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Reason::kMissing;
    case ENOSPC:
    case EDQUOT:
      return Reason::kFull;
    default:
      return Reason::kIo;
  }
}

}  // namespace mirel_tool
