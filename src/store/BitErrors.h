#pragma once

// Differing bits of two runs of hash words: the inner loop of alignment and
// matching.

#include <cstdint>

namespace korvane::mirel::alignment {

// Differing bits between a[i] and b[i - offset] summed over i in [first, end).
// Uses the processor's vector population count where it has one.
long long BitErrorsOver(std::uint64_t const* a, std::uint64_t const* b, long long offset,
                        long long first, long long end);

}  // namespace korvane::mirel::alignment
