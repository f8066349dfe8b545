#include <mirel/engine/AudioHash1.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <typeinfo>

#include <mirel/core/ResultCode.h>
#include <mirel/engine/HashFormat.h>
#include <mirel/engine/Transform.h>
#include <mirel/engine/SimdPath.h>

#include "ExactMath.h"
#include "FrameLanes.h"
#include "HartleyKernel.h"
#include "SampleConversion.h"

namespace korvane::mirel {
namespace {

constexpr int kHistoryRows = RenderBuffer::kHistoryRows;
constexpr int kMaxBands = RenderBuffer::kHistoryColumns;
constexpr int kMaxBlockSize = 40;
constexpr int kTrajectoryLength = 16;  // frames of band history behind each block
constexpr int kTemporalLength = 2 * kTrajectoryLength;
constexpr int kTemporalCoefficients = 4;  // the odd outputs 1, 3, 5, 7 of the temporal transform
constexpr int kRowLength = 8;             // bands per row of the block transform
constexpr int kWidestLanes = 8;           // bands side by side at most

enum MeritKind { kLevel = 1, kRoughness = 2, kLevelChange = 3 };

// Weights (width - i) / width of the flanks of a triangular band, tabled for
// the widths the formats use; wider flanks compute theirs by the same
// expression, so every weight is the same double either way.
class RampWeights {
 public:
  static constexpr int kMaxTabledWidth = 64;

  RampWeights() {
    for (int width = 1; width <= kMaxTabledWidth; ++width)
      for (int i = 1; i < width; ++i) table_[width][i] = Compute(width, i);
  }

  double operator()(int width, int i) const {
    return width <= kMaxTabledWidth ? table_[width][i] : Compute(width, i);
  }

  static RampWeights const& Get() {
    static RampWeights const weights;
    return weights;
  }

 private:
  static double Compute(int width, int i) {
    double const w = width;
    return (w - i) / w;
  }

  double table_[kMaxTabledWidth + 1][kMaxTabledWidth] = {};
};

// Power of one band: the peak bin plus the flanks, each bin weighted by its
// distance from the band's edge, lower flank first, outward from the peak.
double BandPower(double const* power, int lo, int peak, int hi) {
  RampWeights const& weight = RampWeights::Get();
  int const left = peak - lo;
  int const right = hi - peak;
  double acc = power[peak];
  for (int i = 1; i < left; ++i) acc += power[peak - i] * weight(left, i);
  for (int i = 1; i < right; ++i) acc += power[peak + i] * weight(right, i);
  return acc;
}

// S and D of the power spectrum: one plus the total power, and one plus the
// total variation between neighbouring bins, summed in increasing bin order.
struct SpectrumSums {
  double sum = 1.0;
  double variation = 1.0;

  void Add(double const* power, int k) {
    sum += power[k];
    variation += std::fabs(power[k] - power[k - 1]);
  }
};

// The terms of BandPower for the bands of the audio format, scheduled four
// bands at a time: step s of a group holds, for each of its bands, the next
// bin and weight in that band's own order (lower flank outward, then upper
// flank), and a bin that holds 0 with weight 0 once the band is done, which
// leaves its sum as it is (the sums are never -0). The spectrum sums and the
// band sums are long chains of additions; running them in one loop only lets
// the processor overlap them.
class BandSchedule {
 public:
  static constexpr int kLanes = 4;
  static constexpr int kZeroBin = kFrameCapacity;  // the spectrum's extra bin, kept at 0

  // The schedule for the format's whole frames, or null (then the sums run
  // one after the other).
  static BandSchedule const* For(HashFormat const* format, int subframes) {
    HashFormat const* audio = HashFormat::GetHashFormat(kAudioFormatCode);
    if (format != audio || subframes != 1) return nullptr;
    static BandSchedule const schedule(*audio);
    return schedule.complete_ ? &schedule : nullptr;
  }

  // Spectrum sums over bins 1 ... length/2 - 1, and the band sums.
  void SumWithSpectrum(double const* power, int length, SpectrumSums& spectrum,
                       double* bandSums) const {
    int const half = length / 2;
    int const total = groups_ > 0 ? groupEnd_[groups_ - 1] : 0;
    int group = 0;
    int s = 0;
    double acc[kLanes];
    auto startGroup = [&] {
      for (int l = 0; l < kLanes; ++l) acc[l] = power[peak_[group][l]];
    };
    auto step = [&] {
      Step const& terms = steps_[s];
      for (int l = 0; l < kLanes; ++l) acc[l] += power[terms.bin[l]] * terms.weight[l];
      if (++s < groupEnd_[group]) return;
      for (int l = 0; l < kLanes && group * kLanes + l < bands_; ++l)
        bandSums[group * kLanes + l] = acc[l];
      if (++group < groups_) startGroup();
    };
    if (groups_ > 0) startGroup();
    int k = 1;
    for (; k + 1 < half && s < total; k += 2) {
      spectrum.Add(power, k);
      spectrum.Add(power, k + 1);
      step();
    }
    for (; k < half; ++k) spectrum.Add(power, k);
    while (s < total) step();
  }

 private:
  static constexpr int kMaxGroups = (kMaxBands + kLanes - 1) / kLanes;
  static constexpr int kMaxSteps = 512;

  struct Step {
    int bin[kLanes];
    double weight[kLanes];
  };

  explicit BandSchedule(HashFormat const& format) : bands_(format.bandCount) {
    groups_ = (bands_ + kLanes - 1) / kLanes;
    int steps = 0;
    for (int g = 0; g < groups_ && complete_; ++g) {
      int longest = 0;
      for (int l = 0; l < kLanes; ++l) {
        int const b = g * kLanes + l;
        peak_[g][l] = b < bands_ ? format.bandEdges[b + 1] : kZeroBin;
        if (b < bands_) longest = std::max(longest, TermCount(format, b));
      }
      if (longest == 0 || steps + longest > kMaxSteps) {  // a group must end on a step
        complete_ = false;
        break;
      }
      for (int i = 0; i < longest; ++i)
        for (int l = 0; l < kLanes; ++l) {
          int const b = g * kLanes + l;
          bool const term = b < bands_ && i < TermCount(format, b);
          steps_[steps + i].bin[l] = term ? TermBin(format, b, i) : kZeroBin;
          steps_[steps + i].weight[l] = term ? TermWeight(format, b, i) : 0.0;
        }
      steps += longest;
      groupEnd_[g] = steps;
    }
  }

  // Term i of band b, in BandPower's order.
  static int LeftTerms(HashFormat const& f, int b) {
    return std::max(f.bandEdges[b + 1] - f.bandEdges[b] - 1, 0);
  }
  static int TermCount(HashFormat const& f, int b) {
    return LeftTerms(f, b) + std::max(f.bandEdges[b + 2] - f.bandEdges[b + 1] - 1, 0);
  }
  static int TermBin(HashFormat const& f, int b, int i) {
    int const peak = f.bandEdges[b + 1];
    return i < LeftTerms(f, b) ? peak - (i + 1) : peak + (i - LeftTerms(f, b) + 1);
  }
  static double TermWeight(HashFormat const& f, int b, int i) {
    int const peak = f.bandEdges[b + 1];
    if (i < LeftTerms(f, b)) return RampWeights::Get()(peak - f.bandEdges[b], i + 1);
    return RampWeights::Get()(f.bandEdges[b + 2] - peak, i - LeftTerms(f, b) + 1);
  }

  bool complete_ = true;
  int bands_;
  int groups_ = 0;
  int peak_[kMaxGroups][kLanes] = {};
  int groupEnd_[kMaxGroups] = {};
  Step steps_[kMaxSteps] = {};
};

// Running measure: a new value more than ten times the running one replaces
// it at once; otherwise (also when the comparison is undefined) the running
// value moves a quarter of the way.
double Smooth(double running, double value) {
  return 10.0 * running < value ? value : (value + 3.0 * running) * 0.25;
}

// Each band's energy contribution in one history row: its own square at the
// edges of the band range, else the mean square with both neighbours.
void RowEnergyTerms(double const* row, int bands, double* terms) {
  terms[0] = row[0] * row[0];
  for (int b = 1; b < bands - 1; ++b)
    terms[b] = ((row[b] * row[b] + row[b - 1] * row[b - 1]) + row[b + 1] * row[b + 1]) / 3.0;
  if (bands > 1) terms[bands - 1] = row[bands - 1] * row[bands - 1];
}

// The normalised odd outputs 1, 3, 5, 7 of the temporal transform of each
// band, as many neighbouring bands side by side as V has lanes: a band's
// trajectory over the rows, newest first, mirrored to 32 (element j is row
// j, or 31 - j in the mirrored half), gathered in the transform's
// bit-reversed order. The history rows and the normalisers have spare
// columns for the idle lanes of the last group.
template <class V>
__attribute__((flatten)) void TemporalCoefficientsInLanes(double const* const* history, int bands,
                                                          double const* normalisers,
                                                          double (*coefficients)[kMaxBands]) {
  using L = hartley::Lanes<V>;
  for (int b = 0; b < bands; b += L::kCount) {
    V trajectory[kTemporalLength];
    hartley::GatheredFirstStages<5>(trajectory, [&](int j, V& element) {
      L::Load(element, history[j < kTrajectoryLength ? j : kTemporalLength - 1 - j] + b);
    });
    V normaliser;
    L::Load(normaliser, normalisers + b);
    for (int q = 0; q < kTemporalCoefficients; ++q) {
      V const coefficient = trajectory[2 * q + 1] / normaliser;
      double lanes[L::kCount];
      L::Store(lanes, coefficient);
      for (int lane = 0; lane < L::kCount && b + lane < bands; ++lane)
        coefficients[q][b + lane] = lanes[lane];
    }
  }
}

#ifdef MIREL_QUAD_LANES
__attribute__((target("avx2"), flatten)) void TemporalCoefficientsInQuads(
    double const* const* history, int bands, double const* normalisers,
    double (*coefficients)[kMaxBands]) {
  TemporalCoefficientsInLanes<hartley::Quad>(history, bands, normalisers, coefficients);
}

__attribute__((target("avx512f"), flatten)) void TemporalCoefficientsInOcts(
    double const* const* history, int bands, double const* normalisers,
    double (*coefficients)[kMaxBands]) {
  TemporalCoefficientsInLanes<hartley::Oct>(history, bands, normalisers, coefficients);
}
#endif

// Bit k of the byte is set when output k of the row's 8-point DCT is above 0.
unsigned char SignBits(double const* coefficients) {
  double row[kRowLength];
  std::copy(coefficients, coefficients + kRowLength, row);
  SubbandFilter(row, kRowLength);
  unsigned byte = 0;
  for (int k = 0; k < kRowLength; ++k)
    byte |= static_cast<unsigned>(row[k] > 0.0) << k;  // no branch to mispredict
  return static_cast<unsigned char>(byte);
}

// Byte j of a block of B bytes: for j < B/2 the bands 1 ... 8 of temporal
// coefficient j, for B/2 <= j < 2 * (B/2) the bands 9 ... 16 of coefficient
// j - B/2. Rows beyond the four computed coefficients, and the last row of an
// odd block size, have no coefficients: their bits are 0.
void WriteBlockBits(double const (*coefficients)[kMaxBands], int blockSize, unsigned char* block) {
  int const half = blockSize / 2;
  for (int j = 0; j < blockSize; ++j) {
    bool const lower = j < half;
    int const q = lower ? j : j - half;
    bool const computed = j < 2 * half && q < kTemporalCoefficients;
    block[j] = computed ? SignBits(coefficients[q] + (lower ? 1 : 1 + kRowLength)) : 0;
  }
}

// The values whose signs are the bits of the block WriteBlockBits writes
// from the same coefficients: value 8 * j + k is output k of byte j's DCT,
// the same operations in the same order, so its sign is the bit. Bytes
// that no sign feeds have values 0.
void AppendBlockValues(double const (*coefficients)[kMaxBands], int blockSize,
                       std::vector<double>& values) {
  int const half = blockSize / 2;
  for (int j = 0; j < blockSize; ++j) {
    bool const lower = j < half;
    int const q = lower ? j : j - half;
    double row[kRowLength] = {};
    if (j < 2 * half && q < kTemporalCoefficients) {
      double const* from = coefficients[q] + (lower ? 1 : 1 + kRowLength);
      std::copy(from, from + kRowLength, row);
      SubbandFilter(row, kRowLength);
    }
    values.insert(values.end(), row, row + kRowLength);
  }
}

// The block's first bytes (at most four, at most the block size) as a word
// in host order.
std::uint32_t LeadingWord(unsigned char const* block, int blockSize) {
  std::uint32_t word = 0;
  std::memcpy(&word, block, static_cast<std::size_t>(std::min(blockSize, 4)));
  return word;
}

// Bits of w0 that changed against w1, taken at the positions where w0 and w2
// differ, packed from bit 0 up; at most eight fit.
unsigned char ChangeByte(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2) {
  unsigned char byte = 0;
  int position = 0;
  for (int i = 0; i < 32; ++i) {
    if (((w0 ^ w2) >> i & 1u) == 0) continue;
    if (((w0 ^ w1) >> i & 1u) != 0 && position <= 7)
      byte = static_cast<unsigned char>(byte | 1u << position);
    ++position;
  }
  return byte;
}

// The power spectrum of frame[k] * window[k * stride], k < length, into
// power: the same values as windowing into power and calling SpectrPower,
// computed with the windowing folded into the transform's first stages.
template <class V>
__attribute__((flatten)) void WindowedPowerInLanes(double const* frame, double const* window,
                                                   int stride, int length, double* power) {
  using L = hartley::Lanes<V>;
  hartley::HartleyOfLanes<V>(
      [&](int j, V& lanes) {
        V weights;
        if (stride == 1) {
          L::Load(weights, window + j);
        } else {
          double strided[L::kCount];
          for (int l = 0; l < L::kCount; ++l) strided[l] = window[(j + l) * stride];
          L::Load(weights, strided);
        }
        L::Load(lanes, frame + j);
        lanes = lanes * weights;
      },
      length, power);
  hartley::PowerFromHartley(power, length);
}

#ifdef MIREL_QUAD_LANES
__attribute__((target("avx2"), flatten)) void WindowedPowerInQuads(double const* frame,
                                                                   double const* window, int stride,
                                                                   int length, double* power) {
  WindowedPowerInLanes<hartley::Quad>(frame, window, stride, length, power);
}
#endif

void WindowedPowerSpectrum(double const* frame, double const* window, int stride, int length,
                           double* power) {
#ifdef MIREL_QUAD_LANES
  if (hartley::HasQuadLanes() && hartley::TakesBlockLanes<hartley::Quad>(length)) {
    WindowedPowerInQuads(frame, window, stride, length, power);
    return;
  }
#endif
  if (hartley::TakesBlockLanes<hartley::Pair>(length)) {
    WindowedPowerInLanes<hartley::Pair>(frame, window, stride, length, power);
    return;
  }
  for (int k = 0; k < length; ++k) power[k] = frame[k] * window[k * stride];
  SpectrPower(power, length);
}

// Input that a long chunk holds next is read from memory at the next
// conversion: it is asked for now, to arrive while the frames already read
// are analysed. As much is asked for as the last conversion took, judged
// from the samples it gave (two bytes each, the common case).
constexpr int kCacheLine = 64;

void PrefetchInput(void const* data, int length, int samples) {
  auto const* bytes = static_cast<char const*>(data);
  int const ahead = std::min(length, 2 * samples);
  for (int at = 0; at < ahead; at += kCacheLine) __builtin_prefetch(bytes + at, 0, 2);
}

}  // namespace

AudioHash1::AudioHash1(unsigned int code, AudioHash1* other, int flags)
    : HashBuffer(code, other, flags), renderBuffer(nullptr) {
  if (other == nullptr) return;
  SetBlockSize(other->GetBlockSize());
  SetBlockCount(other->GetBlockCount(), 0);
  SetTimeStamp(other->GetTimeStamp(0), 0);
  if (other->renderBuffer != nullptr)
    renderBuffer = new (std::nothrow) RenderBuffer(format, other->renderBuffer);
}

void AudioHash1::KeepBitValues(std::vector<double>* values) { bitValues = values; }

AudioHash1::~AudioHash1() {
  delete renderBuffer;
  renderBuffer = nullptr;
}

int AudioHash1::Destroy() {
  this->~AudioHash1();
  return 1;
}

// With *out null a new hash is allocated; otherwise the object there is
// destroyed and a new hash built in its memory, which is only sound when it
// is an AudioHash1 and not this very prototype (anything else is refused
// with 0 and left alone). With out null nothing is created and the result is
// 170 all the same.
int AudioHash1::Create(DataBuffer** out, int flags) {
  return CreateClone(this, out, flags, kCreatedHash);
}

RenderBuffer* AudioHash1::EnsureRenderBuffer() {
  if (renderBuffer == nullptr) renderBuffer = new (std::nothrow) RenderBuffer(format, nullptr);
  return renderBuffer;
}

int AudioHash1::GetInputLength() { return renderBuffer != nullptr ? renderBuffer->fillCount : 0; }

int AudioHash1::GetMerit(int kind, double* out, int count) {
  if (out == nullptr || count < 1 || renderBuffer == nullptr) return 0;
  switch (kind) {
    case kLevel:
      out[0] = 10.0 * exact::Log10(std::max(renderBuffer->level, 1e-10));
      return 1;
    case kRoughness:
      out[0] = renderBuffer->roughness;
      return 1;
    case kLevelChange:
      out[0] = renderBuffer->levelChange;
      return 1;
    default:
      return -1;
  }
}

int AudioHash1::SetMerit(int kind, double* in, int count) {
  if (in == nullptr || count < 1) return 0;
  if (EnsureRenderBuffer() == nullptr) return kFailure;
  double const x = in[0];
  switch (kind) {
    case kLevel:
      renderBuffer->level = exact::Exp10(x / 10.0);
      return kind;
    case kRoughness:
      renderBuffer->roughness = x;
      return kind;
    case kLevelChange:
      renderBuffer->levelChange = x;
      return kind;
    default:
      return -1;
  }
}

// PCM audio is framed and analysed; anything else is a run of ready-made
// blocks for the hash buffer.
int AudioHash1::Render(DataType const* type, long long position, void const* data, int length,
                       long long timeStamp) {
  if (type == nullptr || type->kind != kKindAudio)
    return HashBuffer::Render(type, position, data, length, timeStamp);
  if (format == nullptr) return kVoidObjectPointer157;
  RenderBuffer* buffer = EnsureRenderBuffer();
  if (buffer == nullptr) return kFailure;
  // Frames run side by side only where no subclass changes Transform.
  if (typeid(*this) == typeid(AudioHash1) && lanes::FrameLanes::For(format) != nullptr) {
    RenderInLanes(type, data, length);
    return blockCount + 1;
  }
  int const hop = format->hopLength;
  int const retained = format->frameLength - hop;
  for (;;) {
    int const read = buffer->Read(type, data, length, retained, hop);
    if (read <= 0 || buffer->fillCount < hop) break;
    Transform(buffer->samples, format->frameLength);
    buffer->Advance(retained, hop);
  }
  return blockCount + 1;
}

// The frames of the input gather in a strip on the stack: the retained part
// of the current frame, then a hop of new samples for each frame of a batch.
// Every complete frame is analysed where it lies, a batch of them side by
// side, and the strip moves on by the frames analysed. Afterwards the render
// buffer holds exactly what frame-by-frame reading and Advance leave in it:
// the retained samples and the new ones of the current frame, followed by
// the rest of the frame analysed last.
void AudioHash1::RenderInLanes(DataType const* type, void const*& data, int& length) {
  RenderBuffer& buffer = *renderBuffer;
  lanes::FrameLanes const& frameLanes = *lanes::FrameLanes::For(format);
  SimdPath const path = GetSimdPath();
  int const width = lanes::FrameLanes::Width(path);
  int const hop = format->hopLength;
  int const frameLength = format->frameLength;
  int const retained = frameLength - hop;

  double strip[lanes::kMaxStripSamples];
  int fill = buffer.fillCount;
  std::copy(buffer.samples, buffer.samples + retained + fill, strip);
  // Past the batch, the strip is only moved around: keep it defined.
  std::fill(strip + retained + width * hop, strip + lanes::kMaxStripSamples, 0.0);
  bool analysed = false;
  for (;;) {
    int const wanted = width * hop - fill;
    int const read = ConvertInto(buffer, type, data, length, strip + retained + fill, wanted);
    fill += read;
    PrefetchInput(data, length, read);
    int const frames = fill / hop;
    if (frames > 0) {
      AnalyseStrip(frameLanes, path, strip, frames);
      int const used = frames * hop;
      std::copy(strip + used, strip + retained + fill, strip);
      fill -= used;
      buffer.fillCount = fill;
      analysed = true;
    }
    if (read < wanted) break;
  }
  std::copy(strip, strip + retained + fill, buffer.samples);
  if (analysed)
    std::copy(strip + retained + fill - hop, strip + retained, buffer.samples + retained + fill);
}

// Frames f = 0 ... frames - 1 of the strip, f starting at strip + f * hop, in
// order: as many side by side as the path's lanes hold, then in halves, the
// last one alone.
void AudioHash1::AnalyseStrip(lanes::FrameLanes const& frameLanes, SimdPath path,
                              double const* strip, int frames) {
  int const hop = format->hopLength;
  int f = 0;
  for (int width = lanes::FrameLanes::Width(path); width >= 2; width /= 2) {
    for (; frames - f >= width; f += width) {
      lanes::FrameSpectrum spectra[lanes::kMaxFrameLanes];
      frameLanes.Spectra(path, strip + f * hop, width, spectra);
      // The merits and the band history are separate states: each moves on
      // frame by frame in order.
      for (int l = 0; l < width; ++l)
        UpdateMerits(spectra[l].sum, spectra[l].variation, frameLanes.length());
      AnalyzeInLanes(frameLanes, path, spectra, width);
    }
  }
  for (; f < frames; ++f) TransformSubframe(strip + f * hop, format->frameLength, 1);
}

// Analyze for each frame of a batch in order, with the temporal
// coefficients of all of them computed side by side beforehand from the
// history as it will be: each frame's analysis writes its row before the
// next one reads it. An analysis that stops before writing its row (no
// block can be written) leaves the history behind what was foreseen; the
// frames after it compute their own coefficients.
void AudioHash1::AnalyzeInLanes(lanes::FrameLanes const& frameLanes, SimdPath path,
                                lanes::FrameSpectrum const* spectra, int count) {
  RenderBuffer& state = *renderBuffer;
  int const bands = format->bandCount;
  // The energy terms of the rows before the batch are ready once a first
  // analysis has computed them for this band count.
  bool foreseen = state.energyBands == bands && bands >= 1 && bands <= kMaxBands;
  lanes::TemporalAnalysis analyses[lanes::kMaxFrameLanes];
  if (foreseen) {
    lanes::HistoryWindow window;
    FillHistoryWindow(spectra, count, window);
    frameLanes.Temporal(path, window, count, analyses);
  }
  for (int l = 0; l < count; ++l) {
    int const row = state.historyIndex;
    AnalyzeRow(spectra[l].amplitudes, foreseen ? &analyses[l] : nullptr);
    foreseen = foreseen && state.historyIndex != row;
  }
}

// The rows before the batch from the history, then the batch's own rows,
// band by band.
void AudioHash1::FillHistoryWindow(lanes::FrameSpectrum const* spectra, int count,
                                   lanes::HistoryWindow& window) const {
  RenderBuffer const& state = *renderBuffer;
  int const bands = format->bandCount;
  constexpr int kBefore = lanes::kTrajectoryRows - 1;
  window.bands = bands;
  for (int i = 0; i < kBefore; ++i) {
    int const row = (state.historyIndex - kBefore + i + kHistoryRows) % kHistoryRows;
    double const* terms = state.energyTerms[row % RenderBuffer::kEnergyRows];
    for (int b = 0; b < bands; ++b) {
      window.amplitudes[b][i] = state.bandHistory[row][b];
      window.terms[b][i] = terms[b];
    }
  }
  for (int l = 0; l < count; ++l) {
    double terms[kMaxBands];
    RowEnergyTerms(spectra[l].amplitudes, bands, terms);
    for (int b = 0; b < bands; ++b) {
      window.amplitudes[b][kBefore + l] = spectra[l].amplitudes[b];
      window.terms[b][kBefore + l] = terms[b];
    }
  }
}

// A frame longer than the work array, or sub-frames shorter than the
// shortest transform (4 samples), are refused.
int AudioHash1::Transform(double* frame, int count) {
  if (format == nullptr) return 0;
  int const subframes = std::max(1, format->subframeCount);
  int const length = count / subframes;
  if (count > kFrameCapacity || length < 4) return 0;
  if (EnsureRenderBuffer() == nullptr) return 0;
  for (int s = 0; s < subframes; ++s) TransformSubframe(frame + s * length, length, subframes);
  return subframes * length;
}

void AudioHash1::TransformSubframe(double const* frame, int length, int subframes) {
  double power[kFrameCapacity + 1];  // one more bin, kept at 0 for the band schedule
  WindowedPowerSpectrum(frame, format->window, subframes, length, power);
  // Bands of a short frame may reach past it: those bins hold no power.
  int const reach =
      std::min(kFrameCapacity, format->bandEdges[format->bandCount + 1] / subframes + 1);
  if (reach > length) std::fill(power + length, power + reach, 0.0);
  power[kFrameCapacity] = 0.0;
  power[0] = power[1];

  SpectrumSums spectrum;
  double bandSums[kMaxBands];
  if (BandSchedule const* schedule = BandSchedule::For(format, subframes)) {
    schedule->SumWithSpectrum(power, length, spectrum, bandSums);
  } else {
    for (int k = 1; k < length / 2; ++k) spectrum.Add(power, k);
    BandSums(power, subframes, bandSums);
  }
  FinishSubframe(spectrum.sum, spectrum.variation, bandSums, length, subframes);
}

// What follows the spectrum: the merits, the band amplitudes and the block.
void AudioHash1::FinishSubframe(double sum, double variation, double const* bandSums, int length,
                                int subframes) {
  UpdateMerits(sum, variation, length);
  double amplitudes[kMaxBands] = {};
  BandAmplitudes(bandSums, subframes, amplitudes);
  Analyze(amplitudes, format->bandCount);
}

// D / S measures how rough the spectrum is, S / L the signal level.
void AudioHash1::UpdateMerits(double sum, double variation, int length) {
  RenderBuffer& state = *renderBuffer;
  double const ratio = variation / sum;
  double const roughness = ratio * ratio;
  double const level = (sum / length) / 100.0;
  double const change = 2.0 * std::fabs(state.level - level) / (state.level + level);
  state.roughness = Smooth(state.roughness, roughness);
  state.level = Smooth(state.level, level);
  state.levelChange = (change * change + 3.0 * state.levelChange) * 0.25;
}

void AudioHash1::BandSums(double const* power, int subframes, double* sums) const {
  int const* edges = format->bandEdges;
  for (int b = 0; b < format->bandCount; ++b)
    sums[b] =
        BandPower(power, edges[b] / subframes, edges[b + 1] / subframes, edges[b + 2] / subframes);
}

void AudioHash1::BandAmplitudes(double const* sums, int subframes, double* amplitudes) const {
  int const* edges = format->bandEdges;
  for (int b = 0; b < format->bandCount; ++b) {
    int const lo = edges[b] / subframes;
    int const peak = edges[b + 1] / subframes;
    int const hi = edges[b + 2] / subframes;
    double const width = static_cast<double>(peak - lo) + static_cast<double>(hi - peak);
    double const acc = sums[b];
    amplitudes[b] = acc < 0.0 ? -std::sqrt(-acc / width) : std::sqrt(acc / width);
  }
}

// For each band, the odd outputs 1, 3, 5, 7 of the temporal transform of its
// last 16 amplitudes (newest first, mirrored to 32), divided by the band's
// recent energy normaliser. Neighbouring bands run side by side in the two
// lanes of a Pair, each lane through exactly the operations of one band.
void AudioHash1::TemporalCoefficients(int row, int bands, double (*coefficients)[kMaxBands]) const {
  RenderBuffer const& state = *renderBuffer;
  double const* history[kTrajectoryLength];
  for (int t = 0; t < kTrajectoryLength; ++t)
    history[t] = state.bandHistory[(row - t + kHistoryRows) % kHistoryRows];

  // Each band's energy sums its row terms from the newest row on.
  double energies[kMaxBands] = {};
  for (int t = 0; t < kTrajectoryLength; ++t) {
    double const* terms = state.energyTerms[(row - t + kHistoryRows) % RenderBuffer::kEnergyRows];
    for (int b = 0; b < bands; ++b) energies[b] += terms[b];
  }
  double normalisers[kMaxBands + kWidestLanes];
  for (int b = 0; b < bands; ++b) {
    double const root = std::sqrt(energies[b]);
    normalisers[b] = root >= format->energyFloor ? root : format->energyFloor;
  }
  std::fill(normalisers + bands, normalisers + kMaxBands + kWidestLanes, 1.0);  // idle lanes

#ifdef MIREL_QUAD_LANES
  if (hartley::HasOctLanes()) {
    TemporalCoefficientsInOcts(history, bands, normalisers, coefficients);
    return;
  }
  if (hartley::HasQuadLanes()) {
    TemporalCoefficientsInQuads(history, bands, normalisers, coefficients);
    return;
  }
#endif
  TemporalCoefficientsInLanes<hartley::Pair>(history, bands, normalisers, coefficients);
}

// Energy terms of the row just written, or of all the rows that the next
// trajectories reach when the band count has changed since they were made.
void AudioHash1::UpdateEnergyTerms(int row, int bands) {
  RenderBuffer& state = *renderBuffer;
  auto update = [&](int r) {
    RowEnergyTerms(state.bandHistory[r], bands, state.energyTerms[r % RenderBuffer::kEnergyRows]);
  };
  if (state.energyBands == bands) {
    update(row);
    return;
  }
  for (int t = 0; t < kTrajectoryLength; ++t) update((row - t + kHistoryRows) % kHistoryRows);
  state.energyBands = bands;
}

int AudioHash1::Analyze(double* bands, int) { return AnalyzeRow(bands, nullptr); }

// With a `foreseen` analysis (computed for the history as this row leaves
// it), the temporal transforms and, for 8-byte blocks, the block bits are
// not computed again.
int AudioHash1::AnalyzeRow(double const* bands, lanes::TemporalAnalysis const* foreseen) {
  if (format == nullptr) return kInvalidObjectState285;
  int const placed = SetBlockIndex(blockCount);
  if (placed < 0) return placed;
  unsigned char* block = (*this)[blockCount];
  if (block == nullptr) return kVoidMemoryPointer295;
  if (EnsureRenderBuffer() == nullptr) return kFailure;
  int const size = blockSize;
  int const bandCount = format->bandCount;
  if (size > kMaxBlockSize) return kInvalidObjectValue303;
  if (size > bandCount) return kInvalidObjectValue306;

  RenderBuffer& state = *renderBuffer;
  int const row = state.historyIndex;
  std::copy(bands, bands + bandCount, state.bandHistory[row]);
  UpdateEnergyTerms(row, bandCount);
  double computed[kTemporalCoefficients][kMaxBands];
  if (foreseen == nullptr) {
    for (auto& coefficientRow : computed) std::fill(coefficientRow, coefficientRow + kMaxBands, 0.0);
    TemporalCoefficients(row, bandCount, computed);
  }
  double const (*coefficients)[kMaxBands] =
      foreseen != nullptr ? foreseen->coefficients : computed;
  state.historyIndex = (row + 1) % kHistoryRows;

  if (++state.subframeCounter < format->subframeCount) return 1;
  state.subframeCounter = 0;

  if (foreseen != nullptr && size == lanes::kLaneBlockSize)
    std::copy(foreseen->block, foreseen->block + size, block);
  else
    WriteBlockBits(coefficients, size, block);
  std::copy_backward(state.recentWords, state.recentWords + 3, state.recentWords + 4);
  state.recentWords[0] = LeadingWord(block, size);

  // Every blockInterval-th analysis is committed; until then the next one
  // writes the same block again.
  bool changeByte = false;
  if (blockCount > 1 && format->blockInterval > 0) {
    if (++state.intervalCounter < format->blockInterval) return 1;
    state.intervalCounter = 0;
    changeByte = size >= 5;
    if (changeByte)
      block[4] = ChangeByte(state.recentWords[0], state.recentWords[1], state.recentWords[2]);
  }
  if (bitValues != nullptr) {
    std::size_t const first = bitValues->size();
    AppendBlockValues(coefficients, size, *bitValues);
    if (changeByte)  // its bits compare words, no sign of a value
      std::fill_n(bitValues->begin() + std::ptrdiff_t(first + 4 * kRowLength), kRowLength, 0.0);
  }
  ++blockCount;
  status |= STATUS_MODIFIED;
  return 1;
}

}  // namespace korvane::mirel
