#pragma once

// Internal to the engine (not a public header): the radix-4 Hartley
// transform as one set of templates over the element type, so that the very
// same floating-point operations run on plain doubles and in the lanes of a
// SIMD vector: independent transforms side by side, or neighbouring angles
// of one transform. Every lane computes exactly what the scalar code
// computes; nothing is regrouped, and the build forbids fused multiply-add.
// Two lanes (Pair) serve everywhere; on x86 processors with AVX2 the engine's
// hot loops run the same templates in four lanes (Quad), with AVX-512F in
// eight (Oct). Which of them run is the engine's SIMD path (SimdPath.h).
// Building with MIREL_NO_QUAD_LANES leaves the four- and eight-lane code out,
// as on other architectures.

#include <mirel/engine/SimdPath.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace korvane::mirel::hartley {

// Two doubles in one SIMD register (SSE2 on x86-64, NEON on ARM64, SIMD128
// in WebAssembly built with -msimd128; elsewhere two scalar operations).
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
typedef long long PairBits __attribute__((vector_size(2 * sizeof(double))));

// Lane operations by vector type: Pair everywhere; on x86 also Quad, four
// doubles in an AVX2 register, used only inside functions compiled for AVX2
// and only on processors that have it (HasQuadLanes). Vectors are passed by
// reference only, so no function that lacks AVX ever passes a Quad in a
// register.
template <class V>
struct Lanes;

// The same vectors at any double's address (loads and stores of one
// instruction, without a detour through memory).
typedef double UnalignedPair
    __attribute__((vector_size(2 * sizeof(double)), aligned(sizeof(double)), may_alias));

// All bits of a double but its sign: masking them off is what fabs does.
constexpr long long kMagnitudeBits = 0x7fffffffffffffffLL;

template <>
struct Lanes<Pair> {
  static constexpr int kCount = 2;
  using Bits = PairBits;
  static void Load(Pair& v, double const* p) { v = *reinterpret_cast<UnalignedPair const*>(p); }
  static void Store(double* p, Pair const& v) { *reinterpret_cast<UnalignedPair*>(p) = v; }
  static void LoadReversed(Pair& v, double const* p) {
    Load(v, p);
    v = __builtin_shufflevector(v, v, 1, 0);
  }
  static void StoreReversed(double* p, Pair const& v) {
    Pair const reversed = __builtin_shufflevector(v, v, 1, 0);
    Store(p, reversed);
  }
  static void Broadcast(Pair& v, double const* p) {
#if defined(__wasm_simd128__)
    v = reinterpret_cast<Pair>(wasm_v128_load64_splat(p));
#else
    v = Pair{*p, *p};
#endif
  }
  // Lane l of rows[0], rows[1] to to[l][0], to[l][1].
  static void StoreTransposed(Pair const* rows, double* const* to) {
    Store(to[0], __builtin_shufflevector(rows[0], rows[1], 0, 2));
    Store(to[1], __builtin_shufflevector(rows[0], rows[1], 1, 3));
  }
  // The correctly rounded square root of each lane, as std::sqrt gives it.
  static void Sqrt(Pair& root, Pair const& v) {
#if defined(__SSE2__)
    root = _mm_sqrt_pd(v);
#elif defined(__aarch64__)
    root = vsqrtq_f64(v);
#elif defined(__wasm_simd128__)
    root = reinterpret_cast<Pair>(wasm_f64x2_sqrt(reinterpret_cast<v128_t>(v)));
#else
    for (int l = 0; l < kCount; ++l) root[l] = std::sqrt(v[l]);
#endif
  }
};

#if (defined(__x86_64__) || defined(__i386__)) && !defined(MIREL_NO_QUAD_LANES)
#define MIREL_QUAD_LANES 1
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
typedef long long QuadBits __attribute__((vector_size(4 * sizeof(double))));
typedef double UnalignedQuad
    __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double)), may_alias));

template <>
struct Lanes<Quad> {
  static constexpr int kCount = 4;
  using Bits = QuadBits;
  __attribute__((target("avx2"))) static void Load(Quad& v, double const* p) {
    v = *reinterpret_cast<UnalignedQuad const*>(p);
  }
  __attribute__((target("avx2"))) static void Store(double* p, Quad const& v) {
    *reinterpret_cast<UnalignedQuad*>(p) = v;
  }
  __attribute__((target("avx2"))) static void LoadReversed(Quad& v, double const* p) {
    Load(v, p);
    v = __builtin_shufflevector(v, v, 3, 2, 1, 0);
  }
  __attribute__((target("avx2"))) static void StoreReversed(double* p, Quad const& v) {
    Quad const reversed = __builtin_shufflevector(v, v, 3, 2, 1, 0);
    Store(p, reversed);
  }
  // One load into every lane (the compiler otherwise loads the double into a
  // register first and spreads it with a shuffle).
  __attribute__((target("avx2"))) static void Broadcast(Quad& v, double const* p) {
    v = _mm256_broadcast_sd(p);
  }
  // Lane l of rows[0] ... rows[3] to to[l][0] ... to[l][3].
  __attribute__((target("avx2"))) static void StoreTransposed(Quad const* rows, double* const* to) {
    Quad const even01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    Quad const odd01 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    Quad const even23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    Quad const odd23 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    Store(to[0], __builtin_shufflevector(even01, even23, 0, 1, 4, 5));
    Store(to[1], __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5));
    Store(to[2], __builtin_shufflevector(even01, even23, 2, 3, 6, 7));
    Store(to[3], __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7));
  }
  __attribute__((target("avx2"))) static void Sqrt(Quad& root, Quad const& v) {
    root = _mm256_sqrt_pd(v);
  }
};

// Eight doubles in an AVX-512 register, under the same rules as Quad.
typedef double Oct __attribute__((vector_size(8 * sizeof(double))));
typedef long long OctBits __attribute__((vector_size(8 * sizeof(double))));
typedef double UnalignedOct
    __attribute__((vector_size(8 * sizeof(double)), aligned(sizeof(double)), may_alias));

template <>
struct Lanes<Oct> {
  static constexpr int kCount = 8;
  using Bits = OctBits;
  __attribute__((target("avx512f"))) static void Load(Oct& v, double const* p) {
    v = *reinterpret_cast<UnalignedOct const*>(p);
  }
  __attribute__((target("avx512f"))) static void Store(double* p, Oct const& v) {
    *reinterpret_cast<UnalignedOct*>(p) = v;
  }
  __attribute__((target("avx512f"))) static void LoadReversed(Oct& v, double const* p) {
    Load(v, p);
    v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
  }
  __attribute__((target("avx512f"))) static void StoreReversed(double* p, Oct const& v) {
    Oct const reversed = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
    Store(p, reversed);
  }
  __attribute__((target("avx512f"))) static void Broadcast(Oct& v, double const* p) {
    v = _mm512_set1_pd(*p);
  }
  // Lane l of rows[0] ... rows[7] to to[l][0] ... to[l][7]: pairs of rows
  // interleaved, then pairs of pairs, then halves.
  __attribute__((target("avx512f"))) static void StoreTransposed(Oct const* rows,
                                                                  double* const* to) {
    Oct a[8];
    for (int i = 0; i < 8; i += 2) {
      a[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
      a[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    Oct b[8];
    for (int i = 0; i < 8; i += 4) {
      b[i] = __builtin_shufflevector(a[i], a[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[i + 1] = __builtin_shufflevector(a[i + 1], a[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
      b[i + 2] = __builtin_shufflevector(a[i], a[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
      b[i + 3] = __builtin_shufflevector(a[i + 1], a[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int l = 0; l < 4; ++l) {
      Store(to[l], __builtin_shufflevector(b[l], b[l + 4], 0, 1, 2, 3, 8, 9, 10, 11));
      Store(to[l + 4], __builtin_shufflevector(b[l], b[l + 4], 4, 5, 6, 7, 12, 13, 14, 15));
    }
  }
  __attribute__((target("avx512f"))) static void Sqrt(Oct& root, Oct const& v) {
    root = _mm512_mask_sqrt_pd(v, 0xFF, v);  // every lane (the plain form warns in GCC 12)
  }
};
#endif

// Whether the engine's SIMD path lets it run four lanes (AVX2 or wider)
// or eight (AVX-512F).
inline bool HasQuadLanes() { return GetSimdPath() >= SimdPath::kAvx2; }
inline bool HasOctLanes() { return GetSimdPath() >= SimdPath::kAvx512; }

constexpr int kMaxLog2Length = 18;  // the sine table serves lengths up to 2^18

// sin(pi / 2^(k + 1)), each correctly rounded from the exact value. Computing
// them from a rounded pi would differ in the last bit for k = 1, 3, 10, 13, 17.
constexpr double kSineTable[kMaxLog2Length] = {
    1.0,
    0.7071067811865476,
    0.3826834323650898,
    0.19509032201612828,
    0.0980171403295606,
    0.049067674327418015,
    0.024541228522912288,
    0.012271538285719925,
    0.006135884649154475,
    0.003067956762965976,
    0.0015339801862847657,
    0.0007669903187427045,
    0.00038349518757139556,
    0.00019174759731070332,
    9.587379909597734e-05,
    4.793689960306688e-05,
    2.396844980841822e-05,
    1.1984224905069707e-05,
};

// The sqrt(2) of the butterflies is this constant of the mra1 format,
// deliberately not the double nearest sqrt(2): the blocks depend on it bit
// for bit.
constexpr double R2 = 1.4142135623731;

inline bool IsTransformLength(int n) {
  return n >= 4 && n <= (1 << kMaxLog2Length) && (n & (n - 1)) == 0;
}

inline int Log2(int n) {
  int m = 0;
  while ((1 << m) < n) ++m;
  return m;
}

// Element access with a stride.
struct Strided {
  double* base;
  int step;
  double& operator[](int i) const { return base[static_cast<long long>(i) * step]; }
};

// The cosine and sine of one angle of a radix-4 pass with its double and
// triple angles (V = double, or a vector for neighbouring angles at once).
template <class V>
struct TwiddleOf {
  V cw, sw, c2, s2, c3, s3;
};
using Twiddle = TwiddleOf<double>;

// Twiddles of the pass with k1 = 2^q for t = 1, 2, ...: the angle t*pi/(2*k1)
// is reached by rotating through this recurrence, which needs only two
// entries of the sine table and no trigonometric call.
class TwiddleRecurrence {
 public:
  explicit TwiddleRecurrence(int q)
      : r_(kSineTable[q]), alpha_((kSineTable[q + 1] * kSineTable[q + 1]) * (-2.0)) {}

  Twiddle Next() {
    double const cw = cw_ + ((cw_ * alpha_) - (sw_ * r_));
    double const sw = sw_ + ((cw_ * r_) + (sw_ * alpha_));
    cw_ = cw;
    sw_ = sw;
    Twiddle w;
    w.cw = cw;
    w.sw = sw;
    w.s2 = (cw * sw) + (cw * sw);
    w.c2 = (cw * cw) - (sw * sw);
    w.c3 = (w.c2 * cw) - (w.s2 * sw);
    w.s3 = (w.s2 * cw) + (w.c2 * sw);
    return w;
  }

 private:
  double r_;
  double alpha_;
  double cw_ = 1.0;
  double sw_ = 0.0;
};

// Calls visit(i, j) for each exchange of the bit-reversal permutation: j runs
// as a bit-reversed counter of i (starting from bit n/2, flip bits until one
// is set).
template <class Visit>
void ForEachBitReversalSwap(int n, Visit visit) {
  int j = 0;
  for (int i = 1; i < n; ++i) {
    int bit = n >> 1;
    for (;;) {
      j ^= bit;
      if (j & bit) break;
      bit >>= 1;
    }
    if (i > j) visit(i, j);
  }
}

// The twiddles of one pass, indexed by the angle t (1 ... kx - 1): one array
// per component, so that neighbouring angles load together, and the six of
// each angle side by side, so that one address reaches all of them.
struct PassTwiddles {
  double const* cw = nullptr;
  double const* sw = nullptr;
  double const* c2 = nullptr;
  double const* s2 = nullptr;
  double const* c3 = nullptr;
  double const* s3 = nullptr;
  Twiddle const* each = nullptr;

  Twiddle At(int t) const { return each[t]; }

  // Angle t's twiddles in every lane of V.
  template <class V>
  void BroadcastAt(int t, TwiddleOf<V>& w) const {
    Twiddle const& of = each[t];
    Lanes<V>::Broadcast(w.cw, &of.cw);
    Lanes<V>::Broadcast(w.sw, &of.sw);
    Lanes<V>::Broadcast(w.c2, &of.c2);
    Lanes<V>::Broadcast(w.s2, &of.s2);
    Lanes<V>::Broadcast(w.c3, &of.c3);
    Lanes<V>::Broadcast(w.s3, &of.s3);
  }

  // Angles t, t + 1, ... in the lanes of V.
  template <class V>
  void LanesAt(int t, TwiddleOf<V>& w) const {
    Lanes<V>::Load(w.cw, cw + t);
    Lanes<V>::Load(w.sw, sw + t);
    Lanes<V>::Load(w.c2, c2 + t);
    Lanes<V>::Load(w.s2, s2 + t);
    Lanes<V>::Load(w.c3, c3 + t);
    Lanes<V>::Load(w.s3, s3 + t);
  }
};

// The twiddles of the passes of transforms up to 2048 points, produced once
// by the very same recurrence, so they are the doubles it gives on the fly.
class TwiddleTables {
 public:
  static constexpr int kMinPass = 2;
  static constexpr int kMaxPass = 9;

  // False beyond the tables.
  bool ForPass(int q, PassTwiddles& pass) const {
    if (q < kMinPass || q > kMaxPass) return false;
    int const at = start_[q];
    pass = {values_[0] + at, values_[1] + at, values_[2] + at, values_[3] + at,
            values_[4] + at, values_[5] + at, each_ + at};
    return true;
  }

  static TwiddleTables const& Get() {
    static TwiddleTables const tables;
    return tables;
  }

 private:
  TwiddleTables() {
    int offset = 0;
    for (int q = kMinPass; q <= kMaxPass; ++q) {
      TwiddleRecurrence recurrence(q);
      int const kx = (1 << q) / 2;
      start_[q] = offset;
      offset += kx;
      for (int t = 1; t < kx; ++t) {
        Twiddle const w = recurrence.Next();
        double const components[6] = {w.cw, w.sw, w.c2, w.s2, w.c3, w.s3};
        for (int c = 0; c < 6; ++c) values_[c][start_[q] + t] = components[c];
        each_[start_[q] + t] = w;
      }
    }
  }

  // Pass q takes entries start_[q] + 1 ... start_[q] + kx - 1 (kx = 2^(q-1))
  // of each component: the passes 2 ... 9 span 2 + 4 + ... + 256 = 510.
  static constexpr int kStride = 512;
  int start_[kMaxPass + 1] = {};
  double values_[6][kStride] = {};
  Twiddle each_[kStride] = {};
};

// The exchanges of the bit-reversal permutation for lengths up to 2048,
// listed once from the bit-reversed counter.
class BitReversalTables {
 public:
  static constexpr int kMaxLog2 = 11;
  struct Swap {
    unsigned short i, j;
  };
  struct List {
    Swap const* swaps;  // null for lengths beyond the tables
    int count;
  };

  List ForLength(int n) const {
    int const m = Log2(n);
    if (m < 2 || m > kMaxLog2) return {nullptr, 0};
    return {swaps_ + start_[m], start_[m + 1] - start_[m]};
  }

  static BitReversalTables const& Get() {
    static BitReversalTables const tables;
    return tables;
  }

 private:
  BitReversalTables() {
    int offset = 0;
    for (int m = 2; m <= kMaxLog2; ++m) {
      start_[m] = offset;
      ForEachBitReversalSwap(1 << m, [&](int i, int j) {
        swaps_[offset++] = {static_cast<unsigned short>(i), static_cast<unsigned short>(j)};
      });
    }
    start_[kMaxLog2 + 1] = offset;
  }

  // 2^(m-1) - 2^(ceil(m/2)-1) exchanges per length 2^m: 1953 for m = 2 ... 11.
  static constexpr int kSwapCapacity = 1953;
  int start_[kMaxLog2 + 2] = {};
  Swap swaps_[kSwapCapacity];
};

template <class Array>
void BitReverse(Array x, int n) {
  BitReversalTables::List const list = BitReversalTables::Get().ForLength(n);
  if (list.swaps == nullptr) {
    ForEachBitReversalSwap(n, [&](int i, int j) { std::swap(x[i], x[j]); });
    return;
  }
  for (int s = 0; s < list.count; ++s) std::swap(x[list.swaps[s].i], x[list.swaps[s].j]);
}

// Length-4 Hartley transforms of each group of four (even log2 n).
template <class Array>
void FirstStageOfFour(Array x, int n) {
  for (int i = 0; i < n; i += 4) {
    auto const f0 = x[i] + x[i + 1];
    auto const f1 = x[i] - x[i + 1];
    auto const f2 = x[i + 2] + x[i + 3];
    auto const f3 = x[i + 2] - x[i + 3];
    x[i] = f0 + f2;
    x[i + 1] = f1 + f3;
    x[i + 2] = f0 - f2;
    x[i + 3] = f1 - f3;
  }
}

// Length-8 Hartley transforms of each group of eight (odd log2 n).
template <class Array>
void FirstStageOfEight(Array x, int n) {
  for (int i = 0; i < n; i += 8) {
    auto const s1 = x[i] + x[i + 1];
    auto const c1 = x[i] - x[i + 1];
    auto const s2 = x[i + 2] + x[i + 3];
    auto const c2 = x[i + 2] - x[i + 3];
    auto const s3 = x[i + 4] + x[i + 5];
    auto const c3 = x[i + 4] - x[i + 5];
    auto const s4 = x[i + 6] + x[i + 7];
    auto const c4 = x[i + 6] - x[i + 7];
    auto const f0 = s1 + s2;
    auto const f1 = s1 - s2;
    auto const g0 = c1 + c2;
    auto const g1 = c1 - c2;
    auto const f2 = s3 + s4;
    auto const f3 = s3 - s4;
    auto const g2 = c3 * R2;
    auto const g3 = c4 * R2;
    x[i] = f0 + f2;
    x[i + 2] = f1 + f3;
    x[i + 4] = f0 - f2;
    x[i + 6] = f1 - f3;
    x[i + 1] = g0 + g2;
    x[i + 3] = g1 + g3;
    x[i + 5] = g0 - g2;
    x[i + 7] = g1 - g3;
  }
}

// The butterflies of angle 0 (at i) and of angle pi/4 (at i + kx) of one
// group of a radix-4 pass.
template <class Array>
void UntwiddledButterflies(Array x, int i, int k1, int kx) {
  int const k2 = 2 * k1;
  int const k3 = 3 * k1;
  auto const f0 = x[i] + x[i + k1];
  auto const f1 = x[i] - x[i + k1];
  auto const f2 = x[i + k2] + x[i + k3];
  auto const f3 = x[i + k2] - x[i + k3];
  x[i] = f0 + f2;
  x[i + k1] = f1 + f3;
  x[i + k2] = f0 - f2;
  x[i + k3] = f1 - f3;

  int const g = i + kx;
  auto const g0 = x[g] + x[g + k1];
  auto const g1 = x[g] - x[g + k1];
  auto const g2 = x[g + k2] * R2;
  auto const g3 = x[g + k3] * R2;
  x[g] = g0 + g2;
  x[g + k1] = g1 + g3;
  x[g + k2] = g0 - g2;
  x[g + k3] = g1 - g3;
}

// The butterfly that combines the mirrored positions a and b of one group:
// a, a1, a2, a3 are x[a], x[a + k1], x[a + 2 k1], x[a + 3 k1], likewise b.
template <class V, class W>
void TwiddledButterfly(V& a, V& a1, V& a2, V& a3, V& b, V& b1, V& b2, V& b3,
                       TwiddleOf<W> const& w) {
  V const p1 = (w.c2 * a1) + (w.s2 * b1);
  V const q1 = (w.s2 * a1) - (w.c2 * b1);
  V const p2 = (w.cw * a2) + (w.sw * b2);
  V const q2 = (w.sw * a2) - (w.cw * b2);
  V const p3 = (w.c3 * a3) + (w.s3 * b3);
  V const q3 = (w.s3 * a3) - (w.c3 * b3);
  V const u = a + p1;
  V const v = a - p1;
  V const y = b + q1;
  V const z = b - q1;
  a = u + (p2 + p3);
  a2 = u - (p2 + p3);
  a1 = v - (q2 - q3);
  a3 = v + (q2 - q3);
  b = y + (p2 - p3);
  b2 = y - (p2 - p3);
  b1 = z + (q2 + q3);
  b3 = z - (q2 + q3);
}

template <class Array, class W>
void TwiddledButterflyAt(Array x, int a, int b, int k1, TwiddleOf<W> const& w) {
  TwiddledButterfly(x[a], x[a + k1], x[a + 2 * k1], x[a + 3 * k1], x[b], x[b + k1], x[b + 2 * k1],
                    x[b + 3 * k1], w);
}

// Neighbouring angles t, t + 1, ... side by side in the lanes of V: their a
// positions are neighbours, and so are their b positions, in reverse order.
template <class V>
void TwiddledButterflyLanesAt(double* x, int a, int b, int k1, TwiddleOf<V> const& w) {
  using L = Lanes<V>;
  double* const pa = x + a;
  double* const pb = x + b - (L::kCount - 1);
  V a0, a1, a2, a3, b0, b1, b2, b3;
  L::Load(a0, pa);
  L::Load(a1, pa + k1);
  L::Load(a2, pa + 2 * k1);
  L::Load(a3, pa + 3 * k1);
  L::LoadReversed(b0, pb);
  L::LoadReversed(b1, pb + k1);
  L::LoadReversed(b2, pb + 2 * k1);
  L::LoadReversed(b3, pb + 3 * k1);
  TwiddledButterfly(a0, a1, a2, a3, b0, b1, b2, b3, w);
  L::Store(pa, a0);
  L::Store(pa + k1, a1);
  L::Store(pa + 2 * k1, a2);
  L::Store(pa + 3 * k1, a3);
  L::StoreReversed(pb, b0);
  L::StoreReversed(pb + k1, b1);
  L::StoreReversed(pb + 2 * k1, b2);
  L::StoreReversed(pb + 3 * k1, b3);
}

// The angles from t on, as many at a time as V has lanes, while a full set
// remains; returns the first angle left.
template <class V>
int TwiddledButterfliesInLanes(double* x, int n, int q, PassTwiddles const& table, int t) {
  int const k1 = 1 << q;
  int const k4 = 4 * k1;
  int const kx = k1 / 2;
  for (; t + Lanes<V>::kCount - 1 < kx; t += Lanes<V>::kCount) {
    TwiddleOf<V> w;
    table.LanesAt(t, w);
    for (int i = 0; i < n; i += k4) TwiddledButterflyLanesAt(x, i + t, i + k1 - t, k1, w);
  }
  return t;
}

// Whether the butterflies of an Array of lanes (one transform per lane)
// take their twiddles in every lane from the table: a product of a lane
// vector and a double would otherwise load the double and spread it with a
// shuffle at every angle. So with four or eight lanes, and in WebAssembly,
// whose SIMD128 loads a double into both lanes in one instruction (SSE2
// has no such load).
template <class Array>
constexpr bool kBroadcastsTwiddles = false;
#if defined(__wasm_simd128__)
template <>
inline constexpr bool kBroadcastsTwiddles<Pair*> = true;
#endif
#ifdef MIREL_QUAD_LANES
template <>
inline constexpr bool kBroadcastsTwiddles<Quad*> = true;
template <>
inline constexpr bool kBroadcastsTwiddles<Oct*> = true;
#endif

// The twiddled butterflies of a pass with k1 = 2^q, each angle's twiddles
// taken into every lane of V from the table.
template <class V>
void BroadcastTwiddledButterflies(V* x, int n, int q, PassTwiddles const& table) {
  int const k1 = 1 << q;
  int const k4 = 4 * k1;
  int const kx = k1 / 2;
  for (int t = 1; t < kx; ++t) {
    TwiddleOf<V> w;
    table.BroadcastAt(t, w);
    for (int i = 0; i < n; i += k4) TwiddledButterflyAt(x, i + t, i + k1 - t, k1, w);
  }
}

// One radix-4 pass with k1 = 2^q over groups of 4 * k1 elements. Every
// butterfly touches its own elements, so the order of groups and angles
// changes no value. On a plain array the angles run in the lanes of V (and
// of Pair for what is left), the rest one at a time.
template <class Array, class V = Pair>
void RadixFourPass(Array x, int n, int q) {
  int const k1 = 1 << q;
  int const k4 = 4 * k1;
  int const kx = k1 / 2;
  for (int i = 0; i < n; i += k4) UntwiddledButterflies(x, i, k1, kx);

  PassTwiddles table;
  bool const tabled = TwiddleTables::Get().ForPass(q, table);
  int t = 1;
  if constexpr (std::is_same_v<Array, double*>) {
    if (tabled) {
      t = TwiddledButterfliesInLanes<V>(x, n, q, table, t);
      if constexpr (!std::is_same_v<V, Pair>)
        t = TwiddledButterfliesInLanes<Pair>(x, n, q, table, t);
    }
  }
  if constexpr (kBroadcastsTwiddles<Array>) {
    if (tabled) {
      BroadcastTwiddledButterflies(x, n, q, table);
      return;
    }
  }
  TwiddleRecurrence recurrence(q);  // only without a table, then t starts at 1
  for (; t < kx; ++t) {
    Twiddle const w = tabled ? table.At(t) : recurrence.Next();
    for (int i = 0; i < n; i += k4) TwiddledButterflyAt(x, i + t, i + k1 - t, k1, w);
  }
}

// Unnormalised Hartley transform of n elements (a power of two from 4).
template <class Array>
void HartleyTransform(Array x, int n) {
  BitReverse(x, n);
  int q = Log2(n) % 2;
  if (q == 0)
    FirstStageOfFour(x, n);
  else
    FirstStageOfEight(x, n);
  while ((4 << q) < n) {
    q += 2;
    RadixFourPass(x, n, q);
  }
}

// Mirrors the first half into the second and transforms (see DCT2).
template <class Array>
void MirroredHartley(Array x, int n) {
  for (int i = 0; i < n / 2; ++i) x[n - 1 - i] = x[i];
  if (IsTransformLength(n)) HartleyTransform(x, n);
}

// ---------------------------------------------------------------------------
// The same transform with its first stages run block by block.
//
// The first stage works within groups of 4 (even log2 n) or 8 (odd log2 n),
// the first radix-4 pass within groups of 16 or 32: so both act within blocks
// of 16 or 32 elements (or the whole transform when it is shorter). After the
// bit reversal, element k of block g holds input r + rev_b(k) * (n / B),
// where B = 2^b is the block size and r = rev(g) over the remaining bits. A
// block can therefore be gathered straight from the input, taken through
// the two stages on its own and stored at its place; the later passes then
// run as usual. Every value is computed by the same operations on the same
// operands as in HartleyTransform.

constexpr int ReverseBits(int value, int bits) {
  int reversed = 0;
  for (int i = 0; i < bits; ++i, value >>= 1) reversed = reversed << 1 | (value & 1);
  return reversed;
}

// Bit-reversed order of 2^bits indices, bits <= 7: the elements of a block,
// and the blocks of a transform of up to 2048 points.
struct BlockOrder {
  static constexpr int kMaxBits = 7;
  int index[kMaxBits + 1][1 << kMaxBits] = {};
  constexpr BlockOrder() {
    for (int bits = 0; bits <= kMaxBits; ++bits)
      for (int k = 0; k < (1 << bits); ++k) index[bits][k] = ReverseBits(k, bits);
  }
};
inline constexpr BlockOrder kBlockOrder{};

// log2 of the blocks the first stages act within, for a transform of 2^m.
inline int FirstStagesBlockLog2(int m) { return std::min(m, m % 2 == 0 ? 4 : 5); }

// The first stage and the first radix-4 pass of one bit-reversed block.
template <class Array>
void FirstStages(Array x, int size) {
  int const q = Log2(size) % 2;
  if (q == 0)
    FirstStageOfFour(x, size);
  else
    FirstStageOfEight(x, size);
  if ((4 << q) < size) RadixFourPass(x, size, q + 2);
}

// The passes that span more than one block.
template <class Array, class V = Pair>
void LaterPasses(Array x, int n) {
  int q = Log2(n) % 2 + 2;
  while ((4 << q) < n) {
    q += 2;
    RadixFourPass<Array, V>(x, n, q);
  }
}

// Fills a block of 2^kBits elements in bit-reversed order, element k by
// input(rev(k), element), and takes it through the first stages.
template <int kBits, class V, class Input>
void GatheredFirstStages(V* block, Input input) {
  int const* order = kBlockOrder.index[kBits];
  for (int k = 0; k < (1 << kBits); ++k) input(order[k], block[k]);
  FirstStages(block, 1 << kBits);
}

// Neighbouring blocks r, r + 1, ... of HartleyOfLanes side by side in the
// lanes of V: a block of a fixed size lets the compiler keep it in registers.
// Lane l goes to block rev(r + l).
template <int kBits, class V, class Inputs>
__attribute__((flatten)) void BlockLaneStages(Inputs const& inputs, int r, int m, double* out) {
  constexpr int kSize = 1 << kBits;
  constexpr int kLanes = Lanes<V>::kCount;
  int const blocks = 1 << (m - kBits);
  V block[kSize];
  GatheredFirstStages<kBits>(block, [&](int k, V& element) { inputs(r + k * blocks, element); });
  double* to[kLanes];
  for (int l = 0; l < kLanes; ++l) to[l] = out + kBlockOrder.index[m - kBits][r + l] * kSize;
  for (int k = 0; k < kSize; k += kLanes) {
    Lanes<V>::StoreTransposed(block + k, to);
    for (int l = 0; l < kLanes; ++l) to[l] += kLanes;
  }
}

// Whether HartleyOfLanes can take n points: at least as many blocks as V
// has lanes, at most 2048 points.
template <class V>
bool TakesBlockLanes(int n) {
  return IsTransformLength(n) && n <= 2048 &&
         n >= Lanes<V>::kCount << FirstStagesBlockLog2(Log2(n));
}

// Hartley transform into out of the n inputs that inputs(j, lanes) puts into
// the lanes of V (inputs j, j + 1, ...): neighbouring blocks run side by
// side through the first stages, and angles through the later passes.
template <class V, class Inputs>
void HartleyOfLanes(Inputs const& inputs, int n, double* out) {
  int const m = Log2(n);
  int const bits = FirstStagesBlockLog2(m);
  for (int r = 0; r < n >> bits; r += Lanes<V>::kCount) {
    if (bits == 4)
      BlockLaneStages<4, V>(inputs, r, m, out);
    else
      BlockLaneStages<5, V>(inputs, r, m, out);
  }
  LaterPasses<double*, V>(out, n);
}

// The power spectrum from a Hartley transform, in place.
inline void PowerFromHartley(double* x, int n) {
  for (int i = 1; i < n / 2; ++i) x[i] = (x[n - i] * x[n - i]) + (x[i] * x[i]);
  x[0] = 0.0;
  x[n / 2] = 0.0;
}

}  // namespace korvane::mirel::hartley
