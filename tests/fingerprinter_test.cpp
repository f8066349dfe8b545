#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference_vectors.h"
#include "test_audio.h"

using namespace korvane::mirel;

namespace {

// The expected blocks of a reference vector: one line of 16 hex digits per
// block, byte 0 first.
std::vector<std::uint64_t> ExpectedWords(std::string const& path) {
  std::vector<std::uint64_t> words;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = word << 8 | std::stoul(line.substr(2 * b, 2), nullptr, 16);
    words.push_back(word);
  }
  return words;
}

// The words of the object API: one AudioHash1 rendering all bytes at once.
std::vector<std::uint64_t> ObjectApiWords(DataType type, std::vector<unsigned char> const& bytes) {
  HashPtr hash = NewHash();
  hash->Render(&type, 0, bytes.data(), static_cast<int>(bytes.size()), 0);
  return HashWordsOf(hash.get());
}

// Interleaved samples of any type: a glide in the first channel, a swelling
// tone in the others, as raw bytes of the type.
std::vector<unsigned char> Samples(SampleType type, int rate, int channels, double seconds) {
  int const frames = static_cast<int>(rate * seconds);
  int const bytesPerSample = SampleBytes(type);
  std::vector<unsigned char> bytes(std::size_t(frames) * channels * bytesPerSample);
  unsigned char* out = bytes.data();
  for (int i = 0; i < frames; ++i) {
    double const t = double(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double const v = c == 0 ? 0.4 * std::sin(6.283185307179586 * (300.0 + 250.0 * t) * t)
                              : 0.3 * std::sin(6.283185307179586 * 0.9 * t) *
                                    std::sin(6.283185307179586 * (900.0 + 100.0 * c) * t);
      switch (type) {
        case SampleType::kInt16:
        case SampleType::kInt16BigEndian: {
          auto const u = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767)));
          bool const big = type == SampleType::kInt16BigEndian;
          out[big ? 1 : 0] = static_cast<unsigned char>(u & 0xFF);
          out[big ? 0 : 1] = static_cast<unsigned char>(u >> 8);
          break;
        }
        case SampleType::kUInt8:
          out[0] = static_cast<unsigned char>(std::lround(128 + v * 127));
          break;
        case SampleType::kFloat32: {
          float const f = static_cast<float>(v);
          std::memcpy(out, &f, sizeof f);
          break;
        }
        case SampleType::kFloat64:
          std::memcpy(out, &v, sizeof v);
          break;
      }
      out += bytesPerSample;
    }
  }
  return bytes;
}

}  // namespace

// Fingerprint gives the independent implementation's blocks for each
// reference recording, and so does a stream of it cut into odd pieces,
// including pieces that end inside a frame.
TEST(FingerprintVectors, WholeAndStreamedGiveTheReferenceBlocks) {
  for (Vector const& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    std::vector<unsigned char> const pcm = ReadFile(VectorPath(vector, ".pcm"));
    std::vector<std::uint64_t> const expected = ExpectedWords(VectorPath(vector, ".txt"));
    ASSERT_FALSE(expected.empty());
    PcmView const view(pcm.data(), pcm.size() / (2 * vector.channels),
                       {vector.rate, vector.channels, SampleType::kInt16});
    EXPECT_EQ(Fingerprint(view), expected);
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(999), std::size_t(65537)}) {
      SCOPED_TRACE(piece);
      Fingerprinter fingerprinter(view.format);
      std::vector<std::uint64_t> streamed;
      for (std::size_t at = 0; at < pcm.size(); at += piece)
        fingerprinter.Feed(pcm.data() + at, std::min(piece, pcm.size() - at), streamed);
      EXPECT_EQ(streamed, expected);
      EXPECT_EQ(fingerprinter.Blocks(), static_cast<std::int64_t>(expected.size()));
      EXPECT_EQ(fingerprinter.Frames(), static_cast<std::int64_t>(view.frames));
    }
  }
}

// Every sample type, rate and channel count gives the blocks of the object
// API for the same bytes: the modern core adds no conversion of its own.
TEST(FingerprintLayouts, MatchTheObjectApi) {
  struct Case {
    SampleType type;
    int code;
    int rate;
    int channels;
  };
  Case const cases[] = {
      {SampleType::kInt16, 16, 8000, 1},         {SampleType::kInt16BigEndian, -16, 22050, 2},
      {SampleType::kUInt8, 8, 11025, 1},         {SampleType::kFloat32, 32, 48000, 2},
      {SampleType::kFloat64, 64, 44100, 3},      {SampleType::kFloat32, 32, 7999, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " bits at " + std::to_string(c.rate) + " Hz, " +
                 std::to_string(c.channels) + " channels");
    std::vector<unsigned char> const bytes = Samples(c.type, c.rate, c.channels, 3.0);
    PcmFormat const format{c.rate, c.channels, c.type};
    std::vector<std::uint64_t> const words =
        Fingerprint(PcmView(bytes.data(), bytes.size() / format.FrameBytes(), format));
    EXPECT_GT(words.size(), 40u);
    EXPECT_EQ(words, ObjectApiWords(Pcm(c.rate, c.channels, c.code), bytes));
  }
}

// A stream much longer than the engine is fed at once (20 s of 48 kHz
// stereo, several megabytes) still gives the blocks of one render call.
TEST(FingerprintLayouts, LongInputMatchesOneRenderCall) {
  std::vector<unsigned char> const bytes = Samples(SampleType::kInt16, 48000, 2, 20.0);
  ASSERT_GT(bytes.size(), std::size_t{3} << 20);
  std::vector<std::uint64_t> const words =
      Fingerprint(PcmView(reinterpret_cast<std::int16_t const*>(bytes.data()), bytes.size() / 4, 48000, 2));
  EXPECT_EQ(words, ObjectApiWords(Pcm(48000, 2), bytes));
}

// Blocks leave the stream as soon as the audio behind them is there: after
// every piece, the blocks handed out so far are exactly the fingerprint of
// the audio so far.
TEST(FingerprinterStream, HandsOutEachBlockOnceItsAudioIsComplete) {
  std::vector<unsigned char> const bytes = MakeTestAudio(8000 * 3);
  Fingerprinter fingerprinter(PcmFormat{});
  std::vector<std::uint64_t> streamed;
  std::size_t const piece = 2 * 333;
  for (std::size_t end = piece; end <= bytes.size(); end += piece) {
    fingerprinter.Feed(bytes.data() + end - piece, piece, streamed);
    std::vector<std::uint64_t> const prefix =
        Fingerprint(PcmView(reinterpret_cast<std::int16_t const*>(bytes.data()), end / 2, 8000));
    ASSERT_EQ(streamed, prefix) << "after " << end / 2 << " samples";
  }
  EXPECT_DOUBLE_EQ(fingerprinter.Seconds(), double(bytes.size() / piece * piece / 2) / 8000);
}

TEST(FingerprinterStream, EmptyAndNullInputMakeNothing) {
  Fingerprinter fingerprinter(PcmFormat{});
  EXPECT_TRUE(fingerprinter.Feed(nullptr, 100).empty());
  EXPECT_TRUE(fingerprinter.Feed("x", 0).empty());
  EXPECT_EQ(fingerprinter.Frames(), 0);
  EXPECT_TRUE(Fingerprint(PcmView()).empty());
}

// Layouts the engine cannot convert are refused with the reason, before any
// audio is taken; the widest layouts it can convert are taken.
TEST(FingerprinterLayouts, RefusesWhatTheEngineCannotConvert) {
  struct Case {
    PcmFormat format;
    char const* refusal;  // a word of the reason, or "" when taken
  };
  Case const cases[] = {
      {{0, 1, SampleType::kInt16}, "rate"},
      {{-8000, 1, SampleType::kInt16}, "rate"},
      {{8000, 0, SampleType::kInt16}, "channels"},
      {{384000, 22, SampleType::kFloat64}, "too wide"},
      {{8000 * 8192, 1, SampleType::kUInt8}, "too wide"},
      {{8000 * 8192 - 1, 1, SampleType::kUInt8}, ""},
      {{384000, 21, SampleType::kFloat64}, ""},
      {{1, 1, SampleType::kInt16}, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.sampleRate) + " Hz, " + std::to_string(c.format.channels) +
                 " channels");
    std::string const refusal = c.format.Refusal();
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "");
      EXPECT_NO_THROW(Fingerprinter{c.format});
      continue;
    }
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_THROW(Fingerprinter{c.format}, std::invalid_argument);
  }
}

// The public time base is the one the engine's audio format works in.
TEST(AnalysisConstants, AreThoseOfTheAudioFormat) {
  HashFormat const* format = HashFormat::GetHashFormat(kAudioFormatCode);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->sampleRate, kAnalysisRate);
  EXPECT_EQ(format->hopLength, kSamplesPerBlock);
  EXPECT_EQ(format->frameLength, kSamplesPerFrame);
  EXPECT_EQ(format->blockSize, kBytesPerBlock);
  HashPtr hash = NewHash();
  EXPECT_EQ(hash->GetBlockDuration(kBlocksPerSecond), kMicrosPerSecond);
  EXPECT_DOUBLE_EQ(BlocksToSeconds(kBlocksPerSecond * 90), 90.0);
}

// The values behind the bits leave the blocks as they are (the reference
// blocks on every vector path), say every bit by their sign, and are the
// same doubles as on the baseline path and however the stream is cut (the
// engine's tests run on every vector path).
TEST(FingerprintBitValues, AreTheSignsOfTheReferenceBlocks) {
  for (Vector const& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    std::vector<unsigned char> const pcm = ReadFile(VectorPath(vector, ".pcm"));
    PcmView const view(pcm.data(), pcm.size() / (2 * vector.channels),
                       {vector.rate, vector.channels, SampleType::kInt16});
    ValuedPrint const print = FingerprintWithBitValues(view);
    ASSERT_EQ(print.blocks, ExpectedWords(VectorPath(vector, ".txt")));
    ASSERT_EQ(print.bitValues.size(), 64 * print.blocks.size());
    for (std::size_t i = 0; i < print.blocks.size(); ++i)
      for (int b = 0; b < 64; ++b)
        ASSERT_EQ((print.blocks[i] >> b & 1u) != 0, print.bitValues[64 * i + std::size_t(b)] > 0.0)
            << "block " << i << " bit " << b;

    SimdPath const path = GetSimdPath();
    SetSimdPath(SimdPath::kBaseline);
    std::vector<double> const baseline = FingerprintWithBitValues(view).bitValues;
    SetSimdPath(path);
    EXPECT_EQ(print.bitValues, baseline);

    Fingerprinter fingerprinter(view.format);
    std::vector<std::uint64_t> blocks;
    std::vector<double> values;
    for (std::size_t at = 0; at < pcm.size(); at += 999)
      fingerprinter.Feed(pcm.data() + at, std::min<std::size_t>(999, pcm.size() - at), blocks, values);
    EXPECT_EQ(blocks, print.blocks);
    EXPECT_EQ(values, print.bitValues);
  }
}
