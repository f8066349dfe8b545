// The engine's SIMD paths: choosing one, and exactness on each. A hash of
// exactly the class AudioHash1 analyses the frames of a Render call side by
// side in vector lanes; a subclass analyses them one at a time through its
// virtual Transform, exactly as frames arrive. Both must give the same
// blocks, merits, results and state, bit for bit, on every path, for any
// layout and any chunking of the input.

#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "simd_paths.h"
#include "test_audio.h"

using namespace korvane::mirel;

// Zero-filled allocation that can be made to fail: the library's block
// storage grows through calloc, and a test refuses large requests to make
// growth fail in the middle of a Render call. Only this test program's
// callocs are replaced; everything else allocates as usual.
namespace {
std::atomic<std::size_t> refusedCallocBytes{SIZE_MAX};  // requests of this size or more fail,
std::atomic<int> refusedCallocs{0};                     // this many of them

bool RefuseCalloc(std::size_t bytes) {
  if (bytes < refusedCallocBytes.load()) return false;
  for (int left = refusedCallocs.load(); left > 0;)
    if (refusedCallocs.compare_exchange_weak(left, left - 1)) return true;
  return false;
}
}  // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  std::size_t const bytes = count * size;
  if (RefuseCalloc(bytes)) return nullptr;
  void* memory = std::malloc(bytes > 0 ? bytes : 1);
  if (memory != nullptr) std::memset(memory, 0, bytes);
  return memory;
}

namespace {

// The path the library chose from the processor and MIREL_SIMD, read before
// any test can change it.
SimdPath const kInitialPath = GetSimdPath();

}  // namespace

TEST(SimdPathChoice, StartsAtTheSupportedPathCappedByTheEnvironment) {
  SimdPath expected = GetSupportedSimdPath();
  if (char const* name = std::getenv("MIREL_SIMD")) {
    for (SimdPath path : {SimdPath::kBaseline, SimdPath::kAvx2, SimdPath::kAvx512})
      if (name == std::string(GetSimdPathName(path)) && path < expected) expected = path;
  }
  EXPECT_EQ(kInitialPath, expected);
}

TEST(SimdPathChoice, SettingAPathTheProcessorLacksGivesTheSupportedOne) {
  SimdPath const previous = GetSimdPath();
  SimdPath const supported = GetSupportedSimdPath();
  for (SimdPath path : {SimdPath::kBaseline, SimdPath::kAvx2, SimdPath::kAvx512}) {
    SimdPath const expected = path < supported ? path : supported;
    EXPECT_EQ(SetSimdPath(path), expected) << GetSimdPathName(path);
    EXPECT_EQ(GetSimdPath(), expected);
  }
  EXPECT_EQ(SetSimdPath(static_cast<SimdPath>(7)), supported);
  SetSimdPath(previous);
}

TEST(SimdPathChoice, Names) {
  EXPECT_STREQ(GetSimdPathName(SimdPath::kBaseline), "baseline");
  EXPECT_STREQ(GetSimdPathName(SimdPath::kAvx2), "avx2");
  EXPECT_STREQ(GetSimdPathName(SimdPath::kAvx512), "avx512");
  EXPECT_STREQ(GetSimdPathName(static_cast<SimdPath>(-1)), "unknown");
#if !defined(__x86_64__) && !defined(__i386__)
  EXPECT_EQ(GetSupportedSimdPath(), SimdPath::kBaseline);
#endif
}

namespace {

class SampleScale : public SimdPathTest {};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every value of a sample type, read in runs as long as the frame allows.
void ExpectEveryValueScaled(int code, int values, int bytesPerValue,
                            void (*encode)(int value, unsigned char* bytes),
                            double (*expected)(int value)) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(values) * bytesPerValue);
  for (int v = 0; v < values; ++v) encode(v, bytes.data() + v * bytesPerValue);
  DataType const type = Pcm(8000, 1, code);
  DataType target = Pcm(8000, 1);
  for (int first = 0; first < values; first += kFrameCapacity) {
    AudioBuffer buffer(&target, nullptr);
    void const* data = bytes.data() + first * bytesPerValue;
    int const count = std::min(values - first, kFrameCapacity);
    int length = count * bytesPerValue;
    ASSERT_EQ(buffer.Read(&type, data, length, 0, kFrameCapacity), count);
    ASSERT_EQ(length, 0);
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(SameBits(buffer.samples[i], expected(first + i)))
          << "code " << code << " value " << first + i;
  }
}

}  // namespace

// The conversion computes s / 32767.0 without dividing; it must give that
// very double for every 16-bit and 8-bit sample, in either byte order.
TEST_P(SampleScale, EverySixteenAndEightBitValueIsTheQuotientBy32767) {
  ExpectEveryValueScaled(
      16, 65536, 2,
      [](int v, unsigned char* b) {
        auto const u = static_cast<std::uint16_t>(v - 32768);
        b[0] = static_cast<unsigned char>(u & 0xFF);
        b[1] = static_cast<unsigned char>(u >> 8);
      },
      [](int v) { return (v - 32768) / 32767.0; });
  ExpectEveryValueScaled(
      -16, 65536, 2,
      [](int v, unsigned char* b) {
        auto const u = static_cast<std::uint16_t>(v - 32768);
        b[0] = static_cast<unsigned char>(u >> 8);
        b[1] = static_cast<unsigned char>(u & 0xFF);
      },
      [](int v) { return (v - 32768) / 32767.0; });
  ExpectEveryValueScaled(
      8, 256, 1, [](int v, unsigned char* b) { b[0] = static_cast<unsigned char>(v); },
      [](int v) { return ((v - 128) * 256) / 32767.0; });
}

INSTANTIATE_SIMD_PATHS(SampleScale);

namespace {

// Analyses every frame alone, as it arrives, through its virtual Transform:
// the reference for the analysis in lanes.
class OneFrameAtATime : public AudioHash1 {
 public:
  OneFrameAtATime() : AudioHash1(kAudioFormatCode, nullptr, 0) {}
};

using OwnedHash = std::unique_ptr<AudioHash1, HashDeleter>;

OwnedHash Retained(AudioHash1* hash) {
  hash->Retain();
  return OwnedHash(hash);
}

template <class T, std::size_t N>
bool SameBytes(T const (&a)[N], T const (&b)[N]) {
  return std::memcmp(a, b, sizeof a) == 0;
}

// The same double, or NaN on both sides. Input that holds NaN or infinities
// (floating-point samples, or bytes read at an odd offset) makes NaNs whose
// sign depends on the order of each operation's operands, which the compiler
// is free to choose; no block bit and no other value depends on that sign.
bool SameValue(double a, double b) { return SameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

template <std::size_t N>
bool SameValues(double const (&a)[N], double const (&b)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (!SameValue(a[i], b[i])) return false;
  return true;
}

template <std::size_t M, std::size_t N>
bool SameValues(double const (&a)[M][N], double const (&b)[M][N]) {
  for (std::size_t i = 0; i < M; ++i)
    if (!SameValues(a[i], b[i])) return false;
  return true;
}

// Everything a render buffer holds, framing and analysis state alike.
void ExpectSameRenderState(RenderBuffer const& a, RenderBuffer const& b) {
  EXPECT_EQ(a.sampleRate, b.sampleRate);
  EXPECT_TRUE(SameValues(a.samples, b.samples)) << "samples";
  EXPECT_EQ(a.fillCount, b.fillCount);
  EXPECT_TRUE(SameBytes(a.carry, b.carry)) << "carry";
  EXPECT_EQ(a.phase, b.phase);
  EXPECT_EQ(a.carryFrames, b.carryFrames);
  EXPECT_TRUE(SameValues(a.bandHistory, b.bandHistory)) << "band history";
  EXPECT_TRUE(SameValue(a.roughness, b.roughness));
  EXPECT_TRUE(SameValue(a.level, b.level));
  EXPECT_TRUE(SameValue(a.levelChange, b.levelChange));
  EXPECT_EQ(a.historyIndex, b.historyIndex);
  EXPECT_EQ(a.subframeCounter, b.subframeCounter);
  EXPECT_EQ(a.intervalCounter, b.intervalCounter);
  EXPECT_TRUE(SameBytes(a.recentWords, b.recentWords)) << "recent words";
  EXPECT_TRUE(SameValues(a.energyTerms, b.energyTerms)) << "energy terms";
  EXPECT_EQ(a.energyBands, b.energyBands);
}

void ExpectSameHash(AudioHash1& a, AudioHash1& b) {
  ASSERT_EQ(a.GetBlockCount(), b.GetBlockCount());
  ASSERT_EQ(a.GetBlockSize(), b.GetBlockSize());
  for (int i = 0; i < a.GetBlockCount(); ++i)
    ASSERT_EQ(std::memcmp(a[i], b[i], static_cast<std::size_t>(a.GetBlockSize())), 0)
        << "block " << i;
  EXPECT_EQ(a.GetInputLength(), b.GetInputLength());
  ASSERT_EQ(a.GetRenderBuffer() == nullptr, b.GetRenderBuffer() == nullptr);
  if (a.GetRenderBuffer() != nullptr)
    ExpectSameRenderState(*a.GetRenderBuffer(), *b.GetRenderBuffer());
}

// Renders `bytes` into both hashes in the same chunks (random lengths up to
// `longest` bytes when `chunk` is 0) and compares them after every call.
void RenderBoth(AudioHash1& lanes, AudioHash1& plain, DataType const& type,
                std::vector<unsigned char> const& bytes, int chunk, int longest = 40000) {
  std::mt19937 random(static_cast<unsigned>(chunk) + 77u);
  std::uniform_int_distribution<int> length(1, longest);
  for (std::size_t offset = 0; offset < bytes.size();) {
    int const n = std::min<int>(chunk > 0 ? chunk : length(random),
                                static_cast<int>(bytes.size() - offset));
    int const a = lanes.Render(&type, 0, bytes.data() + offset, n, 0);
    int const b = plain.Render(&type, 0, bytes.data() + offset, n, 0);
    ASSERT_EQ(a, b) << "at byte " << offset;
    offset += static_cast<std::size_t>(n);
  }
  ExpectSameHash(lanes, plain);
}

// Interleaved samples of `code` (16, -16, 8, 32, 64) for `frames` input
// frames of `channels` channels: a glide, a tone and noise.
std::vector<unsigned char> Samples(int code, int frames, int channels, int rate) {
  std::mt19937 random(5u);
  std::uniform_real_distribution<double> noise(-0.1, 0.1);
  int const size = std::abs(code) / 8;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(frames) * channels * size);
  unsigned char* out = bytes.data();
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      double const t = static_cast<double>(i) / rate;
      double const v = 0.5 * std::sin(6.283 * (300.0 + 200.0 * t + 90.0 * c) * t) +
                       0.2 * std::sin(6.283 * 1500.0 * t) * std::sin(6.283 * 0.5 * t) +
                       noise(random);
      if (code == 32) {
        float const f = static_cast<float>(v);
        std::memcpy(out, &f, 4);
      } else if (code == 64) {
        std::memcpy(out, &v, 8);
      } else if (code == 8) {
        out[0] = static_cast<unsigned char>(128 + static_cast<int>(v * 120));
      } else {
        auto const u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 30000));
        out[code == 16 ? 0 : 1] = static_cast<unsigned char>(u & 0xFF);
        out[code == 16 ? 1 : 0] = static_cast<unsigned char>(u >> 8);
      }
      out += size;
    }
  return bytes;
}

class FramesInLanes : public SimdPathTest {};

}  // namespace

// Whole recordings, fixed chunks and random chunks (ending anywhere, also
// inside an input frame), in every layout: 16-bit in both byte orders,
// 8-bit, float and double, resampled and mixed from several channels.
TEST_P(FramesInLanes, SameAsOneFrameAtATime) {
  struct Case {
    int code;
    int rate;
    int channels;
  } const cases[] = {{16, 8000, 1}, {-16, 8000, 1}, {8, 8000, 1},    {32, 8000, 1},
                     {64, 8000, 1}, {16, 44100, 2}, {16, 16000, 1}, {32, 11025, 3}};
  for (Case const& c : cases) {
    std::vector<unsigned char> const bytes = Samples(c.code, c.rate * 7, c.channels, c.rate);
    DataType const type = Pcm(c.rate, c.channels, c.code);
    int const frameBytes = c.channels * std::abs(c.code) / 8;
    for (int chunk : {static_cast<int>(bytes.size()), 1000 * frameBytes, 4500 * frameBytes,
                      8000 * frameBytes + 3, 499 * frameBytes, 7, 0}) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << " rate " << c.rate << " channels "
                                      << c.channels << " chunk " << chunk);
      OwnedHash lanes = Retained(new AudioHash1(kAudioFormatCode, nullptr, 0));
      OwnedHash plain = Retained(new OneFrameAtATime());
      RenderBoth(*lanes, *plain, type, bytes, chunk);
      if (HasFatalFailure()) return;
    }
  }
}

// Blocks that cannot be written stop each analysis before the band history
// moves on; storage that stays on its last block is written over.
TEST_P(FramesInLanes, SameWhereBlocksCannotBeWritten) {
  std::vector<unsigned char> const bytes = Samples(16, 8000 * 5, 1, 8000);
  DataType const type = Pcm(8000, 1);
  struct Case {
    char const* what;
    void (*prepare)(AudioHash1& hash);
  } const cases[] = {
      {"blocks wider than the bands", [](AudioHash1& hash) { hash.SetBlockSize(20); }},
      {"fixed storage without room",
       [](AudioHash1& hash) { hash.SetStatus(static_cast<int>(STATUS_FIXED)); }},
      {"fixed storage of 37 blocks",
       [](AudioHash1& hash) {
         hash.Allocate(37, 0);
         hash.SetStatus(static_cast<int>(STATUS_FIXED));
       }},
      {"a window over the newest 29 blocks", [](AudioHash1& hash) { hash.Allocate(29, 0); }},
      {"blocks of 3 bytes", [](AudioHash1& hash) { hash.SetBlockSize(3); }},
  };
  for (auto const& c : cases) {
    for (int chunk : {static_cast<int>(bytes.size()), 3000, 0}) {
      SCOPED_TRACE(testing::Message() << c.what << ", chunk " << chunk);
      OwnedHash lanes = Retained(new AudioHash1(kAudioFormatCode, nullptr, 0));
      OwnedHash plain = Retained(new OneFrameAtATime());
      c.prepare(*lanes);
      c.prepare(*plain);
      RenderBoth(*lanes, *plain, type, bytes, chunk);
      if (HasFatalFailure()) return;
    }
  }
}

// Storage that cannot grow stops an analysis before its row enters the band
// history, in the middle of a batch of frames: the frames after it see the
// history without that row, whether storage grows again at the next frame
// or stays full to the end of the call.
TEST_P(FramesInLanes, SameWhenStorageCannotGrowInTheMiddleOfABatch) {
  std::vector<unsigned char> const bytes = Samples(16, 8000 * 75, 1, 8000);  // 1200 frames
  DataType const type = Pcm(8000, 1);
  refusedCallocBytes = 16000;  // growth from 1003 blocks asks for 2528
  refusedCallocs = 1;
  OwnedHash probe = Retained(new AudioHash1(kAudioFormatCode, nullptr, 0));
  bool const refused = probe->Allocate(2528, 0) == 0;
  refusedCallocs = 0;
  if (!refused) {
    refusedCallocBytes = SIZE_MAX;
    GTEST_SKIP() << "the library's calloc cannot be replaced here (as under valgrind)";
  }
  for (int refusals : {1, 2, 5, 1000}) {
    SCOPED_TRACE(testing::Message() << refusals << " growths refused");
    OwnedHash lanes = Retained(new AudioHash1(kAudioFormatCode, nullptr, 0));
    OwnedHash plain = Retained(new OneFrameAtATime());
    for (AudioHash1* hash : {lanes.get(), plain.get()}) {
      hash->Allocate(1003, 0);  // 1003 = 125 batches of 8 frames and 3 more
      hash->SetStatus(static_cast<int>(STATUS_GROW));
    }
    // Each hash renders the whole recording in one call, with the same
    // growths refused.
    int const length = static_cast<int>(bytes.size());
    refusedCallocs = refusals;
    int const a = lanes->Render(&type, 0, bytes.data(), length, 0);
    refusedCallocs = refusals;
    int const b = plain->Render(&type, 0, bytes.data(), length, 0);
    refusedCallocs = 0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(lanes->GetBlockCount(), refusals < 1000 ? 1200 - refusals : 1003);
    ExpectSameHash(*lanes, *plain);
  }
  refusedCallocBytes = SIZE_MAX;
}

INSTANTIATE_SIMD_PATHS(FramesInLanes);

// The same recording on every path the processor runs: the same blocks and
// merits as on the baseline.
TEST(SimdPathExactness, EveryPathGivesTheBaselineFingerprint) {
  SimdPath const previous = GetSimdPath();
  std::vector<unsigned char> const bytes = MakeTestAudio(8000 * 20);
  DataType const type = Pcm(8000, 1);
  OwnedHash reference;
  for (SimdPath path : {SimdPath::kBaseline, SimdPath::kAvx2, SimdPath::kAvx512}) {
    if (SetSimdPath(path) != path) continue;
    SCOPED_TRACE(GetSimdPathName(path));
    OwnedHash hash = Retained(new AudioHash1(kAudioFormatCode, nullptr, 0));
    hash->Render(&type, 0, bytes.data(), static_cast<int>(bytes.size()), 0);
    ASSERT_EQ(hash->GetBlockCount(), 320);
    if (reference == nullptr) {
      reference = std::move(hash);
      continue;
    }
    ExpectSameHash(*hash, *reference);
    for (int kind = 1; kind <= 3; ++kind) {
      double a = 0.0, b = 0.0;
      hash->GetMerit(kind, &a, 1);
      reference->GetMerit(kind, &b, 1);
      EXPECT_TRUE(SameBits(a, b)) << "merit " << kind;
    }
  }
  SetSimdPath(previous);
}
