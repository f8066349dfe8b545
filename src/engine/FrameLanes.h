#pragma once

// Internal to the engine (not a public header): the analysis of several
// consecutive frames at once, one frame per lane of a vector. Each lane runs
// exactly the operations of the one-frame analysis, in the same order:
// windowing, the Hartley transform, the power spectrum, the spectrum sums S
// and D, the band sums and amplitudes; then, over the band history, each
// band's energy normaliser and temporal transform. So the per-frame results
// are the same doubles, while the long chains of dependent additions of all
// lanes advance together.

#include <mirel/engine/AudioBuffer.h>
#include <mirel/engine/HashFormat.h>
#include <mirel/engine/SimdPath.h>

namespace korvane::mirel::lanes {

constexpr int kMaxFrameLanes = 8;      // frames side by side at most (AVX-512)
constexpr int kMaxLaneLength = 1024;   // the longest frame analysed in lanes
constexpr int kMaxBands = RenderBuffer::kHistoryColumns;
constexpr int kMaxBandTerms = kMaxLaneLength;
// Samples of the strip that holds the frames of one batch: the retained part
// of the first frame and a hop of new samples for each frame, rounded up to
// whole rows of a hop.
constexpr int kMaxStripSamples = 5120;
constexpr int kTrajectoryRows = 16;        // rows of band history behind each block
constexpr int kTemporalCoefficients = 4;   // the odd outputs 1, 3, 5, 7 of the temporal transform
// Rows of band history that a batch of frames reaches: the rows before the
// batch that its first frame's trajectory reaches, then the batch's own.
constexpr int kWindowRows = kTrajectoryRows - 1 + kMaxFrameLanes;

// What the analysis of one frame keeps of its spectrum.
struct FrameSpectrum {
  double sum;        // S: one plus the total power
  double variation;  // D: one plus the total variation between neighbouring bins
  double bandSums[kMaxBands];
  double amplitudes[kMaxBands];  // the square roots of the band sums per bin of width
};

// The band history that the frames of a batch see, band by band: row i is
// the i-th of the kTrajectoryRows - 1 rows before the batch, then the
// batch's own rows in order. `terms` holds each row's energy terms.
struct HistoryWindow {
  int bands;
  double amplitudes[kMaxBands][kWindowRows];
  double terms[kMaxBands][kWindowRows];
};

// What the band history gives one frame: its normalised temporal
// coefficients, [q][band], and the bits of an 8-byte block made of them.
constexpr int kLaneBlockSize = 8;
struct TemporalAnalysis {
  double coefficients[kTemporalCoefficients][kMaxBands];
  unsigned char block[kLaneBlockSize];
};

// The terms of every band's power sum in the order the analysis adds them:
// the peak bin, the lower flank outward from the peak, then the upper flank,
// each bin of a flank weighted (width - i) / width.
class BandTerms {
 public:
  // The terms of `format`'s bands for whole frames; `usable` is false when
  // the format does not fit the lanes (too many bands or terms, or bins
  // beyond half the frame).
  explicit BandTerms(HashFormat const& format);

  bool usable() const { return usable_; }
  int bands() const { return bands_; }
  int peak(int band) const { return peak_[band]; }
  // Bins below the peak (peak - 1, peak - 2, ...) and above it (peak + 1, ...)
  int lower(int band) const { return lower_[band]; }
  int upper(int band) const { return upper_[band]; }
  // The weights of the lower flank's bins in order, then the upper flank's.
  double const* weights(int band) const { return weight_ + start_[band]; }
  double width(int band) const { return width_[band]; }  // of both flanks, in bins

 private:
  bool AddFlank(int width, int& terms);

  bool usable_ = true;
  int bands_ = 0;
  int peak_[kMaxBands] = {};
  int lower_[kMaxBands] = {};
  int upper_[kMaxBands] = {};
  int start_[kMaxBands] = {};
  double width_[kMaxBands] = {};
  double weight_[kMaxBandTerms] = {};
};

// Where sample j of the first lane's frame lies in the transposed strip, for
// each position of the frame's bit-reversed order (the other lanes follow it).
// Two lanes read the strip itself: `at` is then j, and the second lane's
// sample lies a hop further.
struct LaneOrder {
  int rows;  // rows of the transposed strip
  int hop;
  unsigned short at[kMaxLaneLength];
};

// Analyses frames in lanes for one format: the audio format, whose frames
// are 1024 samples, are the only ones for now.
class FrameLanes {
 public:
  // The lanes for `format`, or null when its frames are not analysed in
  // lanes (then every frame takes the one-frame path).
  static FrameLanes const* For(HashFormat const* format);

  // Frames analysed in one batch on `path`: 8 with AVX-512 (in one vector),
  // with AVX2 (two sets of four lanes) and on the baseline (four pairs).
  static int Width(SimdPath path);

  // The spectra of `count` consecutive frames, frame f starting at
  // frames + f * hop, count being 2, 4 or 8 and at most Width(path). The
  // strip is read up to frames + StripSamples(count) (beyond the frames,
  // whatever it holds is moved but never computed with).
  void Spectra(SimdPath path, double const* frames, int count, FrameSpectrum* out) const;
  int StripSamples(int count) const { return RowsFor(count) * format_.hopLength; }

  // The temporal analysis of the `count` frames whose rows end the window
  // (count as for Spectra), into out[0 ... count - 1]. The coefficients of
  // bands beyond the window's are 0 up to band 16, the last the block reads.
  void Temporal(SimdPath path, HistoryWindow const& window, int count,
                TemporalAnalysis* out) const;

  int length() const { return length_; }

 private:
  static constexpr int kLaneWidths = 3;  // 2, 4 and 8 lanes

  explicit FrameLanes(HashFormat const& format);
  bool Fits() const;
  int RowsFor(int count) const;

  HashFormat const& format_;
  int length_;
  BandTerms terms_;
  double window_[kMaxLaneLength] = {};  // the window in the frame's bit-reversed order
  LaneOrder orders_[kLaneWidths] = {};
};

}  // namespace korvane::mirel::lanes
