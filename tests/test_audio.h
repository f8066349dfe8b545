#pragma once

#include <mirel/mirel.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// Describes interleaved PCM of the given layout.
inline korvane::mirel::DataType Pcm(int rate, int channels, int bits = 16) {
  korvane::mirel::DataType type{};
  type.kind = korvane::mirel::kKindAudio;
  type.sampleRate = rate;
  type.channelCount = channels;
  type.bitsPerSample = bits;
  return type;
}

// A hash owned the way callers own one: retained once, released at the end.
struct HashDeleter {
  void operator()(korvane::mirel::AudioHash1* hash) const { hash->Release(); }
};
using HashPtr = std::unique_ptr<korvane::mirel::AudioHash1, HashDeleter>;

inline HashPtr NewHash() {
  auto* hash = new korvane::mirel::AudioHash1(korvane::mirel::kAudioFormatCode, nullptr, 0);
  hash->Retain();
  return HashPtr(hash);
}

// Deterministic 16-bit little-endian mono PCM at 8000 Hz: a gliding tone, a
// tone that swells and fades, and a little pseudo-random noise, so that
// consecutive hash blocks differ.
inline std::vector<unsigned char> MakeTestAudio(int sampleCount) {
  std::vector<unsigned char> bytes(2 * static_cast<std::size_t>(sampleCount));
  std::uint32_t noise = 12345;
  double const twoPi = 6.283185307179586;
  for (int i = 0; i < sampleCount; ++i) {
    double const t = i / 8000.0;
    noise = noise * 1664525u + 1013904223u;
    double const glide = 7000.0 * std::sin(twoPi * (500.0 + 300.0 * t) * t);
    double const swell = 5000.0 * std::sin(twoPi * 0.7 * t) * std::sin(twoPi * 1700.0 * t);
    int value = static_cast<int>(glide + swell) + static_cast<int>(noise >> 21) - 1024;
    if (value > 32767) value = 32767;
    if (value < -32768) value = -32768;
    auto const word = static_cast<std::uint16_t>(value);
    bytes[2 * static_cast<std::size_t>(i)] = static_cast<unsigned char>(word & 0xFF);
    bytes[2 * static_cast<std::size_t>(i) + 1] = static_cast<unsigned char>(word >> 8);
  }
  return bytes;
}
