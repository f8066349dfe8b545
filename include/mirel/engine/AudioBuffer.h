#pragma once

#include <cstdint>

#include "../core/DataType.h"
#include "../core/Export.h"

namespace korvane::mirel {

constexpr int kFrameCapacity = 2048;  // samples of the longest analysis frame
constexpr int kCarryCapacity = 8192;  // bytes of input held back between chunks

// Turns PCM input of any supported layout into analysis frames: converts each
// sample to double (16-bit samples / 32767, floating point as is), mixes the
// channels by averaging, resamples to `sampleRate` by averaging the input
// frames that fall into each output sample (a box car), and builds
// overlapping frames (Advance keeps the newest part of a frame).
//
// The input layout comes from a DataType: `sampleRate` (<= 0: the target
// rate), `channelCount` (< 1: one) and `bitsPerSample`: 16 little-endian,
// -16 big-endian, 8 or -8 unsigned 8-bit, 32 or -32 float and 64 or -64
// double in host byte order. No DataType means 16-bit little-endian mono at
// the target rate. Any other code produces nothing.
//
// At the edges:
// - 8-bit samples are widened by 256 and divided by 32767, so that an 8-bit
//   sample converts exactly like the 16-bit sample it widens to and lands on
//   the same +-1 scale (0x00 -> -32768/32767, 0x80 -> 0, 0xFF -> 32512/32767).
// - A source whose nominal input bytes per output sample, g = Rs * F / Rt,
//   reaches the carry's 8192 bytes is refused: Read returns 0 and changes
//   nothing, neither the buffer nor `data` and `length`.
// - The trailing bytes of a partial input frame at the end of a chunk are
//   never read: they stay in `length`, unconsumed, and a caller that moves on
//   to the next chunk drops them.
// - When a resampled chunk runs out before an output sample can be completed,
//   its remaining whole frames join the frames still carried, are counted as
//   consumed (data and length move past them) and are read first by the next
//   call. Output is limited only by what the frame still needs, so no input
//   frame is ever skipped or used twice, and the carry never exceeds g bytes.
// - A null `data` or a negative `length` is an empty chunk; a write range
//   (offset, count) outside the frame produces nothing.
struct MIREL_API AudioBuffer {
  AudioBuffer(DataType* type, AudioBuffer* other);

  // Converts input into samples[offset + fillCount ... offset + count - 1];
  // returns the number of samples produced (also added to fillCount).
  int Read(DataType const* type, void const*& data, int& length, int offset, int count);

  // Moves samples[index ... index + count - 1] to the front and starts a new
  // frame (fillCount 0); returns count.
  int Advance(int count, int index);

  int sampleRate = 0;                        // target rate in Hz
  double samples[kFrameCapacity] = {};       // the frame under construction
  int fillCount = 0;                         // new samples since the last Advance
  unsigned char carry[kCarryCapacity] = {};  // whole input frames held back
  int phase = 0;                             // resampling phase, 0 <= phase < sampleRate
  int carryFrames = 0;                       // frames in carry not yet consumed
};

// The floating-point conversions (codes +-32 and +-64) of AudioBuffer::Read:
// `length` counts bytes, at most `count` samples go to `out`, and the carry,
// phase and fillCount of `buffer` are kept exactly as Read keeps them.
// Returns 0 and does nothing without a buffer.
template <class T>
MIREL_API int ConvertSamples(DataType const* type, T& data, int& length, double* out, int count,
                             AudioBuffer* buffer);
extern template MIREL_API int ConvertSamples<float*>(DataType const*, float*&, int&, double*, int,
                                                     AudioBuffer*);
extern template MIREL_API int ConvertSamples<double*>(DataType const*, double*&, int&, double*, int,
                                                      AudioBuffer*);

// The framing buffer of an audio hash together with its analysis state.
struct MIREL_API RenderBuffer : AudioBuffer {
  static constexpr int kHistoryRows = 128;
  static constexpr int kHistoryColumns = 40;

  // The analysis state starts at zero; only the framing state of `other`
  // is taken over.
  RenderBuffer(DataType* type, AudioBuffer* other);

  double bandHistory[kHistoryRows][kHistoryColumns] = {};  // ring of band-amplitude rows
  double roughness = 0.0;             // smoothed (D / S)^2 of the power spectrum
  double level = 0.0;                 // smoothed mean spectral power (linear)
  double levelChange = 0.0;           // smoothed squared relative change of the level
  int historyIndex = 0;               // row of bandHistory written next
  int subframeCounter = 0;            // sub-frames analysed since the last block
  int intervalCounter = 0;            // analyses counted toward the block interval
  std::uint32_t recentWords[4] = {};  // first four bytes of the last blocks, newest first

  // Derived from bandHistory, so that each row's energy terms are computed
  // once: the terms of the 16 newest rows (row r at r % 16), and the band
  // count they were computed for.
  static constexpr int kEnergyRows = 16;
  double energyTerms[kEnergyRows][kHistoryColumns] = {};
  int energyBands = 0;
};

}  // namespace korvane::mirel
