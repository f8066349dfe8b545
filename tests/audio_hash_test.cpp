/*
 * Checks that AudioHash1 turns PCM sound into exactly the expected fingerprint: blocks, three
 * merits and the result of Render. One group compares it with stored reference files, a second
 * with itself under other chunk sizes, block sizes and formats, and a third with a plain second
 * implementation of the same arithmetic, down to the last bit. Sound enters through Render, which
 * gathers samples into frames; Transform turns a frame into band amplitudes and hands them to
 * Analyze, which writes a block. The remaining tests pin down refusals, clones and objects built
 * in memory the caller owns.
 */
#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ExactMath.h"
#include "reference_vectors.h"
#include "test_audio.h"

using namespace korvane::mirel;

namespace {

// A reference file and a live hash are both brought into this form, so that one function can
// compare them. Left untouched it has no blocks and only zeros, which is also what a reference
// file that cannot be opened yields.
struct VectorPrint {
  std::vector<std::string> blocks;  // 16 hex digits each, byte 0 first
  double merits[3] = {};            // GetMerit kinds 1, 2, 3
  int blockCount = 0;
  // The result of the last Render call. For sound it is the number of blocks then in the hash plus
  // 1, not the blocks of that call alone: 16 blocks give 17.
  int renderResult = 0;
};

std::string Hex(unsigned char const* bytes, int size) {
  std::string text;
  // Two hex digits and the terminating zero. Byte 5 becomes "05", so the text has two characters
  // per byte and an 8-byte block gives 16.
  char digits[3];
  for (int i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// Lines that start with '#' carry key=value pairs, the other lines are one block each. A '#' line
// sets all five values and a key it lacks becomes 0, so the last such line decides and must hold
// every key.
VectorPrint ExpectedFingerprint(std::string const& path) {
  VectorPrint expected;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Without this an empty line would be taken for a block.
    if (line.empty()) continue;
    if (line[0] != '#') {
      expected.blocks.push_back(line);
      continue;
    }
    // Returns the rest of the line behind the key, further pairs included; strtod and atoi stop at
    // the first character that is not part of the number. An absent key gives an empty text, which
    // both read as 0.
    auto value = [&](char const* key) {
      std::size_t const at = line.find(key);
      return at == std::string::npos ? std::string() : line.substr(at + std::strlen(key));
    };
    // The merits are compared for equality, so the file must carry enough digits to give back the
    // very same double.
    expected.merits[0] = std::strtod(value("level_db=").c_str(), nullptr);
    expected.merits[1] = std::strtod(value("roughness=").c_str(), nullptr);
    expected.merits[2] = std::strtod(value("level_change=").c_str(), nullptr);
    expected.blockCount = std::atoi(value("blocks=").c_str());
    expected.renderResult = std::atoi(value("render_result=").c_str());
  }
  return expected;
}

// Reads the hash after rendering. Callers may pass the Render call itself as the second argument,
// because it is evaluated before this body starts and the hash is held by reference.
VectorPrint TakeFingerprint(AudioHash1& hash, int renderResult) {
  VectorPrint print;
  print.renderResult = renderResult;
  print.blockCount = hash.GetBlockCount();
  for (int i = 0; i < print.blockCount; ++i)
    print.blocks.push_back(Hex(hash[i], hash.GetBlockSize()));
  // Kinds count from 1, the array from 0. A hash without a render buffer leaves the value alone,
  // so the merit then stays 0.
  for (int kind = 1; kind <= 3; ++kind) hash.GetMerit(kind, &print.merits[kind - 1], 1);
  return print;
}

void ExpectSameFingerprint(VectorPrint const& actual, VectorPrint const& expected) {
  EXPECT_EQ(actual.blockCount, expected.blockCount);
  EXPECT_EQ(actual.renderResult, expected.renderResult);
  // The sizes are asserted, not merely expected: a mismatch leaves this function before the loop
  // can index past the shorter list.
  ASSERT_EQ(actual.blocks.size(), expected.blocks.size());
  for (std::size_t i = 0; i < expected.blocks.size(); ++i)
    EXPECT_EQ(actual.blocks[i], expected.blocks[i]) << "block " << i;
  // Equality on doubles is meant here. The arithmetic has to be repeated bit for bit, so even a
  // change in the order of additions may fail.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(actual.merits[k], expected.merits[k]) << "merit " << k + 1;
}

}  // namespace

// Each recording rendered in one call into a new hash gives exactly the
// blocks, merits and result of the independent implementation.
TEST(AudioHashVectors, WholeFileInOneRenderCall) {
  for (Vector const& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    std::vector<unsigned char> const pcm = ReadFile(VectorPath(vector, ".pcm"));
    ASSERT_FALSE(pcm.empty());
    VectorPrint const expected = ExpectedFingerprint(VectorPath(vector, ".txt"));
    // Stops when the reference file could not be opened, since its block count is then 0.
    ASSERT_GT(expected.blockCount, 0);
    // The count in the '#' line must match the block lines that follow, which catches a reference
    // file that was cut short.
    ASSERT_EQ(expected.blocks.size(), static_cast<std::size_t>(expected.blockCount));
    HashPtr hash = NewHash();
    DataType const type = Pcm(vector.rate, vector.channels);
    int const result = hash->Render(&type, 0, pcm.data(), static_cast<int>(pcm.size()), 0);
    ExpectSameFingerprint(TakeFingerprint(*hash, result), expected);
  }
}

namespace {

// 16-bit little-endian mono at 8 kHz: a sweep, a tone and noise.
std::vector<unsigned char> Signal(int samples, unsigned seed) {
  // The seed makes the signal repeat within a build, but the standard leaves the distribution's
  // exact sequence to the library. Tests therefore compare two runs over this signal or plain
  // counts, not stored blocks.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-2500, 2500);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    double const t = i / 8000.0;
    // The phase (300 + 400t)t makes the sweep's frequency 300 + 800t Hz: 300 Hz at the start and
    // 1100 Hz after one second. The parts add up to at most 9000 + 5000 + 2500 = 16500, so the
    // cast to 16 bits cannot overflow.
    double const v = 9000.0 * std::sin(2.0 * 3.14159 * (300.0 + 400.0 * t) * t) +
                     5000.0 * std::sin(2.0 * 3.14159 * 1234.0 * t) + noise(random);
    // Going through the unsigned type makes the mask and the shift work on a non-negative value:
    // -2 becomes 0xFFFE, stored as FE FF.
    auto const u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  return bytes;
}

// In this layout a block takes 500 samples, which are 1000 bytes; the numbers in the tests below
// follow from that.
DataType const kMono8k = Pcm(8000, 1);

int RenderAll(AudioHash1& hash, std::vector<unsigned char> const& bytes,
              DataType const& type = kMono8k) {
  return hash.Render(&type, 0, bytes.data(), static_cast<int>(bytes.size()), 0);
}

// Renders `bytes` in chunks of `chunkBytes` (random sizes of whole frames
// when 0) and returns the fingerprint with the last call's result.
VectorPrint RenderInChunks(std::vector<unsigned char> const& bytes, DataType const& type,
                           int chunkBytes) {
  HashPtr hash = NewHash();
  // Two bytes per sample, so only 16-bit types can be cut up here.
  int const frameBytes = 2 * type.channelCount;
  // The fixed seed gives the same series of chunk sizes each time. At 8 kHz a chunk of 1 to 3000
  // frames may complete no block at all or up to six.
  std::mt19937 random(21u);
  std::uniform_int_distribution<int> frames(1, 3000);
  int result = 0;
  for (std::size_t offset = 0; offset < bytes.size();) {
    // A fixed size has to be a multiple of the frame size. Render does not read half a sample at
    // the end of a chunk, while the offset below would still move past it.
    int chunk = chunkBytes > 0 ? chunkBytes : frames(random) * frameBytes;
    // The last chunk is cut to what is left, so the sum of the chunks is exactly the input.
    chunk = std::min<int>(chunk, static_cast<int>(bytes.size() - offset));
    // Only the last result is kept. It can be compared with that of a single call because it
    // follows the total of blocks in the hash.
    result = hash->Render(&type, 0, bytes.data() + offset, chunk, 0);
    offset += static_cast<std::size_t>(chunk);
  }
  return TakeFingerprint(*hash, result);
}

// Lets a test analyse with a format of its own (formats themselves are
// shared and never change).
class HashWithFormat : public AudioHash1 {
 public:
  // Only the pointer is stored, so the custom format must outlive the hash; the tests declare it
  // first, and locals are destroyed in reverse order. The block size is set afterwards to agree
  // with the replaced format.
  explicit HashWithFormat(HashFormat* custom) : AudioHash1(kAudioFormatCode, nullptr, 0) {
    format = custom;
    SetBlockSize(custom->blockSize);
  }
};

// Gives a test a format object it may edit. Even an unedited copy is useful, because it is a
// different object from the shared one.
std::unique_ptr<HashFormat> AudioFormatCopy() {
  auto copy = std::make_unique<HashFormat>();
  *copy = *HashFormat::GetHashFormat(kAudioFormatCode);
  return copy;
}

}  // namespace

TEST(AudioHashVectors, AnyChunkingOfTheResampledRecordingGivesTheSameFingerprint) {
  Vector const& vector = kVectors[2];
  std::vector<unsigned char> const pcm = ReadFile(VectorPath(vector, ".pcm"));
  VectorPrint const expected = ExpectedFingerprint(VectorPath(vector, ".txt"));
  DataType const type = Pcm(vector.rate, vector.channels);
  // Each size is a multiple of 4 bytes, which is a whole number of frames for one or two 16-bit
  // channels. The 0 at the end asks for random sizes.
  for (int chunkBytes : {4096, 4, 8, 127 * 4, 2000 * 4, 0}) {
    SCOPED_TRACE(chunkBytes);
    ExpectSameFingerprint(RenderInChunks(pcm, type, chunkBytes), expected);
  }
}

TEST(AudioHashRender, SampleCountsBlocksAndResults) {
  // One block per 500 samples: blocks = samples / 500, result = blocks + 1, waiting = samples %
  // 500. For 1250 samples that is 2 blocks, result 3 and 250 samples kept for the next call.
  struct Case {
    int samples;
    int blocks;
    int result;
    int waiting;
  } const cases[] = {
      {499, 0, 1, 499}, {500, 1, 2, 0}, {501, 1, 2, 1}, {1250, 2, 3, 250}, {8000, 16, 17, 0}};
  for (Case const& c : cases) {
    HashPtr hash = NewHash();
    EXPECT_EQ(RenderAll(*hash, Signal(c.samples, 1u)), c.result) << c.samples;
    EXPECT_EQ(hash->GetBlockCount(), c.blocks) << c.samples;
    EXPECT_EQ(hash->GetInputLength(), c.waiting) << c.samples;
    // Taking in samples does not count as a change; the flag appears with the first block. After
    // 499 samples it is still clear.
    EXPECT_EQ(hash->GetStatus(STATUS_MODIFIED) != 0, c.blocks > 0) << c.samples;
  }
}

TEST(AudioHashRender, ChunkingInvariance) {
  std::vector<unsigned char> const bytes = Signal(3 * 8000 + 123, 2u);
  HashPtr whole = NewHash();
  VectorPrint const expected = TakeFingerprint(*whole, RenderAll(*whole, bytes));
  // 24123 samples give 48 blocks and leave 123 waiting, so the comparison also covers input that
  // ends within a frame.
  ASSERT_EQ(expected.blockCount, 48);
  // Counted in samples: single ones, sizes just around the 500 of a block, and chunks with several
  // blocks. The 0 stays 0 when doubled and selects random sizes.
  for (int samples : {1, 2, 3, 7, 64, 499, 500, 501, 1000, 4095, 0}) {
    SCOPED_TRACE(samples);
    ExpectSameFingerprint(RenderInChunks(bytes, kMono8k, 2 * samples), expected);
  }
}

TEST(AudioHashRender, SilenceGivesZeroBlocksAndTheFloorLevel) {
  HashPtr hash = NewHash();
  std::vector<unsigned char> const silence(2 * 8000, 0);
  // 1000 bytes are 500 samples, just enough for the first block.
  EXPECT_EQ(hash->Render(&kMono8k, 0, silence.data(), 1000, 0), 2);
  double level = 0.0;
  double roughness = 0.0;
  double change = 0.0;
  EXPECT_EQ(hash->GetMerit(1, &level, 1), 1);
  // The sum of powers starts at 1, so silence has a finite level: 1 / 1024 / 100 is about 9.77e-6,
  // or -50.1 dB.
  EXPECT_EQ(level, 10.0 * exact::Log10((1.0 / 1024) / 100.0));  // S = 1, L = 1024
  EXPECT_NEAR(level, -50.1, 0.01);
  hash->GetMerit(2, &roughness, 1);
  hash->GetMerit(3, &change, 1);
  EXPECT_EQ(roughness, 1.0);  // D / S = 1
  // With the previous level at 0, r = 2 * |0 - v| / (0 + v) = 2, and (r * r + 3 * 0) / 4 = 1.
  EXPECT_EQ(change, 1.0);     // r = 2 against the zero start

  // 7500 more samples add 15 blocks to the first one: 16 in all, result 17.
  EXPECT_EQ(hash->Render(&kMono8k, 0, silence.data() + 1000, 15000, 0), 17);
  // A bit is set only for a value strictly above 0, and silence gives none.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Hex((*hash)[i], 8), "0000000000000000") << i;
  // The level must stay put under smoothing: (v + 3v) / 4 is v again.
  hash->GetMerit(1, &level, 1);
  EXPECT_NEAR(level, -50.1, 0.01);
}

TEST(AudioHashRender, NonAudioDataGoesToTheHashBuffer) {
  HashPtr hash = NewHash();
  unsigned char const blocks[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                    11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  DataType hashType{};
  // A kind equal to the hash's own format code marks the data as finished blocks, not sound.
  hashType.kind = static_cast<std::int32_t>(kAudioFormatCode);
  // 20 bytes hold two blocks of 8; the last 4 bytes are dropped and not kept for later. The result
  // here is the block count without the extra 1 that sound gets.
  EXPECT_EQ(hash->Render(&hashType, 0, blocks, 20, -1), 2);  // whole blocks only
  // Without a type the bytes are taken as blocks as well, and these 8 go behind the two already
  // stored.
  EXPECT_EQ(hash->Render(nullptr, 0, blocks, 8, -1), 3);
  EXPECT_EQ(Hex((*hash)[2], 8), "0102030405060708");
  EXPECT_EQ(hash->GetInputLength(), 0);
  // Storing finished blocks needs no analysis state, so none is created.
  EXPECT_EQ(hash->GetRenderBuffer(), nullptr);
}

TEST(AudioHashRender, WithoutAFormat) {
  auto* raw = new AudioHash1(1, nullptr, 0);
  // A new object starts with a count of 0 and HashPtr adds none of its own, so the reference it
  // takes over has to be counted first.
  raw->Retain();
  HashPtr hash(raw);
  std::vector<unsigned char> const bytes = Signal(1000, 3u);
  // Render and Analyze report the lacking format with an error code, Transform with 0 samples
  // used.
  EXPECT_EQ(RenderAll(*hash, bytes), kVoidObjectPointer157);
  double bands[18] = {};
  EXPECT_EQ(hash->Analyze(bands, 18), kInvalidObjectState285);
  double frame[1024] = {};
  EXPECT_EQ(hash->Transform(frame, 1024), 0);
  EXPECT_EQ(hash->GetBlockCount(), 0);
}

TEST(AudioHashMerits, ReadingAndPresetting) {
  HashPtr hash = NewHash();
  double value = 123.0;
  EXPECT_EQ(hash->GetMerit(1, &value, 1), 0);  // no render buffer yet
  EXPECT_EQ(value, 123.0);
  // Kind 4 does not exist, yet the answer is 0 and not -1: the lack of a render buffer is noticed
  // before the kind is looked at. The same call gives -1 further down, once a buffer exists.
  EXPECT_EQ(hash->GetMerit(4, &value, 1), 0);

  double preset = -20.0;
  // Setting a merit creates the render buffer, which is why reading works from here on.
  EXPECT_EQ(hash->SetMerit(1, &preset, 1), 1);
  EXPECT_EQ(hash->GetMerit(1, &value, 1), 1);
  // The level is kept as a power and converted both ways, -20 dB to 0.01 and back, so rounding is
  // allowed for. The other two merits are stored as they are and come back exactly.
  EXPECT_NEAR(value, -20.0, 1e-12);
  preset = 0.75;
  EXPECT_EQ(hash->SetMerit(2, &preset, 1), 2);
  EXPECT_EQ(hash->GetMerit(2, &value, 1), 1);
  EXPECT_EQ(value, 0.75);
  preset = 0.125;
  EXPECT_EQ(hash->SetMerit(3, &preset, 1), 3);
  EXPECT_EQ(hash->GetMerit(3, &value, 1), 1);
  EXPECT_EQ(value, 0.125);

  preset = -400.0;  // a level below the -100 dB floor
  hash->SetMerit(1, &preset, 1);
  hash->GetMerit(1, &value, 1);
  // -400 dB would be a power of 1e-40; reading raises it to at least 1e-10, which is -100 dB.
  EXPECT_EQ(value, -100.0);

  EXPECT_EQ(hash->GetMerit(4, &value, 1), -1);
  EXPECT_EQ(hash->GetMerit(0, &value, 1), -1);
  // A null pointer or a count of 0 gives 0, apart from the -1 for an unknown kind.
  EXPECT_EQ(hash->GetMerit(1, nullptr, 1), 0);
  EXPECT_EQ(hash->GetMerit(1, &value, 0), 0);
  EXPECT_EQ(hash->SetMerit(1, nullptr, 1), 0);
  EXPECT_EQ(hash->SetMerit(1, &preset, 0), 0);

  HashPtr fresh = NewHash();
  EXPECT_EQ(fresh->SetMerit(9, &preset, 1), -1);
  EXPECT_NE(fresh->GetRenderBuffer(), nullptr);  // created all the same
}

TEST(AudioHashAnalyze, BlockSizesBeyondTheBandCountEmitNothing) {
  std::vector<unsigned char> const bytes = Signal(8000, 4u);
  // The sizes lie on both sides of two limits: 19 and 40 exceed the 18 bands, 41 and 255 also
  // exceed 40. Analyze has a code for each case.
  for (int size : {19, 40, 41, 255}) {
    HashPtr hash = NewHash();
    hash->SetBlockSize(size);
    // Render does not pass on Analyze's error; 1 simply means no blocks.
    EXPECT_EQ(RenderAll(*hash, bytes), 1) << size;
    EXPECT_EQ(hash->GetBlockCount(), 0) << size;
    double bands[18] = {};
    EXPECT_EQ(hash->Analyze(bands, 18), size > 40 ? kInvalidObjectValue303 : kInvalidObjectValue306)
        << size;
  }
}

// Block sizes up to the band count other than 8: the rows of the four
// temporal coefficients land where the size puts them, every other bit is 0,
// and no byte outside the block is read or written.
TEST(AudioHashAnalyze, OtherBlockSizesLeaveUncomputedBitsZero) {
  std::vector<unsigned char> const bytes = Signal(3 * 8000, 5u);
  HashPtr reference = NewHash();
  RenderAll(*reference, bytes);
  int const blocks = reference->GetBlockCount();
  for (int size = 1; size <= 18; ++size) {
    SCOPED_TRACE(size);
    HashPtr hash = NewHash();
    hash->SetBlockSize(size);
    // Storage full of 0xFF: a stray read or write next to a block would show.
    std::vector<unsigned char> const filled(static_cast<std::size_t>(size) * (blocks + 8), 0xFF);
    DataType hashType{};
    hashType.kind = static_cast<std::int32_t>(kAudioFormatCode);
    hash->Render(&hashType, 0, filled.data(), static_cast<int>(filled.size()), 0);
    // Only the count goes back to 0. The bytes of 0xFF stay in the storage, so the analysis now
    // writes over them.
    hash->SetBlockCount(0, 0);

    EXPECT_EQ(RenderAll(*hash, bytes), blocks + 1);
    // The first half of a block belongs to the lower bands, the second to the upper ones, and an
    // odd last byte to neither. In size 10, bytes 0-3 equal bytes 0-3 of the reference, bytes 5-8
    // equal its bytes 4-7, and bytes 4 and 9 are 0. Size 1 has no half at all, so its byte is 0.
    int const half = size / 2;
    for (int i = 0; i < blocks; ++i) {
      unsigned char const* block = (*hash)[i];
      unsigned char const* full = (*reference)[i];
      for (int j = 0; j < size; ++j) {
        int const q = j < half ? j : j - half;
        bool const computed = j < 2 * half && q < 4;
        unsigned char const expected = !computed ? 0 : full[j < half ? q : 4 + q];
        ASSERT_EQ(block[j], expected) << "block " << i << " byte " << j;
      }
    }
    // The first byte behind the last block must be untouched.
    EXPECT_EQ((*hash)[blocks][0], 0xFF);
    // Starting from 0 matters for sizes below 4: the word takes only the bytes the block has, and
    // the rest must be 0 rather than bytes of a neighbour.
    std::uint32_t word = 0;
    std::memcpy(&word, (*hash)[blocks - 1], static_cast<std::size_t>(std::min(size, 4)));
    EXPECT_EQ(hash->GetRenderBuffer()->recentWords[0], word);
  }
}

TEST(AudioHashTransform, RefusesFramesItCannotHold) {
  HashPtr hash = NewHash();
  // Longer than any count passed below, so a frame accepted by mistake would still be read within
  // the vector.
  std::vector<double> frame(4096, 0.25);
  EXPECT_EQ(hash->Transform(frame.data(), 2049), 0);
  EXPECT_EQ(hash->Transform(frame.data(), 3), 0);
  EXPECT_EQ(hash->Transform(frame.data(), 0), 0);
  EXPECT_EQ(hash->GetBlockCount(), 0);
  EXPECT_EQ(hash->Transform(frame.data(), 1024), 1024);
  EXPECT_EQ(hash->GetBlockCount(), 1);
  // A frame shorter than the bands reach is analysed as if the missing bins
  // held no power: two fresh hashes agree on it.
  HashPtr a = NewHash();
  HashPtr b = NewHash();
  EXPECT_EQ(a->Transform(frame.data(), 256), 256);
  // Had the analysis used leftover memory for the absent bins, the two hashes could differ.
  EXPECT_EQ(b->Transform(frame.data(), 256), 256);
  EXPECT_EQ(Hex((*a)[0], 8), Hex((*b)[0], 8));
}

// The block of a frame depends on exactly the last 16 rows of band history,
// also once the 128-row ring has wrapped.
TEST(AudioHashAnalyze, TrajectoryReachesBackExactlySixteenFrames) {
  std::mt19937 random(31u);
  std::uniform_real_distribution<double> amplitude(0.0, 1.0);
  std::vector<std::vector<double>> rows(200, std::vector<double>(18));
  for (auto& row : rows)
    for (double& v : row) v = amplitude(random);

  auto lastBlock = [&](std::vector<std::vector<double>> const& history) {
    HashPtr hash = NewHash();
    // Each row is copied because Analyze takes a pointer to non-const data and the history must
    // stay as it is for the next comparison.
    for (auto row : history) hash->Analyze(row.data(), 18);
    // The index names the row to be written next: 200 rows leave it at 72.
    EXPECT_EQ(hash->GetRenderBuffer()->historyIndex, 200 % 128);
    return Hex((*hash)[199], 8);
  };
  std::string const full = lastBlock(rows);
  std::vector<std::vector<double>> recentOnly = rows;
  // The last block, number 199, uses rows 184 to 199. Replacing rows 0 to 183 must leave it alone,
  // while changing row 184, the oldest one in use, must not.
  for (int i = 0; i < 184; ++i) recentOnly[i].assign(18, 5.0);
  EXPECT_EQ(lastBlock(recentOnly), full);
  std::vector<std::vector<double>> oldestChanged = rows;
  for (double& v : oldestChanged[184]) v = 50.0;
  EXPECT_NE(lastBlock(oldestChanged), full);
}

// A format with two sub-frames per frame: each half of the frame is analysed
// with every second window entry and halved band edges, and one block is
// emitted per frame.
TEST(AudioHashTransform, SubframesShareOneBlock) {
  // Declared before the hash so that it is destroyed after it; the hash only points to it.
  std::unique_ptr<HashFormat> twoPart = AudioFormatCopy();
  twoPart->subframeCount = 2;
  auto* raw = new HashWithFormat(twoPart.get());
  raw->Retain();
  HashPtr hash(raw);
  std::vector<double> frame(1024);
  for (int i = 0; i < 1024; ++i) frame[i] = std::sin(0.3 * i) * 0.5;
  EXPECT_EQ(hash->Transform(frame.data(), 1024), 1024);
  EXPECT_EQ(hash->GetBlockCount(), 1);
  // Each half adds a row of its own to the history, though the two share a block.
  EXPECT_EQ(hash->GetRenderBuffer()->historyIndex, 2);
  // 1023 / 2 gives halves of 511 samples; the odd last sample is not used, and the result tells
  // the caller so.
  EXPECT_EQ(hash->Transform(frame.data(), 1023), 1022);  // 2 x 511
  EXPECT_EQ(hash->GetBlockCount(), 2);
  // Both halves are done, so the next frame starts with its first sub-frame.
  EXPECT_EQ(hash->GetRenderBuffer()->subframeCounter, 0);
  // The second half of a frame gets a sub-frame of its own.
  EXPECT_NE(hash->GetRenderBuffer()->bandHistory[0][5], hash->GetRenderBuffer()->bandHistory[1][5]);
}

// With a block interval, a block is committed every n-th analysis once two
// exist, and its byte 4 then records which bits changed.
TEST(AudioHashAnalyze, BlockIntervalCommitsEveryNthAnalysis) {
  std::unique_ptr<HashFormat> spaced = AudioFormatCopy();
  spaced->blockInterval = 2;
  auto* raw = new HashWithFormat(spaced.get());
  raw->Retain();
  HashPtr hash(raw);
  std::mt19937 random(41u);
  std::uniform_real_distribution<double> amplitude(0.0, 1.0);
  std::vector<int> counts;
  for (int analysis = 0; analysis < 8; ++analysis) {
    std::vector<double> bands(18);
    for (double& v : bands) v = amplitude(random);
    EXPECT_EQ(hash->Analyze(bands.data(), 18), 1);
    counts.push_back(hash->GetBlockCount());
    std::uint32_t const* words = hash->GetRenderBuffer()->recentWords;
    // Looks only at analyses that added a block, from the third block on. The first two are
    // written before the interval applies and have no such record in byte 4.
    if (counts.size() >= 4 && counts.back() != counts[counts.size() - 2]) {
      unsigned char expected = 0;
      // p numbers the bits in which words 0 and 2 differ, and only the first eight count. Bit p is
      // set when words 0 and 1 differ there too: with differences 10110 and 00100 the bits 1, 2
      // and 4 get p = 0, 1 and 2, and the byte is 0x02.
      for (int i = 0, p = 0; i < 32; ++i) {
        if (((words[0] ^ words[2]) >> i & 1u) == 0) continue;
        if (((words[0] ^ words[1]) >> i & 1u) != 0 && p <= 7)
          expected |= static_cast<unsigned char>(1u << p);
        ++p;
      }
      EXPECT_EQ((*hash)[counts.back() - 1][4], expected) << analysis;
    }
  }
  // The first two analyses each add a block, then every second one does. Analyze returns 1 either
  // way, so only the count shows it.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 2, 3, 3, 4, 4, 5}));
}

// One-byte blocks of the video layout: the block-interval step must not
// touch byte 4, which belongs to a later block.
TEST(AudioHashAnalyze, SmallBlocksAreWrittenWithinThemselves) {
  auto* raw = new AudioHash1(kVideoFormatCode, nullptr, 0);
  raw->Retain();
  HashPtr hash(raw);
  hash->SetBlockSize(1);
  std::vector<unsigned char> const filled(16, 0xFF);
  DataType hashType{};
  hashType.kind = static_cast<std::int32_t>(kVideoFormatCode);
  hash->Render(&hashType, 0, filled.data(), 16, 0);
  hash->SetBlockCount(0, 0);
  double band = 0.5;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(hash->Analyze(&band, 1), 1);
  EXPECT_EQ(hash->GetBlockCount(), 5);
  // A one-byte block has no half that could hold computed bits, so it is 0 and replaces the 0xFF.
  for (int i = 0; i < 5; ++i) EXPECT_EQ((*hash)[i][0], 0) << i;
  // Byte 4 counted from block 4 would be byte 8 of the storage, one of those checked here.
  for (int i = 5; i < 16; ++i) EXPECT_EQ((*hash)[i][0], 0xFF) << i;
}

TEST(AudioHashCreate, ClonesTakeTheFramingButNotTheAnalysis) {
  HashPtr prototype = NewHash();
  RenderAll(*prototype, Signal(1250, 6u));
  prototype->SetTimeStamp(5000000, 0);

  DataBuffer* out = nullptr;
  // Without a place for the object the call only answers what kind it would create.
  EXPECT_EQ(prototype->Create(nullptr, 0), kCreatedHash);
  EXPECT_EQ(prototype->Create(&out, 0), kCreatedHash);
  ASSERT_NE(out, nullptr);
  HashPtr clone(static_cast<AudioHash1*>(out));
  // Create hands the object over already counted once, so the HashPtr needs no Retain before it.
  EXPECT_EQ(clone->GetRetainCount(), 1);
  EXPECT_EQ(clone->GetBlockCount(), 0);  // no storage was copied
  EXPECT_EQ(clone->GetBlockSize(), 8);
  // 1250 samples were two blocks and 250 left over. The clone takes the leftover samples but not
  // the blocks.
  EXPECT_EQ(clone->GetInputLength(), 250);
  EXPECT_EQ(clone->GetTimeStamp(0), prototype->GetTimeStamp(0));
  RenderBuffer const& copied = *clone->GetRenderBuffer();
  RenderBuffer const& original = *prototype->GetRenderBuffer();
  EXPECT_EQ(0, std::memcmp(copied.samples, original.samples, sizeof copied.samples));
  EXPECT_EQ(copied.historyIndex, 0);
  double level = 0.0;
  clone->GetMerit(1, &level, 1);
  // The level starts again at 0, which reads as the -100 dB floor.
  EXPECT_EQ(level, -100.0);

  // With kCopyContents the stored blocks come along too.
  AudioHash1 full(0, prototype.get(), kCopyContents);
  EXPECT_EQ(full.GetBlockCount(), 2);
  EXPECT_EQ(Hex(full[1], 8), Hex((*prototype)[1], 8));
  EXPECT_EQ(full.GetTimeStamp(0), prototype->GetTimeStamp(0));
  EXPECT_EQ(full.GetInputLength(), 250);

  // Both go on framing from the same partial frame.
  std::vector<unsigned char> const more = Signal(250, 7u);
  // 250 waiting and 250 new samples complete one block each: the clone then has 1 block and
  // returns 2, the prototype has 3 and returns 4.
  EXPECT_EQ(RenderAll(*clone, more), 2);
  EXPECT_EQ(RenderAll(*prototype, more), 4);
}

TEST(AudioHashCreate, CopyOfAnInPlaceHashLivesOnTheHeap) {
  // The prototype lives in memory it does not own; its copy is allocated and
  // must be deleted by its last Release, or the object leaks.
  alignas(AudioHash1) unsigned char memory[sizeof(AudioHash1)];
  auto* prototype = new (memory) AudioHash1(kAudioFormatCode, nullptr, kConstructInPlace);
  prototype->Retain();
  RenderAll(*prototype, Signal(1250, 10u));
  DataBuffer* out = nullptr;
  ASSERT_EQ(prototype->Create(&out, kCopyContents), kCreatedHash);
  // The flag says who owns the memory, so it must not travel with the other status bits; a heap
  // copy that carried it would not be deleted.
  EXPECT_EQ(out->GetStatus(static_cast<int>(STATUS_IN_PLACE)), 0);
  EXPECT_EQ(out->GetStatus(static_cast<int>(STATUS_MODIFIED)),
            prototype->GetStatus(static_cast<int>(STATUS_MODIFIED)));
  EXPECT_EQ(out->GetBlockCount(), 2);
  EXPECT_EQ(out->Release(), 0);
  // The memory is a local array, so the last Release may run the destructor but must not free it.
  EXPECT_EQ(prototype->Release(), 0);  // destroyed in place
}

TEST(AudioHashCreate, InPlaceReplacesOnlyAnAudioHash) {
  HashPtr prototype = NewHash();
  RenderAll(*prototype, Signal(700, 8u));

  alignas(AudioHash1) unsigned char memory[sizeof(AudioHash1)];
  auto* previous = new (memory) AudioHash1(kAudioFormatCode, nullptr, 0x40000);
  RenderAll(*previous, Signal(3000, 9u));  // storage and a render buffer to be freed
  DataBuffer* out = previous;
  // An AudioHash1 found in the out pointer is destroyed and the clone is built in the same memory,
  // so the pointer does not change.
  EXPECT_EQ(prototype->Create(&out, 0), kCreatedHash);
  EXPECT_EQ(static_cast<void*>(out), static_cast<void*>(memory));
  auto* rebuilt = static_cast<AudioHash1*>(out);
  EXPECT_EQ(rebuilt->GetStatus(static_cast<int>(STATUS_IN_PLACE)),
            static_cast<int>(STATUS_IN_PLACE));
  EXPECT_EQ(rebuilt->GetRetainCount(), 1);
  EXPECT_EQ(rebuilt->GetBlockCount(), 0);
  // Of the prototype's 700 samples one block took 500; nothing of the 3000 samples rendered before
  // remains.
  EXPECT_EQ(rebuilt->GetInputLength(), 200);
  EXPECT_EQ(rebuilt->Release(), 0);  // destroyed in place, the memory stays ours

  auto* plain = new HashBuffer(kAudioFormatCode, nullptr, 0);
  plain->Retain();
  out = plain;
  // A HashBuffer that is no AudioHash1 is refused with 0 and left as it was, as the block size
  // read below shows.
  EXPECT_EQ(prototype->Create(&out, 0), 0);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(plain->GetBlockSize(), 8);
  plain->Release();

  out = prototype.get();
  // Rebuilding over the prototype would destroy the very state that is to be copied.
  EXPECT_EQ(prototype->Create(&out, 0), 0);  // never over the prototype itself
  EXPECT_EQ(prototype->GetInputLength(), 200);
}

TEST(AudioHashCreate, DestroyRunsTheDestructorOnly) {
  alignas(AudioHash1) unsigned char memory[sizeof(AudioHash1)];
  auto* hash = new (memory) AudioHash1(kAudioFormatCode, nullptr, 0);
  RenderAll(*hash, Signal(1000, 10u));
  // The object was not marked as built in place, and the array must not be freed, so the test ends
  // it through Destroy and not through Release.
  EXPECT_EQ(hash->Destroy(), 1);
}

namespace {

// The analysis written out plainly, step by step, from the public
// transforms: Transform's merits and band amplitudes, and Analyze's block.
struct PlainAnalysis {
  HashFormat const& format = *HashFormat::GetHashFormat(kAudioFormatCode);
  // Smoothed from frame to frame and all starting at 0. The level is a power here, not decibels.
  double roughness = 0.0, level = 0.0, levelChange = 0.0;
  std::vector<std::vector<double>> history =
      std::vector<std::vector<double>>(128, std::vector<double>(40, 0.0));
  // The row to be written next; it runs from 0 to 127 and wraps.
  int row = 0;

  std::vector<double> Transform(std::vector<double> const& frame) {
    std::vector<double> p(2048, 0.0);
    for (int k = 0; k < 1024; ++k) p[k] = frame[k] * format.window[k];
    SpectrPower(p.data(), 1024);
    // Makes the first difference below 0, so the step from bin 0 to bin 1 does not count as
    // roughness.
    p[0] = p[1];
    // Both sums start at 1, so the division is defined in silence and the ratio is then 1.
    double s = 1.0, d = 1.0;
    for (int k = 1; k < 512; ++k) {
      s += p[k];
      d += std::fabs(p[k] - p[k - 1]);
    }
    double const f = (d / s) * (d / s);
    double const v = (s / 1024) / 100;
    // Needs the old level, so it comes before the update. v is above 0, so the divisor is too, and
    // r stays between 0 and 2.
    double const r = 2 * std::fabs(level - v) / (level + v);
    // A value more than ten times the smoothed one is taken at once, otherwise it enters with a
    // weight of one quarter. From 0.05 a new 0.8 gives 0.8; from 0.4 it gives (0.8 + 1.2) / 4 =
    // 0.5.
    roughness = 10 * roughness < f ? f : (f + 3 * roughness) * 0.25;
    level = 10 * level < v ? v : (v + 3 * level) * 0.25;
    levelChange = (r * r + 3 * levelChange) * 0.25;
    std::vector<double> bands(18);
    for (int b = 0; b < 18; ++b) {
      // Three neighbouring edges form a triangle with its peak at the middle one, so adjacent
      // bands overlap. 18 bands need 20 edges.
      int const lo = format.bandEdges[b], pk = format.bandEdges[b + 1],
                hi = format.bandEdges[b + 2];
      double const cl = pk - lo, cr = hi - pk;
      double acc = p[pk];
      // The weights fall evenly to 0 at the outer edges, which are left out. With edges 10, 14 and
      // 20, bins 13, 12 and 11 count 0.75, 0.5 and 0.25, and the sum is divided by 10.
      for (int i = 1; i < cl; ++i) acc += p[pk - i] * ((cl - i) / cl);
      for (int i = 1; i < cr; ++i) acc += p[pk + i] * ((cr - i) / cr);
      bands[b] = acc < 0 ? -std::sqrt(-acc / (cl + cr)) : std::sqrt(acc / (cl + cr));
    }
    return bands;
  }

  std::string Analyze(std::vector<double> const& bands) {
    std::copy(bands.begin(), bands.end(), history[row].begin());
    double m[4][40] = {};
    for (int b = 0; b < 18; ++b) {
      double t[32];
      double e = 0.0;
      for (int i = 0; i < 16; ++i) {
        // Adding 128 keeps the index from going negative: row 3 and i = 15 give 116. i = 0 is the
        // newest row.
        std::vector<double> const& r = history[(row - i + 128) % 128];
        t[i] = r[b];
        // The energy of an inner band is averaged with its two neighbours; bands 0 and 17 lack one
        // and use their own. The order of the additions is part of the expected result.
        e += b == 0 || b == 17 ? r[b] * r[b]
                               : ((r[b] * r[b] + r[b - 1] * r[b - 1]) + r[b + 1] * r[b + 1]) / 3;
      }
      double const g = std::sqrt(e) >= format.energyFloor ? std::sqrt(e) : format.energyFloor;
      DCT2(t, 32);
      // Keeps coefficients 1, 3, 5 and 7, each divided by the energy, which cannot fall below
      // energyFloor.
      for (int q = 0; q < 4; ++q) m[q][b] = t[2 * q + 1] / g;
    }
    row = (row + 1) % 128;
    unsigned char block[8];
    for (int j = 0; j < 8; ++j) {
      double r[8];
      // Bytes 0-3 use bands 1 to 8 and bytes 4-7 bands 9 to 16, with one kept coefficient per
      // byte. Bands 0 and 17 act only through their neighbours' energy.
      for (int k = 0; k < 8; ++k) r[k] = m[j % 4][(j < 4 ? 1 : 9) + k];
      SubbandFilter(r, 8);
      block[j] = 0;
      for (int k = 0; k < 8; ++k)
        if (r[k] > 0) block[j] |= static_cast<unsigned char>(1 << k);
    }
    return Hex(block, 8);
  }
};

class CapturingHash : public AudioHash1 {
 public:
  CapturingHash() : AudioHash1(kAudioFormatCode, nullptr, 0) {}
  // Transform passes its bands here, so overriding this keeps them for comparison. No block is
  // written; 1 is the result the real method gives on success.
  int Analyze(double* bands, int count) override {
    rows.emplace_back(bands, bands + count);
    return 1;
  }
  std::vector<std::vector<double>> rows;
};

// Compares the bytes, which is stricter than ==: 0.0 and -0.0 count as different.
bool SameDoubles(std::vector<double> const& a, std::vector<double> const& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> TestFrame(int index) {
  std::mt19937 random(100u + index);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  // Frames 3, 10, 17 and so on are silent; the others have scales from 1 down to 1e-4, so both
  // branches of the smoothing are reached.
  double const scale =
      index % 7 == 3 ? 0.0 : std::pow(10.0, -(index % 5));  // silence and many levels
  std::vector<double> frame(1024);
  for (int k = 0; k < 1024; ++k)
    frame[k] = scale * (0.6 * std::sin(0.05 * (index + 1) * k) + 0.4 * noise(random));
  return frame;
}

}  // namespace

TEST(AudioHashTransform, SameDoublesAsThePlainAnalysis) {
  CapturingHash hash;
  hash.Retain();
  PlainAnalysis plain;
  for (int i = 0; i < 40; ++i) {
    std::vector<double> frame = TestFrame(i);
    ASSERT_EQ(hash.Transform(frame.data(), 1024), 1024);
    ASSERT_TRUE(SameDoubles(hash.rows.back(), plain.Transform(frame))) << "frame " << i;
    double merit[3];
    for (int kind = 1; kind <= 3; ++kind) hash.GetMerit(kind, &merit[kind - 1], 1);
    EXPECT_EQ(merit[0], 10.0 * exact::Log10(std::max(plain.level, 1e-10))) << i;
    EXPECT_EQ(merit[1], plain.roughness) << i;
    EXPECT_EQ(merit[2], plain.levelChange) << i;
  }
}

TEST(AudioHashAnalyze, SameBlocksAsThePlainAnalysis) {
  HashPtr hash = NewHash();
  PlainAnalysis plain;
  std::mt19937 random(7u);
  std::uniform_real_distribution<double> amplitude(0.0, 0.3);
  for (int i = 0; i < 300; ++i) {  // past the wrap of the 128-row history
    std::vector<double> bands(18);
    // Three silent rows open each run of 50, so zeros and amplitudes meet within the 16 rows of
    // one block.
    for (double& v : bands) v = i % 50 < 3 ? 0.0 : amplitude(random);
    ASSERT_EQ(hash->Analyze(bands.data(), 18), 1);
    ASSERT_EQ(Hex((*hash)[i], 8), plain.Analyze(bands)) << "block " << i;
  }
}

// Band sums for the audio format run scheduled side by side; any other
// format (here a copy of it) runs them band by band: the same fingerprint.
TEST(AudioHashTransform, ScheduledBandSumsEqualTheBandByBandOnes) {
  std::vector<unsigned char> const bytes = Signal(3 * 8000, 12u);
  HashPtr standard = NewHash();
  VectorPrint const expected = TakeFingerprint(*standard, RenderAll(*standard, bytes));
  std::unique_ptr<HashFormat> copy = AudioFormatCopy();
  auto* raw = new HashWithFormat(copy.get());
  raw->Retain();
  HashPtr plain(raw);
  ExpectSameFingerprint(TakeFingerprint(*plain, RenderAll(*plain, bytes)), expected);
}
