#pragma once

#include <memory>

#include "../api/BufferFunctions.h"
#include "../core/Export.h"
#include "Alignment.h"

namespace korvane::mirel {

class DataBuffer;

// Owns the one reference to a buffer that CreateObject or a Create call
// handed out, and releases it when it goes away.
struct BufferRelease {
  void operator()(DataBuffer* buffer) const { ReleaseObject(buffer); }
};
using BufferHandle = std::unique_ptr<DataBuffer, BufferRelease>;

// A new audio hash ("mra1") holding exactly these hash words as its blocks,
// as a hash file is written from them (none: an empty hash, as a hash file
// is loaded into); null only when memory runs out.
MIREL_API BufferHandle AudioHashOf(HashWords const& words);

// The hash words of a buffer's blocks, block 0 first; none for a buffer
// that is no record (null included).
MIREL_API HashWords HashWordsOfBuffer(DataBuffer* buffer);

}  // namespace korvane::mirel
