/*
 * Reports the hardware thread count, raised to 1 when the library answers 0 for unknown.
 */
#include <mirel/core/ThreadCount.h>

#include <algorithm>
#include <thread>

namespace korvane::mirel {

unsigned DefaultThreadCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace korvane::mirel
