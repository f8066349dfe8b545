#include <mirel/core/TraceCounter.h>

namespace korvane::mirel {

std::int32_t GlbTraceRetainCounter = 0;
std::int32_t GlbTraceMemoryPageCounter = 0;
std::int32_t GlbTraceMemoryAllocCounter = 0;

int AtomicAdd(std::int32_t* counter, std::int32_t delta) {
  // The GCC atomic builtins wrap on overflow (defined behaviour), which is
  // what a 32-bit tally must do.
  return __atomic_add_fetch(counter, delta, __ATOMIC_SEQ_CST);
}

int TraceCounterIncrement(std::int32_t* count, char const*, int) {
  AtomicAdd(&GlbTraceRetainCounter, 1);
  return AtomicAdd(count, 1);
}

int TraceCounterDecrement(std::int32_t* count, char const*, int) {
  AtomicAdd(&GlbTraceRetainCounter, -1);
  return AtomicAdd(count, -1);
}

int GetTraceRetainCounter() { return AtomicLoad(&GlbTraceRetainCounter); }
int GetTraceMemoryPageCounter() { return AtomicLoad(&GlbTraceMemoryPageCounter); }
int GetTraceMemoryAllocCounter() { return AtomicLoad(&GlbTraceMemoryAllocCounter); }

}  // namespace korvane::mirel
