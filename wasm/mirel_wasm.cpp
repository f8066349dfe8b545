// The C side of the JavaScript module (mirel.js): fingerprints 16-bit PCM
// with the library exactly as `mirel fingerprint --resampler builtin` does,
// the audio at its own rate and channel count through the library's own
// converter. The functions take and return plain numbers and heap
// addresses, which the JavaScript side (mirel_api.js) wraps.

#include <mirel/mirel.h>

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstring>

using namespace korvane::mirel;

namespace {

// Input goes to the library in pieces of whole frames; the fingerprint does
// not depend on how the audio is divided.
constexpr int kPieceFrames = 1 << 16;

struct Analysis {
  AudioHash1* hash = nullptr;
  DataType type{};
  int result = 0;  // what the last Render returned (negative: the library's error code)
};

}  // namespace

extern "C" {

// Opens a fingerprint of interleaved 16-bit audio of `channels` channels at
// `rate` Hz, fed by mirel_wasm_push. Returns an analysis to read and
// release, or null without memory.
EMSCRIPTEN_KEEPALIVE Analysis* mirel_wasm_open(int rate, int channels) {
  auto* analysis = new Analysis;
  analysis->hash = new AudioHash1(kAudioFormatCode, nullptr, 0);
  analysis->hash->Retain();
  analysis->type.kind = kKindAudio;
  analysis->type.sampleRate = rate;
  analysis->type.channelCount = channels;
  analysis->type.bitsPerSample = 16;
  analysis->result = analysis->hash->Render(&analysis->type, 0, nullptr, 0, 0);
  return analysis;
}

// Adds `frames` whole frames to the fingerprint; the blocks they complete
// follow the ones before, the same as when the audio comes at once. Returns
// the library's result (negative: refused, and so is everything after).
EMSCRIPTEN_KEEPALIVE int mirel_wasm_push(Analysis* analysis, std::int16_t const* samples, int frames) {
  int const channels = analysis->type.channelCount;
  for (int at = 0; at < frames && analysis->result >= 0; at += kPieceFrames) {
    int const piece = std::min(kPieceFrames, frames - at);
    analysis->result = analysis->hash->Render(&analysis->type, 0, samples + static_cast<long>(at) * channels,
                                              piece * channels * 2, 0);
  }
  return analysis->result;
}

// Fingerprints `frames` interleaved frames at once.
EMSCRIPTEN_KEEPALIVE Analysis* mirel_wasm_analyse(std::int16_t const* samples, int frames,
                                                  int rate, int channels) {
  Analysis* analysis = mirel_wasm_open(rate, channels);
  if (analysis->result >= 0) mirel_wasm_push(analysis, samples, frames);
  return analysis;
}

EMSCRIPTEN_KEEPALIVE int mirel_wasm_result(Analysis const* analysis) { return analysis->result; }

EMSCRIPTEN_KEEPALIVE int mirel_wasm_block_count(Analysis const* analysis) {
  return analysis->hash->GetBlockCount();
}

EMSCRIPTEN_KEEPALIVE int mirel_wasm_block_size(Analysis const* analysis) {
  return analysis->hash->GetBlockSize();
}

// The blocks from `first` to the last one after the other into `out`.
EMSCRIPTEN_KEEPALIVE void mirel_wasm_copy_blocks_from(Analysis const* analysis, int first, unsigned char* out) {
  AudioHash1& hash = *analysis->hash;
  int const size = hash.GetBlockSize();
  for (int i = first; i < hash.GetBlockCount(); ++i)
    std::memcpy(out + static_cast<long>(i - first) * size, hash[i], static_cast<std::size_t>(size));
}

// Every block, block 0 first, into `out`.
EMSCRIPTEN_KEEPALIVE void mirel_wasm_copy_blocks(Analysis const* analysis, unsigned char* out) {
  mirel_wasm_copy_blocks_from(analysis, 0, out);
}

// Merit `kind` after the last frame: 1 the level in dB, 2 the roughness,
// 3 the level change; NaN before any frame.
EMSCRIPTEN_KEEPALIVE double mirel_wasm_merit(Analysis const* analysis, int kind) {
  double value = 0.0;
  if (analysis->hash->GetMerit(kind, &value, 1) != 1) return __builtin_nan("");
  return value;
}

EMSCRIPTEN_KEEPALIVE void mirel_wasm_release(Analysis* analysis) {
  if (analysis == nullptr) return;
  analysis->hash->Release();
  delete analysis;
}

}  // extern "C"
