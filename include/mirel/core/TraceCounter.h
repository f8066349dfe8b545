#pragma once

#include <cstdint>

#include "Export.h"

namespace korvane::mirel {

// Process-wide diagnostic tallies. They wrap as 32-bit two's complement
// numbers; all updates are atomic read-modify-writes.
MIREL_API extern std::int32_t GlbTraceRetainCounter;
MIREL_API extern std::int32_t GlbTraceMemoryPageCounter;
MIREL_API extern std::int32_t GlbTraceMemoryAllocCounter;

// Adds one to `*count` and to GlbTraceRetainCounter; returns the new `*count`.
// sourceFile and sourceLine only document the caller.
MIREL_API int TraceCounterIncrement(std::int32_t* count, char const* sourceFile, int sourceLine);
// The same with minus one.
MIREL_API int TraceCounterDecrement(std::int32_t* count, char const* sourceFile, int sourceLine);

MIREL_API int GetTraceRetainCounter();
MIREL_API int GetTraceMemoryPageCounter();
MIREL_API int GetTraceMemoryAllocCounter();

// Atomic add on a 32-bit counter with a full barrier; returns the new value.
// Shared with the memory page functions, which keep their own counters.
int AtomicAdd(std::int32_t* counter, std::int32_t delta);
// One 32-bit load of a counter that other threads change with AtomicAdd: a
// plain load as far as the machine goes, but not a data race.
inline int AtomicLoad(std::int32_t const* counter) {
  return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

}  // namespace korvane::mirel
