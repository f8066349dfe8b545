#pragma once

#include "Export.h"

namespace korvane::mirel {

// The threads a parallel task uses when its caller names no number: one per
// hardware thread of the machine, at least 1 where the system cannot tell.
MIREL_API unsigned DefaultThreadCount();

}  // namespace korvane::mirel
