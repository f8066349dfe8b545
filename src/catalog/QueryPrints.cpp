/*
 * Runs PCM audio through the library several times, once per start phase or once per assumed
 * speed, and collects the block words of each run as a print. Both entry points call CheckAudio
 * first, since the sizes and rates computed afterwards rely on its limits, and they drop prints
 * without a block.
 */
#include "QueryPrints.h"

#include <mirel/mirel.h>

#include <climits>
#include <cmath>
#include <memory>

#include <mirel/catalog/CatalogError.h>

#include "BlockBytes.h"

namespace korvane::mirel::catalog {

namespace {

constexpr int kAnalysisRate = 8000;

// Hands the buffer back to the library that created it, also when Refuse throws halfway through
// Fingerprint.
struct BufferReleaser {
  void operator()(DataBuffer* buffer) const { ReleaseObject(buffer); }
};

[[noreturn]] void Refuse(std::string const& why) {
  throw CatalogError(CatalogErrc::kInvalidArgument, "query audio: " + why);
}

// `declaredRate` is only what the library is told; the samples are passed on unchanged, which is
// how a speed change is undone.
BlockWords Fingerprint(PcmAudio const& audio, std::size_t skipFrames, int declaredRate) {
  std::unique_ptr<DataBuffer, BufferReleaser> buffer(CreateObject(kAudioFormatCode, 0));
  if (!buffer) Refuse("the library could not create an audio hash");
  // Must come before the subtraction below, which would wrap around.
  if (skipFrames >= audio.frames) return BlockWords();
  std::size_t const frameBytes = sizeof(std::int16_t) * std::size_t(audio.channels);
  std::size_t const bytes = (audio.frames - skipFrames) * frameBytes;
  // RenderData takes the length as an int: 16-bit stereo, at 4 bytes a frame, ends at 536870911
  // frames.
  if (bytes > std::size_t(INT_MAX)) Refuse("too long for one query");
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = declaredRate;
  type.bitsPerSample = 16;
  type.channelCount = audio.channels;
  unsigned char const* start =
      reinterpret_cast<unsigned char const*>(audio.samples) + skipFrames * frameBytes;
  int const result = RenderData(&type, buffer.get(), start, static_cast<int>(bytes), 0);
  if (result < 0) Refuse("the library refused it (result " + std::to_string(result) + ")");
  int const count = GetBufferBlockCount(buffer.get());
  BlockWords words(std::size_t(count > 0 ? count : 0));
  auto const* blocks = static_cast<unsigned char const*>(GetBufferSample(buffer.get(), 0));
  if (blocks != nullptr && !words.empty()) BytesToWords(blocks, words.size(), words.data());
  return words;
}

}  // namespace

void CheckAudio(PcmAudio const& audio) {
  if (audio.samples == nullptr && audio.frames > 0) Refuse("no samples");
  if (audio.sampleRate < 1000 || audio.sampleRate > 384000)
    Refuse("sample rate " + std::to_string(audio.sampleRate) + " Hz is outside 1000-384000 Hz");
  if (audio.channels < 1 || audio.channels > 32)
    Refuse(std::to_string(audio.channels) + " channels; 1 to 32 are taken");
}

std::vector<QueryPrint> FingerprintAtPhases(PcmAudio const& audio) {
  CheckAudio(audio);
  std::vector<QueryPrint> prints;
  for (int drop : kPhaseDrops) {
    // The drops count samples at 8000 Hz: 125 of them are 689 frames at 44100 Hz.
    std::size_t const skip = std::size_t(drop) * std::size_t(audio.sampleRate) / kAnalysisRate;
    QueryPrint print{Fingerprint(audio, skip, audio.sampleRate), drop};
    if (!print.words.empty()) prints.push_back(std::move(print));
  }
  if (prints.empty()) Refuse("too short: the first block needs 0.0625 s");
  return prints;
}

std::vector<QueryPrint> FingerprintAtSpeeds(PcmAudio const& audio) {
  CheckAudio(audio);
  std::vector<QueryPrint> prints;
  for (double speed : kSpeedSweep) {
    int const declared = static_cast<int>(std::lround(audio.sampleRate / speed));
    QueryPrint print{Fingerprint(audio, 0, declared), 0};
    // The declared rate is a whole number, so the speed really undone is stored: 1.02 at 44100 Hz
    // declares 43235 Hz, about 1.020007.
    print.speed = double(audio.sampleRate) / declared;
    if (!print.words.empty()) prints.push_back(std::move(print));
  }
  // May be empty: unlike FingerprintAtPhases, audio too short for a block is not refused here.
  return prints;
}

}  // namespace korvane::mirel::catalog
