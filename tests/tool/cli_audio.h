#pragma once

// Test audio for the tests of the mirel program: samples read and written
// through ffmpeg (which makes every container and codec the tests need at
// test time from the bundled recordings, data/sample.flac and
// data/sample-degraded.wav), simple edits of them, and the fixture that
// holds the bundled recording in a private directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_plumbing.h"

namespace cli_test {

inline std::string const kSampleDir = MIREL_SAMPLE_DIR;
inline std::string const kSample = kSampleDir + "/sample.flac";
inline std::string const kDegraded = kSampleDir + "/sample-degraded.wav";
constexpr double kBlockSeconds = 0.0625;

// -------------------------------------------------------------- test audio

struct Audio {
  int rate = 0;
  int channels = 1;
  std::vector<float> samples;  // interleaved
  double Seconds() const { return double(samples.size()) / channels / rate; }
};

// Runs a shell command line; true when it exits with status 0.
inline bool RunCommand(std::string const& command) { return std::system(command.c_str()) == 0; }

inline std::string Ffmpeg(std::string const& args) {
  return Quote(MIREL_FFMPEG) + " -nostdin -hide_banner -loglevel error -y " + args;
}

inline std::string Little(unsigned value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += char(value >> (8 * i) & 0xFF);
  return text;
}

// The audio as a 32-bit float WAV file, written here and read by everything
// else (ffmpeg, sox and the tool).
inline bool WriteFloatWav(std::string const& path, Audio const& audio) {
  std::string data(audio.samples.size() * sizeof(float), '\0');
  std::memcpy(&data[0], audio.samples.data(), data.size());
  unsigned const align = unsigned(audio.channels) * 4;
  std::string bytes = "RIFF" + Little(unsigned(36 + data.size()), 4) + "WAVEfmt " +
                      Little(16, 4) + Little(3, 2) + Little(unsigned(audio.channels), 2) +
                      Little(unsigned(audio.rate), 4) + Little(unsigned(audio.rate) * align, 4) +
                      Little(align, 2) + Little(32, 2) + "data" +
                      Little(unsigned(data.size()), 4) + data;
  WriteFile(path, bytes);
  return Exists(path);
}

// Any file ffmpeg decodes, as float samples (16-bit values divided by 32768);
// `scratch` names a file that may be written meanwhile.
inline Audio ReadAudio(std::string const& path, std::string const& scratch) {
  std::string const wav = scratch + ".read.wav";
  Audio audio;
  if (!RunCommand(Ffmpeg("-i " + Quote(path) + " -c:a pcm_f32le -f wav " + Quote(wav)))) return audio;
  std::string const bytes = ReadFile(wav);
  std::remove(wav.c_str());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data() + at);
    size_t const size = p[4] | p[5] << 8 | p[6] << 16 | size_t(p[7]) << 24;
    if (bytes.compare(at, 4, "fmt ") == 0) {
      audio.channels = p[10] | p[11] << 8;
      audio.rate = int(p[12] | p[13] << 8 | p[14] << 16 | unsigned(p[15]) << 24);
    } else if (bytes.compare(at, 4, "data") == 0) {
      size_t const count = std::min(size, bytes.size() - at - 8) / sizeof(float);
      audio.samples.resize(count);
      std::memcpy(audio.samples.data(), bytes.data() + at + 8, count * sizeof(float));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return audio;
}

// Writes the audio to `path` in the format ffmpeg's `codec` arguments (and
// the file's extension) choose; 16-bit WAV by default.
inline bool WriteAudio(std::string const& path, Audio const& audio,
                       std::string const& codec = "-c:a pcm_s16le") {
  std::string const source = path + ".source.wav";
  bool ok = WriteFloatWav(source, audio) &&
            RunCommand(Ffmpeg("-i " + Quote(source) + " " + codec + " " + Quote(path)));
  std::remove(source.c_str());
  return ok;
}

// Resampled by ffmpeg (with its soxr resampler) to `rate`.
inline Audio Resampled(Audio const& audio, int rate, std::string const& scratch) {
  std::string const path = scratch + ".resampled.wav";
  WriteAudio(path, audio, "-af aresample=resampler=soxr -ar " + std::to_string(rate) + " -c:a pcm_f32le");
  Audio result = ReadAudio(path, scratch);
  std::remove(path.c_str());
  return result;
}

inline Audio Slice(Audio const& audio, double from, double seconds) {
  Audio result = audio;
  size_t start = size_t(from * audio.rate) * audio.channels;
  size_t count =
      std::min(size_t(seconds * audio.rate) * audio.channels, audio.samples.size() - start);
  result.samples.assign(audio.samples.begin() + long(start),
                        audio.samples.begin() + long(start + count));
  return result;
}

// Played faster (and higher) by `factor`: another recording as far as a
// fingerprint goes.
inline Audio SpedUp(Audio audio, double factor, std::string const& scratch) {
  int const rate = audio.rate;
  audio.rate = int(rate * factor);
  return Resampled(audio, rate, scratch);
}

inline Audio Reversed(Audio audio) {
  std::reverse(audio.samples.begin(), audio.samples.end());
  return audio;
}

inline Audio Concatenated(std::vector<Audio> const& parts) {
  Audio result = parts.front();
  result.samples.clear();
  for (Audio const& part : parts)
    result.samples.insert(result.samples.end(), part.samples.begin(), part.samples.end());
  return result;
}

// Mono audio to interleaved stereo with the right channel at half level.
inline Audio Stereo(Audio const& mono) {
  Audio result = mono;
  result.channels = 2;
  result.samples.clear();
  for (float s : mono.samples) {
    result.samples.push_back(s);
    result.samples.push_back(0.5f * s);
  }
  return result;
}

// The fixture of the program's tests: a private directory and the bundled
// recording as samples.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = ReadAudio(kSample);
    ASSERT_EQ(sample_.rate, 22050);
  }

  // The bundled recording written again as a 16-bit WAV file.
  std::string SampleWav(std::string const& name = "sample16.wav") {
    std::string path = dir_ / name;
    if (!Exists(path)) WriteAudio(path, sample_);
    return path;
  }
  // The audio written as `name`, in the format ffmpeg's `codec` arguments
  // choose (16-bit WAV by default).
  std::string Write(std::string const& name, Audio const& audio,
                    std::string const& codec = "-c:a pcm_s16le") {
    std::string path = dir_ / name;
    EXPECT_TRUE(WriteAudio(path, audio, codec)) << path;
    return path;
  }
  Audio ReadAudio(std::string const& path) {
    return cli_test::ReadAudio(path, dir_ / "scratch");
  }
  Audio Resampled(Audio const& audio, int rate) {
    return cli_test::Resampled(audio, rate, dir_ / "scratch");
  }
  Audio SpedUp(Audio const& audio, double factor) {
    return cli_test::SpedUp(audio, factor, dir_ / "scratch");
  }
  // A valid hash file of the bundled recording.
  std::string SampleHashFile() {
    std::string path = dir_ / "sample.mra1";
    if (!Exists(path)) {
      Result r = dir_.Mirel("fingerprint -o " + Quote(path) + " " + Quote(kSample));
      EXPECT_EQ(r.status, 0) << Describe(r);
    }
    return path;
  }

  WorkDir dir_;
  Audio sample_;
};

}  // namespace cli_test
