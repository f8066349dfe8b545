#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockRing.h"

namespace korvane::mirel {
class DataBuffer;
}

namespace korvane::mirel::catalog {

// PCM as the monitor takes it: the engine's sample codes, interleaved.
struct StreamLayout {
  int sampleRate = 8000;
  int channels = 1;
  int sampleCode = 16;

  int FrameBytes() const;
};

// Fingerprints a stream as it arrives, at several start phases at once (the
// stream with its first 0, 125, 250 and 375 samples at 8 kHz left out), so
// that one of them lies close to the framing of a catalog track wherever in
// the stream it starts. The newest blocks of each phase are kept in a ring;
// the engines keep their band history from chunk to chunk, so the blocks are
// those of the whole stream fingerprinted at once.
class StreamPrints {
 public:
  // A stream of PCM; throws CatalogError (kInvalidArgument) for a layout the
  // engine does not take.
  StreamPrints(StreamLayout const& layout, std::size_t ringBlocks);
  // A stream of blocks: one phase, filled by PushBlock.
  explicit StreamPrints(std::size_t ringBlocks);
  ~StreamPrints();
  StreamPrints(StreamPrints const&) = delete;
  StreamPrints& operator=(StreamPrints const&) = delete;

  // Input frames that make about `blocks` blocks.
  std::size_t FramesForBlocks(int blocks) const;
  // Fingerprints `bytes` more of the stream; a partial frame at the end
  // waits for the next call. Callers keep the pieces short (FramesForBlocks)
  // so that the rings do not overrun blocks not yet looked at.
  void Feed(unsigned char const* data, std::size_t bytes);
  void PushBlock(std::uint64_t word);

  int PhaseCount() const { return int(rings_.size()); }
  // Samples at 8 kHz left out at the start of the phase.
  int DroppedSamples(int phase) const { return dropped_[std::size_t(phase)]; }
  Ring<std::uint64_t> const& Blocks(int phase) const { return rings_[std::size_t(phase)]; }
  // Seconds of input taken (whole frames).
  double Seconds() const;
  std::size_t MemoryBytes() const;

 private:
  void FeedFrames(unsigned char const* frames, std::size_t count);
  void Collect(int phase);

  StreamLayout layout_;
  bool audio_ = false;
  std::vector<DataBuffer*> engines_;
  std::vector<std::int64_t> skipFrames_;
  std::vector<int> dropped_;
  std::vector<Ring<std::uint64_t>> rings_;
  std::vector<unsigned char> partial_;  // bytes of a frame not yet complete
  std::int64_t frames_ = 0;             // whole frames fed
  std::int64_t blocksPushed_ = 0;       // of a stream of blocks
};

}  // namespace korvane::mirel::catalog
