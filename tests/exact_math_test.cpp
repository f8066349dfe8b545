// The constants and functions that make every platform compute the same
// bits, against an independent computation in 113-bit floating point
// (libquadmath on x86-64, long double where it is IEEE binary128, as on
// arm64): the tabled cosines, the window and band edges of the format built
// from them, and the decimal logarithm and power of the merits.

#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "engine/ExactMath.h"
#include "engine/FormatTables.h"

#if defined(MIREL_TEST_QUADMATH)
#include <quadmath.h>
#endif

using namespace korvane::mirel;

namespace {

#if defined(MIREL_TEST_QUADMATH)
using Quad = __float128;
Quad QuadCos(Quad x) { return cosq(x); }
Quad QuadLog10(Quad x) { return log10q(x); }
Quad QuadExp10(Quad y) { return powq(10, y); }
Quad QuadPow(Quad x, Quad y) { return powq(x, y); }
constexpr bool kHaveQuad = true;
#elif LDBL_MANT_DIG == 113 && defined(__GLIBC__)
using Quad = long double;
Quad QuadCos(Quad x) { return cosl(x); }
Quad QuadLog10(Quad x) { return log10l(x); }
Quad QuadExp10(Quad y) { return powl(10, y); }
Quad QuadPow(Quad x, Quad y) { return powl(x, y); }
constexpr bool kHaveQuad = true;
#else
using Quad = long double;
Quad QuadCos(Quad) { return 0; }
Quad QuadLog10(Quad) { return 0; }
Quad QuadExp10(Quad) { return 0; }
Quad QuadPow(Quad, Quad) { return 0; }
constexpr bool kHaveQuad = false;
#endif

#define REQUIRE_QUAD() \
  if (!kHaveQuad) GTEST_SKIP() << "no 113-bit floating point on this platform"

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The double nearest the 113-bit value v, or NaN when v lies so close to a
// midpoint between two doubles that 113 bits cannot tell which is nearer.
double Nearest(Quad v) {
  double const d = static_cast<double>(v);
  if (!std::isfinite(d) || d == 0.0) return d;
  double const toward = static_cast<Quad>(d) < v ? std::nextafter(d, DBL_MAX)
                                                 : std::nextafter(d, -DBL_MAX);
  Quad const midpoint = (static_cast<Quad>(d) + static_cast<Quad>(toward)) / 2;
  Quad const gap = v > midpoint ? v - midpoint : midpoint - v;
  Quad const magnitude = v < 0 ? -v : v;
  if (gap < magnitude * static_cast<Quad>(0x1p-100)) return std::numeric_limits<double>::quiet_NaN();
  return d;
}

double HannArgument(int i) { return (static_cast<double>(i) * 6.28318530717958) / 1023.0; }

TEST(FormatTables, EveryCosineIsTheNearestDouble) {
  REQUIRE_QUAD();
  for (int i = 0; i < tables::kHannLength / 2; ++i) {
    double const x = HannArgument(i);
    EXPECT_TRUE(SameBits(tables::kHannCosines[i], Nearest(QuadCos(x)))) << "window entry " << i;
  }
  double const pi = 0x1.921fb54442d18p+1;
  for (int n = 2; n <= tables::kLeeDctLength; n *= 2)
    for (int i = 0; i < n / 2; ++i) {
      double const y = (static_cast<double>(2 * i + 1) * pi) / static_cast<double>(2 * n);
      EXPECT_TRUE(SameBits(tables::kLeeDctCosines[n / 2 - 1 + i], Nearest(QuadCos(y))))
          << n << "-point DCT, entry " << i;
    }
}

// The format's window and band edges as a user sees them: the symmetric
// Hann window of the nearest cosines, and whole bins of 1/6-octave edges.
TEST(FormatTables, AudioFormatIsBuiltFromThem) {
  REQUIRE_QUAD();
  HashFormat const* format = HashFormat::GetHashFormat(kAudioFormatCode);
  ASSERT_NE(format, nullptr);
  int const n = format->frameLength;
  ASSERT_EQ(n, tables::kHannLength);
  for (int i = 0; i < n / 2; ++i) {
    double const expected = 0.5 - Nearest(QuadCos(HannArgument(i))) * 0.5;
    EXPECT_TRUE(SameBits(format->window[i], expected)) << i;
    EXPECT_TRUE(SameBits(format->window[n - 1 - i], expected)) << n - 1 - i;
  }
  for (int k = 0; k < format->bandCount + 2; ++k) {
    Quad const bins = QuadPow(2, static_cast<Quad>(k - 8) / 6) * 128;
    Quad const whole = static_cast<Quad>(static_cast<long long>(bins + static_cast<Quad>(1e-20)));
    EXPECT_EQ(format->bandEdges[k], static_cast<int>(whole)) << "edge " << k;
  }
}

// Inputs whose results are exact, or defined by IEEE rules.
TEST(ExactMath, ExactAndSpecialValues) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double power = 1.0;
  for (int k = 0; k <= 22; ++k, power *= 10.0) {  // 10^22 is the last exact power of ten
    EXPECT_EQ(exact::Log10(power), static_cast<double>(k)) << k;
    EXPECT_EQ(exact::Exp10(static_cast<double>(k)), power) << k;
  }
  struct Case {
    double x;
    double log10;
  } const logCases[] = {{0.0, -inf}, {-0.0, -inf}, {inf, inf}, {-1.0, nan}, {-inf, nan}, {nan, nan}};
  for (Case const& c : logCases) {
    double const got = exact::Log10(c.x);
    if (std::isnan(c.log10))
      EXPECT_TRUE(std::isnan(got)) << c.x;
    else
      EXPECT_EQ(got, c.log10) << c.x;
  }
  struct PowerCase {
    double y;
    double exp10;
  } const powerCases[] = {{0.0, 1.0}, {-0.0, 1.0}, {400.0, inf}, {309.0, inf}, {-400.0, 0.0},
                          {-inf, 0.0}, {inf, inf}};
  for (PowerCase const& c : powerCases) EXPECT_EQ(exact::Exp10(c.y), c.exp10) << c.y;
  EXPECT_TRUE(std::isnan(exact::Exp10(nan)));
}

// Results compared with the 113-bit value rounded to nearest, on inputs
// spread over every exponent and packed into the range of the merits
// (levels of 1e-10 and up; decibels down to -100).
TEST(ExactMath, CorrectlyRoundedAgainstQuadPrecision) {
  REQUIRE_QUAD();
  std::mt19937_64 random(20240611);
  auto check = [](char const* what, double input, double got, double expected) {
    if (std::isnan(expected)) return 0;  // too close to a midpoint to judge
    EXPECT_TRUE(SameBits(got, expected)) << what << "(" << std::hexfloat << input << ") = " << got
                                         << ", nearest " << expected;
    return SameBits(got, expected) ? 0 : 1;
  };
  int wrong = 0;
  constexpr int kSamples = 4000;
  for (int i = 0; i < kSamples && wrong < 5; ++i) {
    std::uint64_t const bits = random() >> 1;  // any positive finite double or subnormal
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x) || x == 0.0) continue;
    wrong += check("log10", x, exact::Log10(x), Nearest(QuadLog10(x)));
    double const level = std::pow(10.0, std::uniform_real_distribution<double>(-10.0, 3.0)(random));
    wrong += check("log10", level, exact::Log10(level), Nearest(QuadLog10(level)));
    double const y = std::uniform_real_distribution<double>(-307.0, 308.0)(random);
    wrong += check("exp10", y, exact::Exp10(y), Nearest(QuadExp10(y)));
    double const decibels = std::uniform_real_distribution<double>(-100.0, 30.0)(random);
    double const tenth = decibels / 10.0;
    wrong += check("exp10", tenth, exact::Exp10(tenth), Nearest(QuadExp10(tenth)));
  }
}

}  // namespace
