#pragma once

// Internal to the engine (not a public header): the 8-point DCT-II (scaled
// by 2) over any element type, a double or a vector of doubles, so that
// DCT8 and the analysis of several frames in vector lanes run the very same
// operations in the same order.

namespace korvane::mirel {

template <class T>
void Dct8(T* x) {
  constexpr double K = 0.7071067811865476;
  T const a0 = x[0] + x[7];
  T const d0 = x[0] - x[7];
  T const a1 = x[1] + x[6];
  T const d1 = x[1] - x[6];
  T const a2 = x[2] + x[5];
  T const d2 = x[2] - x[5];
  T const a3 = x[4] + x[3];
  T const d3 = x[4] - x[3];

  T const p = (d2 + d1) * K;
  T const m = (d2 - d1) * K;

  T const u = d0 - p;
  T const v = m - d3;
  x[3] = (u * 1.6629392246050905) - (v * 1.1111404660392044);
  x[5] = (u * 1.1111404660392044) + (v * 1.6629392246050905);

  T const e0 = a0 + a3;
  T const e1 = a2 + a1;
  x[0] = (e0 + e1) + (e0 + e1);
  x[4] = (e0 - e1) * 1.4142135623730951;

  T const u1 = d0 + p;
  T const v1 = d3 + m;
  x[1] = (u1 * 1.9615705608064609) - (v1 * 0.39018064403225655);
  x[7] = (u1 * 0.39018064403225655) + (v1 * 1.9615705608064609);

  T const f0 = a0 - a3;
  T const f1 = a2 - a1;
  x[2] = (f0 * 1.8477590650225735) - (f1 * 0.7653668647301796);
  x[6] = (f1 * 1.8477590650225735) + (f0 * 0.7653668647301796);
}

}  // namespace korvane::mirel
