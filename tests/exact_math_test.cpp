// The constants and functions that make every platform compute the same
// bits, against an independent computation in 113-bit floating point
// (libquadmath on x86-64, long double where it is IEEE binary128, as on
// arm64) and against values computed with mpmath: the tabled cosines, the window and band edges of the format built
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

// Correctly rounded values from mpmath at 400 bits, so that platforms
// without 113-bit floating point (WebAssembly) are checked too: the final
// levels of the shared vectors, powers of two and ten, the extremes, and
// values from the merits' range.
TEST(ExactMath, KnownCorrectlyRoundedValues) {
  struct Case {
    double in;
    double out;
  };
  Case const logarithms[] = {
      {0x1.fb1171a9539acp-3, -0x1.36682fad26215p-1},  {0x1.b0c4b542edf53p-7, -0x1.e112e264ddbacp+0},
      {0x1.691ffaf9ad50dp-4, -0x1.0e00fb6976bbfp+0},  {0x1.b7cdfd9d7bdbbp-34, -0x1.4000000000000p+3},
      {0x1.0000000000000p-1, -0x1.34413509f79ffp-2},  {0x1.0000000000000p+1, 0x1.34413509f79ffp-2},
      {0x1.8000000000000p+1, 0x1.e8927964fd5fdp-2},   {0x1.c000000000000p+2, 0x1.b0b0b0b78cc3fp-1},
      {0x1.999999999999ap-4, -0x1.0000000000000p+0},  {0x0.0000000000001p-1022, -0x1.434e6420f4374p+8},
      {0x1.0000000000000p-1022, -0x1.33a7146f72a42p+8}, {0x1.fffffffffffffp+1023, 0x1.34413509f79ffp+8},
      {0x1.0000000000001p+0, 0x1.bcb7b1526e50dp-54},  {0x1.fffffffffffffp-1, -0x1.bcb7b1526e50fp-55},
      {0x1.b32d487bacaf4p-20, -0x1.729236356c087p+2}, {0x1.3a1d852f0f71fp-27, -0x1.013f2a97781c1p+3},
      {0x1.dadcdc2664569p-6, -0x1.89b0a8abe9b08p+0},  {0x1.e0a9f9192351dp-31, -0x1.21ddd3414b326p+3},
      {0x1.e55425a481410p-11, -0x1.844ad71c6bc38p+1}, {0x1.7cd5865c30de1p-18, -0x1.4fbf2fab63da2p+2},
  };
  for (Case const& c : logarithms)
    EXPECT_TRUE(SameBits(exact::Log10(c.in), c.out)) << std::hexfloat << "log10(" << c.in << ")";
  Case const powers[] = {
      {-0x1.0000000000000p+0, 0x1.999999999999ap-4},  {-0x1.0000000000000p-1, 0x1.43d136248490fp-2},
      {0x1.999999999999ap-4, 0x1.4248ef8fc2604p+0},   {0x1.0000000000000p-1, 0x1.94c583ada5b53p+1},
      {-0x1.08047730df534p+1, 0x1.1bab8fb4cf477p-7},  {0x1.815182a9930bep+1, 0x1.000001accfd23p+10},
      {0x1.eb33333333333p+4, 0x1.fa11dd0882c05p+101}, {0x1.2c80000000000p+8, 0x1.2e34f399a87bcp+998},
      {-0x1.3380000000000p+8, 0x1.6bd3d7ae36ea2p-1022}, {0x1.3440000000000p+8, 0x1.fa788589d81d3p+1023},
      {0x1.79ca10c924223p-67, 0x1.0000000000000p+0},  {-0x1.79ca10c924223p-67, 0x1.0000000000000p+0},
      {-0x1.27df58b4b2050p+3, 0x1.38003b45f2ce7p-31}, {-0x1.b3a07f2357c06p+1, 0x1.9e4078800735cp-12},
      {-0x1.3066dcc387dedp+3, 0x1.51c9900533a9ap-32}, {-0x1.1734f0448295bp+2, 0x1.6bfc39831cdecp-15},
      {-0x1.22f0ad437c4b5p+3, 0x1.bcedb9b03cc13p-31}, {-0x1.1a436d4b58758p+3, 0x1.9f58534c4acc6p-30},
  };
  for (Case const& c : powers)
    EXPECT_TRUE(SameBits(exact::Exp10(c.in), c.out)) << std::hexfloat << "exp10(" << c.in << ")";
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
