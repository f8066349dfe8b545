#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <mirel/catalog/Identification.h>
#include <mirel/fingerprint/Fingerprinter.h>

#include "BlockRing.h"
#include "MatchVerifier.h"

namespace korvane::mirel::catalog {

// The query's blocks may start anywhere within a block of the catalog's
// framing. Fingerprinting it again with the first 125, 250 and 375 samples
// (at 8 kHz) left out gives one print that lies within 62 samples of the
// catalog's framing, where the bit error rate is far lower.
constexpr int kPhaseDrops[] = {0, 125, 250, 375};

// A speed change of a few per cent (a recording played fast or slow) moves
// the spectrum as well as the offset. Fingerprinting the query as if it had
// been recorded at a rate that much off undoes both; these are the speeds
// tried, nearest first, when the query as it is finds nothing.
constexpr double kSpeedSweep[] = {1.02, 0.98, 1.035, 0.965};

// The prints of the audio at every phase. The first one is the audio as it
// is. Throws CatalogError (kInvalidArgument) for audio the engine does not
// take or too short for one block.
std::vector<QueryPrint> FingerprintAtPhases(PcmAudio const& audio);

// The prints of the audio undone from each speed of kSpeedSweep.
std::vector<QueryPrint> FingerprintAtSpeeds(PcmAudio const& audio);

// PCM as the monitor takes it: the engine's sample codes, interleaved.
struct StreamLayout {
  int sampleRate = kAnalysisRate;
  int channels = 1;
  int sampleCode = 16;

  int FrameBytes() const;
};

// Fingerprints a stream as it arrives, at every phase of kPhaseDrops at
// once, so that one of them lies close to the framing of a catalog track
// wherever in the stream it starts. The newest blocks of each phase are kept
// in a ring; they are those of the whole stream fingerprinted at once.
class StreamPrints {
 public:
  // A stream of PCM; throws CatalogError (kInvalidArgument) for a layout the
  // engine does not take.
  StreamPrints(StreamLayout const& layout, std::size_t ringBlocks);
  // A stream of blocks: one phase, filled by PushBlock.
  explicit StreamPrints(std::size_t ringBlocks);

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
  StreamLayout layout_;
  bool audio_ = false;
  std::vector<Fingerprinter> phases_;
  std::vector<std::size_t> skipBytes_;  // of each phase, still to be left out
  std::vector<int> dropped_;
  std::vector<Ring<std::uint64_t>> rings_;
  std::vector<std::uint64_t> made_;     // blocks of the current piece
  std::int64_t blocksPushed_ = 0;       // of a stream of blocks
};

}  // namespace korvane::mirel::catalog
