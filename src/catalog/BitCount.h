#pragma once

#include <cstdint>

namespace korvane::mirel::catalog {

// The bits in which two blocks differ. Counted in the register (the
// builtin is a call into the runtime library unless the whole build
// targets a processor with a population-count instruction).
inline int BitErrors(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a ^ b;
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int((x * 0x0101010101010101ull) >> 56);
}

}  // namespace korvane::mirel::catalog
