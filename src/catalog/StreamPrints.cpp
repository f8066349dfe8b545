/*
 * Turns a PCM stream into fingerprint blocks at several start phases, with one engine and one ring
 * per phase. Feed cuts the bytes into whole frames, FeedFrames gives each engine the frames beyond
 * its own skip, and Collect moves the finished blocks into the phase's ring. The second
 * constructor makes no engine and takes finished blocks through PushBlock instead; audio_ keeps
 * the two modes apart, and calling the wrong one throws.
 */
#include "StreamPrints.h"

#include <mirel/mirel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <mirel/catalog/CatalogError.h>

#include "BlockBytes.h"
#include "QueryPrints.h"

namespace korvane::mirel::catalog {

namespace {

constexpr int kAnalysisRate = 8000;
constexpr int kSamplesPerBlock = 500;

[[noreturn]] void Refuse(std::string const& why) {
  throw CatalogError(CatalogErrc::kInvalidArgument, "monitor input: " + why);
}

bool KnownSampleCode(int code) {
  switch (std::abs(code)) {
    case 8:
    case 16:
    case 32:
    case 64:
      return true;
    default:
      return false;
  }
}

}  // namespace

int StreamLayout::FrameBytes() const { return channels * (std::abs(sampleCode) / 8); }

StreamPrints::StreamPrints(StreamLayout const& layout, std::size_t ringBlocks)
    : layout_(layout), audio_(true) {
  // The layout is checked before it is used: later code divides by the sample rate and by the
  // frame size, so neither may be zero.
  if (layout.sampleRate < 1000 || layout.sampleRate > 384000)
    Refuse("sample rate " + std::to_string(layout.sampleRate) + " Hz is outside 1000-384000 Hz");
  if (layout.channels < 1 || layout.channels > 32)
    Refuse(std::to_string(layout.channels) + " channels; 1 to 32 are taken");
  if (!KnownSampleCode(layout.sampleCode))
    Refuse("sample code " + std::to_string(layout.sampleCode) +
           "; 8, 16, 32 and 64 (negative: big-endian) are taken");
  for (int drop : kPhaseDrops) {
    DataBuffer* engine = CreateObject(kAudioFormatCode, 0);
    if (engine == nullptr) Refuse("the library could not create an audio hash");
    engines_.push_back(engine);
    // The drop is given at 8 kHz and rounded to whole input frames, so the drop really made is
    // computed back for dropped_. At 1000 Hz, 125 samples are 15.6 frames, rounded to 16, and
    // dropped_ records 128.
    std::int64_t const skip = std::llround(double(drop) * layout.sampleRate / kAnalysisRate);
    skipFrames_.push_back(skip);
    dropped_.push_back(int(std::llround(double(skip) * kAnalysisRate / layout.sampleRate)));
    rings_.emplace_back(ringBlocks);
  }
}

StreamPrints::StreamPrints(std::size_t ringBlocks) {
  dropped_.push_back(0);
  rings_.emplace_back(ringBlocks);
}

StreamPrints::~StreamPrints() {
  for (DataBuffer* engine : engines_) ReleaseObject(engine);
}

std::size_t StreamPrints::FramesForBlocks(int blocks) const {
  // Multiplies before dividing to keep precision: 16 blocks at 44100 Hz are 16 * 500 * 44100 /
  // 8000 = 44100 frames. The minimum of 1 keeps a caller's piece from being empty.
  return std::size_t(std::max<std::int64_t>(
      1, std::int64_t(blocks) * kSamplesPerBlock * layout_.sampleRate / kAnalysisRate));
}

void StreamPrints::Feed(unsigned char const* data, std::size_t bytes) {
  if (!audio_) Refuse("this monitor takes blocks, not audio");
  std::size_t const frameBytes = std::size_t(layout_.FrameBytes());
  if (!partial_.empty()) {
    // Tops up the frame left from the last call first, so that samples stay in order. With 4-byte
    // frames and 3 bytes waiting, one new byte completes it; if the new data is still too short,
    // it just joins the waiting bytes.
    std::size_t const take = std::min(bytes, frameBytes - partial_.size());
    partial_.insert(partial_.end(), data, data + take);
    data += take;
    bytes -= take;
    if (partial_.size() < frameBytes) return;
    FeedFrames(partial_.data(), 1);
    partial_.clear();
  }
  std::size_t const whole = bytes / frameBytes;
  if (whole > 0) FeedFrames(data, whole);
  // Fewer bytes than one frame remain here, which is what the top-up above relies on.
  partial_.assign(data + whole * frameBytes, data + bytes);
}

void StreamPrints::FeedFrames(unsigned char const* frames, std::size_t count) {
  std::size_t const frameBytes = std::size_t(layout_.FrameBytes());
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = layout_.sampleRate;
  type.bitsPerSample = layout_.sampleCode;
  type.channelCount = layout_.channels;
  for (std::size_t phase = 0; phase < engines_.size(); ++phase) {
    // What is left of the phase's skip after the frames already fed: with a skip of 689 and 500
    // frames fed, 189 more are passed over. A piece that lies wholly inside the skip gives this
    // phase nothing.
    std::int64_t const skip = std::max<std::int64_t>(0, skipFrames_[phase] - frames_);
    if (skip >= std::int64_t(count)) continue;
    unsigned char const* start = frames + std::size_t(skip) * frameBytes;
    int const length = int((count - std::size_t(skip)) * frameBytes);
    if (RenderData(&type, engines_[phase], start, length, 0) < 0)
      Refuse("the library refused the audio");
    Collect(int(phase));
  }
  // Advanced after the loop, so that all phases measure their skip from the same stream position.
  frames_ += std::int64_t(count);
}

// Moves the engine's new blocks into the ring and empties its storage; the
// engine's analysis state is kept, so the next blocks follow on.
void StreamPrints::Collect(int phase) {
  DataBuffer* engine = engines_[std::size_t(phase)];
  int const count = GetBufferBlockCount(engine);
  if (count <= 0) return;
  auto const* bytes = static_cast<unsigned char const*>(GetBufferSample(engine, 0));
  Ring<std::uint64_t>& ring = rings_[std::size_t(phase)];
  for (int i = 0; i < count && bytes != nullptr; ++i) {
    std::uint64_t word = 0;
    BytesToWords(bytes + std::size_t(i) * kBytesPerBlock, 1, &word);
    ring.Push(word);
  }
  // Must follow the copying above; blocks left in the engine would be pushed again by the next
  // Collect.
  engine->SetBlockCount(0, 0);
}

void StreamPrints::PushBlock(std::uint64_t word) {
  if (audio_) Refuse("this monitor takes audio, not blocks");
  rings_[0].Push(word);
  ++blocksPushed_;
}

double StreamPrints::Seconds() const {
  // A block stands for 500 samples at 8 kHz, so 160 blocks are 10 seconds.
  if (!audio_) return double(blocksPushed_) * kSamplesPerBlock / kAnalysisRate;
  return double(frames_) / layout_.sampleRate;
}

std::size_t StreamPrints::MemoryBytes() const {
  // Capacity, not size: the buffer keeps its memory when it is cleared.
  std::size_t bytes = partial_.capacity();
  for (auto const& ring : rings_) bytes += ring.MemoryBytes();
  // Each engine: its object and its render buffer (docs/library.md), and
  // the storage of the few blocks one piece makes.
  bytes += engines_.size() * (200 + 70744 + 64 * kBytesPerBlock);
  return bytes;
}

}  // namespace korvane::mirel::catalog
