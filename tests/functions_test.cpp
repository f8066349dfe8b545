/*
 * Checks the library's free functions, both the plain ones and those in namespace hash, for what
 * they answer and for the buffer calls they make. SpyBuffer records the resizing, rendering and
 * sampling calls, so arguments can be compared exactly after unit conversion, while real audio
 * hashes show the effect on storage and block counts. The duration cases rest on 8000 Hz and 500
 * samples per block, which make 16 blocks a second. References from creating functions go to
 * Owned, which releases them at the end of the scope.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace korvane::mirel;

namespace {

// Records what the public functions ask of a buffer. Rate and stride are
// those of the audio format unless a test changes them.
class SpyBuffer : public DataBuffer {
 public:
  // What the two numbers mean depends on the name: count and flags for SetBlockCount, but position
  // and time stamp for Render.
  struct Call {
    std::string name;
    long long first;
    long long second;
    bool operator==(Call const& other) const {
      return name == other.name && first == other.first && second == other.second;
    }
  };

  int rate = 8000;
  int stride = 500;
  std::vector<Call> calls;
  DataType renderedType{};
  void const* renderedData = nullptr;
  unsigned char block[8] = {};

  int GetBufferSize(int) override { return 0; }
  int GetSampleRate() override { return rate; }
  int GetStrideSize() override { return stride; }
  int GetBlockCount() override { return 100; }
  int GetBlockSize() override { return 8; }
  // The results 1001, 1002 and 1003 differ per method, so a test can tell from the returned value
  // which method was reached and that its result came back unchanged.
  int Allocate(int size, int flags) override {
    calls.push_back({"Allocate", size, flags});
    return 1001;
  }
  int SetBlockCount(int count, int flags) override {
    calls.push_back({"SetBlockCount", count, flags});
    return 1002;
  }
  // Render has three numbers to record and a Call holds two, so it leaves two entries, Render and
  // then RenderLength. The type is copied because the caller's description may be gone by the time
  // a test compares it; of the data only the address is kept.
  int Render(DataType const* type, long long position, void const* data, int length,
             long long timeStamp) override {
    if (type != nullptr) renderedType = *type;
    renderedData = data;
    calls.push_back({"Render", position, timeStamp});
    calls.push_back({"RenderLength", length, 0});
    return 1003;
  }
  int GetMerit(int kind, double* out, int count) override {
    calls.push_back({"GetMerit", kind, count});
    if (out != nullptr) *out = -12.5;
    return 1;
  }
  unsigned char* operator[](int index) override {
    calls.push_back({"Sample", index, 0});
    return block;
  }
};

// A buffer with the interface's defaults: no sample rate and no stride.
class BareBuffer : public DataBuffer {
 public:
  int GetBufferSize(int) override { return 0; }
};

// Owns the one reference a creating function hands out.
struct Owned {
  DataBuffer* buffer;
  explicit Owned(DataBuffer* created) : buffer(created) {}
  // Two owners of one reference would release it twice, hence no copying.
  Owned(Owned const&) = delete;
  ~Owned() { ReleaseObject(buffer); }
  HashBuffer* hash() const { return dynamic_cast<HashBuffer*>(buffer); }
};

unsigned int const kAudioTagShort = FormatCode("mra\0");
unsigned int const kVideoTagShort = FormatCode("mrv\0");

}  // namespace

// With a null out pointer the call only tells whether the code is supported: 170 for code 2, 0 for
// code 7. The unchanged retain counter shows that no reference was left behind.
TEST(CreateHash, NullOutReturns170AndCreatesNothing) {
  int const before = GetTraceRetainCounter();
  EXPECT_EQ(CreateHash(nullptr, 2), 170);
  EXPECT_EQ(CreateHash(nullptr, 7), 0);
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

TEST(CreateHash, SupportedCodesGiveAnAudioHashRetainedOnce) {
  for (unsigned int code : {0u, 2u, 18u, 0xFFFFFFFFu, kAudioTagShort, kAudioFormatCode}) {
    SCOPED_TRACE(code);
    HashBuffer* hash = nullptr;
    ASSERT_EQ(CreateHash(&hash, code), 170);
    // Taken over before the remaining checks, so the reference is released even when the next
    // assertion ends the test.
    Owned owned(hash);
    ASSERT_NE(dynamic_cast<AudioHash1*>(hash), nullptr);
    EXPECT_EQ(hash->GetRetainCount(), 1);
    EXPECT_EQ(hash->GetBlockSize(), 8);
    EXPECT_EQ(hash->GetSampleRate(), 8000);
    EXPECT_EQ(hash->GetStrideSize(), 500);
  }
}

TEST(CreateHash, UnsupportedCodesLeaveOutAlone) {
  // A real buffer's address serves as the marker, so a refused call that wrote anything to out,
  // null included, would be noticed.
  HashBuffer marker(0, nullptr, 0);
  for (unsigned int code : {1u, 3u, 4u, 7u, 20u, kVideoTagShort, kVideoFormatCode}) {
    SCOPED_TRACE(code);
    HashBuffer* out = &marker;
    EXPECT_EQ(CreateHash(&out, code), 0);
    EXPECT_EQ(out, &marker);
    EXPECT_EQ(CreateObject(code, 10), nullptr);
  }
}

TEST(CreateObject, CodeZeroMakesTheSameBufferAsCode18) {
  Owned zero(CreateObject(0, 0));
  Owned eighteen(CreateObject(18, 0));
  ASSERT_NE(zero.hash(), nullptr);
  ASSERT_NE(eighteen.hash(), nullptr);
  EXPECT_EQ(zero.hash()->GetDataType(nullptr, 0), eighteen.hash()->GetDataType(nullptr, 0));
  EXPECT_EQ(zero.hash()->GetFormat(), eighteen.hash()->GetFormat());
  EXPECT_EQ(zero.buffer->GetBufferSize(0), 0);
}

TEST(CreateObject, AllocatesStorageOnlyForPositiveBlocks) {
  // Ten blocks of 8 bytes give 80 bytes of storage, but the block count stays 0 until blocks are
  // written or the count is set. A negative request still yields a buffer, just one without
  // storage.
  Owned ten(CreateObject(2, 10));
  EXPECT_EQ(ten.buffer->GetBufferSize(0), 80);
  EXPECT_EQ(ten.buffer->GetBlockCount(), 0);
  Owned negative(CreateObject(2, -5));
  EXPECT_EQ(negative.buffer->GetBufferSize(0), 0);
  EXPECT_EQ(ReleaseObject(nullptr), 0);
}

TEST(NullBuffer, FreeFunctionsAnswerFixedValues) {
  DataType type{};
  double value = 3.0;
  EXPECT_EQ(RenderData(&type, nullptr, "", 0, 0), -1);
  EXPECT_EQ(GetBufferMerit(nullptr, 1, &value, 1), -1);
  EXPECT_EQ(value, 3.0);
  EXPECT_EQ(GetBufferSample(nullptr, 0), nullptr);
  EXPECT_EQ(GetBufferLength(nullptr, 0), 0);
  EXPECT_EQ(SetBufferDuration(nullptr, 1000000, 2), 0);
  EXPECT_EQ(GetBufferBlockCount(nullptr), 0);
  EXPECT_EQ(GetBufferBlockSize(nullptr), 0);
  // Without a buffer this function answers 1.0, whereas hash::GetFormat in the next test answers
  // 0.0.
  EXPECT_EQ(GetBufferFormat(nullptr), 1.0);
  EXPECT_EQ(GetBufferDuration(nullptr), 0);
}

TEST(NullBuffer, HashFunctionsAnswerFixedValues) {
  DataType type{};
  EXPECT_EQ(hash::ReleaseBuffer(nullptr), 0);
  EXPECT_EQ(hash::RenderData(nullptr, &type, "", 0, 0.0), -1);
  EXPECT_EQ(hash::RenderAudio(nullptr, "", 0), -1);
  EXPECT_EQ(hash::GetBufferLevel(nullptr), hash::kNoSignalLevel);
  EXPECT_EQ(hash::GetSample(nullptr, 0), nullptr);
  EXPECT_EQ(hash::GetLength(nullptr, 0), 0);
  EXPECT_EQ(hash::GetDuration(nullptr), 0.0);
  EXPECT_EQ(hash::GetBlockCount(nullptr), 0);
  EXPECT_EQ(hash::GetBlockSize(nullptr), 0);
  EXPECT_EQ(hash::GetFormat(nullptr), 0.0);
  EXPECT_EQ(hash::SetDuration(nullptr, 1.0, 0), 0);
  EXPECT_EQ(hash::ExpandBuffer(nullptr, 1.0), 0);
  EXPECT_EQ(hash::ReduceBuffer(nullptr, 1.0), 0);
  EXPECT_EQ(hash::TruncateBuffer(nullptr, 1.0), 0);
}

TEST(FreeFunctions, PassCallsThroughToTheBuffer) {
  SpyBuffer spy;
  DataType type{};
  char const data[4] = {};
  // The free function takes no position and passes 0 for it; the last argument, 99, arrives as the
  // time stamp.
  EXPECT_EQ(RenderData(&type, &spy, data, 4, 99), 1003);
  EXPECT_EQ(spy.renderedData, data);
  double merit = 0.0;
  EXPECT_EQ(GetBufferMerit(&spy, 3, &merit, 1), 1);
  EXPECT_EQ(merit, -12.5);
  EXPECT_EQ(GetBufferSample(&spy, 5), spy.block);
  std::vector<SpyBuffer::Call> const expected = {
      {"Render", 0, 99}, {"RenderLength", 4, 0}, {"GetMerit", 3, 1}, {"Sample", 5, 0}};
  EXPECT_EQ(spy.calls, expected);
  EXPECT_EQ(GetBufferLength(&spy, 7), 800);
  EXPECT_EQ(GetBufferFormat(&spy), 1.0);
  EXPECT_EQ(hash::GetFormat(&spy), 1.0);
}

// The block count is duration times rate divided by stride and by a million: 1000000 x 8000 / 500
// / 1000000 = 16. Bit value 2 in the mode selects Allocate, its absence SetBlockCount, and the
// whole mode travels on as the flags.
TEST(SetBufferDuration, ModeBitOneAllocatesOtherwiseSetsTheCount) {
  struct Case {
    long long duration;
    int mode;
    SpyBuffer::Call call;
    int result;
  };
  Case const cases[] = {
      {1000000, 0, {"SetBlockCount", 16, 0}, 1002},
      {1000000, 1, {"SetBlockCount", 16, 1}, 1002},
      {1000000, 2, {"Allocate", 16, 2}, 1001},
      {1000000, 3, {"Allocate", 16, 3}, 1001},
      {2999999, 0, {"SetBlockCount", 47, 0}, 1002},  // 47.99 blocks truncate to 47
      {0, 2, {"Allocate", 0, 2}, 1001},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.duration);
    SpyBuffer spy;
    EXPECT_EQ(SetBufferDuration(&spy, c.duration, c.mode), c.result);
    EXPECT_EQ(spy.calls, std::vector<SpyBuffer::Call>{c.call});
  }
}

TEST(SetBufferDuration, OneSecondHoldsSixteenBlocksOfAnAudioHash) {
  Owned owned(CreateObject(2, 32));
  ASSERT_EQ(owned.buffer->SetBlockCount(32, 0), 32);
  EXPECT_EQ(SetBufferDuration(owned.buffer, 1000000, 0), 16);
  EXPECT_EQ(owned.buffer->GetBlockCount(), 16);
}

// LLONG_MAX / 4000 times the rate of 8000 is about twice what 64 bits hold; 140000000000000 x 8000
// still fits but gives 2240000000 blocks, above the int limit of 2147483647; a stride of 0 would
// be a zero divisor. Refusal must come before the buffer is resized, hence the empty call list.
TEST(SetBufferDuration, RefusesDurationsWhoseArithmeticWouldBeUndefined) {
  struct Case {
    char const* what;
    long long duration;
    int stride;
  };
  Case const cases[] = {
      {"negative duration", -1000000, 500},
      {"duration x rate overflows", LLONG_MAX / 4000, 500},
      {"more blocks than an int", 140000000000000LL, 500},
      {"no stride", 1000000, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SpyBuffer spy;
    spy.stride = c.stride;
    EXPECT_EQ(SetBufferDuration(&spy, c.duration, 2), 0);
    EXPECT_EQ(SetBufferDuration(&spy, c.duration, 0), 0);
    EXPECT_TRUE(spy.calls.empty());
  }
  BareBuffer bare;
  EXPECT_EQ(SetBufferDuration(&bare, 1000000, 0), 0);
}

TEST(GetBufferDuration, CountsWholeSecondsOfStoredBlocks) {
  Owned owned(CreateObject(2, 100));
  ASSERT_EQ(owned.buffer->SetBlockCount(100, 0), 100);
  // 100 x 500 / 8000 = 6.25, and the fraction is dropped, also by the hash function that returns a
  // double.
  EXPECT_EQ(GetBufferDuration(owned.buffer), 6);  // 6.25 s
  EXPECT_EQ(hash::GetDuration(owned.buffer), 6.0);
  BareBuffer bare;  // no sample rate: no duration rather than a division by zero
  EXPECT_EQ(GetBufferDuration(&bare), 0);
}

// Seconds are truncated before they become blocks: 2.9 counts as 2 and needs 32 blocks of 8 bytes.
// -0.5 truncates to 0 and is accepted as an empty buffer, while -1.0 is refused in a later test.
TEST(HashCreateBuffer, SizesStorageForWholeSecondsAndStartsEmpty) {
  struct Case {
    double seconds;
    int bytes;
  };
  for (Case const c : {Case{2.9, 32 * 8}, Case{10.0, 160 * 8}, Case{0.0, 0}, Case{-0.5, 0}}) {
    SCOPED_TRACE(c.seconds);
    Owned owned(hash::CreateBuffer(2, c.seconds));
    ASSERT_NE(owned.buffer, nullptr);
    EXPECT_EQ(owned.buffer->GetBufferSize(0), c.bytes);
    EXPECT_EQ(hash::GetBlockCount(owned.buffer), 0);
    EXPECT_EQ(owned.buffer->GetRetainCount(), 1);
  }
  EXPECT_EQ(hash::CreateBuffer(4, 10.0), nullptr);
}

TEST(HashCreateBuffer, CodeOfMra1MakesAnAudioHash) {
  Owned owned(hash::CreateBuffer(static_cast<int>(kAudioFormatCode), 1.0));
  ASSERT_NE(owned.buffer, nullptr);
  EXPECT_EQ(hash::GetBlockSize(owned.buffer), 8);
}

// The named functions differ in the mode they pass on: 2 for expand, 1 for reduce, 0 for truncate.
// 2.5 seconds become 2 and so 32 blocks; in 0x10002 the bit value 2 still selects Allocate.
TEST(HashSetDuration, TruncatesSecondsAndPicksTheResizer) {
  SpyBuffer spy;
  EXPECT_EQ(hash::ExpandBuffer(&spy, 2.5), 1001);
  EXPECT_EQ(hash::ReduceBuffer(&spy, 1.99), 1002);
  EXPECT_EQ(hash::TruncateBuffer(&spy, 0.0), 1002);
  EXPECT_EQ(hash::SetDuration(&spy, 3.7, 0x10002), 1001);
  std::vector<SpyBuffer::Call> const expected = {{"Allocate", 32, 2},
                                                 {"SetBlockCount", 16, 1},
                                                 {"SetBlockCount", 0, 0},
                                                 {"Allocate", 48, 0x10002}};
  EXPECT_EQ(spy.calls, expected);
}

// Such values must be caught before conversion, because converting a double that does not fit an
// integer type is undefined in C++. 1e13 seconds looks harmless, but in microseconds it is 1e19,
// more than 64 bits hold.
TEST(HashSetDuration, RefusesUnusableSeconds) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  int const before = GetTraceRetainCounter();
  for (double seconds : {nan, inf, -inf, -1.0, -1e9, 1e13, 1e300, -1e300}) {
    SCOPED_TRACE(seconds);
    SpyBuffer spy;
    EXPECT_EQ(hash::SetDuration(&spy, seconds, 2), 0);
    EXPECT_EQ(hash::ExpandBuffer(&spy, seconds), 0);
    EXPECT_EQ(hash::ReduceBuffer(&spy, seconds), 0);
    EXPECT_EQ(hash::TruncateBuffer(&spy, seconds), 0);
    EXPECT_TRUE(spy.calls.empty());
    EXPECT_EQ(hash::CreateBuffer(2, seconds), nullptr);
  }
  // Finite but too long: more blocks than an int, more bytes than an int.
  EXPECT_EQ(hash::CreateBuffer(2, 2e8), nullptr);
  // 2e7 seconds are 320000000 blocks, which fit an int, but at 8 bytes each they need 2560000000
  // bytes, which do not.
  EXPECT_EQ(hash::CreateBuffer(2, 2e7), nullptr);
  EXPECT_EQ(GetTraceRetainCounter(), before);  // refused buffers were not left behind
}

// Negative times are passed on too, truncated toward zero: -2.7 becomes -2 seconds. A missing
// type, NaN and a time too large for 64 bits give -1 without reaching the buffer.
TEST(HashRenderData, PassesWholeSecondsAsMicroseconds) {
  SpyBuffer spy;
  DataType type{};
  EXPECT_EQ(hash::RenderData(&spy, &type, "ab", 2, 2.9), 1003);
  EXPECT_EQ(hash::RenderData(&spy, &type, "ab", 2, -2.7), 1003);
  std::vector<SpyBuffer::Call> const expected = {{"Render", 0, 2000000},
                                                 {"RenderLength", 2, 0},
                                                 {"Render", 0, -2000000},
                                                 {"RenderLength", 2, 0}};
  EXPECT_EQ(spy.calls, expected);
  spy.calls.clear();
  EXPECT_EQ(hash::RenderData(&spy, nullptr, "ab", 2, 0.0), -1);
  EXPECT_EQ(hash::RenderData(&spy, &type, "ab", 2, std::nan("")), -1);
  EXPECT_EQ(hash::RenderData(&spy, &type, "ab", 2, 1e19), -1);
  EXPECT_TRUE(spy.calls.empty());
}

TEST(HashRenderAudio, Describes16BitMonoPcmAt8000Hz) {
  SpyBuffer spy;
  unsigned char const data[6] = {};
  EXPECT_EQ(hash::RenderAudio(&spy, data, 6), 1003);
  DataType expected{};
  expected.kind = 2;
  expected.sampleRate = 8000;
  expected.bitsPerSample = 16;
  expected.channelCount = 1;
  // The whole structure is compared, so a field not named above has to arrive as zero.
  EXPECT_EQ(std::memcmp(&spy.renderedType, &expected, sizeof expected), 0);
  EXPECT_EQ(spy.renderedData, data);
  std::vector<SpyBuffer::Call> const calls = {{"Render", 0, 0}, {"RenderLength", 6, 0}};
  EXPECT_EQ(spy.calls, calls);
}

TEST(HashFunctionsOnAudio, OneSecondOfSilenceGivesSixteenBlocks) {
  Owned owned(hash::CreateBuffer(2, 10.0));
  DataBuffer* buffer = owned.buffer;
  ASSERT_NE(buffer, nullptr);
  std::vector<unsigned char> const silence(16000, 0);
  EXPECT_EQ(hash::GetBufferLevel(buffer), hash::kNoSignalLevel);
  EXPECT_EQ(hash::RenderAudio(buffer, silence.data(), 0), 1);
  EXPECT_EQ(hash::GetLength(buffer, 0), 0);
  // The first render sets up the analysis: from then on a level is
  // reported, the floor until a frame has been analysed.
  EXPECT_EQ(hash::GetBufferLevel(buffer), -100.0);

  // 16000 bytes are 8000 samples of 16 bits, one second, hence 16 blocks. The result 17 is one
  // more than the stored count, just as the empty render above returned 1 with no block stored.
  EXPECT_EQ(hash::RenderAudio(buffer, silence.data(), 16000), 17);
  EXPECT_EQ(hash::GetBlockCount(buffer), 16);
  EXPECT_EQ(hash::GetBlockSize(buffer), 8);
  EXPECT_EQ(hash::GetLength(buffer, 0), 128);
  EXPECT_EQ(hash::GetDuration(buffer), 1.0);
  EXPECT_EQ(hash::GetFormat(buffer), 1.0);
  // About -50.1, so analysed silence lies above the -100 floor reported before a frame was seen.
  EXPECT_NEAR(hash::GetBufferLevel(buffer), 10.0 * std::log10(1.0 / 102400.0), 1e-9);
  auto const* blocks = static_cast<unsigned char const*>(hash::GetSample(buffer, 0));
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(blocks, blocks + 128), std::vector<unsigned char>(128, 0));
  EXPECT_EQ(hash::GetSample(buffer, -1), nullptr);
}
