/*
 * Turns a stream of PCM bytes, cut at any point, into 64-bit hash words. Feed completes a frame
 * split between calls, hands whole frames to Engine::Render and keeps the leftover bytes for the
 * next call. Render passes them to one engine hash object in bounded pieces, and after each piece
 * Collect moves the finished blocks into the caller's vector. The analysis state stays in that
 * object between calls, so the audio of one recording must go in order through one Fingerprinter.
 * The free functions at the end do this for a complete recording with a temporary one.
 */
#include <mirel/fingerprint/Fingerprinter.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

#include <mirel/api/BufferFunctions.h>
#include <mirel/core/DataType.h>
#include <mirel/core/ResultCode.h>
#include <mirel/engine/AudioHash1.h>
#include <mirel/engine/HashFormat.h>
#include <mirel/store/DataBuffer.h>

namespace korvane::mirel {

namespace {

// The engine takes lengths as int; feeding it in pieces of at most this many
// bytes also keeps the blocks it stores between collections few.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The same signed codes that SampleTypeOfCode reads: the size in bits, with the minus sign marking
// big-endian 16-bit samples.
std::int32_t SampleCode(SampleType type) {
  switch (type) {
    case SampleType::kUInt8:
      return 8;
    case SampleType::kInt16:
      return 16;
    case SampleType::kInt16BigEndian:
      return -16;
    case SampleType::kFloat32:
      return 32;
    case SampleType::kFloat64:
      return 64;
  }
  return 0;
}

// Reads from the last byte down, so the first byte ends up lowest: bytes 01 02 followed by zeros
// give 0x0201 on any host.
std::uint64_t WordOf(unsigned char const* bytes) {
  std::uint64_t word = 0;
  for (int b = kBytesPerBlock; b-- > 0;) word = word << 8 | bytes[b];
  return word;
}

}  // namespace

// One audio hash of the object API, fed whole frames; its blocks are moved
// out after every piece, so its storage never holds more than one piece's.
struct Fingerprinter::Engine {
  explicit Engine(PcmFormat const& layout) : format(layout), frameBytes(layout.FrameBytes()) {
    type.kind = kKindAudio;
    type.sampleRate = layout.sampleRate;
    type.bitsPerSample = SampleCode(layout.type);
    type.channelCount = layout.channels;
    hash = CreateObject(kAudioFormatCode, 0);
    // The destructor does not run when a constructor throws, which is harmless here because there
    // is no object to release.
    if (hash == nullptr) throw std::bad_alloc();
  }
  ~Engine() { ReleaseObject(hash); }
  // The destructor releases the hash, so a copy would release the same object twice.
  Engine(Engine const&) = delete;
  Engine& operator=(Engine const&) = delete;

  // With `values`, the values whose signs are the new blocks' bits are
  // appended to it as the blocks are made.
  std::size_t Render(unsigned char const* data, std::size_t bytes, std::vector<std::uint64_t>& out,
                     std::vector<double>* values = nullptr) {
    assert(bytes % frameBytes == 0);
    auto* audio = dynamic_cast<AudioHash1*>(hash);
    assert(audio != nullptr);
    audio->KeepBitValues(values);
    std::size_t const before = out.size();
    // The piece is rounded down to whole frames: 6-byte frames give 174762 * 6 = 1048572 bytes. A
    // frame wider than kPieceBytes makes the quotient 0, and the maximum then still takes one
    // frame, so the loop advances.
    std::size_t const piece = std::max<std::size_t>(frameBytes, kPieceBytes / frameBytes * frameBytes);
    while (bytes > 0) {
      std::size_t const take = std::min(bytes, piece);
      int const result = RenderData(&type, hash, data, static_cast<int>(take), 0);
      if (result < 0)
        throw std::runtime_error("the engine refused the audio: " + ResultText(result));
      Collect(out);
      frames += static_cast<std::int64_t>(take / frameBytes);
      data += take;
      bytes -= take;
    }
    audio->KeepBitValues(nullptr);
    std::size_t const added = out.size() - before;
    blocks += static_cast<std::int64_t>(added);
    return added;
  }

  // Moves the new blocks out and empties the storage; the analysis state
  // stays, so the next blocks follow on.
  void Collect(std::vector<std::uint64_t>& out) {
    int const count = GetBufferBlockCount(hash);
    // A short piece may complete no block; its audio stays in the analysis state and counts toward
    // a later one.
    if (count <= 0) return;
    assert(GetBufferBlockSize(hash) == kBytesPerBlock);
    auto const* bytes = static_cast<unsigned char const*>(GetBufferSample(hash, 0));
    assert(bytes != nullptr);
    out.reserve(out.size() + std::size_t(count));
    for (int i = 0; i < count; ++i) out.push_back(WordOf(bytes + std::size_t(i) * kBytesPerBlock));
    // Must follow the copying, since `bytes` points into this storage. Without it the next Collect
    // would deliver the same blocks again.
    hash->SetBlockCount(0, 0);
  }

  PcmFormat format;
  std::size_t frameBytes;
  DataType type{};
  DataBuffer* hash = nullptr;
  // Shorter than frameBytes whenever Feed returns normally.
  std::vector<unsigned char> partial;  // bytes of a frame not yet complete
  // Counts rendered frames only; bytes waiting in `partial` are not included, nor do they show in
  // Seconds().
  std::int64_t frames = 0;
  std::int64_t blocks = 0;
};

// The format is checked before the Engine exists, so an unknown sample type or a rate below 1
// never reaches SampleCode or the division in Seconds().
Fingerprinter::Fingerprinter(PcmFormat const& format) {
  std::string const refusal = format.Refusal();
  if (!refusal.empty()) throw std::invalid_argument("PCM of " + refusal);
  engine_ = std::make_unique<Engine>(format);
}

// Defaulted here because unique_ptr needs the complete Engine to destroy it. A moved-from
// Fingerprinter has no engine and may only be destroyed or assigned to.
Fingerprinter::~Fingerprinter() = default;
Fingerprinter::Fingerprinter(Fingerprinter&&) noexcept = default;
Fingerprinter& Fingerprinter::operator=(Fingerprinter&&) noexcept = default;

std::size_t Fingerprinter::Feed(void const* data, std::size_t bytes,
                                std::vector<std::uint64_t>& blocks) {
  return Feed(data, bytes, blocks, nullptr);
}

std::size_t Fingerprinter::Feed(void const* data, std::size_t bytes,
                                std::vector<std::uint64_t>& blocks,
                                std::vector<double>& bitValues) {
  return Feed(data, bytes, blocks, &bitValues);
}

// With 4-byte frames, 3 bytes in `partial` and 10 new ones, 1 byte completes the first frame, 8
// are rendered directly and 1 is kept.
std::size_t Fingerprinter::Feed(void const* data, std::size_t bytes,
                                std::vector<std::uint64_t>& blocks,
                                std::vector<double>* bitValues) {
  Engine& engine = *engine_;
  auto const* next = static_cast<unsigned char const*>(data);
  if (next == nullptr) bytes = 0;
  std::size_t added = 0;
  if (!engine.partial.empty()) {
    std::size_t const take = std::min(bytes, engine.frameBytes - engine.partial.size());
    engine.partial.insert(engine.partial.end(), next, next + take);
    next += take;
    bytes -= take;
    // Still no complete frame: the input is used up and nothing can be rendered yet.
    if (engine.partial.size() < engine.frameBytes) return 0;
    added += engine.Render(engine.partial.data(), engine.frameBytes, blocks, bitValues);
    engine.partial.clear();
  }
  std::size_t const whole = bytes / engine.frameBytes * engine.frameBytes;
  added += engine.Render(next, whole, blocks, bitValues);
  engine.partial.assign(next + whole, next + bytes);
  return added;
}

std::vector<std::uint64_t> Fingerprinter::Feed(void const* data, std::size_t bytes) {
  std::vector<std::uint64_t> blocks;
  Feed(data, bytes, blocks);
  return blocks;
}

PcmFormat const& Fingerprinter::Format() const { return engine_->format; }
std::int64_t Fingerprinter::Frames() const { return engine_->frames; }
std::int64_t Fingerprinter::Blocks() const { return engine_->blocks; }
double Fingerprinter::Seconds() const {
  return double(engine_->frames) / engine_->format.sampleRate;
}

std::vector<std::uint64_t> Fingerprint(PcmView const& pcm) {
  Fingerprinter fingerprinter(pcm.format);
  return fingerprinter.Feed(pcm.data, pcm.Bytes());
}

ValuedPrint FingerprintWithBitValues(PcmView const& pcm) {
  Fingerprinter fingerprinter(pcm.format);
  ValuedPrint print;
  fingerprinter.Feed(pcm.data, pcm.Bytes(), print.blocks, print.bitValues);
  return print;
}

}  // namespace korvane::mirel
