#include "ExactMath.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace korvane::mirel::exact {
namespace {

// A double-double: the unevaluated sum hi + lo, |lo| <= ulp(hi) / 2.
struct Wide {
  double hi;
  double lo;
};

// a + b exactly (Knuth).
Wide TwoSum(double a, double b) {
  double const s = a + b;
  double const bb = s - a;
  double const err = (a - (s - bb)) + (b - bb);
  return {s, err};
}

// a + b exactly when a is 0 or |a| >= |b| (Dekker).
Wide FastTwoSum(double a, double b) {
  double const s = a + b;
  return {s, b - (s - a)};
}

// The halves of a's significand, 26 bits each (Veltkamp).
Wide Split(double a) {
  double const c = 134217729.0 * a;  // 2^27 + 1
  double const high = c - (c - a);
  return {high, a - high};
}

// a * b exactly, without a fused multiply-add (Dekker).
Wide TwoProduct(double a, double b) {
  double const p = a * b;
  Wide const x = Split(a);
  Wide const y = Split(b);
  double const err = (((x.hi * y.hi - p) + x.hi * y.lo) + x.lo * y.hi) + x.lo * y.lo;
  return {p, err};
}

Wide Add(Wide a, Wide b) {
  Wide const s = TwoSum(a.hi, b.hi);
  Wide const t = TwoSum(a.lo, b.lo);
  Wide const u = FastTwoSum(s.hi, s.lo + t.hi);
  return FastTwoSum(u.hi, u.lo + t.lo);
}

Wide Multiply(Wide a, Wide b) {
  Wide const p = TwoProduct(a.hi, b.hi);
  return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Wide Multiply(Wide a, double b) {
  Wide const p = TwoProduct(a.hi, b);
  return FastTwoSum(p.hi, p.lo + a.lo * b);
}

Wide Divide(Wide a, double b) {
  double const q1 = a.hi / b;
  Wide const p = TwoProduct(q1, b);
  double const rest = ((a.hi - p.hi) - p.lo) + a.lo;
  return FastTwoSum(q1, rest / b);
}

Wide Divide(Wide a, Wide b) {
  double const q1 = a.hi / b.hi;
  Wide rest = Add(a, Multiply(b, -q1));
  double const q2 = rest.hi / b.hi;
  rest = Add(rest, Multiply(b, -q2));
  double const q3 = rest.hi / b.hi;
  return Add(FastTwoSum(q1, q2), Wide{q3, 0.0});
}

double Round(Wide w) { return w.hi + w.lo; }

// Constants split into doubles, each the double nearest what the ones
// before it leave of the exact value.
constexpr Wide kLog10Of2{0x1.34413509f79ffp-2, -0x1.9dc1da994fd21p-59};
constexpr Wide kLog10OfE{0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};
constexpr Wide kLn2{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr double kLog2Of10[3] = {0x1.a934f0979a371p+1, 0x1.7f2495fb7fa6dp-53,
                                 0x1.fb699b2d8abfcp-107};
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;

std::uint64_t BitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

double FromBits(std::uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// 2^k for -1022 <= k <= 1023.
double PowerOfTwo(int k) {
  return FromBits(static_cast<std::uint64_t>(k + 1023) << 52);
}

// x * 2^k in at most two exact steps and one rounding.
double ScaleByPowerOfTwo(double x, int k) {
  if (k > 1023) return (x * PowerOfTwo(k - 1023)) * PowerOfTwo(1023);
  if (k < -1022) return (x * PowerOfTwo(k + 200)) * PowerOfTwo(-200);
  return x * PowerOfTwo(k);
}

// ln(m) for m in [sqrt(1/2), sqrt(2)]: 2 atanh(s) = 2 s sum_k s^2k / (2k + 1)
// with s = (m - 1) / (m + 1), |s| < 0.172: 23 terms reach below 2^-110.
Wide LogOfReduced(double m) {
  constexpr int kTerms = 23;
  Wide const s = Divide(Wide{m - 1.0, 0.0}, TwoSum(m, 1.0));  // m - 1 is exact
  Wide const z = Multiply(s, s);
  Wide series = Divide(Wide{1.0, 0.0}, static_cast<double>(2 * kTerms - 1));
  for (int k = kTerms - 2; k >= 0; --k)
    series = Add(Multiply(series, z), Divide(Wide{1.0, 0.0}, static_cast<double>(2 * k + 1)));
  return Multiply(Multiply(s, 2.0), series);
}

// e^r for |r| <= 0.35 by the nested Taylor series 1 + r (1 + r/2 (1 + r/3 (...))),
// 25 terms (the next is below 2^-110).
Wide ExpOfReduced(Wide r) {
  constexpr int kTerms = 25;
  Wide sum{1.0, 0.0};
  for (int n = kTerms; n >= 1; --n)
    sum = Add(Wide{1.0, 0.0}, Divide(Multiply(r, sum), static_cast<double>(n)));
  return sum;
}

}  // namespace

double Log10(double x) {
  if (x != x) return x;
  if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (x == std::numeric_limits<double>::infinity()) return x;

  int exponent = 0;
  if (x < 0x1p-1022) {  // subnormal: make it normal, exactly
    x *= 0x1p54;
    exponent = -54;
  }
  std::uint64_t const bits = BitsOf(x);
  exponent += static_cast<int>(bits >> 52) - 1023;
  double m = FromBits((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52));
  if (m > kSqrt2) {
    m *= 0.5;
    ++exponent;
  }
  Wide const fromExponent = Multiply(kLog10Of2, static_cast<double>(exponent));
  Wide const fromSignificand = Multiply(LogOfReduced(m), kLog10OfE);
  return Round(Add(fromExponent, fromSignificand));
}

double Exp10(double y) {
  if (y != y) return y;
  if (y > 310.0) return std::numeric_limits<double>::infinity();
  if (y < -330.0) return 0.0;

  // y log2(10) = k + f, |f| <= 1/2: y times the leading part of the
  // constant is exact, and k leaves that product exactly, so f keeps every
  // bit of the smaller parts.
  Wide const leading = TwoProduct(y, kLog2Of10[0]);
  double const k = (leading.hi + 0x1.8p52) - 0x1.8p52;  // the nearest integer
  Wide f = TwoSum(leading.hi - k, leading.lo);
  f = Add(f, TwoProduct(y, kLog2Of10[1]));
  f = Add(f, Wide{y * kLog2Of10[2], 0.0});
  Wide const power = ExpOfReduced(Multiply(f, kLn2));
  return ScaleByPowerOfTwo(Round(power), static_cast<int>(k));
}

}  // namespace korvane::mirel::exact
