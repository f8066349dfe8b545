/*
 * Checks how AudioBuffer turns raw PCM of several sample formats, rates and channel counts into 8
 * kHz mono doubles, and how its state carries over from one chunk to the next. Signal and
 * LittleEndian make repeatable input bytes, and Framer passes them through Read and Advance while
 * collecting the output. That output is held against IdealStream, which sees the whole signal at
 * once, and against ChunkBoundBuffer, a simpler reader that keeps its own clocks and carry. Many
 * comparisons are made bit by bit, so the order in which samples are summed is part of what is
 * tested.
 */
#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "test_audio.h"

using namespace korvane::mirel;

namespace {

constexpr int kRetained = 524;  // offset and count the audio hash frames with
// New samples that fill one hop. They are written behind the kRetained older ones, so a full frame
// takes 524 + 500 = 1024 slots.
constexpr int kHop = 500;
constexpr int kTargetRate = 8000;

std::unique_ptr<AudioBuffer> NewBuffer() {
  DataType target = Pcm(kTargetRate, 1);
  return std::make_unique<AudioBuffer>(&target, nullptr);
}

// Interleaved 16-bit samples of a generated signal: a sweep, a tone and noise
// with a different mix per channel.
std::vector<std::int16_t> Signal(int frames, int channels, unsigned seed) {
  // The same seed gives the same values within one build, which DirectPathFillsTheHop relies on
  // when it calls Signal twice and compares bytes from one call with values from the other.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  std::vector<std::int16_t> values(static_cast<std::size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      double const t = i / 8000.0;
      // The three parts reach at most 12000 + 6000 + 3000 = 21000 in magnitude, so the cast to 16
      // bits below cannot overflow. Raising an amplitude has to keep the sum under 32767.
      double const v = 12000.0 * std::sin(2.0 * 3.14159 * (200.0 + 150.0 * t * (c + 1)) * t) +
                       6000.0 * std::sin(0.37 * i + c) + noise(random);
      values[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(v);
    }
  return values;
}

std::vector<unsigned char> LittleEndian(std::vector<std::int16_t> const& values) {
  std::vector<unsigned char> bytes(values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The shift and mask work on the unsigned value, so the byte order is the same on every host
    // and negative samples keep their two's complement bits: -200 is 0xFF38 and becomes the bytes
    // 38 FF.
    auto const u = static_cast<std::uint16_t>(values[i]);
    bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  return bytes;
}

// The stream every chunking must reproduce: output j is the mean of the
// samples of the frames i with floor(i * Rt / Rs) = j, summed in input order,
// or 0.0 when no frame falls into it.
std::vector<double> IdealStream(std::vector<std::int16_t> const& values, int channels,
                                long long rs) {
  long long const frames = static_cast<long long>(values.size()) / channels;
  // Rounds up, so that an output which only part of the input reaches still counts. Six frames at
  // 4000 Hz give (48000 + 3999) / 4000 = 12 outputs, and 44100 frames at 44.1 kHz give 8000.
  long long const outputs = (frames * kTargetRate + rs - 1) / rs;
  std::vector<double> stream;
  long long i = 0;
  for (long long j = 0; j < outputs; ++j) {
    double sum = 0.0;
    int count = 0;
    // The index i runs on across outputs, so each frame is used once. At 44.1 kHz frame 5 maps to
    // 40000 / 44100 = 0 and frame 6 to 48000 / 44100 = 1, so output 0 averages six frames. At 4000
    // Hz frame 1 already maps to output 2, which leaves output 1 without input.
    for (; i < frames && i * kTargetRate / rs == j; ++i)
      for (int c = 0; c < channels; ++c, ++count) sum += values[i * channels + c] / 32767.0;
    stream.push_back(count > 0 ? sum / count : 0.0);
  }
  return stream;
}

// Feeds chunks the way the audio hash does (Read with 524 and 500; a full hop
// is taken and the frame advanced) and collects every sample produced.
template <class Buffer, class ReadFunction>
void FeedChunk(Buffer& buffer, std::vector<double>& produced, ReadFunction read) {
  for (;;) {
    // Read appends behind the samples already in the hop, so the fill count from before the call
    // marks where the new ones start. They must be copied out before Advance, which moves the
    // frame and sets the count back to zero.
    int const before = buffer.fillCount;
    int const result = read();
    produced.insert(produced.end(), buffer.samples + kRetained + before,
                    buffer.samples + kRetained + buffer.fillCount);
    // A hop that is not full means the chunk has nothing more to give for now. After a full hop
    // the loop reads again, because the rest of the same chunk may fill further hops; the read
    // callable has to keep its position between calls.
    if (result <= 0 || buffer.fillCount < kHop) break;
    buffer.Advance(kRetained, kHop);
  }
}

// Drives one library buffer through a series of chunks. The buffer lives as long as the Framer, so
// phase, carry and a partly filled hop pass from one Feed to the next, as chunking tests need.
struct Framer {
  std::unique_ptr<AudioBuffer> buffer = NewBuffer();
  std::vector<double> produced;
  long long maxCarryBytes = 0;

  void Feed(DataType const* type, unsigned char const* bytes, int size) {
    void const* data = bytes;
    int length = size;
    FeedChunk(*buffer, produced, [&] { return buffer->Read(type, data, length, kRetained, kHop); });
    // Two bytes per sample are assumed, so maxCarryBytes is meaningful for 16-bit input only. A
    // null type or a channel count of zero counts as mono. The carry is measured once per Feed,
    // after the chunk has been worked off.
    long long const frameBytes = (type ? std::max(1, type->channelCount) : 1) * 2LL;
    maxCarryBytes = std::max(maxCarryBytes, buffer->carryFrames * frameBytes);
  }
};

// The simplest averaging reader for 16-bit little-endian input, bound to the
// chunk: its carry test looks at the chunk alone and its output limit counts
// only the chunk's frames, so it loses or stalls input that the library
// keeps. Its carry is a vector so that an overgrown carry can be observed.
struct ChunkBoundBuffer {
  int sampleRate = kTargetRate;
  double samples[kFrameCapacity] = {};
  int fillCount = 0;
  std::vector<unsigned char> carry;
  // Lead of the input clock over the output clock, in units where an output lasts rs and an input
  // frame lasts sampleRate. At 44.1 kHz the first output takes six frames, so the lead is 6 * 8000
  // - 44100 = 3900.
  int phase = 0;
  int carryFrames = 0;

  static double Decode(unsigned char const* p) {
    // The bytes are joined as unsigned and only then read as signed, so 00 80 becomes -32768.
    // Dividing by 32767.0 puts the largest positive sample at exactly 1.0 and the smallest
    // slightly below -1.0.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8)) / 32767.0;
  }

  void Advance(int count, int index) {
    // Source and target overlap for the usual call: slots 500 to 1023 move to 0 to 523, sharing
    // 500 to 523. That is why memmove is needed and memcpy would not do.
    std::memmove(samples, samples + index, count * sizeof(double));
    fillCount = 0;
  }

  int Read(int rs, int ch, unsigned char const*& data, int& length, int offset, int count) {
    int const frameBytes = ch * 2;
    // Upper limit on the outputs of this call: the frames in the chunk or the room left in the
    // hop, whichever is smaller. Carried frames are not counted, and neither are the extra outputs
    // a source below 8 kHz needs.
    int const m = std::min(length / 2 / ch, count - fillCount);
    double* out = samples + offset + fillCount;
    int produced = 0;
    if (rs == sampleRate && ch == 1) {
      for (int i = 0; i < m; ++i) out[i] = Decode(data + 2 * i);
      data += m * frameBytes;
      length -= m * frameBytes;
      produced = m;
    } else {
      // Bytes of input per output, rounded down: 44.1 kHz stereo gives 44100 * 4 / 8000 = 22, and
      // 16 kHz mono gives 4.
      int const g = rs * frameBytes / sampleRate;
      std::size_t carryPos = 0;
      int tOut = 0;
      int tIn = phase;
      double sum = 0.0;
      for (int i = 0; i < m; ++i) {
        // With g bytes or fewer left in the chunk no output is started. The unused part of the old
        // carry and the rest of the chunk are joined, oldest first, into the new carry. Neither
        // data nor length moves over these bytes, but leaving the loop here means the hop is not
        // full, so FeedChunk does not read them a second time.
        if (length <= g) {
          std::vector<unsigned char> kept(
              carry.begin() + static_cast<long>(carryPos),
              carry.begin() + static_cast<long>(carryPos) + carryFrames * frameBytes);
          kept.insert(kept.end(), data, data + length);
          carry = kept;
          carryFrames = static_cast<int>(carry.size()) / frameBytes;
          break;
        }
        tOut += rs;
        int samplesIn = 0;
        // Takes frames until the input clock reaches the end of this output. For a source below
        // the target rate the clock may already be there, so no frame is taken: at 4000 Hz the
        // first output moves tIn to 8000, and the second, ending at 8000, stays empty and becomes
        // 0.0.
        while (tIn < tOut) {
          tIn += sampleRate;
          // Carried frames are older than the chunk, so they go first. Swapping the order would
          // change both the averages and the order of the additions.
          bool const fromCarry = carryFrames > 0;
          unsigned char const* frame = fromCarry ? carry.data() + carryPos : data;
          for (int c = 0; c < ch; ++c) sum += Decode(frame + 2 * c);
          samplesIn += ch;
          if (fromCarry) {
            carryPos += frameBytes;
            --carryFrames;
          } else {
            data += frameBytes;
            length -= frameBytes;
          }
        }
        out[i] = samplesIn > 0 ? sum / samplesIn : 0.0;
        sum = 0.0;
        ++produced;
      }
      // Only the lead is kept, so the clocks start near zero on every call and do not grow with
      // the length of the stream. When the loop stops before its first output, tOut is 0 and the
      // phase stays as it was.
      phase = std::max(0, tIn - tOut);
    }
    fillCount += produced;
    return produced;
  }
};

struct ChunkBoundFramer {
  std::unique_ptr<ChunkBoundBuffer> buffer = std::make_unique<ChunkBoundBuffer>();
  std::vector<double> produced;

  void Feed(int rs, int ch, unsigned char const* bytes, int size) {
    unsigned char const* data = bytes;
    int length = size;
    FeedChunk(*buffer, produced,
              [&] { return buffer->Read(rs, ch, data, length, kRetained, kHop); });
  }
};

// The conversion state of two buffers, field by field.
template <class A, class B>
bool SameFraming(A const& a, B const& b) {
  // Samples and carry are compared as raw memory over their whole size, including slots that hold
  // no current data. Both carry members must therefore be plain arrays; with the vector of
  // ChunkBoundBuffer, sizeof would cover the vector object and not its bytes.
  return a.sampleRate == b.sampleRate && a.fillCount == b.fillCount && a.phase == b.phase &&
         a.carryFrames == b.carryFrames &&
         std::memcmp(a.samples, b.samples, sizeof a.samples) == 0 &&
         std::memcmp(a.carry, b.carry, sizeof a.carry) == 0;
}

bool SameBits(std::vector<double> const& a, std::vector<double> const& b, std::size_t count) {
  // The sizes are tested first so that memcmp stays inside both vectors. Only the first count
  // values are compared, which lets a produced stream be shorter than the ideal one. Unlike ==, a
  // bit comparison also tells 0.0 from -0.0.
  return a.size() >= count && b.size() >= count &&
         std::memcmp(a.data(), b.data(), count * sizeof(double)) == 0;
}

}  // namespace

TEST(AudioBufferRead, DirectPathFillsTheHop) {
  auto buffer = NewBuffer();
  std::vector<unsigned char> const bytes = LittleEndian(Signal(500, 1, 1u));
  DataType const type = Pcm(8000, 1);
  void const* data = bytes.data();
  int length = 1000;
  EXPECT_EQ(buffer->Read(&type, data, length, kRetained, kHop), 500);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(data, bytes.data() + 1000);
  EXPECT_EQ(buffer->fillCount, 500);
  std::vector<std::int16_t> const values = Signal(500, 1, 1u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(buffer->samples[kRetained + i], values[i] / 32767.0) << i;
  for (int i = 0; i < kRetained; ++i) ASSERT_EQ(buffer->samples[i], 0.0);

  // The frame is full: nothing more is read.
  EXPECT_EQ(buffer->Read(&type, data, length = 1000, kRetained, kHop), 0);
  // The call above set length back to 1000 while data already stood at the end of the bytes. An
  // unchanged length shows that a full hop takes no input.
  EXPECT_EQ(length, 1000);
}

TEST(AudioBufferRead, EverySampleTypeLandsOnTheSameScale) {
  float const quarter = 0.25f;
  double const thousandth = -1e-3;
  unsigned char floatBytes[4];
  unsigned char doubleBytes[8];
  std::memcpy(floatBytes, &quarter, 4);
  std::memcpy(doubleBytes, &thousandth, 8);
  // In this table the sign of the code matters for 16 bits only, where a negative code means the
  // high byte comes first. Codes 8 and -8 both take 0x80 as silence, and the 32 and 64-bit cases
  // use the same host-order bytes for either sign.
  struct Case {
    int code;
    std::vector<unsigned char> bytes;
    double expected;
  } const cases[] = {
      {16, {0x00, 0x80}, -32768 / 32767.0},
      {16, {0xFF, 0x7F}, 1.0},
      {16, {0x01, 0x00}, 1 / 32767.0},
      {-16, {0x80, 0x00}, -32768 / 32767.0},
      {-16, {0x7F, 0xFF}, 1.0},
      {8, {0x00}, -32768 / 32767.0},
      {8, {0x80}, 0.0},
      {-8, {0xFF}, 32512 / 32767.0},
      {8, {0x81}, 256 / 32767.0},
      {32, {floatBytes, floatBytes + 4}, 0.25},
      {-32, {floatBytes, floatBytes + 4}, 0.25},
      {64, {doubleBytes, doubleBytes + 8}, -1e-3},
      {-64, {doubleBytes, doubleBytes + 8}, -1e-3},
  };
  for (Case const& c : cases) {
    auto buffer = NewBuffer();
    DataType const type = Pcm(8000, 1, c.code);
    void const* data = c.bytes.data();
    int length = static_cast<int>(c.bytes.size());
    EXPECT_EQ(buffer->Read(&type, data, length, 0, 1), 1) << c.code;
    EXPECT_EQ(buffer->samples[0], c.expected) << c.code;
    EXPECT_EQ(length, 0) << c.code;
  }
  // An 8-bit sample converts exactly like the 16-bit sample it widens to.
  for (int u = 0; u < 256; ++u) {
    auto narrow = NewBuffer();
    auto wide = NewBuffer();
    DataType const eight = Pcm(8000, 1, 8);
    unsigned char const byte = static_cast<unsigned char>(u);
    // Flipping the top bit turns the unsigned byte into the high byte of a signed word: 0x81
    // becomes 0x01, so the word is 0x0100 = 256, the value the table above expects.
    unsigned char const word[2] = {0, static_cast<unsigned char>(u ^ 0x80)};
    void const* a = &byte;
    void const* b = word;
    int la = 1, lb = 2;
    narrow->Read(&eight, a, la, 0, 1);
    wide->Read(nullptr, b, lb, 0, 1);
    ASSERT_EQ(narrow->samples[0], wide->samples[0]) << u;
  }
}

TEST(AudioBufferRead, NullTypeIsSixteenBitMonoAtTheTargetRate) {
  std::vector<unsigned char> const bytes = LittleEndian(Signal(300, 1, 2u));
  auto typed = NewBuffer();
  auto untyped = NewBuffer();
  DataType const type = Pcm(0, 0);  // rate and channels fall back too
  void const* a = bytes.data();
  void const* b = bytes.data();
  int la = 600, lb = 600;
  EXPECT_EQ(typed->Read(&type, a, la, 0, 300), 300);
  EXPECT_EQ(untyped->Read(nullptr, b, lb, 0, 300), 300);
  EXPECT_EQ(0, std::memcmp(typed->samples, untyped->samples, sizeof typed->samples));
}

// Nothing may change on these: the buffer is compared byte for byte.
TEST(AudioBufferRead, RefusedInputChangesNothing) {
  std::vector<unsigned char> const bytes = LittleEndian(Signal(2000, 2, 3u));
  // Each row breaks one precondition. In the offset row 1549 + 500 = 2049 slots do not fit the
  // frame. Both g rows come to exactly 8192 bytes: 32768000 * 2 / 8000 for the high rate, and 1024
  // channels of 8 bytes at 8 kHz for the wide frame.
  struct Case {
    char const* what;
    DataType type;
    bool nullData;
    int length;
    int offset;
    int count;
  } const cases[] = {
      {"24-bit code", Pcm(8000, 1, 24), false, 1000, kRetained, kHop},
      {"code 0", Pcm(8000, 1, 0), false, 1000, kRetained, kHop},
      {"null data", Pcm(16000, 2), true, 1000, kRetained, kHop},
      {"negative length", Pcm(16000, 2), false, -4, kRetained, kHop},
      {"negative length, direct", Pcm(8000, 1), false, -1000, kRetained, kHop},
      {"negative offset", Pcm(8000, 1), false, 1000, -1, kHop},
      {"past the frame", Pcm(8000, 1), false, 1000, 1549, kHop},
      {"g reaches the carry", Pcm(32768000, 1), false, 4000, kRetained, kHop},
      {"g reaches the carry, many channels", Pcm(8000, 1024, 64), false, 4000, kRetained, kHop},
  };
  for (Case const& c : cases) {
    auto buffer = NewBuffer();
    // Some state to keep: a carried frame and a phase from a 44.1 kHz chunk.
    DataType const fast = Pcm(44100, 2);
    void const* warm = bytes.data();
    // By the clocks in ChunkBoundBuffer, 501 stereo frames give 90 outputs from 497 frames. That
    // leaves 4 frames carried and a phase of 497 * 8000 - 90 * 44100 = 7000, so a refused call
    // that reset any of this state would be noticed.
    int warmLength = 4 * 501;
    buffer->Read(&fast, warm, warmLength, kRetained, kHop);
    auto const before = std::make_unique<AudioBuffer>(*buffer);

    void const* const start = c.nullData ? nullptr : bytes.data();
    void const* data = start;
    int length = c.length;
    EXPECT_EQ(buffer->Read(&c.type, data, length, c.offset, c.count), 0) << c.what;
    EXPECT_EQ(data, start) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    EXPECT_TRUE(SameFraming(*buffer, *before)) << c.what;
  }
}

TEST(AudioBufferRead, LargestAcceptedSourceJustBelowTheCarry) {
  // g = 32767999 * 2 / 8000 = 8191: accepted, each output averages 4096 samples,
  // and 8192 bytes at hand (more than g) always complete one.
  auto buffer = NewBuffer();
  DataType const type = Pcm(32767999, 1);
  std::vector<unsigned char> const bytes = LittleEndian(std::vector<std::int16_t>(3 * 4096, 1000));
  void const* data = bytes.data();
  int length = static_cast<int>(bytes.size());
  EXPECT_EQ(buffer->Read(&type, data, length, kRetained, kHop), 3);
  // A tolerance is needed because adding 4096 rounded values accumulates a small error, so the
  // mean need not equal 1000 / 32767.0 to the last bit.
  EXPECT_NEAR(buffer->samples[kRetained + 2], 1000 / 32767.0, 1e-15);
  EXPECT_EQ(length, 0);
}

TEST(AudioBufferAdvance, KeepsTheNewestPartOfTheFrame) {
  auto buffer = NewBuffer();
  for (int i = 0; i < 1024; ++i) buffer->samples[i] = i;
  buffer->fillCount = 500;
  EXPECT_EQ(buffer->Advance(kRetained, kHop), kRetained);
  EXPECT_EQ(buffer->fillCount, 0);
  for (int i = 0; i < kRetained; ++i) ASSERT_EQ(buffer->samples[i], 500 + i);
  // A range outside the frame moves nothing.
  EXPECT_EQ(buffer->Advance(100, 2000), 100);
  // Slot 0 still holds the 500 from the first shift, although the call above returned its count of
  // 100. The return value therefore does not tell whether anything moved.
  EXPECT_EQ(buffer->samples[0], 500.0);
}

TEST(Resampling, StereoMixingAndRateConversion) {
  struct Case {
    int rate;
    int channels;
  } const cases[] = {{8000, 2}, {16000, 1}, {44100, 1}, {44100, 2},
                     {4000, 1}, {11025, 2}, {48000, 6}};
  for (Case const& c : cases) {
    std::vector<std::int16_t> const values = Signal(c.rate, c.channels, 4u);  // one second
    std::vector<unsigned char> const bytes = LittleEndian(values);
    Framer framer;
    DataType const type = Pcm(c.rate, c.channels);
    framer.Feed(&type, bytes.data(), static_cast<int>(bytes.size()));
    std::vector<double> const ideal = IdealStream(values, c.channels, c.rate);
    // The stream may end up to two outputs early, since an output waits until more than g bytes
    // are at hand and the signal stops here. The bit comparison below covers just the outputs that
    // were produced.
    ASSERT_GE(framer.produced.size() + 2, ideal.size()) << c.rate;
    EXPECT_TRUE(SameBits(framer.produced, ideal, framer.produced.size()))
        << c.rate << "/" << c.channels;
  }
}

TEST(Resampling, ExampleValues) {
  std::int16_t const pairs[] = {1000, 3000, -200, 600, 32767, 32767};
  {  // 8 kHz stereo: the mean of the two channels.
    Framer framer;
    DataType const type = Pcm(8000, 2);
    std::vector<unsigned char> const bytes = LittleEndian({pairs, pairs + 6});
    std::vector<unsigned char> padded = bytes;
    padded.insert(padded.end(), 4, 0);  // one more frame, so that the third output is started
    framer.Feed(&type, padded.data(), static_cast<int>(padded.size()));
    ASSERT_GE(framer.produced.size(), 3u);
    EXPECT_EQ(framer.produced[0], (1000 / 32767.0 + 3000 / 32767.0) / 2);
    EXPECT_EQ(framer.produced[1], (-200 / 32767.0 + 600 / 32767.0) / 2);
    EXPECT_EQ(framer.produced[2], 1.0);
  }
  {  // 4000 Hz: each input value, then 0.0.
    Framer framer;
    DataType const type = Pcm(4000, 1);
    std::vector<unsigned char> const bytes = LittleEndian({pairs, pairs + 6});
    framer.Feed(&type, bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(framer.produced.size(), 11u);  // the twelfth needs no input but waits for more
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(framer.produced[i], i % 2 ? 0.0 : pairs[i / 2] / 32767.0) << i;
  }
  {  // 44.1 kHz mono: five or six inputs per output.
    std::vector<std::int16_t> const values = Signal(44100, 1, 5u);
    std::vector<double> const ideal = IdealStream(values, 1, 44100);
    Framer framer;
    DataType const type = Pcm(44100, 1);
    std::vector<unsigned char> const bytes = LittleEndian(values);
    framer.Feed(&type, bytes.data(), static_cast<int>(bytes.size()));
    // 7999 outputs of 5.5125 frames take 44095 frames, rounded up, which leaves 5 frames or 10
    // bytes. One output's share g is 44100 * 2 / 8000 = 11 bytes, so the last one is not started.
    EXPECT_EQ(framer.produced.size(), 7999u);  // the last output waits: its 5 frames are g or less
    EXPECT_TRUE(SameBits(framer.produced, ideal, 7999));
    double mean = 0.0;
    for (int i = 0; i < 5; ++i) mean += values[i] / 32767.0;
    for (int i = 5; i < 6; ++i) mean += values[i] / 32767.0;
    EXPECT_EQ(framer.produced[0], mean / 6);  // the first output spans frames 0 ... 5
  }
}

TEST(Resampling, SixByteChunkAtSixteenKilohertzCarriesTwoBytes) {
  auto buffer = NewBuffer();
  DataType const type = Pcm(16000, 1);
  std::vector<unsigned char> const first = LittleEndian({100, 300, 500});
  void const* data = first.data();
  int length = 6;
  // At 16 kHz mono g is 4 bytes. The 6 bytes exceed it, so one output is made from 100 and 300;
  // the 2 bytes left do not, so 500 goes into the carry.
  EXPECT_EQ(buffer->Read(&type, data, length, kRetained, kHop), 1);
  EXPECT_EQ(buffer->samples[kRetained], (100 / 32767.0 + 300 / 32767.0) / 2);
  EXPECT_EQ(buffer->carryFrames, 1);
  EXPECT_EQ(buffer->carry[0], first[4]);
  EXPECT_EQ(buffer->carry[1], first[5]);
  EXPECT_EQ(length, 0);  // the carried sample counts as consumed
  EXPECT_EQ(buffer->fillCount, 1);

  std::vector<unsigned char> const second = LittleEndian({700, 900});
  data = second.data();
  length = 4;
  // The 2 carried bytes count together with the 4 new ones, and 6 is more than g. The output
  // therefore averages 500 and 700 across the chunk border, and 900 is carried in turn.
  EXPECT_EQ(buffer->Read(&type, data, length, kRetained, kHop), 1);
  EXPECT_EQ(buffer->samples[kRetained + 1], (500 / 32767.0 + 700 / 32767.0) / 2);
  EXPECT_EQ(buffer->carryFrames, 1);
  EXPECT_EQ(buffer->fillCount, 2);
}

// The same audio in chunks of any size gives the same stream of samples, no
// input frame is skipped or used twice, and the carry never holds more than
// g bytes: also for chunks of g bytes or fewer and for slow sources.
TEST(Resampling, ChunkingInvariance) {
  struct Layout {
    int rate;
    int channels;
  } const layouts[] = {{16000, 1}, {8000, 2},  {44100, 2}, {4000, 1}, {4000, 2},
                       {22050, 1}, {48000, 2}, {96000, 1}, {12345, 3}};
  int const chunkFrames[] = {1, 2, 3, 5, 7, 64, 127, 499, 500, 501, 1024, 4096};
  for (Layout const& layout : layouts) {
    int const frames = layout.rate * 3 / 2;
    std::vector<std::int16_t> const values = Signal(frames, layout.channels, 6u);
    std::vector<unsigned char> const bytes = LittleEndian(values);
    std::vector<double> const ideal = IdealStream(values, layout.channels, layout.rate);
    DataType const type = Pcm(layout.rate, layout.channels);
    int const frameBytes = 2 * layout.channels;
    long long const g = static_cast<long long>(layout.rate) * frameBytes / kTargetRate;
    std::mt19937 random(9u);
    // Index -1 stands for chunks of random size from 1 to 900 frames; the other indexes pick one
    // size from the table for the whole signal.
    for (int sizeIndex = -1; sizeIndex < static_cast<int>(std::size(chunkFrames)); ++sizeIndex) {
      Framer framer;
      int offset = 0;
      while (offset < frames) {
        int chunk = sizeIndex >= 0 ? chunkFrames[sizeIndex]
                                   : std::uniform_int_distribution<int>(1, 900)(random);
        chunk = std::min(chunk, frames - offset);
        framer.Feed(&type, bytes.data() + static_cast<std::size_t>(offset) * frameBytes,
                    chunk * frameBytes);
        offset += chunk;
      }
      auto const produced = static_cast<long long>(framer.produced.size());
      std::string const what = std::to_string(layout.rate) + "/" + std::to_string(layout.channels) +
                               " chunk " +
                               std::to_string(sizeIndex >= 0 ? chunkFrames[sizeIndex] : -1);
      ASSERT_TRUE(SameBits(framer.produced, ideal, framer.produced.size())) << what;
      // Frames consumed are exactly those of the outputs produced.
      long long const consumed = frames - framer.buffer->carryFrames;
      // The first n outputs need n * rate / 8000 frames, rounded up: two outputs at 44.1 kHz take
      // (88200 + 7999) / 8000 = 12. All other frames must sit in the carry, so a lost or repeated
      // frame breaks this equation.
      EXPECT_EQ(consumed, (produced * layout.rate + kTargetRate - 1) / kTargetRate) << what;
      EXPECT_LE(framer.maxCarryBytes, g) << what;
      EXPECT_GE(produced + 2, static_cast<long long>(ideal.size())) << what;
    }
  }
}

TEST(Resampling, ChunkBoundReadingLosesOrStallsWhereTheLibraryDoesNot) {
  {  // 8 kHz stereo in 127-frame chunks: the chunk-bound reading loses 78 of 20 000 frames.
    std::vector<std::int16_t> const values = Signal(20000, 2, 7u);
    std::vector<unsigned char> const bytes = LittleEndian(values);
    DataType const type = Pcm(8000, 2);
    Framer framer;
    ChunkBoundFramer chunkBound;
    for (int offset = 0; offset < 20000; offset += 127) {
      int const chunk = std::min(127, 20000 - offset) * 4;
      framer.Feed(&type, bytes.data() + offset * 4, chunk);
      chunkBound.Feed(8000, 2, bytes.data() + offset * 4, chunk);
    }
    // At 8 kHz each output uses exactly one stereo frame, so outputs plus carried frames count the
    // input that was kept.
    long long const chunkBoundUsed =
        static_cast<long long>(chunkBound.produced.size()) + chunkBound.buffer->carryFrames;
    // A chunk that begins with a carried frame and has room for all 127 outputs uses that frame
    // and 126 of its own. Its last frame is then neither read nor carried. This happens in about
    // every other one of the 158 chunks.
    EXPECT_EQ(20000 - chunkBoundUsed, 78);
    EXPECT_EQ(static_cast<long long>(framer.produced.size()) + framer.buffer->carryFrames, 20000);
    EXPECT_TRUE(SameBits(framer.produced, IdealStream(values, 2, 8000), framer.produced.size()));
  }
  {  // 4000 Hz: a short chunk of 100 frames with the hop half full.
    std::vector<std::int16_t> const values = Signal(200, 1, 8u);
    std::vector<unsigned char> const bytes = LittleEndian(values);
    DataType const type = Pcm(4000, 1);
    Framer framer;
    ChunkBoundFramer chunkBound;
    framer.Feed(&type, bytes.data(), 200);
    chunkBound.Feed(4000, 1, bytes.data(), 200);
    // The limit m is the chunk's 100 frames, but at 4000 Hz these stand for 200 outputs. The 100
    // outputs made use up just 50 frames.
    EXPECT_EQ(chunkBound.produced.size(), 100u);  // outputs for only half of the chunk
    EXPECT_EQ(framer.produced.size(), 199u);   // every frame, and the zero between each pair
  }
  {  // 2-byte chunks at 16 kHz: the chunk-bound carry grows and never yields.
    std::vector<unsigned char> const bytes = LittleEndian(Signal(5000, 1, 9u));
    DataType const type = Pcm(16000, 1);
    Framer framer;
    ChunkBoundFramer chunkBound;
    for (int offset = 0; offset < 10000; offset += 2) {
      framer.Feed(&type, bytes.data() + offset, 2);
      chunkBound.Feed(16000, 1, bytes.data() + offset, 2);
    }
    // Each 2-byte chunk is below g = 4, so the chunk-bound test appends it to the carry and makes
    // no output, until all 10000 bytes lie there. The library adds the carry to the chunk: with 4
    // bytes carried, 2 more make 6, which is enough for an output.
    EXPECT_TRUE(chunkBound.produced.empty());
    EXPECT_GT(chunkBound.buffer->carry.size(), 8192u);
    EXPECT_EQ(framer.produced.size(), 2499u);  // the last pair is g bytes: it waits for more
    EXPECT_EQ(framer.buffer->carryFrames, 2);
    EXPECT_LE(framer.maxCarryBytes, 4);
  }
}

// Wherever the chunk-bound reading loses nothing, the library gives the very
// same samples and state: the direct path in any chunking, and a source at
// or above the target rate in chunks that run out before the hop does.
TEST(Resampling, IdenticalToTheChunkBoundReadingWhereItLosesNothing) {
  struct Case {
    int rate;
    int channels;
    int chunkBytes;
  } const cases[] = {{44100, 2, 4096}, {44100, 1, 4096}, {48000, 2, 8192}, {16000, 1, 4096},
                     {8000, 1, 4096},  {8000, 1, 1000},  {8000, 1, 2},     {8000, 1, 3002}};
  for (Case const& c : cases) {
    int const frames = c.rate * 4;
    std::vector<unsigned char> const bytes = LittleEndian(Signal(frames, c.channels, 10u));
    DataType const type = Pcm(c.rate, c.channels);
    Framer framer;
    ChunkBoundFramer chunkBound;
    int const total = static_cast<int>(bytes.size());
    for (int offset = 0; offset < total; offset += c.chunkBytes) {
      int const chunk = std::min(c.chunkBytes, total - offset);
      framer.Feed(&type, bytes.data() + offset, chunk);
      chunkBound.Feed(c.rate, c.channels, bytes.data() + offset, chunk);
      // Phase, carry and fill count are compared after every chunk, so a difference is reported at
      // the offset where it first appears and not only in the final stream.
      ASSERT_EQ(framer.buffer->phase, chunkBound.buffer->phase) << c.rate << " at " << offset;
      ASSERT_EQ(framer.buffer->carryFrames, chunkBound.buffer->carryFrames)
          << c.rate << " at " << offset;
      ASSERT_EQ(framer.buffer->fillCount, chunkBound.buffer->fillCount) << c.rate << " at " << offset;
    }
    ASSERT_EQ(framer.produced.size(), chunkBound.produced.size()) << c.rate;
    EXPECT_TRUE(SameBits(framer.produced, chunkBound.produced, chunkBound.produced.size())) << c.rate;
    EXPECT_EQ(0, std::memcmp(framer.buffer->samples, chunkBound.buffer->samples,
                             sizeof chunkBound.buffer->samples));
  }
}

TEST(Resampling, SixtyFourBitClocks) {
  // 500 * 5 MHz overflows 32 bits; g = 1250 fits the carry.
  int const rate = 5000000;
  // Every output averages 5000000 / 8000 = 625 frames that all hold the output's own index. The
  // extra group, number 501, is needed because the last output starts only with more than g bytes
  // at hand, and 625 frames are exactly 1250 bytes.
  std::vector<std::int16_t> values(625 * 501);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int16_t>(i / 625);
  std::vector<unsigned char> const bytes = LittleEndian(values);
  DataType const type = Pcm(rate, 1);
  auto buffer = NewBuffer();
  void const* data = bytes.data();
  int length = static_cast<int>(bytes.size());
  EXPECT_EQ(buffer->Read(&type, data, length, kRetained, kHop), 500);
  for (int i = 0; i < 500; ++i)
    ASSERT_NEAR(buffer->samples[kRetained + i], i / 32767.0, 1e-15) << i;
  // 625 frames of 8000 units equal the rate of 5000000, so the two clocks meet exactly after each
  // output.
  EXPECT_EQ(buffer->phase, 0);
}

// A partial frame at the end of a chunk is never read: its bytes stay in
// length (the chunk is allocated to its exact size, so a read past its end
// would show under AddressSanitizer).
TEST(Resampling, TrailingPartialFrameIsLeftUnread) {
  std::vector<unsigned char> const whole = LittleEndian(Signal(10, 2, 11u));
  {
    std::vector<unsigned char> const chunk(whole.begin(), whole.begin() + 4 * 9 + 3);
    auto buffer = NewBuffer();
    DataType const type = Pcm(8000, 2);
    void const* data = chunk.data();
    int length = static_cast<int>(chunk.size());
    EXPECT_EQ(buffer->Read(&type, data, length, kRetained, kHop), 8);  // the ninth frame is carried
    EXPECT_EQ(buffer->carryFrames, 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(data, chunk.data() + 36);
  }
  {
    std::vector<unsigned char> const chunk(whole.begin(), whole.begin() + 7);
    auto buffer = NewBuffer();
    void const* data = chunk.data();
    int length = 7;
    // The direct path holds no frame back, unlike the stereo case above: all three whole samples
    // come out, and only the odd seventh byte remains.
    EXPECT_EQ(buffer->Read(nullptr, data, length, kRetained, kHop), 3);
    EXPECT_EQ(length, 1);
  }
}

TEST(ConvertSamples, FloatInputThroughReadAndDirectly) {
  std::vector<float> values(2 * 1600);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(std::sin(0.01 * i));
  DataType const type = Pcm(16000, 2, 32);

  auto viaRead = NewBuffer();
  void const* data = values.data();
  int length = static_cast<int>(values.size() * sizeof(float));
  EXPECT_EQ(viaRead->Read(&type, data, length, kRetained, kHop), 500);

  auto direct = NewBuffer();
  float* cursor = values.data();
  int directLength = static_cast<int>(values.size() * sizeof(float));
  EXPECT_EQ(ConvertSamples<float*>(&type, cursor, directLength, direct->samples + kRetained, kHop,
                                   direct.get()),
            500);
  EXPECT_EQ(direct->fillCount, 500);
  // The cursor moves in floats: 500 outputs of 2 frames with 2 channels each are 2000 values. The
  // input would allow 800 outputs, but the hop ends the call at 500.
  EXPECT_EQ(cursor, values.data() + 2 * 2 * 500);
  EXPECT_EQ(data, static_cast<void const*>(cursor));
  EXPECT_EQ(length, directLength);
  EXPECT_EQ(0, std::memcmp(viaRead->samples, direct->samples, sizeof direct->samples));
  // Widening the first value makes the whole sum run in double precision, in input order, which
  // the exact comparison depends on.
  EXPECT_EQ(direct->samples[kRetained],
            (static_cast<double>(values[0]) + values[1] + values[2] + values[3]) / 4);

  std::vector<double> doubles = {0.5, -0.25};
  double* d = doubles.data();
  int dl = 16;
  double out[2];
  // Without a buffer the call returns 0 and leaves cursor and length alone, so the same variables
  // serve for the second call. There the null type still reads doubles, as the pointer type
  // selects the sample format.
  EXPECT_EQ(ConvertSamples<double*>(nullptr, d, dl, out, 2, nullptr), 0);
  EXPECT_EQ(d, doubles.data());
  EXPECT_EQ(dl, 16);
  auto buffer = NewBuffer();
  EXPECT_EQ(ConvertSamples<double*>(nullptr, d, dl, out, 2, buffer.get()), 2);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], -0.25);
  EXPECT_EQ(d, doubles.data() + 2);
}

TEST(RenderBuffer, TakesTheFramingStateButNotTheAnalysis) {
  auto source = std::make_unique<RenderBuffer>(nullptr, nullptr);
  EXPECT_EQ(source->sampleRate, 0);
  DataType target = Pcm(8000, 1);
  auto framed = std::make_unique<RenderBuffer>(&target, nullptr);
  std::vector<unsigned char> const bytes = LittleEndian(Signal(700, 2, 12u));
  DataType const type = Pcm(44100, 2);
  void const* data = bytes.data();
  int length = static_cast<int>(bytes.size());
  framed->Read(&type, data, length, kRetained, kHop);
  // The analysis fields get values other than zero so that copying them by mistake would show. The
  // 700 frames read above are no whole number of outputs at 5.5125 frames each, so there is also
  // framing state left to take over.
  framed->level = 3.0;
  framed->bandHistory[5][7] = 1.0;
  framed->historyIndex = 6;

  auto copy = std::make_unique<RenderBuffer>(nullptr, framed.get());
  EXPECT_TRUE(SameFraming(*copy, *framed));
  // The copy was made with a null target, so its rate of 8000 can only come from the source
  // buffer; without one, as checked at the top, the rate is 0.
  EXPECT_EQ(copy->sampleRate, 8000);
  EXPECT_EQ(copy->level, 0.0);
  EXPECT_EQ(copy->bandHistory[5][7], 0.0);
  EXPECT_EQ(copy->historyIndex, 0);
}
