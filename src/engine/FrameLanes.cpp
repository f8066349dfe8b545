#include "FrameLanes.h"

#include <algorithm>

#include "Dct8.h"
#include "HartleyKernel.h"

namespace korvane::mirel::lanes {
namespace {

using hartley::Lanes;

// The element that the bit-reversal permutation of 2^m elements brings to
// position j (the permutation is its own inverse).
int BitReversed(int j, int m) {
  int const low = m / 2;
  int const high = m - low;
  int const* lowOrder = hartley::kBlockOrder.index[low];
  int const* highOrder = hartley::kBlockOrder.index[high];
  return lowOrder[j & ((1 << low) - 1)] << high | highOrder[j >> low];
}

// The radix-4 pass with k1 = 2^q of the one group of 4 k1 elements at x:
// the butterflies of hartley::RadixFourPass, without its loop over groups.
template <class V>
void RadixFourGroup(V* x, int q) {
  int const k1 = 1 << q;
  int const kx = k1 / 2;
  hartley::PassTwiddles table;
  if (!hartley::kBroadcastsTwiddles<V*> || !hartley::TwiddleTables::Get().ForPass(q, table)) {
    hartley::RadixFourPass(x, 4 * k1, q);
    return;
  }
  hartley::UntwiddledButterflies(x, 0, k1, kx);
  for (int t = 1; t < kx; ++t) {
    hartley::TwiddleOf<V> w;
    table.BroadcastAt(t, w);
    hartley::TwiddledButterflyAt(x, t, k1 - t, k1, w);
  }
}

// hartley::FirstStages of a block of 2^kBits elements. GCC unrolls it in
// place in the flattened kernels below; clang, building WebAssembly, calls
// its general loops instead, so there the block's size is spelt out.
template <int kBits, class V>
void FirstStagesOfBlock(V* block) {
  constexpr int kSize = 1 << kBits;
#if defined(__wasm__)
  static_assert(kBits >= 4, "blocks of the first stages and their pass");
  if constexpr (kBits % 2 == 0)
    hartley::FirstStageOfFour(block, kSize);
  else
    hartley::FirstStageOfEight(block, kSize);
  RadixFourGroup(block, kBits % 2 + 2);
#else
  hartley::FirstStages(block, kSize);
#endif
}

// The analysis of one frame per lane of V.
template <class V>
struct FrameKernel {
  using L = Lanes<V>;
  static constexpr int kCount = L::kCount;

  // t[c * rows + r] = strip[r * hop + c]: the strip's rows of a hop each,
  // transposed, so that sample j of consecutive frames (rows j / hop + l,
  // column j % hop) lie side by side, for `frames` frames of n samples
  // (a whole number of squares of kCount rows). Each of the first `frames`
  // rows starts a frame and is read whole: those go in squares. A row r
  // beyond them is read only as far as the last frame reaches into it, the
  // columns below n - (r - frames + 1) * hop: those few are copied one by
  // one (transposing them in squares would write more than twice as many).
  static void Transpose(double const* strip, int hop, int rows, int frames, int n, double* t) {
    for (int first = 0; first < frames; first += kCount) {
      int c = 0;
      for (; c + kCount <= hop; c += kCount) {
        V square[kCount];
        for (int l = 0; l < kCount; ++l) L::Load(square[l], strip + (first + l) * hop + c);
        double* to[kCount];
        for (int i = 0; i < kCount; ++i) to[i] = t + (c + i) * rows + first;
        L::StoreTransposed(square, to);
      }
      for (; c < hop; ++c)
        for (int l = 0; l < kCount; ++l) t[c * rows + first + l] = strip[(first + l) * hop + c];
    }
    for (int r = frames; r < rows; ++r) {
      int const reach = std::min(hop, n - (r - frames + 1) * hop);
      for (int c = 0; c < reach; ++c) t[c * rows + r] = strip[r * hop + c];
    }
  }

  // The first stage and the first radix-4 pass act within blocks of 2^kBits
  // elements: each block is gathered in bit-reversed order from the
  // transposed strip (or the strip itself), windowed, and runs through both
  // at its place in x, where it stays in the first-level cache. (A block of
  // its own on the stack is no faster: its vectors outnumber the registers,
  // and it has to be copied to x afterwards.)
  template <int kBits>
  static void WindowedFirstStages(double const* t, LaneOrder const& order,
                                  double const* window, int g, V* x) {
    constexpr int kSize = 1 << kBits;
    V* const block = x + g;
    for (int k = 0; k < kSize; ++k) {
      if constexpr (kCount == 2) {
        double const* sample = t + order.at[g + k];  // the strip itself
        block[k] = V{sample[0], sample[order.hop]};
      } else {
        L::Load(block[k], t + order.at[g + k]);
      }
      block[k] = block[k] * window[g + k];
    }
    FirstStagesOfBlock<kBits>(block);
  }

  // Every stage but the last pass, depth first: after the first stages of
  // a block, the radix-4 pass of each group that the block completes (the
  // group of four blocks, of four such groups, and so on). Each group stays
  // in the first-level cache from its first stage to its last pass, and
  // every butterfly has the operands it has in pass order.
  static void AllButTheLastPass(double const* t, LaneOrder const& order, double const* window,
                                int n, V* x) {
    int const blockBits = hartley::FirstStagesBlockLog2(hartley::Log2(n));
    int const block = 1 << blockBits;
    for (int g = 0; g < n; g += block) {
      if (blockBits == 4)
        WindowedFirstStages<4>(t, order, window, g, x);
      else
        WindowedFirstStages<5>(t, order, window, g, x);
      int const end = g + block;
      for (int size = 4 * block; size < n && end % size == 0; size *= 4)
        RadixFourGroup(x + end - size, hartley::Log2(size) - 2);
    }
  }

  // The last radix-4 pass (one group, k1 = n / 4) with the power spectrum
  // taken straight from its butterflies: each butterfly of angle t holds
  // both members of the pairs (t, n - t), (k1 - t, n - k1 + t),
  // (k1 + t, n - k1 - t) and (2 k1 - t, 2 k1 + t), so P[k] = H[n-k]^2 + H[k]^2
  // goes to x[k] for k <= n/2, with P[0] = P[1] and P[n/2] = 0.
  static void LastPassToPower(V* x, int n, int q) {
    int const k1 = 1 << q;
    int const kx = k1 / 2;
    hartley::UntwiddledButterflies(x, 0, k1, kx);
    V const atK1 = (x[3 * k1] * x[3 * k1]) + (x[k1] * x[k1]);
    V const atKx = (x[3 * k1 + kx] * x[3 * k1 + kx]) + (x[kx] * x[kx]);
    V const atK1Kx = (x[2 * k1 + kx] * x[2 * k1 + kx]) + (x[k1 + kx] * x[k1 + kx]);

    hartley::PassTwiddles table;
    bool const tabled = hartley::TwiddleTables::Get().ForPass(q, table);
    if (hartley::kBroadcastsTwiddles<V*> && tabled) {
      for (int t = 1; t < kx; ++t) {
        hartley::TwiddleOf<V> w;
        table.BroadcastAt(t, w);
        PowerButterfly(x, t, k1, w);
      }
    } else {
      hartley::TwiddleRecurrence recurrence(q);
      for (int t = 1; t < kx; ++t) PowerButterfly(x, t, k1, tabled ? table.At(t) : recurrence.Next());
    }
    x[k1] = atK1;
    x[kx] = atKx;
    x[k1 + kx] = atK1Kx;
    x[0] = x[1];
    x[n / 2] = V{};
  }

  // The butterfly of angle t of the last pass, and the power of its outputs.
  template <class W>
  static void PowerButterfly(V* x, int t, int k1, hartley::TwiddleOf<W> const& w) {
    int const b = k1 - t;
    V a0 = x[t], a1 = x[t + k1], a2 = x[t + 2 * k1], a3 = x[t + 3 * k1];
    V b0 = x[b], b1 = x[b + k1], b2 = x[b + 2 * k1], b3 = x[b + 3 * k1];
    hartley::TwiddledButterfly(a0, a1, a2, a3, b0, b1, b2, b3, w);
    x[t] = (b3 * b3) + (a0 * a0);
    x[b] = (a3 * a3) + (b0 * b0);
    x[t + k1] = (b2 * b2) + (a1 * a1);
    x[b + k1] = (a2 * a2) + (b1 * b1);
  }

  // The windowed transform of each lane's frame, whose last radix-4 pass
  // ends in the power spectrum.
  static void PowerSpectrum(double const* t, LaneOrder const& order, double const* window, int n,
                            V* x) {
    AllButTheLastPass(t, order, window, n, x);
    LastPassToPower(x, n, hartley::Log2(n) - 2);
  }

  // S and D in increasing bin order, from P[0] = P[1], of kSets spectra at
  // once: each sum is a long chain of dependent additions, and the chains of
  // the sets advance side by side.
  template <int kSets>
  static void Sums(V const (*power)[kMaxLaneLength], int n, V* sum, V* variation) {
    V s[kSets];
    V d[kSets];
    for (int set = 0; set < kSets; ++set) s[set] = d[set] = V{} + 1.0;
    for (int k = 1; k < n / 2; ++k) {
      for (int set = 0; set < kSets; ++set) {
        V const step = power[set][k] - power[set][k - 1];
        s[set] = s[set] + power[set][k];
        d[set] = d[set] + reinterpret_cast<V>(reinterpret_cast<typename L::Bits>(step) &
                                              hartley::kMagnitudeBits);  // fabs
      }
    }
    for (int set = 0; set < kSets; ++set) {
      sum[set] = s[set];
      variation[set] = d[set];
    }
  }

  // Each band's power sum, of kSets spectra side by side.
  template <int kSets>
  static void BandSums(V const (*power)[kMaxLaneLength], BandTerms const& terms,
                       V (*sums)[kMaxBands]) {
    for (int b = 0; b < terms.bands(); ++b) {
      int const peak = terms.peak(b);
      double const* weight = terms.weights(b);
      int const lower = terms.lower(b);
      int const upper = terms.upper(b);
      V acc[kSets];
      for (int set = 0; set < kSets; ++set) acc[set] = power[set][peak];
#pragma GCC unroll 4
      for (int i = 1; i <= lower; ++i)
        for (int set = 0; set < kSets; ++set)
          acc[set] = acc[set] + power[set][peak - i] * weight[i - 1];
      weight += lower;
#pragma GCC unroll 4
      for (int i = 1; i <= upper; ++i)
        for (int set = 0; set < kSets; ++set)
          acc[set] = acc[set] + power[set][peak + i] * weight[i - 1];
      for (int set = 0; set < kSets; ++set) sums[set][b] = acc[set];
    }
  }

  // sqrt(acc / width), or -sqrt(-acc / width) for a negative acc: -acc / width
  // is exactly -(acc / width), so one quotient and one root serve both.
  static void Amplitude(V const& acc, double width, V& amplitude) {
    V const quotient = acc / width;
    auto const negative = acc < 0.0;  // all bits set in the lanes below 0
    V const magnitude = negative ? -quotient : quotient;
    V root;
    L::Sqrt(root, magnitude);
    amplitude = negative ? -root : root;
  }

  // The spectra of kSets * kCount consecutive frames, kCount at a time in
  // the lanes of V, into out[0 ... kSets * kCount - 1]. With more than two
  // lanes, `order` is the one of all kSets * kCount frames: the strip is
  // transposed once for every set, and set s starts s * kCount rows on.
  template <int kSets>
  static void Analyse(double const* strip, int hop, double const* window, int n,
                      LaneOrder const& order, BandTerms const& terms, FrameSpectrum* out) {
    V x[kSets][kMaxLaneLength];
    if constexpr (kCount == 2) {
      // Two lanes load straight from the strip, a sample of each frame.
      for (int set = 0; set < kSets; ++set)
        PowerSpectrum(strip + set * kCount * hop, order, window, n, x[set]);
    } else {
      double transposed[kMaxStripSamples];
      Transpose(strip, hop, order.rows, kSets * kCount, n, transposed);
      for (int set = 0; set < kSets; ++set)
        PowerSpectrum(transposed + set * kCount, order, window, n, x[set]);
    }
    V sum[kSets], variation[kSets];
    Sums<kSets>(x, n, sum, variation);
    V sums[kSets][kMaxBands];
    BandSums<kSets>(x, terms, sums);
    for (int set = 0; set < kSets; ++set)
      Finish(sums[set], terms, sum[set], variation[set], out + set * kCount);
  }

  // The amplitudes of one set's band sums, and what goes to out.
  static void Finish(V const* sums, BandTerms const& terms, V const& sum, V const& variation,
                     FrameSpectrum* out) {
    V amplitudes[kMaxBands];
    for (int b = 0; b < terms.bands(); ++b) Amplitude(sums[b], terms.width(b), amplitudes[b]);

    double lanes[kCount];
    L::Store(lanes, sum);
    for (int l = 0; l < kCount; ++l) out[l].sum = lanes[l];
    L::Store(lanes, variation);
    for (int l = 0; l < kCount; ++l) out[l].variation = lanes[l];
    for (int b = 0; b < terms.bands(); ++b) {
      L::Store(lanes, sums[b]);
      for (int l = 0; l < kCount; ++l) out[l].bandSums[b] = lanes[l];
      L::Store(lanes, amplitudes[b]);
      for (int l = 0; l < kCount; ++l) out[l].amplitudes[b] = lanes[l];
    }
  }
};

// The temporal analysis of one frame per lane of V: lane l is the frame of
// window row kTrajectoryRows - 1 + l, whose trajectory runs back from there.
template <class V>
struct TemporalKernel {
  using L = Lanes<V>;
  static constexpr int kCount = L::kCount;
  static constexpr int kNewest = kTrajectoryRows - 1;  // window row of lane 0's frame
  static constexpr int kLength = 2 * kTrajectoryRows;  // mirrored to 32
  static constexpr int kRowLength = 8;                 // bands per row of the block transform
  static constexpr int kBlockBands = 1 + 2 * kRowLength;

  // Element k of the transform's bit-reversed input is trajectory element
  // rev(k), which is window row kNewest - t of lane 0, t its row back (the
  // mirrored half runs forward again).
  struct Gather {
    int row[kLength] = {};
    constexpr Gather() {
      for (int k = 0; k < kLength; ++k) {
        int const j = hartley::ReverseBits(k, 5);
        int const t = j < kTrajectoryRows ? j : kLength - 1 - j;
        row[k] = kNewest - t;
      }
    }
  };
  static constexpr Gather kGather{};

  static void Normaliser(double const* terms, double energyFloor, V& normaliser) {
    // The energy sums the row terms from the newest row on.
    V energy = V{};
#pragma GCC unroll 16
    for (int t = 0; t < kTrajectoryRows; ++t) {
      V term;
      L::Load(term, terms + kNewest - t);
      energy = energy + term;
    }
    V root;
    L::Sqrt(root, energy);
    normaliser = root >= energyFloor ? root : V{} + energyFloor;
  }

  // Byte j of the block: for j < 4 bands 1 ... 8 of coefficient j, else
  // bands 9 ... 16 of coefficient j - 4; bit k set when output k of the
  // row's 8-point DCT is above 0.
  static void BlockBits(V const (*coefficients)[kBlockBands], TemporalAnalysis* out) {
    for (int j = 0; j < kLaneBlockSize; ++j) {
      int const half = kLaneBlockSize / 2;
      V row[kRowLength];
      V const* from = coefficients[j % half] + (j < half ? 1 : 1 + kRowLength);
      std::copy(from, from + kRowLength, row);
      Dct8(row);
      typename L::Bits bits = {};
      for (int k = 0; k < kRowLength; ++k) bits |= (row[k] > 0.0) & (1LL << k);
      for (int l = 0; l < kCount; ++l) out[l].block[j] = static_cast<unsigned char>(bits[l]);
    }
  }

  // Lane l is the frame of window row kNewest + first + l.
  static void Analyse(HistoryWindow const& window, double energyFloor, int first,
                      TemporalAnalysis* out) {
    V kept[kTemporalCoefficients][kBlockBands] = {};  // what the block bits read
    double lanes[kCount];
    for (int b = 0; b < window.bands; ++b) {
      V normaliser;
      Normaliser(window.terms[b] + first, energyFloor, normaliser);
      double const* amplitudes = window.amplitudes[b] + first;
      V trajectory[kLength];
#pragma GCC unroll 32
      for (int k = 0; k < kLength; ++k) L::Load(trajectory[k], amplitudes + kGather.row[k]);
      static_assert(kLength == 1 << 5, "trajectories of 32");
      FirstStagesOfBlock<5>(trajectory);
      for (int q = 0; q < kTemporalCoefficients; ++q) {
        V const coefficient = trajectory[2 * q + 1] / normaliser;
        if (b < kBlockBands) kept[q][b] = coefficient;
        L::Store(lanes, coefficient);
        for (int l = 0; l < kCount; ++l) out[l].coefficients[q][b] = lanes[l];
      }
    }
    for (int l = 0; l < kCount; ++l)
      for (auto& row : out[l].coefficients)
        if (window.bands < kBlockBands) std::fill(row + window.bands, row + kBlockBands, 0.0);
    BlockBits(kept, out);
  }
};

template <class V>
constexpr typename TemporalKernel<V>::Gather TemporalKernel<V>::kGather;

// `sets` (1, 2 or 4) groups of frames of the lanes' width each.
__attribute__((flatten)) void AnalyseInPairs(double const* frames, int hop,
                                             double const* window, int n,
                                             LaneOrder const& order, BandTerms const& terms,
                                             int sets, FrameSpectrum* out) {
  if (sets == 4)
    FrameKernel<hartley::Pair>::Analyse<4>(frames, hop, window, n, order, terms, out);
  else if (sets == 2)
    FrameKernel<hartley::Pair>::Analyse<2>(frames, hop, window, n, order, terms, out);
  else
    FrameKernel<hartley::Pair>::Analyse<1>(frames, hop, window, n, order, terms, out);
}

__attribute__((flatten)) void TemporalInPairs(HistoryWindow const& window, double energyFloor,
                                              int first, TemporalAnalysis* out) {
  TemporalKernel<hartley::Pair>::Analyse(window, energyFloor, first, out);
}

#ifdef MIREL_QUAD_LANES
__attribute__((target("avx2"), flatten)) void TemporalInQuads(HistoryWindow const& window,
                                                              double energyFloor, int first,
                                                              TemporalAnalysis* out) {
  TemporalKernel<hartley::Quad>::Analyse(window, energyFloor, first, out);
}

__attribute__((target("avx512f"), flatten)) void TemporalInOcts(HistoryWindow const& window,
                                                                double energyFloor,
                                                                TemporalAnalysis* out) {
  TemporalKernel<hartley::Oct>::Analyse(window, energyFloor, 0, out);
}

__attribute__((target("avx2"), flatten)) void AnalyseInQuads(double const* frames, int hop,
                                                             double const* window, int n,
                                                             LaneOrder const& order,
                                                             BandTerms const& terms,
                                                             int sets, FrameSpectrum* out) {
  if (sets == 2)
    FrameKernel<hartley::Quad>::Analyse<2>(frames, hop, window, n, order, terms, out);
  else
    FrameKernel<hartley::Quad>::Analyse<1>(frames, hop, window, n, order, terms, out);
}

__attribute__((target("avx512f"), flatten)) void AnalyseInOcts(double const* frames, int hop,
                                                               double const* window, int n,
                                                               LaneOrder const& order,
                                                               BandTerms const& terms,
                                                               FrameSpectrum* out) {
  FrameKernel<hartley::Oct>::Analyse<1>(frames, hop, window, n, order, terms, out);
}
#endif

}  // namespace

BandTerms::BandTerms(HashFormat const& format) : bands_(format.bandCount) {
  if (bands_ < 1 || bands_ > kMaxBands) {
    usable_ = false;
    return;
  }
  int const half = format.frameLength / 2;
  int terms = 0;
  for (int b = 0; b < bands_ && usable_; ++b) {
    int const lo = format.bandEdges[b];
    int const peak = format.bandEdges[b + 1];
    int const hi = format.bandEdges[b + 2];
    peak_[b] = peak;
    lower_[b] = std::max(peak - lo - 1, 0);
    upper_[b] = std::max(hi - peak - 1, 0);
    start_[b] = terms;
    width_[b] = static_cast<double>(peak - lo) + static_cast<double>(hi - peak);
    usable_ = lo >= 0 && lo <= peak && peak <= hi && hi <= half && AddFlank(peak - lo, terms) &&
              AddFlank(hi - peak, terms);
  }
}

// The weights of the bins i = 1 ... width - 1 away from the peak, as
// BandPower weights them.
bool BandTerms::AddFlank(int width, int& terms) {
  if (width - 1 > kMaxBandTerms - terms) return false;
  double const w = width;
  for (int i = 1; i < width; ++i, ++terms) weight_[terms] = (w - i) / w;
  return true;
}

FrameLanes::FrameLanes(HashFormat const& format)
    : format_(format), length_(format.frameLength), terms_(format) {
  if (!Fits()) return;
  int const m = hartley::Log2(length_);
  int const hop = format.hopLength;
  for (int k = 0; k < length_; ++k) window_[k] = format.window[BitReversed(k, m)];
  for (int i = 0; i < kLaneWidths; ++i) {
    LaneOrder& order = orders_[i];
    order.rows = RowsFor(2 << i);
    order.hop = hop;
    for (int k = 0; k < length_; ++k) {
      int const j = BitReversed(k, m);
      order.at[k] = static_cast<unsigned short>(i == 0 ? j : j % hop * order.rows + j / hop);
    }
  }
}

// Frames f ... f + count - 1 lie in rows f ... f + count - 1 + (length - 1) / hop
// of a hop each.
int FrameLanes::RowsFor(int count) const { return count + (length_ - 1) / format_.hopLength; }

FrameLanes const* FrameLanes::For(HashFormat const* format) {
  HashFormat const* audio = HashFormat::GetHashFormat(kAudioFormatCode);
  if (format != audio) return nullptr;
  static FrameLanes const lanes(*audio);
  return lanes.Fits() ? &lanes : nullptr;
}

// Frames of a power-of-two length of at least 64 (four blocks of the first
// stages per 8 lanes), each within three rows of the strip (so that the rows
// of a batch fill at least one square of lanes), and whose strip fits.
bool FrameLanes::Fits() const {
  int const hop = format_.hopLength;
  return format_.subframeCount == 1 && hartley::IsTransformLength(length_) && length_ >= 64 &&
         length_ <= kMaxLaneLength && hop >= 1 && length_ - hop >= 0 &&
         (length_ - 1) / hop <= 2 && RowsFor(kMaxFrameLanes) * hop <= kMaxStripSamples &&
         terms_.usable();
}

// AVX2 takes eight frames as two quads, the baseline eight as four pairs:
// the history that a batch copies and the work around each batch are then
// shared by more frames, and the long chains of additions of the sets of
// lanes advance side by side.
int FrameLanes::Width(SimdPath path) {
#ifdef MIREL_QUAD_LANES
  if (path >= SimdPath::kAvx2) return 8;
#else
  (void)path;
#endif
  return 8;
}

void FrameLanes::Spectra(SimdPath path, double const* frames, int count,
                         FrameSpectrum* out) const {
  int const hop = format_.hopLength;
#ifdef MIREL_QUAD_LANES
  if (count == 8 && path >= SimdPath::kAvx512) {
    AnalyseInOcts(frames, hop, window_, length_, orders_[2], terms_, out);
    return;
  }
  if ((count == 4 || count == 8) && path >= SimdPath::kAvx2) {
    AnalyseInQuads(frames, hop, window_, length_, orders_[count / 4], terms_, count / 4, out);
    return;
  }
#else
  (void)path;
#endif
  if (count == 2 || count == 4 || count == 8)
    AnalyseInPairs(frames, hop, window_, length_, orders_[0], terms_, count / 2, out);
}

void FrameLanes::Temporal(SimdPath path, HistoryWindow const& window, int count,
                          TemporalAnalysis* out) const {
  double const floor = format_.energyFloor;
#ifdef MIREL_QUAD_LANES
  if (count == 8 && path >= SimdPath::kAvx512) {
    TemporalInOcts(window, floor, out);
    return;
  }
  if ((count == 4 || count == 8) && path >= SimdPath::kAvx2) {
    for (int quad = 0; quad < count; quad += 4) TemporalInQuads(window, floor, quad, out + quad);
    return;
  }
#else
  (void)path;
#endif
  for (int pair = 0; pair + 2 <= count && count <= 8; pair += 2)
    TemporalInPairs(window, floor, pair, out + pair);
}

}  // namespace korvane::mirel::lanes
