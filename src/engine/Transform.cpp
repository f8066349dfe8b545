#include "Transform.h"

#include <cmath>
#include <utility>

namespace korvane::mirel {
namespace {

// sin(pi / 2^(k + 1)), each correctly rounded from the exact value. Computing
// them from a rounded pi would differ in the last bit for k = 1, 3, 10, 13, 17.
constexpr double kSineTable[18] = {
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
constexpr int kMaxLog2Length = 18;  // the table serves lengths up to 2^18

// The sqrt(2) of the Hartley butterflies, exactly as the fingerprints were
// defined; deliberately not the double nearest sqrt(2).
constexpr double R2 = 1.4142135623731;

bool IsTransformLength(int n) {
  return n >= 4 && n <= (1 << kMaxLog2Length) && (n & (n - 1)) == 0;
}

int Log2(int n) {
  int m = 0;
  while ((1 << m) < n) ++m;
  return m;
}

// Element access with a stride; a plain pointer is the unit-stride case.
struct Strided {
  double* base;
  int step;
  double& operator[](int i) const { return base[static_cast<long long>(i) * step]; }
};

// The cosine and sine of one angle of a radix-4 pass with its double and
// triple angles.
struct Twiddle {
  double cw, sw, c2, s2, c3, s3;
};

// Twiddles of the pass with k1 = 2^q for t = 1, 2, ...: the angle t*pi/(2*k1)
// is reached by rotating through the recurrence below, which needs only two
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

// The twiddles of the passes that frame-sized transforms (up to 2048 points)
// run, produced once by the very same recurrence, so they are the same
// doubles the recurrence gives on the fly.
class TwiddleTables {
 public:
  static constexpr int kMinPass = 2;
  static constexpr int kMaxPass = 9;

  TwiddleTables() {
    int offset = 0;
    for (int q = kMinPass; q <= kMaxPass; ++q) {
      start_[q] = offset;
      TwiddleRecurrence recurrence(q);
      int const kx = (1 << q) / 2;
      for (int t = 1; t < kx; ++t) entries_[offset++] = recurrence.Next();
    }
  }

  // Entry t - 1 holds the twiddle of t; null for passes beyond the tables.
  Twiddle const* ForPass(int q) const {
    return q >= kMinPass && q <= kMaxPass ? entries_ + start_[q] : nullptr;
  }

  static TwiddleTables const& Get() {
    static TwiddleTables const tables;
    return tables;
  }

 private:
  // Sum over the passes of kx - 1 = 2^(q - 1) - 1 entries.
  static constexpr int kEntryCount = (1 << kMaxPass) - (1 << (kMinPass - 1)) - (kMaxPass - kMinPass + 1);
  int start_[kMaxPass + 1] = {};
  Twiddle entries_[kEntryCount];
};

// Reorders x by bit-reversed index: j runs as a bit-reversed counter of i.
template <class Array>
void BitReverse(Array x, int n) {
  int j = 0;
  for (int i = 1; i < n; ++i) {
    int bit = n >> 1;
    for (;;) {
      j ^= bit;
      if (j & bit) break;
      bit >>= 1;
    }
    if (i > j) std::swap(x[i], x[j]);
  }
}

// Length-4 Hartley transforms of each group of four (even log2 n).
template <class Array>
void FirstStageOfFour(Array x, int n) {
  for (int i = 0; i < n; i += 4) {
    double const f0 = x[i] + x[i + 1];
    double const f1 = x[i] - x[i + 1];
    double const f2 = x[i + 2] + x[i + 3];
    double const f3 = x[i + 2] - x[i + 3];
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
    double const s1 = x[i] + x[i + 1];
    double const c1 = x[i] - x[i + 1];
    double const s2 = x[i + 2] + x[i + 3];
    double const c2 = x[i + 2] - x[i + 3];
    double const s3 = x[i + 4] + x[i + 5];
    double const c3 = x[i + 4] - x[i + 5];
    double const s4 = x[i + 6] + x[i + 7];
    double const c4 = x[i + 6] - x[i + 7];
    double const f0 = s1 + s2;
    double const f1 = s1 - s2;
    double const g0 = c1 + c2;
    double const g1 = c1 - c2;
    double const f2 = s3 + s4;
    double const f3 = s3 - s4;
    double const g2 = c3 * R2;
    double const g3 = c4 * R2;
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
  double const f0 = x[i] + x[i + k1];
  double const f1 = x[i] - x[i + k1];
  double const f2 = x[i + k2] + x[i + k3];
  double const f3 = x[i + k2] - x[i + k3];
  x[i] = f0 + f2;
  x[i + k1] = f1 + f3;
  x[i + k2] = f0 - f2;
  x[i + k3] = f1 - f3;

  int const g = i + kx;
  double const g0 = x[g] + x[g + k1];
  double const g1 = x[g] - x[g + k1];
  double const g2 = x[g + k2] * R2;
  double const g3 = x[g + k3] * R2;
  x[g] = g0 + g2;
  x[g + k1] = g1 + g3;
  x[g + k2] = g0 - g2;
  x[g + k3] = g1 - g3;
}

// The butterfly that combines the mirrored positions a = i + t and
// b = i + k1 - t of one group.
template <class Array>
void TwiddledButterfly(Array x, int a, int b, int k1, Twiddle const& w) {
  int const k2 = 2 * k1;
  int const k3 = 3 * k1;
  double const a1 = (w.c2 * x[a + k1]) + (w.s2 * x[b + k1]);
  double const b1 = (w.s2 * x[a + k1]) - (w.c2 * x[b + k1]);
  double const a2 = (w.cw * x[a + k2]) + (w.sw * x[b + k2]);
  double const b2 = (w.sw * x[a + k2]) - (w.cw * x[b + k2]);
  double const a3 = (w.c3 * x[a + k3]) + (w.s3 * x[b + k3]);
  double const b3 = (w.s3 * x[a + k3]) - (w.c3 * x[b + k3]);
  double const u = x[a] + a1;
  double const v = x[a] - a1;
  double const y = x[b] + b1;
  double const z = x[b] - b1;
  x[a] = u + (a2 + a3);
  x[a + k2] = u - (a2 + a3);
  x[a + k1] = v - (b2 - b3);
  x[a + k3] = v + (b2 - b3);
  x[b] = y + (a2 - a3);
  x[b + k2] = y - (a2 - a3);
  x[b + k1] = z + (b2 + b3);
  x[b + k3] = z - (b2 + b3);
}

// One radix-4 pass with k1 = 2^q over groups of 4 * k1 elements. Every
// butterfly touches its own elements, so the order of groups and angles does
// not change any value.
template <class Array>
void RadixFourPass(Array x, int n, int q) {
  int const k1 = 1 << q;
  int const k4 = 4 * k1;
  int const kx = k1 / 2;
  for (int i = 0; i < n; i += k4) UntwiddledButterflies(x, i, k1, kx);

  Twiddle const* table = TwiddleTables::Get().ForPass(q);
  TwiddleRecurrence recurrence(q);
  for (int t = 1; t < kx; ++t) {
    Twiddle const w = table ? table[t - 1] : recurrence.Next();
    for (int i = 0; i < n; i += k4) TwiddledButterfly(x, i + t, i + k1 - t, k1, w);
  }
}

template <class Array>
void HartleyTransform(Array x, int n) {
  BitReverse(x, n);
  int const m = Log2(n);
  int q = m % 2;
  if (q == 0)
    FirstStageOfFour(x, n);
  else
    FirstStageOfEight(x, n);
  while ((4 << q) < n) {
    q += 2;
    RadixFourPass(x, n, q);
  }
}

// Lee's factorisation of the N-point DCT-II y_k = sum_i x_i cos(pi (2i+1) k / 2N):
// the even outputs are the N/2-point DCT of the sums x_i + x_{N-1-i}, the odd
// ones the pairwise sums of the N/2-point DCT of the differences scaled by
// 1 / (2 cos((2i + 1) pi / 2N)).
template <int N>
struct LeeDct {
  static void Apply(double* x) {
    static double const* const scale = Scales();
    double sums[N / 2];
    double diffs[N / 2];
    for (int i = 0; i < N / 2; ++i) {
      sums[i] = x[i] + x[N - 1 - i];
      diffs[i] = (x[i] - x[N - 1 - i]) * scale[i];
    }
    LeeDct<N / 2>::Apply(sums);
    LeeDct<N / 2>::Apply(diffs);
    for (int k = 0; k < N / 2; ++k) {
      x[2 * k] = sums[k];
      x[2 * k + 1] = k + 1 < N / 2 ? diffs[k] + diffs[k + 1] : diffs[k];
    }
  }

  static double const* Scales() {
    static double values[N / 2];
    double const pi = std::acos(-1.0);
    for (int i = 0; i < N / 2; ++i) values[i] = 1.0 / (2.0 * std::cos((2 * i + 1) * pi / (2 * N)));
    return values;
  }
};

template <>
struct LeeDct<1> {
  static void Apply(double*) {}
};

}  // namespace

void SpectrPower(double* x, int n) {
  fht(x, n, 1);
  if (!IsTransformLength(n)) return;
  for (int i = 1; i < n / 2; ++i) x[i] = (x[n - i] * x[n - i]) + (x[i] * x[i]);
  x[0] = 0.0;
  x[n / 2] = 0.0;
}

void DCT2(double* x, int n) {
  for (int i = 0; i < n / 2; ++i) x[n - 1 - i] = x[i];
  FHT(x, n, 1);
}

void DCT8(double* x) {
  constexpr double K = 0.7071067811865476;
  double const a0 = x[0] + x[7];
  double const d0 = x[0] - x[7];
  double const a1 = x[1] + x[6];
  double const d1 = x[1] - x[6];
  double const a2 = x[2] + x[5];
  double const d2 = x[2] - x[5];
  double const a3 = x[4] + x[3];
  double const d3 = x[4] - x[3];

  double const p = (d2 + d1) * K;
  double const m = (d2 - d1) * K;

  double const u = d0 - p;
  double const v = m - d3;
  x[3] = (u * 1.6629392246050905) - (v * 1.1111404660392044);
  x[5] = (u * 1.1111404660392044) + (v * 1.6629392246050905);

  double const e0 = a0 + a3;
  double const e1 = a2 + a1;
  x[0] = (e0 + e1) + (e0 + e1);
  x[4] = (e0 - e1) * 1.4142135623730951;

  double const u1 = d0 + p;
  double const v1 = d3 + m;
  x[1] = (u1 * 1.9615705608064609) - (v1 * 0.39018064403225655);
  x[7] = (u1 * 0.39018064403225655) + (v1 * 1.9615705608064609);

  double const f0 = a0 - a3;
  double const f1 = a2 - a1;
  x[2] = (f0 * 1.8477590650225735) - (f1 * 0.7653668647301796);
  x[6] = (f1 * 1.8477590650225735) + (f0 * 0.7653668647301796);
}

void DCT32(double* x) { LeeDct<32>::Apply(x); }

void SubbandFilter(double* x, int n) {
  if (n == 8)
    DCT8(x);
  else if (n == 32)
    DCT32(x);
}

}  // namespace korvane::mirel

void fht(double* x, int n, int step) {
  using namespace korvane::mirel;
  if (x == nullptr || step < 1 || !IsTransformLength(n)) return;
  if (step == 1)
    HartleyTransform(x, n);
  else
    HartleyTransform(Strided{x, step}, n);
}

void FHT(double* x, int n, int step) { fht(x, n, step); }
