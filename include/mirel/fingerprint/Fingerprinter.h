#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../core/Export.h"
#include "PcmView.h"

namespace korvane::mirel {

// Fingerprints a stream of PCM as it arrives and hands out each block as
// soon as the audio behind it is complete. The stream may be cut anywhere,
// even inside a frame: the blocks are exactly those of the whole stream
// fingerprinted at once, and exactly those of an AudioHash1 that renders the
// same PCM.
//
// Memory stays bounded however long the stream: the engine keeps only its
// analysis state, and blocks leave it as they are made.
class MIREL_API Fingerprinter {
 public:
  // Throws std::invalid_argument with PcmFormat::Refusal() for a layout the
  // engine does not take.
  explicit Fingerprinter(PcmFormat const& format);
  ~Fingerprinter();
  Fingerprinter(Fingerprinter&&) noexcept;
  Fingerprinter& operator=(Fingerprinter&&) noexcept;
  Fingerprinter(Fingerprinter const&) = delete;
  Fingerprinter& operator=(Fingerprinter const&) = delete;

  // Fingerprints `bytes` more bytes of the stream and appends the blocks
  // they complete to `blocks`; returns how many were appended. The bytes of
  // a frame cut at the end wait for the next call.
  std::size_t Feed(void const* data, std::size_t bytes, std::vector<std::uint64_t>& blocks);
  // The same, and appends to `bitValues` the 64 values behind each new block
  // (ValuedPrint). The blocks are exactly those of the call without.
  std::size_t Feed(void const* data, std::size_t bytes, std::vector<std::uint64_t>& blocks,
                   std::vector<double>& bitValues);
  // The same, answering the new blocks.
  std::vector<std::uint64_t> Feed(void const* data, std::size_t bytes);

  PcmFormat const& Format() const;
  // Whole frames taken so far, and the blocks handed out.
  std::int64_t Frames() const;
  std::int64_t Blocks() const;
  // Seconds of audio taken (whole frames).
  double Seconds() const;

 private:
  std::size_t Feed(void const* data, std::size_t bytes, std::vector<std::uint64_t>& blocks,
                   std::vector<double>* bitValues);

  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// The blocks of the PCM fingerprinted at once, one hash word per block (the
// block's 8 bytes read little-endian); audio too short for one block gives
// none. Throws std::invalid_argument as Fingerprinter does.
MIREL_API std::vector<std::uint64_t> Fingerprint(PcmView const& pcm);

// Blocks with the values whose signs are their bits: bit b of blocks[i] is
// set exactly when bitValues[64 * i + b] is above 0. The bits are signs of
// computed values, and a value near 0 is a bit that a little noise flips:
// its magnitude is the bit's reliability, for a search that trusts some
// bits more than others. The blocks are exactly those of Fingerprint.
struct ValuedPrint {
  std::vector<std::uint64_t> blocks;
  std::vector<double> bitValues;  // 64 per block
};
MIREL_API ValuedPrint FingerprintWithBitValues(PcmView const& pcm);

}  // namespace korvane::mirel
