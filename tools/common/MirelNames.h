#pragma once

#include <mirel/mirel.h>

namespace mirel_tool {

// The public names of the base library that the tool uses unqualified.
namespace mirel = korvane::mirel;

using mirel::Alignment;
using mirel::BufferHandle;
using mirel::FormatTag;  // a format code as "mra1", or in hexadecimal
using mirel::HashWords;
using mirel::kBitsPerBlock;
using mirel::kBlocksPerSecond;
using mirel::kSecondsPerBlock;

}  // namespace mirel_tool
