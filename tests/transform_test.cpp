/*
 * Checks the library's Hartley transform and the functions built on it against independent
 * references. Slow direct sums give the mathematical answer within a tolerance, and a separate
 * radix-4 routine gives exact doubles that are compared bit by bit. The transform checked this way
 * then serves as the reference for the power spectrum, the mirrored DCT and the SIMD lanes. Inputs
 * come from seeded generators, so a failure repeats with the same build. Tests that need sines
 * rounded from a wider type skip themselves where long double adds no precision, and the AVX tests
 * skip where the processor lacks the instructions.
 */
#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace korvane::mirel;

namespace {

double const kPi = std::acos(-1.0);

std::vector<double> RandomSignal(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = value(random);
  return x;
}

std::vector<double> DirectHartley(std::vector<double> const& x) {
  int const n = static_cast<int>(x.size());
  std::vector<double> h(n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) {
      // The product is taken in 64 bits and reduced modulo n before it becomes an angle: cos and
      // sin have period n in j * k, and a small angle loses less to rounding. For n = 8, j = 5, k
      // = 7 the product 35 becomes 3.
      double const angle = 2.0 * kPi * static_cast<double>((static_cast<long long>(j) * k) % n) / n;
      h[k] += x[j] * (std::cos(angle) + std::sin(angle));
    }
  return h;
}

// Stricter than ==: it tells 0.0 from -0.0, and a NaN equals itself when the bits agree.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// sin(pi / 2^(k + 1)) for k = 0 .. count - 1, computed in long double and
// rounded once to double: the correctly rounded sines wherever long double
// is wider than double, as it is on x86 and ARM Linux. Tests check the
// kernel's table against these, so a wrong entry fails them.
std::vector<double> Sines(int count) {
  long double const pi = 3.141592653589793238462643383279502884L;
  std::vector<double> sines(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    sines[static_cast<std::size_t>(k)] = static_cast<double>(std::sin(pi / std::ldexp(1.0L, k + 1)));
  return sines;
}

// Wider as computed, not only as declared: an emulator (valgrind) may do
// long double arithmetic in doubles.
bool LongDoubleIsWider() {
  if (std::numeric_limits<long double>::digits < 64) return false;
  volatile long double const one = 1.0L;
  // Doubles near 1 lie 2^-52 apart, so adding 2^-60 leaves 1 unchanged there, while a 64-bit
  // significand keeps it. The volatile operands make the addition happen at run time, not in the
  // compiler.
  volatile long double const tiny = std::ldexp(1.0L, -60);
  return one + tiny != one;
}

// A straight transcription of the radix-4 algorithm with the twiddles made
// on the fly and the bit-reversed counter, to pin the library's tabled
// twiddles and loop order to the same doubles.
void ReferenceHartley(double* x, int n) {
  // Built on the first call. The highest index used is q + 1, which is 17 for n = 2^18, so longer
  // transforms need more entries.
  static std::vector<double> const table = Sines(18);
  // The square root of 2 to fourteen digits. Results are compared bit by bit, so writing more
  // digits here would change the low bits of the reference.
  double const R2 = 1.4142135623731;
  // j counts in bit-reversed order: the carry runs from the top bit downwards, so for n = 8 it
  // takes the values 4, 2, 6, 1, 5, 3, 7. Swapping only when i > j exchanges each pair once;
  // without the test the second visit would undo the first.
  for (int i = 1, j = 0; i < n; ++i) {
    for (int bit = n >> 1;; bit >>= 1) {
      j ^= bit;
      if (j & bit) break;
    }
    if (i > j) std::swap(x[i], x[j]);
  }
  int m = 0;
  while ((1 << m) < n) ++m;
  // Each later pass multiplies the block length by four, so the first stage settles the parity:
  // 4-point blocks for an even exponent, 8-point blocks for an odd one. For n = 32, m is 5 and the
  // 8-point blocks need just one more pass.
  int q = m & 1;
  if (q == 0) {
    for (int i = 0; i < n; i += 4) {
      double f0 = x[i] + x[i + 1], f1 = x[i] - x[i + 1];
      double f2 = x[i + 2] + x[i + 3], f3 = x[i + 2] - x[i + 3];
      x[i] = f0 + f2, x[i + 1] = f1 + f3, x[i + 2] = f0 - f2, x[i + 3] = f1 - f3;
    }
  } else {
    for (int i = 0; i < n; i += 8) {
      double s1 = x[i] + x[i + 1], c1 = x[i] - x[i + 1], s2 = x[i + 2] + x[i + 3];
      double c2 = x[i + 2] - x[i + 3], s3 = x[i + 4] + x[i + 5], c3 = x[i + 4] - x[i + 5];
      double s4 = x[i + 6] + x[i + 7], c4 = x[i + 6] - x[i + 7];
      double f0 = s1 + s2, f1 = s1 - s2, g0 = c1 + c2, g1 = c1 - c2, f2 = s3 + s4;
      double f3 = s3 - s4, g2 = c3 * R2, g3 = c4 * R2;
      x[i] = f0 + f2, x[i + 2] = f1 + f3, x[i + 4] = f0 - f2, x[i + 6] = f1 - f3;
      x[i + 1] = g0 + g2, x[i + 3] = g1 + g3, x[i + 5] = g0 - g2, x[i + 7] = g1 - g3;
    }
  }
  // A pass joins four neighbouring blocks of k1 values into one of k4. For n = 64 the passes have
  // k1 = 4 and then 16, and the loop stops once 4 << q reaches 64.
  while ((4 << q) < n) {
    q += 2;
    int k1 = 1 << q, k2 = 2 * k1, k3 = 3 * k1, k4 = 4 * k1, kx = k1 / 2;
    for (int i = 0; i < n; i += k4) {
      double f0 = x[i] + x[i + k1], f1 = x[i] - x[i + k1];
      double f2 = x[i + k2] + x[i + k3], f3 = x[i + k2] - x[i + k3];
      x[i] = f0 + f2, x[i + k1] = f1 + f3, x[i + k2] = f0 - f2, x[i + k3] = f1 - f3;
      // The middle element is its own mirror image, since k1 - kx equals kx, so it can't go
      // through the paired loop below. Its twiddles reduce to a factor of R2.
      int g = i + kx;
      double g0 = x[g] + x[g + k1], g1 = x[g] - x[g + k1];
      double g2 = x[g + k2] * R2, g3 = x[g + k3] * R2;
      x[g] = g0 + g2, x[g + k1] = g1 + g3, x[g + k2] = g0 - g2, x[g + k3] = g1 - g3;
    }
    // With theta = 2 * pi / k4, r is sin(theta) and w is sin(theta / 2), so alpha is cos(theta) -
    // 1. For q = 2, k4 is 16 and theta is pi / 8.
    double w = table[q + 1], r = table[q], alpha = (w * w) * (-2.0), cw = 1.0, sw = 0.0;
    for (int t = 1; t < kx; ++t) {
      // Turns the angle by theta, adding a small correction to the old value to limit rounding
      // error. Both new values need the old cw and sw, so neither may be overwritten early. The
      // grouping of the operations matters too, because another order can round differently.
      double cn = cw + ((cw * alpha) - (sw * r));
      double sn = sw + ((cw * r) + (sw * alpha));
      cw = cn, sw = sn;
      double s2 = (cw * sw) + (cw * sw), c2 = (cw * cw) - (sw * sw);
      double c3 = (c2 * cw) - (s2 * sw), s3 = (s2 * cw) + (c2 * sw);
      for (int i = 0; i < n; i += k4) {
        // Elements t and k1 - t are updated together, as each needs the other's input. With t from
        // 1 to kx - 1 the pairs cover the block except elements 0 and kx, which are handled above.
        // The second quarter takes the double angle and the third the single one, because bit
        // reversal swaps the middle quarters.
        int a = i + t, b = i + k1 - t;
        double a1 = (c2 * x[a + k1]) + (s2 * x[b + k1]), b1 = (s2 * x[a + k1]) - (c2 * x[b + k1]);
        double a2 = (cw * x[a + k2]) + (sw * x[b + k2]), b2 = (sw * x[a + k2]) - (cw * x[b + k2]);
        double a3 = (c3 * x[a + k3]) + (s3 * x[b + k3]), b3 = (s3 * x[a + k3]) - (c3 * x[b + k3]);
        double u = x[a] + a1, v = x[a] - a1, y = x[b] + b1, z = x[b] - b1;
        x[a] = u + (a2 + a3), x[a + k2] = u - (a2 + a3);
        x[a + k1] = v - (b2 - b3), x[a + k3] = v + (b2 - b3);
        x[b] = y + (a2 - a3), x[b + k2] = y - (a2 - a3);
        x[b + k1] = z + (b2 + b3), x[b + k3] = z - (b2 + b3);
      }
    }
  }
}

}  // namespace

// Exact equality is fair here: in the radix-4 scheme above, only zeros meet a rounded twiddle for
// these inputs, and the rest is sums of small integers.
TEST(Hartley, ImpulseAndConstantAreExact) {
  for (int n : {4, 8, 16, 32, 64, 1024, 2048}) {
    std::vector<double> impulse(n, 0.0);
    impulse[0] = 1.0;
    fht(impulse.data(), n, 1);
    for (int k = 0; k < n; ++k) ASSERT_EQ(impulse[k], 1.0) << "n=" << n << " k=" << k;

    std::vector<double> constant(n, 1.0);
    fht(constant.data(), n, 1);
    EXPECT_EQ(constant[0], n);
    for (int k = 1; k < n; ++k) ASSERT_EQ(constant[k], 0.0) << "n=" << n << " k=" << k;
  }
}

TEST(Hartley, MatchesTheDirectSumForEvenAndOddExponents) {
  for (int n : {4, 8, 32, 64, 1024}) {
    std::vector<double> const x = RandomSignal(n, 7u + n);
    std::vector<double> fast = x;
    fht(fast.data(), n, 1);
    std::vector<double> const direct = DirectHartley(x);
    // Rounding error grows with the size of the coefficients, so the tolerance is relative to the
    // largest one.
    double scale = 0.0;
    for (double v : direct) scale = std::max(scale, std::fabs(v));
    for (int k = 0; k < n; ++k) ASSERT_NEAR(fast[k], direct[k], 1e-12 * scale) << n << " " << k;
  }
}

TEST(Hartley, AppliedTwiceGivesNTimesTheInput) {
  int const n = 1024;
  std::vector<double> const x = RandomSignal(n, 3u);
  std::vector<double> y = x;
  fht(y.data(), n, 1);
  // The Hartley transform is its own inverse up to the factor n. Using the other name for the
  // second pass also requires FHT to compute the same transform as fht.
  FHT(y.data(), n, 1);
  for (int k = 0; k < n; ++k) ASSERT_NEAR(y[k], n * x[k], 1e-10) << k;
}

// Every length up to the largest, so that every entry of the sine table is
// used against its computed value.
TEST(Hartley, BitForBitTheRadixFourRecurrence) {
  if (!LongDoubleIsWider()) GTEST_SKIP() << "long double is no wider than double here";
  for (int n = 4; n <= (1 << 18); n *= 2) {
    std::vector<double> const x = RandomSignal(n, 11u + n);
    std::vector<double> library = x;
    std::vector<double> reference = x;
    fht(library.data(), n, 1);
    ReferenceHartley(reference.data(), n);
    for (int k = 0; k < n; ++k) ASSERT_TRUE(SameBits(library[k], reference[k])) << n << " " << k;
  }
}

TEST(Hartley, StrideReachesEveryStepthElementOnly) {
  int const n = 256;
  int const step = 3;
  std::vector<double> strided = RandomSignal(n * step, 5u);
  std::vector<double> packed(n);
  for (int i = 0; i < n; ++i) packed[i] = strided[i * step];
  std::vector<double> const before = strided;
  fht(strided.data(), n, step);
  fht(packed.data(), n, 1);
  for (int i = 0; i < n * step; ++i) {
    if (i % step == 0)
      ASSERT_TRUE(SameBits(strided[i], packed[i / step])) << i;
    else
      ASSERT_EQ(strided[i], before[i]) << i;
  }
}

// Lengths the transform cannot take leave the data untouched.
TEST(Hartley, RefusesLengthsThatAreNotPowersOfTwoFromFour) {
  for (int n : {-8, 0, 1, 2, 3, 6, 12, 1000}) {
    // The buffer is longer than every length tried, so a transform that wrongly ran would show up
    // as changed data.
    std::vector<double> x = RandomSignal(1024, 1u);
    std::vector<double> const before = x;
    fht(x.data(), n, 1);
    EXPECT_EQ(x, before) << n;
  }
  std::vector<double> x = RandomSignal(16, 1u);
  std::vector<double> const before = x;
  fht(x.data(), 16, 0);
  EXPECT_EQ(x, before);
  // Nothing is compared: the call passes by returning without touching the null pointer.
  fht(nullptr, 16, 1);
}

TEST(SpectrPower, SineConcentratesAtItsBin) {
  int const n = 1024;
  std::vector<double> x(n);
  // Exactly 100 cycles fit in the window, so nothing leaks into other bins. The Hartley values at
  // 100 and 924 are 512 and -512, and their squares add up to 524288.
  for (int i = 0; i < n; ++i) x[i] = std::sin(2.0 * kPi * 100.0 * i / n);
  std::vector<double> hartley = x;
  fht(hartley.data(), n, 1);
  SpectrPower(x.data(), n);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[n / 2], 0.0);
  double total = 0.0;
  for (int i = 1; i < n / 2; ++i) total += x[i];
  EXPECT_GT(x[100] / total, 0.999999);
  // Twice the squared magnitude of the Fourier coefficient: (n/2)^2 * 2.
  EXPECT_NEAR(x[100], 2.0 * (n / 2.0) * (n / 2.0), 1e-6);
  // Only the lower half becomes power; the upper half must keep its Hartley values.
  for (int i = n / 2 + 1; i < n; ++i) ASSERT_TRUE(SameBits(x[i], hartley[i])) << i;
  for (int i = 1; i < n / 2; ++i)
    ASSERT_TRUE(SameBits(x[i], (hartley[n - i] * hartley[n - i]) + (hartley[i] * hartley[i])));
}

TEST(Dct8, OnesAndImpulse) {
  double ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  DCT8(ones);
  EXPECT_EQ(ones[0], 16.0);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(ones[k], 0.0) << k;

  double impulse[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  DCT8(impulse);
  // An impulse at sample 0 gives 2 * cos(pi * k / 16), so k = 4 gives the square root of 2. The
  // comparison is exact and pins the last bit of each constant.
  double const expected[8] = {2.0,
                              1.9615705608064609,
                              1.8477590650225735,
                              1.6629392246050905,
                              1.4142135623730951,
                              1.1111404660392044,
                              0.7653668647301796,
                              0.39018064403225655};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(impulse[k], expected[k]) << k;
}

namespace {

// Coefficient k of the unscaled DCT-II, summed directly.
double DirectDctTwo(std::vector<double> const& x, int k) {
  int const n = static_cast<int>(x.size());
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i] * std::cos(kPi * (2 * i + 1) * k / (2.0 * n));
  return sum;
}

}  // namespace

TEST(Dct8And32, MatchTheDctTwo) {
  // The scale differs by length: DCT8 returns twice the plain sum, DCT32 the sum itself.
  struct Case {
    int n;
    void (*transform)(double*);
    double scale;
    double tolerance;
  } const cases[] = {{8, DCT8, 2.0, 1e-13}, {32, DCT32, 1.0, 1e-12}};
  for (Case const& c : cases) {
    std::vector<double> const x = RandomSignal(c.n, 9u + c.n);
    std::vector<double> y = x;
    c.transform(y.data());
    for (int k = 0; k < c.n; ++k)
      EXPECT_NEAR(y[k], c.scale * DirectDctTwo(x, k), c.tolerance) << c.n << " " << k;
  }
}

TEST(SubbandFilter, SelectsByLength) {
  std::vector<double> const x = RandomSignal(32, 17u);
  for (int n : {0, 4, 16, 31, 64}) {
    std::vector<double> y = x;
    SubbandFilter(y.data(), n);
    EXPECT_EQ(y, x) << n;
  }
  std::vector<double> a = x, b = x;
  SubbandFilter(a.data(), 8);
  DCT8(b.data());
  EXPECT_EQ(a, b);
  a = x, b = x;
  SubbandFilter(a.data(), 32);
  DCT32(b.data());
  EXPECT_EQ(a, b);
}

TEST(Dct2, MirroredHartleyCarriesTheDctTwoSigns) {
  int const n = 32;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::vector<double> x = RandomSignal(n, seed);
    std::vector<double> mirrored = x;
    // The second half of the input is overwritten by the first half reversed, so DCT2 must depend
    // on the first n / 2 samples alone.
    for (int i = 0; i < n / 2; ++i) mirrored[n - 1 - i] = x[i];
    fht(mirrored.data(), n, 1);
    std::vector<double> y = x;
    DCT2(y.data(), n);
    for (int k = 0; k < n; ++k) ASSERT_TRUE(SameBits(y[k], mirrored[k])) << k;
    for (int k = 0; k < n; ++k) {
      double c = 0.0;
      for (int t = 0; t < n / 2; ++t) c += x[t] * std::cos(kPi * k * (2 * t + 1) / n);
      c *= 2.0;
      // Adding the mirrored terms t and n - 1 - t leaves the cosine sum times cos(pi * k / n) -
      // sin(pi * k / n). That factor is positive below k = n / 4, which is 8 here, so the sign
      // check stops there; sums near zero are left out because rounding could flip them.
      EXPECT_NEAR(y[k], c * (std::cos(kPi * k / n) - std::sin(kPi * k / n)), 1e-12) << k;
      if (k % 2 == 1 && k < 8 && std::fabs(c) > 1e-9) {
        EXPECT_EQ(y[k] > 0, c > 0) << k;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The engine's fast paths run the same operations in SIMD lanes and in a
// different loop order; they must give the very same doubles as fht.

#include "engine/HartleyKernel.h"  // private: beside the sources

namespace {

namespace hartley = korvane::mirel::hartley;

// Transform of x through HartleyOfLanes with lanes V, into out.
template <class V>
void LanesTransform(std::vector<double> const& x, std::vector<double>& out) {
  using L = hartley::Lanes<V>;
  hartley::HartleyOfLanes<V>([&](int j, V& lanes) { L::Load(lanes, x.data() + j); },
                             static_cast<int>(x.size()), out.data());
}

// Output k of the mirrored 32-point transform of each lane's sequence.
template <class V>
void MirroredLanes(std::vector<std::vector<double>> const& sequences,
                   std::vector<std::vector<double>>& out) {
  using L = hartley::Lanes<V>;
  V block[32];
  // Each lane carries its own sequence through one shared 32-point transform, 5 being the base-2
  // logarithm of 32. The callback mirrors on the fly: element 20 reads sample 11.
  hartley::GatheredFirstStages<5>(block, [&](int j, V& element) {
    double lanes[L::kCount];
    for (int l = 0; l < L::kCount; ++l) lanes[l] = sequences[l][j < 16 ? j : 31 - j];
    L::Load(element, lanes);
  });
  for (int k = 0; k < 32; ++k) {
    double lanes[L::kCount];
    L::Store(lanes, block[k]);
    for (int l = 0; l < L::kCount; ++l) out[l][k] = lanes[l];
  }
}

template <class V>
void ExpectLanesMatchHartley() {
  for (int n = 32; n <= 2048; n *= 2) {
    if (!hartley::TakesBlockLanes<V>(n)) continue;
    std::vector<double> const x = RandomSignal(n, 23u + n);
    std::vector<double> expected = x;
    fht(expected.data(), n, 1);
    std::vector<double> out(n);
    LanesTransform<V>(x, out);
    for (int k = 0; k < n; ++k) ASSERT_TRUE(SameBits(out[k], expected[k])) << n << " " << k;
  }
  int const lanes = hartley::Lanes<V>::kCount;
  std::vector<std::vector<double>> sequences, out(lanes, std::vector<double>(32));
  for (int l = 0; l < lanes; ++l) sequences.push_back(RandomSignal(32, 29u + l));
  MirroredLanes<V>(sequences, out);
  for (int l = 0; l < lanes; ++l) {
    std::vector<double> expected = sequences[l];
    DCT2(expected.data(), 32);
    for (int k = 0; k < 32; ++k) ASSERT_TRUE(SameBits(out[l][k], expected[k])) << l << " " << k;
  }
}

#ifdef MIREL_QUAD_LANES
// The target attribute allows AVX2 code in this function only, and flatten inlines the templates
// it calls so that they are compiled for AVX2 as well. Callers must check Supports first, or the
// processor may meet an instruction it lacks.
__attribute__((target("avx2"), flatten)) void ExpectQuadLanesMatchHartley() {
  ExpectLanesMatchHartley<hartley::Quad>();
}

__attribute__((target("avx512f"), flatten)) void ExpectOctLanesMatchHartley() {
  ExpectLanesMatchHartley<hartley::Oct>();
}

// Whether this processor runs a path, whatever path the engine uses now.
bool Supports(SimdPath path) {
  // Relies on the enum values rising with capability, so that a processor with a higher path also
  // passes for the lower ones.
  return static_cast<int>(GetSupportedSimdPath()) >= static_cast<int>(path);
}
#endif

}  // namespace

TEST(HartleyLanes, PairsGiveTheSameDoublesAsTheTransform) {
  ExpectLanesMatchHartley<hartley::Pair>();
}

TEST(HartleyLanes, QuadsGiveTheSameDoublesAsTheTransform) {
#ifdef MIREL_QUAD_LANES
  if (!Supports(SimdPath::kAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
  ExpectQuadLanesMatchHartley();
#else
  GTEST_SKIP() << "four lanes are for x86 only";
#endif
}

TEST(HartleyLanes, OctsGiveTheSameDoublesAsTheTransform) {
#ifdef MIREL_QUAD_LANES
  if (!Supports(SimdPath::kAvx512)) GTEST_SKIP() << "no AVX-512 on this processor";
  ExpectOctLanesMatchHartley();
#else
  GTEST_SKIP() << "eight lanes are for x86 only";
#endif
}

// The kernel's table holds the sines themselves, correctly rounded: a wrong
// entry fails here even where no length of the tests above reaches it.
TEST(HartleyKernel, SineTableHoldsTheCorrectlyRoundedSines) {
  if (!LongDoubleIsWider()) GTEST_SKIP() << "long double is no wider than double here";
  std::vector<double> const sines = Sines(hartley::kMaxLog2Length);
  for (int k = 0; k < hartley::kMaxLog2Length; ++k)
    EXPECT_TRUE(SameBits(hartley::kSineTable[k], sines[static_cast<std::size_t>(k)]))
        << "sin(pi / 2^" << k + 1 << ")";
}
