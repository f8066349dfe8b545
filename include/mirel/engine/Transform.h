#pragma once

#include "../core/Export.h"

// Unnormalised discrete Hartley transform, in place, of the n elements
// x[0], x[step], ..., x[(n - 1) * step]: afterwards element k holds
// sum_j x_j * (cos(2 pi j k / n) + sin(2 pi j k / n)), in natural order.
// n must be a power of two from 4 to 2^18 and step at least 1; for any other
// n or step the array is left untouched.
//
// Fingerprint bits are signs of values computed from this transform, so its
// floating-point operations are fixed one by one (radix-4 decimation in time,
// twiddles by recurrence) and must never be regrouped.
MIREL_API void fht(double* x, int n, int step);
MIREL_API void FHT(double* x, int n, int step);  // the same as fht

namespace korvane::mirel {

// Power spectrum of n samples, in place: x[i] = H[n-i]^2 + H[i]^2 for
// i = 1 ... n/2 - 1 (H the Hartley transform), x[0] = x[n/2] = 0; entries
// above n/2 keep their Hartley values.
MIREL_API void SpectrPower(double* x, int n);

// Mirrors the first n/2 values into the second half (x[n-1-i] = x[i]) and
// takes the Hartley transform: output k is the DCT-II coefficient k of the
// first half times (cos(pi k / n) - sin(pi k / n)).
MIREL_API void DCT2(double* x, int n);

// 8-point DCT-II scaled by 2: y_k = 2 sum_i x_i cos(pi (2i + 1) k / 16).
MIREL_API void DCT8(double* x);

// 32-point DCT-II, unscaled: y_k = sum_i x_i cos(pi (2i + 1) k / 64).
MIREL_API void DCT32(double* x);

// DCT8 for n = 8, DCT32 for n = 32; any other n leaves x unchanged.
MIREL_API void SubbandFilter(double* x, int n);

}  // namespace korvane::mirel
