#pragma once

// Small, deterministic stand-ins for music: each seed gives a different
// melody (plucked notes with harmonics, a bass line, noise bursts for drums)
// at 8 kHz, fingerprinted through the library's engine.

#include <mirel/catalog.h>
#include <mirel/mirel.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace catalog_test {

namespace cat = korvane::mirel::catalog;

constexpr int kRate = 8000;

// With `tempo` the same melody is played that much faster, each note at its
// own pitch (a tempo change with the pitch kept); `seconds` are then those
// of the faster playing.
inline std::vector<std::int16_t> MakeMusic(std::uint32_t seed, double seconds, double tempo = 1.0) {
  std::mt19937 random(seed);
  std::size_t const count = static_cast<std::size_t>(seconds * kRate);
  std::vector<double> mix(count, 0.0);
  double const twoPi = 6.283185307179586;
  double const beat = (0.18 + 0.02 * double(random() % 8)) / tempo;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (double start = 0.0; start < seconds; start += beat) {
    double const frequency = 110.0 * std::pow(2.0, double(random() % 36) / 12.0);
    double const loudness = 0.3 + 0.7 * unit(random);
    std::size_t const first = static_cast<std::size_t>(start * kRate);
    std::size_t const length = static_cast<std::size_t>(beat * 1.5 * kRate);
    for (std::size_t i = 0; i < length && first + i < count; ++i) {
      double const t = double(i) / kRate;
      double const envelope = loudness * std::exp(-4.0 * t / beat);
      mix[first + i] += envelope * (std::sin(twoPi * frequency * t) +
                                    0.5 * std::sin(twoPi * 2 * frequency * t) +
                                    0.25 * std::sin(twoPi * 3 * frequency * t));
    }
    if (random() % 3 == 0) {
      std::size_t const burst = kRate / 40;
      for (std::size_t i = 0; i < burst && first + i < count; ++i)
        mix[first + i] += 0.4 * (unit(random) - 0.5) * std::exp(-8.0 * double(i) / burst);
    }
  }
  std::vector<std::int16_t> pcm(count);
  for (std::size_t i = 0; i < count; ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(mix[i] * 6000.0, -32768.0, 32767.0)));
  return pcm;
}

inline cat::BlockWords Fingerprint(std::vector<std::int16_t> const& pcm, int rate = kRate) {
  return korvane::mirel::Fingerprint(korvane::mirel::PcmView(pcm.data(), pcm.size(), rate));
}

// `seconds` of the PCM from `start`, with white noise at `snrDb` below the
// signal (no noise when snrDb is above 100).
inline std::vector<std::int16_t> Clip(std::vector<std::int16_t> const& pcm, double start,
                                      double seconds, double snrDb = 200.0,
                                      std::uint32_t seed = 7) {
  std::size_t const first = static_cast<std::size_t>(start * kRate);
  std::size_t const count =
      std::min(pcm.size() - std::min(pcm.size(), first), static_cast<std::size_t>(seconds * kRate));
  std::vector<std::int16_t> clip(pcm.begin() + std::ptrdiff_t(first),
                                 pcm.begin() + std::ptrdiff_t(first + count));
  if (snrDb > 100.0 || clip.empty()) return clip;
  double power = 0.0;
  for (std::int16_t s : clip) power += double(s) * s;
  double const noise = std::sqrt(power / double(clip.size()) / std::pow(10.0, snrDb / 10.0));
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  for (std::int16_t& s : clip)
    s = static_cast<std::int16_t>(std::lround(std::clamp(s + gauss(random), -32768.0, 32767.0)));
  return clip;
}

// The PCM played `factor` times as fast (pitch and tempo together, as a tape
// or a resampling player does), by linear interpolation.
inline std::vector<std::int16_t> Faster(std::vector<std::int16_t> const& pcm, double factor) {
  std::vector<std::int16_t> out;
  for (double position = 0; position + 1 < double(pcm.size()); position += factor) {
    std::size_t const i = static_cast<std::size_t>(position);
    double const part = position - double(i);
    out.push_back(static_cast<std::int16_t>(std::lround(pcm[i] * (1 - part) + pcm[i + 1] * part)));
  }
  return out;
}

inline cat::PcmAudio AsAudio(std::vector<std::int16_t> const& pcm, int rate = kRate) {
  cat::PcmAudio audio;
  audio.samples = pcm.data();
  audio.frames = pcm.size();
  audio.sampleRate = rate;
  return audio;
}

}  // namespace catalog_test
