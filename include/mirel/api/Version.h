#pragma once

#include "../core/Export.h"

namespace korvane::mirel {

MIREL_API char const* GetVersion();      // "0.0.1"
MIREL_API char const* GetBuildNumber();  // "69"
// The build date and time, then ", math:double" (the analysis computes in
// double precision), e.g. "Nov 17 2014 10:15:43, math:double".
MIREL_API char const* GetBuildInfo();

// The build date and time alone, e.g. "Nov 17 2014 10:15:43".
MIREL_API extern char const* MIREL_BUILD_TIMESTAMP;

}  // namespace korvane::mirel
