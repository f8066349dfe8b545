#include <mirel/engine/SimdPath.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace korvane::mirel {
namespace {

constexpr int kUnchosen = -1;

SimdPath DetectSupportedPath() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(MIREL_NO_QUAD_LANES)
  // The checks include the operating system's support for the wider
  // registers, so a processor whose upper state the system does not save
  // (or an emulator that hides it) gets the narrower path.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return SimdPath::kAvx512;
  if (__builtin_cpu_supports("avx2")) return SimdPath::kAvx2;
#endif
  return SimdPath::kBaseline;
}

// The path named by MIREL_SIMD, or `otherwise`.
SimdPath RequestedPath(SimdPath otherwise) {
  char const* name = std::getenv("MIREL_SIMD");
  if (name == nullptr) return otherwise;
  for (SimdPath path : {SimdPath::kBaseline, SimdPath::kAvx2, SimdPath::kAvx512})
    if (std::strcmp(name, GetSimdPathName(path)) == 0) return path;
  return otherwise;
}

SimdPath Narrower(SimdPath a, SimdPath b) {
  return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

std::atomic<int> chosenPath{kUnchosen};

}  // namespace

SimdPath GetSupportedSimdPath() {
  static SimdPath const supported = DetectSupportedPath();
  return supported;
}

SimdPath GetSimdPath() {
  int path = chosenPath.load(std::memory_order_relaxed);
  if (path != kUnchosen) return static_cast<SimdPath>(path);
  SimdPath const supported = GetSupportedSimdPath();
  int const initial = static_cast<int>(Narrower(RequestedPath(supported), supported));
  // A concurrent first call or SetSimdPath may have chosen already: keep it.
  if (chosenPath.compare_exchange_strong(path, initial, std::memory_order_relaxed)) return
      static_cast<SimdPath>(initial);
  return static_cast<SimdPath>(path);
}

SimdPath SetSimdPath(SimdPath path) {
  SimdPath const supported = GetSupportedSimdPath();
  bool const known = path == SimdPath::kBaseline || path == SimdPath::kAvx2 ||
                     path == SimdPath::kAvx512;
  SimdPath const chosen = known ? Narrower(path, supported) : supported;
  chosenPath.store(static_cast<int>(chosen), std::memory_order_relaxed);
  return chosen;
}

char const* GetSimdPathName(SimdPath path) {
  switch (path) {
    case SimdPath::kBaseline:
      return "baseline";
    case SimdPath::kAvx2:
      return "avx2";
    case SimdPath::kAvx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace korvane::mirel
