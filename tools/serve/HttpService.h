#pragma once

#include "ServiceSettings.h"

namespace mirel_tool {

// Runs 'mirel serve': opens the catalog, listens, serves until SIGTERM or
// SIGINT, then stops accepting, finishes the requests in flight and returns
// 0. Throws ToolError when the catalog, the token file or the address
// cannot be used.
int RunService(ServiceSettings const& settings);

}  // namespace mirel_tool
