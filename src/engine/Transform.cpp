#include <mirel/engine/Transform.h>

#include "Dct8.h"
#include "FormatTables.h"
#include "HartleyKernel.h"

namespace korvane::mirel {

namespace {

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

  // 1 / (2 cos((2i + 1) pi / 2N)), from the tabled, correctly rounded cosines.
  static double const* Scales() {
    static_assert(N <= tables::kLeeDctLength);
    static double values[N / 2];
    double const* cosines = tables::kLeeDctCosines + (N / 2 - 1);
    for (int i = 0; i < N / 2; ++i) values[i] = 1.0 / (2.0 * cosines[i]);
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
  if (hartley::IsTransformLength(n)) hartley::PowerFromHartley(x, n);
}

void DCT2(double* x, int n) { hartley::MirroredHartley(x, n); }

void DCT8(double* x) { Dct8(x); }

void DCT32(double* x) { LeeDct<32>::Apply(x); }

void SubbandFilter(double* x, int n) {
  if (n == 8)
    DCT8(x);
  else if (n == 32)
    DCT32(x);
}

}  // namespace korvane::mirel

void fht(double* x, int n, int step) {
  using namespace korvane::mirel::hartley;
  if (x == nullptr || step < 1 || !IsTransformLength(n)) return;
  if (step == 1)
    HartleyTransform(x, n);
  else
    HartleyTransform(Strided{x, step}, n);
}

void FHT(double* x, int n, int step) { fht(x, n, step); }
