#pragma once

#include <vector>

#include "../store/HashBuffer.h"
#include "AudioBuffer.h"
#include "SimdPath.h"

namespace korvane::mirel {

namespace lanes {  // the engine's analysis of several frames side by side
class FrameLanes;
struct FrameSpectrum;
struct HistoryWindow;
struct TemporalAnalysis;
}  // namespace lanes

// The hash buffer that computes audio fingerprints. PCM fed through Render is
// cut into overlapping frames; Transform windows each frame, takes its power
// spectrum, updates the running level measures (the merits) and sums the
// power into triangular bands; Analyze keeps the band amplitudes of the last
// frames and turns their recent course into the bits of one hash block that
// it appends to the buffer.
//
// Merit kinds: 1 = signal level in decibels, 2 = roughness of the spectrum,
// 3 = relative change of the level.
//
// Formats other than the audio format:
// - A format with subframeCount n > 1 analyses a frame of `count` samples as
//   n consecutive sub-frames of count / n samples each (sub-frame s starts at
//   sample s * (count / n)), windowed with every n-th window entry and with
//   band edges divided by n; a block is emitted after every n-th sub-frame.
// - Block sizes other than 8 (up to the band count): bits that no computed
//   coefficient feeds are 0.
class MIREL_API AudioHash1 : public HashBuffer {
 public:
  // Constructs the hash buffer part; with `other`, takes its block size,
  // block count and time stamp and a copy of its partial frame (the analysis
  // state starts at zero).
  AudioHash1(unsigned int code, AudioHash1* other, int flags);
  ~AudioHash1() override;

  int Render(DataType const* type, long long position, void const* data, int length,
             long long timeStamp) override;
  int Create(DataBuffer** out, int flags) override;
  int GetMerit(int kind, double* out, int count) override;
  int SetMerit(int kind, double* in, int count) override;
  int GetInputLength() override;
  int Destroy() override;

  // Turns one row of band amplitudes into the next block; returns 1, or a
  // negative result when no block can be written.
  virtual int Analyze(double* bands, int count);
  // Analyses one frame of `count` samples (at most 2048); returns the number
  // of samples analysed, 0 when there is no format or the frame is refused.
  virtual int Transform(double* frame, int count);

  RenderBuffer const* GetRenderBuffer() const { return renderBuffer; }

  // From now on appends, for every block committed, the blockSize * 8
  // values whose signs are its bits to *values (value 8 * j + k is above 0
  // exactly when bit k of byte j is set; bytes that no sign feeds give 0).
  // A value's magnitude says how far its bit is from flipping. The blocks
  // are the same with or without; null stops it. The vector must outlive
  // the rendering.
  void KeepBitValues(std::vector<double>* values);

 private:
  RenderBuffer* EnsureRenderBuffer();
  void RenderInLanes(DataType const* type, void const*& data, int& length);
  void AnalyseStrip(lanes::FrameLanes const& frameLanes, SimdPath path, double const* strip,
                    int frames);
  void AnalyzeInLanes(lanes::FrameLanes const& frameLanes, SimdPath path,
                      lanes::FrameSpectrum const* spectra, int count);
  void FillHistoryWindow(lanes::FrameSpectrum const* spectra, int count,
                         lanes::HistoryWindow& window) const;
  int AnalyzeRow(double const* bands, lanes::TemporalAnalysis const* foreseen);
  void TransformSubframe(double const* frame, int length, int subframes);
  void FinishSubframe(double sum, double variation, double const* bandSums, int length,
                      int subframes);
  void UpdateMerits(double sum, double variation, int length);
  void BandSums(double const* power, int subframes, double* sums) const;
  void BandAmplitudes(double const* sums, int subframes, double* amplitudes) const;
  void UpdateEnergyTerms(int row, int bands);
  void TemporalCoefficients(int row, int bands,
                            double (*coefficients)[RenderBuffer::kHistoryColumns]) const;

  RenderBuffer* renderBuffer;
  std::vector<double>* bitValues = nullptr;
};

}  // namespace korvane::mirel
