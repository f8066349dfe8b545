/*
 * Pins down the 68-byte header that a hash buffer writes in front of its blocks, and how a buffer
 * takes one back. The fixture builds a fresh header from three 8-byte blocks and known metadata
 * before each test; a test then reads it at fixed offsets, or changes a few bytes and parses it
 * into another buffer. The parse tests also fix what a refused header leaves behind, which depends
 * on the field that was refused.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hash_buffer_fixture.h"

using namespace korvane::mirel;
using korvane::mirel::testing::LetterBuffer;

namespace {

// Puts the value together from single bytes, highest first, so the result does not depend on the
// byte order of the machine: 08 07 06 05 gives 0x05060708.
std::uint32_t Word32(DataHeader const& header, int offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | header.bytes[offset + i];
  return value;
}

std::uint64_t Word64(DataHeader const& header, int offset) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(Word32(header, offset + 4)) << 32 | Word32(header, offset);
}

std::string Tag(DataHeader const& header, int offset) {
  // The length is given explicitly because a tag has no terminating zero.
  return std::string(reinterpret_cast<char const*>(header.bytes + offset), 4);
}

// Three audio blocks with a known time stamp and metadata, and their header.
class DataHeaderTest : public ::testing::Test {
 protected:
  // Negative values show whether the sign fills the whole field, and the channel's eight different
  // bytes would reveal any swap. The assertion is fatal, so no test body runs on a header that was
  // not built.
  void SetUp() override {
    buffer.AppendAll("ABC");
    buffer.SetTimeStamp(-2, 0);
    buffer.SetContentType(-3);
    buffer.SetChannel(0x0102030405060708LL);
    buffer.SetProgram(9);
    buffer.SetSource(-10);
    ASSERT_EQ(buffer.BuildHeader(&header, 0), 68);
  }

  LetterBuffer buffer;
  DataHeader header;
};

}  // namespace

TEST_F(DataHeaderTest, LaysOutEveryFieldLittleEndian) {
  EXPECT_EQ(Tag(header, 0), "RIFF");
  // The size leaves out the tag and itself: 68 - 8 = 60 header bytes plus 3 * 8 = 24 payload
  // bytes.
  EXPECT_EQ(Word32(header, 4), 84u) << "payload + 60: a 92-byte file";
  EXPECT_EQ(Tag(header, 8), "HASH");
  EXPECT_EQ(Tag(header, 12), "mra1");
  EXPECT_EQ(Word32(header, 16), 44u);
  EXPECT_EQ(Word32(header, 20), 8u);
  EXPECT_EQ(Word32(header, 24), 0xFFFFFFFDu);
  EXPECT_EQ(Word64(header, 28), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(Word64(header, 36), 0x0102030405060708ull);
  EXPECT_EQ(header.bytes[36], 0x08) << "low byte first";
  EXPECT_EQ(Word64(header, 44), 9u);
  EXPECT_EQ(Word64(header, 52), static_cast<std::uint64_t>(-10LL));
  EXPECT_EQ(Tag(header, 60), "data");
  EXPECT_EQ(Word32(header, 64), 24u);
}

TEST_F(DataHeaderTest, PayloadOfZeroOrLessIsTheStoredBlocks) {
  for (int payload : {0, -5}) {
    ASSERT_EQ(buffer.BuildHeader(&header, payload), 68);
    EXPECT_EQ(Word32(header, 64), 24u);
  }
  // A positive payload is taken as given, whatever is stored: 100 + 60 = 160.
  ASSERT_EQ(buffer.BuildHeader(&header, 100), 68);
  EXPECT_EQ(Word32(header, 4), 160u);
  EXPECT_EQ(Word32(header, 64), 100u);
}

TEST_F(DataHeaderTest, NoFormatGivesAnAllZeroHeader) {
  // Filled with a nonzero byte first, so that any byte the call left untouched would show.
  std::memset(header.bytes, 0xAA, sizeof header.bytes);
  LetterBuffer unknown(1);
  EXPECT_EQ(unknown.BuildHeader(&header, 0), 0);
  for (unsigned char byte : header.bytes) EXPECT_EQ(byte, 0);
}

TEST_F(DataHeaderTest, ParseTakesTheMetadataAndFormat) {
  // Starts out with the video format, so that the change of format and of block size, from 18 to
  // 8, can be seen.
  LetterBuffer parsed(kVideoFormatCode);
  EXPECT_EQ(parsed.ParseHeader(&header, 0), 24);
  EXPECT_EQ(parsed.GetBlockSize(), 8);
  EXPECT_EQ(parsed.GetFormat(), HashFormat::GetHashFormat(kAudioFormatCode));
  EXPECT_EQ(parsed.GetTimeStamp(0), -2);
  EXPECT_EQ(parsed.GetContentType(), -3);
  EXPECT_EQ(parsed.GetChannel(), 0x0102030405060708LL);
  EXPECT_EQ(parsed.GetProgram(), 9);
  EXPECT_EQ(parsed.GetSource(), -10);
}

TEST_F(DataHeaderTest, WithoutHashTagNothingChanges) {
  // Only this tag is damaged. The RIFF tag stays intact, which shows that the inner tag alone
  // decides.
  header.bytes[8] = 'h';
  LetterBuffer parsed(kVideoFormatCode);
  EXPECT_EQ(Tag(header, 0), "RIFF");
  EXPECT_EQ(parsed.ParseHeader(&header, 0), 0);
  EXPECT_EQ(parsed.GetBlockSize(), 18);
  EXPECT_EQ(parsed.GetTimeStamp(0), 0);
  EXPECT_EQ(parsed.GetFormat(), HashFormat::GetHashFormat(kVideoFormatCode));
}

TEST_F(DataHeaderTest, UnknownFormatKeepsTheFieldsAlreadySet) {
  // Makes the format code 1, low byte first, for which there is no format.
  std::memset(header.bytes + 12, 0, 4);
  header.bytes[12] = 1;
  LetterBuffer parsed;
  EXPECT_EQ(parsed.ParseHeader(&header, 0), kVoidObjectPointer396);
  EXPECT_EQ(parsed.GetFormat(), nullptr);
  // The metadata is stored before the format is looked up, so a failed parse can still have
  // changed the buffer.
  EXPECT_EQ(parsed.GetProgram(), 9);
}

TEST_F(DataHeaderTest, BlockSizeZeroIsRefusedAndTheBufferStaysUsable) {
  header.bytes[20] = 0;
  header.bytes[21] = 1;  // only the low 8 bits count: 256 is 0 too
  LetterBuffer parsed;
  parsed.AppendAll("XY");
  EXPECT_EQ(parsed.ParseHeader(&header, 0), kInvalidParameterValue806);
  EXPECT_EQ(parsed.GetBlockSize(), 8);
  // Unlike an unknown format, a zero block size is refused before any metadata is stored.
  EXPECT_EQ(parsed.GetProgram(), 0);
  EXPECT_EQ(parsed.Append('Z'), 1);
  EXPECT_EQ(parsed.Letters(), "XYZ");
}

TEST_F(DataHeaderTest, LargerBlockSizeCutsTheCountToTheCapacity) {
  header.bytes[20] = 32;
  LetterBuffer parsed;
  // Room for ten blocks of 8 bytes, 80 in all. Parsing changes the block size but not this
  // storage, so keeping a count of 10 at 32 bytes each would reach up to byte 320. The count drops
  // to 80 / 32 = 2, and index 2 is already out of range.
  parsed.Allocate(10, 0);
  parsed.AppendAll("ABCDEFGHIJ");
  EXPECT_EQ(parsed.ParseHeader(&header, 0), 24);
  EXPECT_EQ(parsed.GetBlockSize(), 32);
  EXPECT_EQ(parsed.GetBlockCount(), 2) << "80 bytes hold two 32-byte blocks";
  EXPECT_EQ(parsed.GetSample(2), nullptr);
}
