#pragma once

// Internal to the engine (not a public header): the decimal logarithm and
// power that the merits convert with, computed from IEEE basic operations
// alone (+, -, *, / in a fixed order, no fused multiply-add), so they give
// the same double on every platform, whichever C library it has.
//
// Both evaluate in double-double arithmetic to a relative error below
// 2^-100 and round once to nearest: the result is the correctly rounded
// value except where the exact value lies within that error of a midpoint
// between two doubles (none is known; there the result is still the same
// double everywhere).

namespace korvane::mirel::exact {

// log10(x): NaN for NaN and x < 0, -inf for 0, +inf for +inf.
double Log10(double x);

// 10^y: 0 far below the subnormals, +inf above the largest double, NaN for
// NaN. Results in the subnormal range are rounded twice (still the same
// double everywhere).
double Exp10(double y);

}  // namespace korvane::mirel::exact
