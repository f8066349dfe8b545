#pragma once

#include "../core/Export.h"

namespace korvane::mirel {

// The vector instructions the fingerprint engine computes with. Every path
// gives the same blocks and merits bit for bit: a wider path only runs more
// independent computations (neighbouring frames, bands or angles) side by
// side in the lanes of one vector, each lane doing exactly the operations of
// the plain code in the same order.
//
//   kBaseline  two doubles per vector: SSE2 on x86-64, NEON on ARM64, the
//              compiler's generic vector code elsewhere. Always available.
//   kAvx2      four doubles per vector, on x86 processors with AVX2.
//   kAvx512    eight doubles per vector, on x86 processors with AVX-512F.
//
// The path is chosen once per process, on first use, from the processor's
// features; the environment variable MIREL_SIMD, when set to
// "baseline", "avx2" or "avx512", caps it at that path (useful to compare
// paths, or to run under tools that lack the wider instructions). Any other
// value of the variable is ignored.
enum class SimdPath : int {
  kBaseline = 0,
  kAvx2 = 1,
  kAvx512 = 2,
};

// The widest path this processor and this build can run.
MIREL_API SimdPath GetSupportedSimdPath();

// The path the engine uses now.
MIREL_API SimdPath GetSimdPath();

// Makes the engine use `path`, or the supported path when the processor
// cannot run `path`; returns the path in use afterwards. Safe to call at any
// time, from any thread: a Render already running finishes on the path it
// started with, and every path gives the same results.
MIREL_API SimdPath SetSimdPath(SimdPath path);

// "baseline", "avx2" or "avx512"; "unknown" for any other value.
MIREL_API char const* GetSimdPathName(SimdPath path);

}  // namespace korvane::mirel
