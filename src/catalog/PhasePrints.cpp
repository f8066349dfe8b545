#include "PhasePrints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <mirel/catalog/CatalogError.h>

namespace korvane::mirel::catalog {

namespace {

// The rates and channel counts the catalog takes: every rate and layout of
// recorded audio, and no more, so that a mistaken argument is caught.
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 384000;
constexpr int kMostChannels = 32;

[[noreturn]] void Refuse(char const* what, std::string const& why) {
  throw CatalogError(CatalogErrc::kInvalidArgument, std::string(what) + ": " + why);
}

void CheckLayout(char const* what, int sampleRate, int channels) {
  if (sampleRate < kLowestRate || sampleRate > kHighestRate)
    Refuse(what, "sample rate " + std::to_string(sampleRate) + " Hz is outside " +
                     std::to_string(kLowestRate) + "-" + std::to_string(kHighestRate) + " Hz");
  if (channels < 1 || channels > kMostChannels)
    Refuse(what, std::to_string(channels) + " channels; 1 to " + std::to_string(kMostChannels) +
                     " are taken");
}

// Audio up to this long is fingerprinted with the reliabilities of its
// bits (64 doubles a block while they are measured: 10 MB at the most).
constexpr std::size_t kMostReliableSeconds = 20 * 60;

// The print of the audio, with the reliabilities of its bits when asked
// for and the audio is not longer than kMostReliableSeconds.
QueryPrint FingerprintOrRefuse(PcmView const& pcm, int droppedSamples, bool reliable = false) {
  QueryPrint print;
  print.droppedSamples = droppedSamples;
  try {
    if (!reliable || pcm.frames > kMostReliableSeconds * std::size_t(pcm.format.sampleRate)) {
      print.words = Fingerprint(pcm);
      return print;
    }
    ValuedPrint valued = FingerprintWithBitValues(pcm);
    print.words = std::move(valued.blocks);
    print.reliable = ReliableBitsOf(valued.bitValues);
  } catch (std::invalid_argument const& error) {
    Refuse("query audio", error.what());
  }
  return print;
}

void CheckQuery(PcmAudio const& audio) {
  if (audio.samples == nullptr && audio.frames > 0) Refuse("query audio", "no samples");
  CheckLayout("query audio", audio.sampleRate, audio.channels);
}

PcmView QueryView(PcmAudio const& audio, int declaredRate) {
  return PcmView(audio.samples, audio.frames, declaredRate, audio.channels);
}

}  // namespace

std::vector<QueryPrint> FingerprintAtPhases(PcmAudio const& audio) {
  CheckQuery(audio);
  std::vector<QueryPrint> prints;
  for (int drop : kPhaseDrops) {
    std::size_t const skip = std::size_t(drop) * std::size_t(audio.sampleRate) / kAnalysisRate;
    // The first print's bits come with their reliabilities: the search
    // probes its keys' least reliable bits (ReliableBits.h).
    QueryPrint print =
        FingerprintOrRefuse(QueryView(audio, audio.sampleRate).DropFrames(skip), drop, prints.empty());
    if (!print.words.empty()) prints.push_back(std::move(print));
  }
  if (prints.empty()) Refuse("query audio", "too short: the first block needs 0.0625 s");
  return prints;
}

std::vector<QueryPrint> FingerprintAtSpeeds(PcmAudio const& audio) {
  CheckQuery(audio);
  std::vector<QueryPrint> prints;
  for (double speed : kSpeedSweep) {
    int const declared = static_cast<int>(std::lround(audio.sampleRate / speed));
    QueryPrint print = FingerprintOrRefuse(QueryView(audio, declared), 0);
    print.speed = double(audio.sampleRate) / declared;
    if (!print.words.empty()) prints.push_back(std::move(print));
  }
  return prints;
}

int StreamLayout::FrameBytes() const { return channels * (std::abs(sampleCode) / 8); }

StreamPrints::StreamPrints(StreamLayout const& layout, std::size_t ringBlocks)
    : layout_(layout), audio_(true) {
  CheckLayout("monitor input", layout.sampleRate, layout.channels);
  SampleType type = SampleType::kInt16;
  if (!SampleTypeOfCode(layout.sampleCode, &type))
    Refuse("monitor input", "sample code " + std::to_string(layout.sampleCode) +
                                "; 8, 16, 32 and 64 (negative: big-endian) are taken");
  PcmFormat const format{layout.sampleRate, layout.channels, type};
  for (int drop : kPhaseDrops) {
    try {
      phases_.emplace_back(format);
    } catch (std::invalid_argument const& error) {
      Refuse("monitor input", error.what());
    }
    std::int64_t const skip = std::llround(double(drop) * layout.sampleRate / kAnalysisRate);
    skipBytes_.push_back(std::size_t(skip) * std::size_t(layout.FrameBytes()));
    dropped_.push_back(int(std::llround(double(skip) * kAnalysisRate / layout.sampleRate)));
    rings_.emplace_back(ringBlocks);
  }
}

StreamPrints::StreamPrints(std::size_t ringBlocks) {
  dropped_.push_back(0);
  rings_.emplace_back(ringBlocks);
}

std::size_t StreamPrints::FramesForBlocks(int blocks) const {
  return std::size_t(std::max<std::int64_t>(
      1, std::int64_t(blocks) * kSamplesPerBlock * layout_.sampleRate / kAnalysisRate));
}

void StreamPrints::Feed(unsigned char const* data, std::size_t bytes) {
  if (!audio_) Refuse("monitor input", "this monitor takes blocks, not audio");
  for (std::size_t phase = 0; phase < phases_.size(); ++phase) {
    std::size_t const skip = std::min(skipBytes_[phase], bytes);
    skipBytes_[phase] -= skip;
    made_.clear();
    phases_[phase].Feed(data + skip, bytes - skip, made_);
    for (std::uint64_t word : made_) rings_[phase].Push(word);
  }
}

void StreamPrints::PushBlock(std::uint64_t word) {
  if (audio_) Refuse("monitor input", "this monitor takes audio, not blocks");
  rings_[0].Push(word);
  ++blocksPushed_;
}

double StreamPrints::Seconds() const {
  if (!audio_) return BlocksToSeconds(blocksPushed_);
  return phases_.front().Seconds();
}

std::size_t StreamPrints::MemoryBytes() const {
  std::size_t bytes = made_.capacity() * sizeof(std::uint64_t);
  for (auto const& ring : rings_) bytes += ring.MemoryBytes();
  // Each phase: its engine's object and render buffer (docs/library.md),
  // the storage of the few blocks one piece makes, and a partial frame.
  bytes += phases_.size() * (200 + 70744 + 64 * kBytesPerBlock + std::size_t(layout_.FrameBytes()));
  return bytes;
}

}  // namespace korvane::mirel::catalog
