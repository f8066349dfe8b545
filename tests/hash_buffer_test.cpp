/*
 * Exercises HashBuffer directly: growth and scrolling, allocation, metadata, time arithmetic,
 * rendering of ready-made blocks, cloning and reference counting. The tests fill a LetterBuffer
 * with one letter per block and read the blocks back as a string, so a lost, moved or zeroed block
 * shows at once. Status bits decide what a full buffer does, and SetStatus replaces the whole
 * word, which several tests use to clear it and see what a call sets by itself. Audio blocks are 8
 * bytes and last 62500 microseconds, and the byte and time figures for audio rest on that.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hash_buffer_fixture.h"

using namespace korvane::mirel;
using korvane::mirel::testing::FileImage;
using korvane::mirel::testing::LetterBlocks;
using korvane::mirel::testing::LetterBuffer;

namespace {

constexpr long long kBlockMicros = 62500;  // one audio block: 500 samples at 8000 Hz

bool AllZero(unsigned char const* from, unsigned char const* to) {
  for (; from != to; ++from)
    if (*from != 0) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Growing, staying fixed, scrolling

TEST(HashBufferGrowth, FullBufferScrollsOrStaysOnTheLastBlock) {
  struct Case {
    unsigned int mode;
    char const* expected;
  };
  // The fifth letter meets a capacity of four. Without flags the oldest block is scrolled out and
  // E becomes block 3; with STATUS_FIXED nothing moves and E overwrites D in the last block.
  // STATUS_FIXED wins when STATUS_GROW is set as well.
  for (Case c : {Case{0, "BCDE"}, Case{STATUS_FIXED, "ABCE"}, Case{STATUS_FIXED | STATUS_GROW, "ABCE"}}) {
    LetterBuffer buffer;
    ASSERT_EQ(buffer.Allocate(4, 0), 32);
    buffer.SetStatus(static_cast<int>(c.mode));
    buffer.AppendAll("ABCDE");
    EXPECT_EQ(buffer.Letters(), c.expected) << c.mode;
    EXPECT_EQ(buffer.GetBlockCount(), 4);
    EXPECT_EQ(buffer.GetBufferSize(0), 32) << "the storage never grows here";
  }
}

TEST(HashBufferGrowth, BufferWithoutStorageGrowsFromItsFirstBlock) {
  LetterBuffer buffer;
  ASSERT_EQ(buffer.Append('A'), 1);
  // The first block brings 1024 blocks of storage and switches STATUS_GROW on, so later appends
  // enlarge the buffer instead of scrolling it.
  EXPECT_EQ(buffer.GetBufferSize(0), 1024 * 8);
  EXPECT_NE(buffer.GetStatus(STATUS_GROW), 0);
  for (int i = 1; i < 1025; ++i) buffer.Append('B');
  EXPECT_EQ(buffer.GetBlockCount(), 1025);
  // Blocks 0 to 1023 fill the first storage. Asking for block 1024 enlarges it to 2560 blocks, and
  // the letters written before must survive that.
  EXPECT_EQ(buffer.BlockCapacity(), 1024 + 512 + 1024);
  EXPECT_EQ(buffer.Letters().substr(0, 2), "AB");
}

TEST(HashBufferGrowth, SetBlockIndexRefusesWhatCannotBeHeld) {
  LetterBuffer buffer;
  buffer.Allocate(4, 0);
  buffer.AppendAll("ABC");

  // A negative index would leave a negative count.
  EXPECT_EQ(buffer.SetBlockIndex(-1), kInvalidIndexRange869);
  EXPECT_EQ(buffer.GetBlockCount(), 3);

  // Growth that cannot be satisfied leaves storage and count alone.
  buffer.SetStatus(static_cast<int>(STATUS_GROW));
  // INT_MAX blocks of 8 bytes cannot be expressed as an int byte count, so the request fails
  // instead of falling back to scrolling.
  EXPECT_EQ(buffer.SetBlockIndex(INT_MAX), kInvalidMemoryHandle851);
  EXPECT_EQ(buffer.GetBlockCount(), 3);
  EXPECT_EQ(buffer.BlockCapacity(), 4);

  // Far past the end of a sliding window nothing old is kept, and nothing is
  // moved from outside the storage.
  buffer.SetStatus(0);
  // Index 100 is mapped to 3, the last of the four blocks, which is then the one to write next;
  // the three stored blocks remain counted.
  EXPECT_EQ(buffer.SetBlockIndex(100), 3);
  EXPECT_EQ(buffer.Letters(), "ABC");
}

// A buffer whose storage can be made to refuse to grow, as when memory runs out.
class RefusingGrowth : public LetterBuffer {
 public:
  // SetBlockIndex reaches growth through the virtual Allocate, so overriding that one method is
  // enough to make growth fail. The result 0 is what Allocate itself gives for a refused size.
  bool refuse = false;
  int Allocate(int size, int flags) override {
    return refuse ? 0 : LetterBuffer::Allocate(size, flags);
  }
};

TEST(HashBufferGrowth, FailedGrowthAtTheEndOfTheStorageIsReported) {
  RefusingGrowth buffer;
  buffer.Allocate(4, 0);
  buffer.AppendAll("AB");
  buffer.SetStatus(static_cast<int>(STATUS_GROW));
  buffer.refuse = true;

  // Block 4 lies just past a capacity of 4: growth is needed and fails.
  EXPECT_EQ(buffer.SetBlockIndex(4), kInvalidMemoryHandle851);
  EXPECT_EQ(buffer.GetBlockCount(), 2);

  // A full buffer that cannot grow stops the writer with the same code.
  buffer.refuse = false;
  buffer.AppendAll("CD");
  buffer.refuse = true;
  // Append passes on the negative code before it touches a block, so D is not overwritten and the
  // count stays 4.
  EXPECT_EQ(buffer.Append('E'), kInvalidMemoryHandle851);
  EXPECT_EQ(buffer.Letters(), "ABCD");
  EXPECT_EQ(buffer.BlockCapacity(), 4);
}

TEST(HashBufferGrowth, StorageSmallerThanOneBlockHoldsNothing) {
  for (unsigned int mode : {0u, STATUS_FIXED}) {
    LetterBuffer buffer;
    // Flag 0x8 makes the size a byte count. Three bytes hold no whole 8-byte block, so there is no
    // last block to scroll to or to stay on, and both modes must refuse even index 0.
    ASSERT_EQ(buffer.Allocate(3, 0x8), 3);
    buffer.SetStatus(static_cast<int>(mode));
    EXPECT_EQ(buffer.SetBlockIndex(0), kInvalidIndexRange869) << mode;
    EXPECT_EQ(buffer.Append('A'), kInvalidIndexRange869);
    EXPECT_EQ(buffer.GetBlockCount(), 0);
  }
}

// ---------------------------------------------------------------------------
// Allocating, counting, addressing

TEST(HashBufferStorage, AllocateKeepsLargeEnoughStorageUnlessAskedToReallocate) {
  LetterBuffer buffer;
  ASSERT_EQ(buffer.Allocate(10, 0), 80);
  buffer.AppendAll("ABCDE");
  unsigned char* const before = buffer.Storage();

  // The request needs 24 bytes and 80 are there, so nothing changes and the result is the existing
  // size, not the requested one.
  EXPECT_EQ(buffer.Allocate(3, 0), 80);
  EXPECT_EQ(buffer.Storage(), before);
  EXPECT_EQ(buffer.GetBlockCount(), 5);

  // Flag 2 forces storage of exactly the requested size. The count drops from 5 to 3 with it and
  // the first blocks are kept, unlike a reduction through SetBlockCount, which keeps the newest.
  EXPECT_EQ(buffer.Allocate(3, 2), 24);
  EXPECT_EQ(buffer.GetBufferSize(0), 24);
  EXPECT_EQ(buffer.Letters(), "ABC");

  EXPECT_EQ(buffer.Allocate(0, 0x20000), 0);
  EXPECT_EQ(buffer.Storage(), nullptr);
  EXPECT_EQ(buffer.GetBlockCount(), 0);
}

TEST(HashBufferStorage, AllocateSizeUnits) {
  struct Case {
    int size;
    int flags;
    int bytes;
  };
  // 0x10: the size is a block count whose duration in microseconds gives the
  // byte count (2 audio blocks last 125 000 microseconds).
  for (Case c : {Case{3, 0, 24}, Case{20, 0x8, 20}, Case{2, 0x10, 125000}, Case{2, 0x18, 2}}) {
    LetterBuffer buffer;
    EXPECT_EQ(buffer.Allocate(c.size, c.flags), c.bytes) << c.flags;
    EXPECT_EQ(buffer.GetBufferSize(0), c.bytes);
  }
}

TEST(HashBufferStorage, AllocateRefusesByteCountsBeyondInt) {
  LetterBuffer buffer;
  buffer.Allocate(10, 0);
  buffer.AppendAll("AB");
  buffer.SetStatus(0);
  unsigned char* const before = buffer.Storage();
  // INT_MAX / 4 blocks of 8 bytes are 4294967288 bytes, about twice the int limit, and the
  // duration asked for by 0x10 is larger still. The status was cleared above, so a STATUS_MODIFIED
  // bit found afterwards could only come from Allocate.
  for (int flags : {0x10000, 0x10 | 0x10000}) {
    EXPECT_EQ(buffer.Allocate(INT_MAX / 4, flags), 0);
    EXPECT_EQ(buffer.Storage(), before);
    EXPECT_EQ(buffer.GetBufferSize(0), 80);
    EXPECT_EQ(buffer.Letters(), "AB");
    EXPECT_EQ(buffer.GetStatus(static_cast<int>(STATUS_MODIFIED)), 0) << "refused before any change";
  }
}

TEST(HashBufferStorage, ReduceKeepsTheNewestBlocksAndAdvancesTheTime) {
  LetterBuffer buffer;
  buffer.Allocate(10, 0);
  buffer.AppendAll("ABCDE");
  buffer.SetTimeStamp(1000000, 0);

  // Flag 1 only reduces: a count above the stored 5 changes nothing.
  EXPECT_EQ(buffer.SetBlockCount(7, 1), 5);
  EXPECT_EQ(buffer.Letters(), "ABCDE");

  // Three of five blocks go from the front, D and E move to the start and the freed bytes are
  // zeroed. Block 0 is now a later block, so its time rises by 3 x 62500 to 1187500.
  EXPECT_EQ(buffer.SetBlockCount(2, 1), 2);
  EXPECT_EQ(buffer.Letters(), "DE");
  EXPECT_TRUE(AllZero(buffer.Storage() + 16, buffer.Storage() + 80));
  EXPECT_EQ(buffer.GetTimeStamp(0), 1000000 + 3 * kBlockMicros);

  // A negative count is 0: all blocks go, and nothing in front of the
  // storage is touched.
  EXPECT_EQ(buffer.SetBlockCount(-4, 1), 0);
  EXPECT_TRUE(AllZero(buffer.Storage(), buffer.Storage() + 80));
  EXPECT_EQ(buffer.SetBlockCount(-4, 0), 0);
}

// A time stamp that is not positive is not advanced with the dropped blocks, so 0 and -5 come out
// unchanged.
TEST(HashBufferStorage, ReduceLeavesATimeStampOfZeroOrLess) {
  for (long long time : {0LL, -5LL}) {
    LetterBuffer buffer;
    buffer.AppendAll("ABCDE");
    buffer.SetTimeStamp(time, 0);
    buffer.SetBlockCount(2, 1);
    EXPECT_EQ(buffer.GetTimeStamp(0), time);
  }
}

TEST(HashBufferStorage, SetBlockCountGrowsOnlyWhenAllowed) {
  LetterBuffer fixed;
  fixed.Allocate(4, 0);
  fixed.SetStatus(static_cast<int>(STATUS_FIXED | STATUS_GROW));
  // STATUS_FIXED wins over STATUS_GROW: the count stops at the capacity of 4, and the call also
  // clears the STATUS_GROW bit.
  EXPECT_EQ(fixed.SetBlockCount(9, 0), 4);
  EXPECT_EQ(fixed.GetStatus(static_cast<int>(STATUS_GROW)), 0);

  LetterBuffer exact;
  // Flag 2 allocates exactly the 9 blocks asked for, whereas growth permitted by the status,
  // below, makes room for 1000 at once.
  EXPECT_EQ(exact.SetBlockCount(9, 2), 9);
  EXPECT_EQ(exact.BlockCapacity(), 9);

  LetterBuffer growing;
  growing.SetStatus(static_cast<int>(STATUS_GROW));
  EXPECT_EQ(growing.SetBlockCount(9, 0), 9);
  EXPECT_EQ(growing.BlockCapacity(), 1000);
}

TEST(HashBufferStorage, GetSampleAddressesWholeBlocksInsideTheCapacity) {
  LetterBuffer buffer;
  EXPECT_EQ(buffer.GetSample(0), nullptr) << "no storage";
  buffer.Allocate(10, 0);
  buffer.AppendAll("ABC");
  // Block 9 starts at byte 9 x 8 = 72. The address is valid although only three blocks are stored,
  // since the limit is the capacity, not the count; Append depends on that to reach the block
  // after the last one.
  EXPECT_EQ(buffer.GetSample(9), buffer.Storage() + 72);
  EXPECT_EQ(buffer[9], buffer.Storage() + 72);
  EXPECT_EQ(buffer.GetSample(10), nullptr);
  EXPECT_EQ(buffer.GetSample(-1), nullptr);

  // 20 bytes hold two whole 8-byte blocks; the partial third is not a block.
  LetterBuffer partial;
  partial.Allocate(20, 0x8);
  EXPECT_NE(partial.GetSample(1), nullptr);
  EXPECT_EQ(partial.GetSample(2), nullptr);
}

TEST(HashBufferStorage, BlockSizeChangesKeepTheCountWithinTheCapacity) {
  LetterBuffer buffer;
  buffer.Allocate(10, 0);
  buffer.AppendAll("ABCDEFGHIJ");

  // Zero and negative sizes are ignored. Of a larger value only the low 8 bits count, so 300
  // becomes 300 - 256 = 44.
  EXPECT_EQ(buffer.SetBlockSize(0), 8);
  EXPECT_EQ(buffer.SetBlockSize(-8), 8);
  EXPECT_EQ(buffer.SetBlockSize(300), 44);
  EXPECT_EQ(buffer.GetBlockCount(), 1) << "80 bytes hold one 44-byte block";
  EXPECT_EQ(buffer.SetBlockSize(16), 16);
  EXPECT_EQ(buffer.GetBlockCount(), 1);

  // 256 keeps its low 8 bits, 0: no block size, no blocks, and every block
  // operation does nothing.
  EXPECT_EQ(buffer.SetBlockSize(256), 0);
  EXPECT_EQ(buffer.GetBlockCount(), 0);
  EXPECT_EQ(buffer.GetSample(0), nullptr);
  EXPECT_EQ(buffer.Allocate(4, 0), 0);
  EXPECT_EQ(buffer.SetBlockCount(2, 0), 0);
  EXPECT_EQ(buffer.SetBlockIndex(3), 0);
  std::vector<unsigned char> const blocks = LetterBlocks("AB");
  EXPECT_EQ(buffer.Render(nullptr, 0, blocks.data(), 16, -1), 0);
  EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, 8, 0), 0);
  EXPECT_EQ(buffer.GetBlockCount(), 0);
}

TEST(HashBufferStorage, FreeForgetsBorrowedStorageWithoutReleasingIt) {
  // The test owns the storage once it is marked as borrowed; a Free that
  // released it anyway would make the test's own release a double free.
  LetterBuffer buffer;
  buffer.Allocate(4, 0);
  unsigned char* const lent = buffer.Storage();
  buffer.SetStatus(static_cast<int>(STATUS_BORROWED | STATUS_GROW));
  EXPECT_EQ(buffer.Free(), 0);
  EXPECT_EQ(buffer.Storage(), nullptr);
  // Read with a mask of -1, the status shows that Free removed STATUS_BORROWED and left
  // STATUS_GROW in place.
  EXPECT_EQ(buffer.GetStatus(-1), static_cast<int>(STATUS_GROW));
  std::free(lent);
}

// ---------------------------------------------------------------------------
// Metadata

TEST(HashBufferMetadata, FormatDescribesTheBuffer) {
  DataType type;
  // The structure is filled with a nonzero pattern so that fields GetDataType fails to write would
  // show, such as the sample rate expected to be 0.
  std::memset(&type, 0x55, sizeof type);
  LetterBuffer audio;
  EXPECT_EQ(audio.GetDataType(&type, 0), static_cast<int>(kAudioFormatCode));
  EXPECT_EQ(type.kind, static_cast<int>(kAudioFormatCode));
  EXPECT_EQ(type.sampleRate, 0);
  EXPECT_EQ(audio.GetDataType(&type, 1), 0);
  EXPECT_EQ(type.kind, 0);
  EXPECT_EQ(audio.GetDataType(nullptr, 0), static_cast<int>(kAudioFormatCode));
  EXPECT_EQ(audio.GetSampleRate(), 8000);
  EXPECT_EQ(audio.GetStrideSize(), 500);

  LetterBuffer video(kVideoFormatCode);
  EXPECT_EQ(video.GetBlockSize(), 18);
  EXPECT_EQ(video.GetFieldCount(), 3);
  EXPECT_EQ(video.GetFieldSize(0), 4);
  EXPECT_EQ(video.GetFieldSize(1), 6);
  EXPECT_EQ(video.GetFieldSize(2), 8);
  EXPECT_EQ(video.GetFieldSize(3), 0);
  EXPECT_EQ(video.GetFieldSize(-1), 0);

  // Code 1 has no format. Rate and stride then answer 1 rather than 0, which keeps time
  // calculations free of a zero divisor, and the field count is -1.
  LetterBuffer unknown(1);
  EXPECT_EQ(unknown.GetFormat(), nullptr);
  EXPECT_EQ(unknown.GetBlockSize(), 0);
  EXPECT_EQ(unknown.GetDataType(&type, 0), 0);
  EXPECT_EQ(unknown.GetSampleRate(), 1);
  EXPECT_EQ(unknown.GetStrideSize(), 1);
  EXPECT_EQ(unknown.GetFieldCount(), -1);
  EXPECT_EQ(unknown.GetFieldSize(0), 0);

  // SetDataType swaps the format but keeps the block size.
  EXPECT_EQ(audio.SetDataType(static_cast<int>(kVideoFormatCode)), static_cast<int>(kVideoFormatCode));
  EXPECT_EQ(audio.GetBlockSize(), 8);
  EXPECT_EQ(audio.SetDataType(1), 0);
  EXPECT_EQ(audio.GetFormat(), nullptr);
}

TEST(HashBufferMetadata, TitleKeepsAtMostOneHundredCharacters) {
  LetterBuffer buffer;
  EXPECT_STREQ(buffer.GetTitle(0), "");
  EXPECT_EQ(buffer.SetTitle("chirps", 0), 6);
  // A null title changes nothing, and setting the buffer's own title answers 0 and leaves the text
  // alone; the comparison that follows covers both.
  EXPECT_EQ(buffer.SetTitle(nullptr, 0), 0);
  EXPECT_EQ(buffer.SetTitle(buffer.GetTitle(0), 0), 0);
  EXPECT_STREQ(buffer.GetTitle(0), "chirps");

  std::string const long_title(150, 'x');
  EXPECT_EQ(buffer.SetTitle(long_title.c_str(), 0), 100);
  EXPECT_EQ(std::string(buffer.GetTitle(0)), long_title.substr(0, 100));

  // A text inside the title itself (its tail) is copied safely.
  EXPECT_EQ(buffer.SetTitle(buffer.GetTitle(0) + 90, 0), 10);
  EXPECT_EQ(std::string(buffer.GetTitle(0)), std::string(10, 'x'));
}

TEST(HashBufferMetadata, IdentifiersAreStoredAsGiven) {
  LetterBuffer buffer;
  EXPECT_EQ(buffer.SetProgram(-7), 1);
  EXPECT_EQ(buffer.SetSource(1LL << 40), 1);
  EXPECT_EQ(buffer.SetChannel(3), 1);
  EXPECT_EQ(buffer.SetContentType(12), 12);
  EXPECT_EQ(buffer.GetProgram(), -7);
  EXPECT_EQ(buffer.GetSource(), 1LL << 40);
  EXPECT_EQ(buffer.GetChannel(), 3);
  EXPECT_EQ(buffer.GetContentType(), 12);
  EXPECT_EQ(buffer.SetStatus(0x123), 0x123);
  // The argument is a mask: 0x123 and 0xF0 share only 0x20. A mask of -1 therefore returns the
  // whole word, as other tests use it.
  EXPECT_EQ(buffer.GetStatus(0xF0), 0x20);
  EXPECT_EQ(buffer.GetInputLength(), 0);
}

// ---------------------------------------------------------------------------
// Time arithmetic

TEST(HashBufferTime, DurationsAndTimeStampsOfAudioBlocks) {
  LetterBuffer buffer;
  buffer.AppendAll("ABC");
  // 16 blocks x 500 samples / 8000 Hz = 1 second; -1 stands for all stored blocks, three here.
  EXPECT_EQ(buffer.GetDuration(16), 1000000);
  EXPECT_EQ(buffer.GetDuration(-1), 3 * kBlockMicros);
  EXPECT_EQ(buffer.GetBlockDuration(0), kBlockMicros);
  EXPECT_EQ(buffer.GetBlockDuration(2), 2 * kBlockMicros);

  // The time given belongs to the block at the index, so block 0 lies earlier: 5000000 - 4 x 62500
  // = 4750000. An index of -1 means the end of the stored blocks, so 7000000 below is where block
  // 3 would begin.
  EXPECT_EQ(buffer.SetTimeStamp(5000000, 4), 1);
  EXPECT_EQ(buffer.GetTimeStamp(0), 5000000 - 4 * kBlockMicros);
  EXPECT_EQ(buffer.GetTimeStamp(4), 5000000);
  buffer.SetTimeStamp(7000000, -1);
  EXPECT_EQ(buffer.GetTimeStamp(-1), 7000000);
  EXPECT_EQ(buffer.GetTimeStamp(0), 7000000 - 3 * kBlockMicros);

  long long const start = buffer.GetTimeStamp(0);
  EXPECT_EQ(buffer.GetBlockIndex(start + 3 * kBlockMicros), 3);
  EXPECT_EQ(buffer.GetBlockIndex(start), 0);
  // A time exactly two blocks early gives -1, not -2, so a negative index must not be used as a
  // distance.
  EXPECT_EQ(buffer.GetBlockIndex(start - 2 * kBlockMicros), -1) << "truncated toward zero";

  LetterBuffer unknown(1);
  EXPECT_EQ(unknown.GetDuration(3), 3000000) << "rate and stride fall back to 1";
}

TEST(HashBufferTime, TimesSaturateAndIndicesThatCannotBeFormedAreRefused) {
  constexpr long long kMax = INT64_MAX;
  constexpr long long kMin = INT64_MIN;
  LetterBuffer buffer;
  buffer.SetTimeStamp(kMax, 0);
  // Ten more blocks would add 625000 microseconds to the largest value, so the result stops there
  // instead of wrapping into the past.
  EXPECT_EQ(buffer.GetTimeStamp(10), kMax);
  EXPECT_EQ(buffer.GetTimeStamp(-1), kMax);
  buffer.SetTimeStamp(kMin, 5);
  EXPECT_EQ(buffer.GetTimeStamp(0), kMin);

  // The buffer time is still the smallest value, so already the subtraction overflows. With a time
  // of 0 the next cases get further: half the maximum overflows when multiplied by 8000, and
  // 1000000000000000 gives index 16000000000.
  EXPECT_EQ(buffer.GetBlockIndex(kMax), kInvalidIndexRange869) << "difference beyond 64 bits";
  buffer.SetTimeStamp(0, 0);
  EXPECT_EQ(buffer.GetBlockIndex(kMax / 2), kInvalidIndexRange869) << "product beyond 64 bits";
  EXPECT_EQ(buffer.GetBlockIndex(1000000000000000LL), kInvalidIndexRange869) << "index beyond int";

  // The time advance of a reduction saturates as well.
  buffer.AppendAll("ABCDE");
  buffer.SetTimeStamp(kMax - 10, 0);
  // Dropping three blocks would add 187500 to a time only 10 below the maximum.
  buffer.SetBlockCount(2, 1);
  EXPECT_EQ(buffer.GetTimeStamp(0), kMax);
}

// ---------------------------------------------------------------------------
// Rendering ready-made blocks

TEST(HashBufferRender, WritesWholeBlocksAtTheEndAnIndexOrATime) {
  std::vector<unsigned char> const ab = LetterBlocks("AB");
  std::vector<unsigned char> twenty = LetterBlocks("ABC");
  twenty.resize(20);

  LetterBuffer buffer;
  // Twenty bytes are two whole blocks and half a third, and the remainder is dropped. Target -1
  // appends at the end, and the result is the count afterwards.
  EXPECT_EQ(buffer.Render(nullptr, 0, twenty.data(), 20, -1), 2);
  EXPECT_EQ(buffer.Letters(), "AB");
  EXPECT_NE(buffer.GetStatus(static_cast<int>(STATUS_MODIFIED)), 0);

  // Target 4 is a block index past the end, so blocks 2 and 3 are filled with zeros before the
  // data and the count becomes 6.
  EXPECT_EQ(buffer.Render(nullptr, 0, ab.data(), 16, 4), 6);
  EXPECT_EQ(buffer.Letters(), "AB..AB");
  EXPECT_EQ(buffer.Render(nullptr, 0, ab.data(), 5, -1), 0) << "less than a block";

  // A time picks the block it falls in: 20 s after block 0 is block 320.
  EXPECT_EQ(buffer.Render(nullptr, 0, ab.data(), 8, 20000000), 321);
  // 20 s x 16 blocks a second is index 320. Small targets are indices and large ones times; a
  // later test shows 16777215 still treated as an index.
  EXPECT_EQ(buffer.GetSample(320)[0], 'A');
}

TEST(HashBufferRender, RefusesAnotherFormatsBlocks) {
  LetterBuffer buffer;
  std::vector<unsigned char> const ab = LetterBlocks("AB");
  DataType type{};
  type.kind = static_cast<int>(kVideoFormatCode);
  EXPECT_EQ(buffer.Render(&type, 0, ab.data(), 16, -1), kInvalidDataSampleType765);
  type.kind = 0;
  EXPECT_EQ(buffer.Render(&type, 0, ab.data(), 16, -1), 2);
  // A negative size announces a file image; without a header it is refused.
  std::vector<unsigned char> const raw = LetterBlocks("ABCDEFGHIJ");
  EXPECT_EQ(buffer.Render(nullptr, 0, raw.data(), -16, -1), kInvalidDataSampleBuffer822);
  EXPECT_EQ(buffer.Render(nullptr, 0, ab.data(), 0, -1), 0);
}

TEST(HashBufferRender, TargetsWhoseBytesDoNotFitAreRefused) {
  std::vector<unsigned char> const block = LetterBlocks("A", 255);
  struct Case {
    long long bufferTime;
    long long target;
    int blockSize;
  };
  // The failing step differs: 20000000 lies 980 seconds before the buffer's time; the largest
  // value overflows when scaled; 400000000000000 gives index 6400000000; and 16777215 x 255 is
  // 4278189825 bytes. Storage is still null afterwards, so the refusal leaves no allocation
  // behind.
  for (Case c : {
           Case{1000000000, 20000000, 8},  // a time before block 0: negative index
           Case{0, INT64_MAX, 8},          // a time too far away to form an index
           Case{0, 400000000000000LL, 8},  // an index beyond int
           Case{0, 16777215, 255},         // an index whose byte offset exceeds int
       }) {
    LetterBuffer buffer;
    buffer.SetBlockSize(c.blockSize);
    buffer.SetTimeStamp(c.bufferTime, 0);
    EXPECT_EQ(buffer.Render(nullptr, 0, block.data(), c.blockSize, c.target), kInvalidIndexRange869)
        << c.target;
    EXPECT_EQ(buffer.Storage(), nullptr);
    EXPECT_EQ(buffer.GetBlockCount(), 0);
  }
}

TEST(HashBufferRender, FixedBufferWritesOnlyWhatFits) {
  LetterBuffer buffer;
  buffer.Allocate(3, 0);
  buffer.SetStatus(static_cast<int>(STATUS_FIXED | STATUS_GROW));
  std::vector<unsigned char> const blocks = LetterBlocks("ABCD");
  // Capacity 3 and target 1 leave room for A and B of the four blocks; block 0, never written,
  // reads as zero. Index 3 is the end of a full buffer and writes nothing, while index 4 lies
  // beyond it and is an error.
  EXPECT_EQ(buffer.Render(nullptr, 0, blocks.data(), 32, 1), 3);
  EXPECT_EQ(buffer.Letters(), ".AB");
  EXPECT_EQ(buffer.Render(nullptr, 0, blocks.data(), 8, 3), 0) << "nothing fits at the end";
  EXPECT_EQ(buffer.Render(nullptr, 0, blocks.data(), 8, 4), kInvalidIndexRange869);
}

TEST(HashBufferRender, WithoutDataDropsEmptiesOrShifts) {
  LetterBuffer buffer;
  EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, 8, 0), kVoidMemoryPointer776);
  buffer.Allocate(10, 0);
  buffer.AppendAll("ABCDE");

  // Without data the size says how far to shift: 16 bytes drop two blocks from the front. 100
  // bytes are more than the 24 then stored, so that request is refused with the blocks untouched.
  EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, 16, 0), 3);
  EXPECT_EQ(buffer.Letters(), "CDE");
  EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, 100, 0), kInvalidParameterValue784);
  EXPECT_EQ(buffer.Letters(), "CDE");

  // A negative size opens zeroed room at the front.
  EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, -16, 0), 5);
  EXPECT_EQ(buffer.Letters(), "..CDE");
  // ...as long as every stored byte stays inside the storage.
  EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, -48, 0), kInvalidParameterValue794);
  EXPECT_EQ(buffer.Letters(), "..CDE");
  // Filling the storage exactly sets the index to the capacity, which then
  // acts as at any end of the buffer: here it grows.
  buffer.SetStatus(static_cast<int>(STATUS_GROW));
  // 40 stored bytes moved by 40 end exactly at byte 80, where the refused 48 would have ended at
  // 88. Five new zero blocks join the two already there.
  EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, -40, 0), 10);
  EXPECT_EQ(buffer.Letters(), ".......CDE");

  int const size = buffer.GetBufferSize(0);
  DataType type{};
  EXPECT_EQ(buffer.Render(&type, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(buffer.GetBlockCount(), 0);
  EXPECT_EQ(buffer.GetBufferSize(0), size) << "emptied, the storage stays";
}

TEST(HashBufferRender, ScrollMarksTheBufferModifiedWhenBlocksChange) {
  // Only a render that changes the stored blocks may set the bit: emptying an empty buffer and
  // refused shifts leave it clear.
  struct Case {
    char const* stored;
    int size;
    int result;
    bool modified;
  };
  for (Case c : {
           Case{"ABCDE", 16, 3, true},                         // drops two blocks
           Case{"ABCDE", -16, 7, true},                        // opens two at the front
           Case{"ABCDE", 0, 0, true},                          // empties the buffer
           Case{"", 0, 0, false},                              // nothing to empty
           Case{"", -4, 0, false},                             // less than a block, none stored
           Case{"ABCDE", 100, kInvalidParameterValue784, false},  // refused
           Case{"ABCDE", -48, kInvalidParameterValue794, false},  // refused
       }) {
    LetterBuffer buffer;
    buffer.Allocate(10, 0);
    buffer.AppendAll(c.stored);
    buffer.SetStatus(0);  // as after a Save
    EXPECT_EQ(buffer.Render(nullptr, 0, nullptr, c.size, 0), c.result) << c.stored << c.size;
    EXPECT_EQ(buffer.GetStatus(static_cast<int>(STATUS_MODIFIED)) != 0, c.modified)
        << c.stored << c.size;
  }
}

TEST(HashBufferRender, FileImageAppendsOrWritesFromBlockZero) {
  LetterBuffer saved;
  saved.AppendAll("ABC");
  saved.SetTimeStamp(5000000, 0);
  saved.SetProgram(42);
  std::vector<unsigned char> const image = FileImage(saved);
  ASSERT_EQ(image.size(), 92u);

  struct Case {
    long long target;
    int size;
    char const* expected;
  };
  // Target -1 appends behind XY, while target 0 starts at block 0 and replaces them. Size -1 gives
  // no usable length, so the block count has to come from the header; 78 bytes leave 10 after the
  // 68 of the header, enough for one whole block.
  for (Case c : {Case{-1, 92, "XYABC"}, Case{0, 92, "ABC"}, Case{-1, -1, "XYABC"}, Case{-1, 68 + 10, "XYA"}}) {
    LetterBuffer buffer;
    buffer.AppendAll("XY");
    EXPECT_EQ(buffer.Render(nullptr, 0, image.data(), c.size, c.target),
              static_cast<int>(std::string(c.expected).size()));
    EXPECT_EQ(buffer.Letters(), c.expected) << c.target << " " << c.size;
    EXPECT_EQ(buffer.GetTimeStamp(0), 5000000) << "the header's metadata comes along";
    EXPECT_EQ(buffer.GetProgram(), 42);
  }
}

TEST(HashBufferRender, HeadersThatCannotBeTakenAreRefused) {
  LetterBuffer saved;
  saved.AppendAll("ABC");
  std::vector<unsigned char> unknown = FileImage(saved);
  unknown[12] = 1;  // format code 1
  unknown[13] = unknown[14] = unknown[15] = 0;
  std::vector<unsigned char> sizeless = FileImage(saved);
  sizeless[20] = 0;  // block size 0

  // Both images are complete in length, so only the header can cause the refusal, and it must come
  // before the two stored blocks are touched.
  for (auto const& image : {unknown, sizeless}) {
    LetterBuffer buffer;
    buffer.AppendAll("XY");
    EXPECT_EQ(buffer.Render(nullptr, 0, image.data(), 92, -1), kInvalidParameterValue806);
    EXPECT_EQ(buffer.Letters(), "XY");
  }
}

// ---------------------------------------------------------------------------
// Cloning and initializing

namespace {

// Storage is made for 6 blocks but only 3 are filled, so tests can tell a copied capacity from a
// copied count. The four identifiers get different values, which exposes a mix-up between them;
// ExpectSameRecord relies on exactly these numbers.
void FillRecord(LetterBuffer& buffer) {
  buffer.Allocate(6, 0);
  buffer.AppendAll("ABC");
  buffer.SetTitle("chirps", 0);
  buffer.SetTimeStamp(3000000, 0);
  buffer.SetProgram(1);
  buffer.SetChannel(2);
  buffer.SetSource(3);
  buffer.SetContentType(4);
}

void ExpectSameRecord(HashBuffer& copy, LetterBuffer& original) {
  EXPECT_EQ(copy.GetBlockCount(), original.GetBlockCount());
  EXPECT_EQ(std::memcmp(copy.GetSample(0), original.GetSample(0), 24), 0);
  EXPECT_STREQ(copy.GetTitle(0), original.GetTitle(0));
  EXPECT_EQ(copy.GetTimeStamp(0), original.GetTimeStamp(0));
  EXPECT_EQ(copy.GetProgram(), 1);
  EXPECT_EQ(copy.GetChannel(), 2);
  EXPECT_EQ(copy.GetSource(), 3);
  EXPECT_EQ(copy.GetContentType(), 4);
}

}  // namespace

TEST(HashBufferClone, CreateCopiesOnlyWithTheCopyFlag) {
  LetterBuffer original;
  FillRecord(original);
  original.SetStatus(static_cast<int>(STATUS_GROW | 0x100));
  EXPECT_EQ(original.Create(nullptr, kCopyContents), kCreatedBuffer);

  DataBuffer* out = nullptr;
  ASSERT_EQ(original.Create(&out, kCopyContents), kCreatedBuffer);
  auto* copy = static_cast<HashBuffer*>(out);
  EXPECT_EQ(copy->GetRetainCount(), 1);
  ExpectSameRecord(*copy, original);
  // The copy has the full capacity, 6 x 8 bytes, and the exact status of the original, including
  // bit 0x100.
  EXPECT_EQ(copy->GetBufferSize(0), 48);
  EXPECT_EQ(copy->GetStatus(-1), static_cast<int>(STATUS_GROW | 0x100));
  EXPECT_EQ(copy->Release(), 0);

  DataBuffer* empty = nullptr;
  ASSERT_EQ(original.Create(&empty, 0x10000), kCreatedBuffer);
  EXPECT_EQ(empty->GetBlockCount(), 0);
  EXPECT_EQ(empty->GetBufferSize(0), 0);
  EXPECT_STREQ(static_cast<HashBuffer*>(empty)->GetTitle(0), "");
  EXPECT_EQ(empty->GetStatus(-1), static_cast<int>(STATUS_MODIFIED));
  EXPECT_EQ(empty->Release(), 0);
}

TEST(HashBufferClone, CopiesOwnTheirStorageAndTakeOnlyTheContentBits) {
  // A copy that took STATUS_BORROWED would never free its storage, and one
  // that took STATUS_IN_PLACE would never free itself: both leak (under the
  // sanitizers and memcheck) besides failing the status checks.
  unsigned int const content = STATUS_GROW | STATUS_MODIFIED | 0x100;
  for (unsigned int memory : {STATUS_BORROWED, STATUS_IN_PLACE, STATUS_BORROWED | STATUS_IN_PLACE}) {
    unsigned char* lent = nullptr;
    {
      LetterBuffer original;
      FillRecord(original);
      lent = original.Storage();
      original.SetStatus(static_cast<int>(content | memory));
      DataBuffer* out = nullptr;
      ASSERT_EQ(original.Create(&out, kCopyContents), kCreatedBuffer) << memory;
      auto* copy = static_cast<HashBuffer*>(out);
      EXPECT_EQ(copy->GetStatus(-1), static_cast<int>(content)) << memory;
      EXPECT_NE(copy->GetSample(0), lent) << memory;
      ExpectSameRecord(*copy, original);
      EXPECT_EQ(copy->Release(), 0) << "freed with its own storage";
      // Without STATUS_BORROWED the original releases its storage at the end of this inner scope;
      // the pointer is cleared so that the std::free behind it does nothing.
      if ((memory & STATUS_BORROWED) == 0) lent = nullptr;  // the original frees it
    }
    std::free(lent);
  }
}

TEST(HashBufferClone, CreateInPlaceReplacesAHashBufferAndRefusesOtherClasses) {
  LetterBuffer original;
  FillRecord(original);

  // The object already in *out is destroyed first; its storage would leak.
  alignas(HashBuffer) unsigned char memory[sizeof(HashBuffer)];
  // Create ends this object's life; the test never destroys it and afterwards uses the memory only
  // through the new pointer.
  auto* existing = new (memory) HashBuffer(kAudioFormatCode, nullptr, 0x40000);
  existing->Allocate(10, 0);
  DataBuffer* out = existing;
  ASSERT_EQ(original.Create(&out, kCopyContents), kCreatedBuffer);
  EXPECT_EQ(static_cast<void*>(out), static_cast<void*>(memory));
  auto* copy = static_cast<HashBuffer*>(out);
  ExpectSameRecord(*copy, original);
  EXPECT_NE(copy->GetStatus(static_cast<int>(STATUS_IN_PLACE)), 0);
  EXPECT_EQ(copy->Release(), 0) << "destroyed in place, its memory left alone";

  // A derived object is larger than a HashBuffer: never built over.
  LetterBuffer other;
  other.AppendAll("XY");
  DataBuffer* taken = &other;
  EXPECT_EQ(original.Create(&taken, kCopyContents), 0);
  EXPECT_EQ(taken, &other);
  EXPECT_EQ(other.Letters(), "XY");

  // Building over the prototype would destroy what is being copied.
  HashBuffer prototype(kAudioFormatCode, nullptr, 0);
  prototype.Allocate(4, 0);
  DataBuffer* self = &prototype;
  EXPECT_EQ(prototype.Create(&self, kCopyContents), 0);
  EXPECT_EQ(self, &prototype);
  EXPECT_EQ(prototype.GetBufferSize(0), 32);
}

TEST(HashBufferClone, CopyingConstructorTakesTheOtherBuffer) {
  LetterBuffer original;
  FillRecord(original);
  HashBuffer copy(0, &original, kCopyContents | 0x10000);
  ExpectSameRecord(copy, original);
  EXPECT_NE(copy.GetStatus(static_cast<int>(STATUS_MODIFIED)), 0);

  // Without kCopyContents the other buffer contributes neither blocks nor time.
  HashBuffer fresh(0, &original, 0);
  EXPECT_EQ(fresh.GetBlockCount(), 0);
  EXPECT_EQ(fresh.GetTimeStamp(0), 0);
}

TEST(HashBufferClone, InitializeFromARecordOrToEmpty) {
  LetterBuffer original;
  FillRecord(original);
  LetterBuffer buffer;
  buffer.AppendAll("XYZW");
  // The target holds four blocks and the record three, so the old W must drop out of the count.
  EXPECT_EQ(buffer.Initialize(&original), 1);
  ExpectSameRecord(buffer, original);
  EXPECT_EQ(buffer.Letters(), "ABC");

  EXPECT_EQ(buffer.Initialize(nullptr), 0);
  EXPECT_EQ(buffer.GetBlockCount(), 0);
  EXPECT_STREQ(buffer.GetTitle(0), "");
  EXPECT_EQ(buffer.GetTimeStamp(0), 0);
  EXPECT_EQ(buffer.GetProgram(), 0);
  EXPECT_EQ(buffer.GetChannel(), 0);
  EXPECT_EQ(buffer.GetSource(), 0);
  // Resetting also zeroes all of the storage, not merely the bytes of counted blocks.
  EXPECT_TRUE(AllZero(buffer.Storage(), buffer.Storage() + buffer.GetBufferSize(0)));
}

TEST(HashBufferClone, CopiesReadNoMoreThanTheSourceStorage) {
  // A record whose count claims more blocks than its storage holds.
  struct OverstatedRecord : LetterBuffer {
    // Only the virtual method overstates; the member count stays 3 with 24 bytes of storage.
    // Relying on 1000 would read 8000 bytes, so a copy has to limit the count by the size of the
    // source's storage.
    int GetBlockCount() override { return 1000; }
  };
  OverstatedRecord source;
  source.Allocate(3, 0);
  source.AppendAll("ABC");

  HashBuffer copy(0, &source, kCopyContents);
  EXPECT_EQ(copy.GetBufferSize(0), 24);
  EXPECT_EQ(copy.GetBlockCount(), 3);

  LetterBuffer initialized;
  EXPECT_EQ(initialized.Initialize(&source), 1);
  EXPECT_EQ(initialized.Letters().substr(0, 3), "ABC");
}

// ---------------------------------------------------------------------------
// Retain counts

TEST(HashBufferRetain, LastReleaseDestroysTheBuffer) {
  int const tally = GetTraceRetainCounter();
  auto* buffer = new HashBuffer(kAudioFormatCode, nullptr, 0);
  buffer->Allocate(4, 0);
  // A directly constructed buffer starts with no reference, unlike one from Create or CreateHash,
  // which arrives with one. Two retains need two releases, and after the one that returns 0 the
  // pointer must not be used.
  EXPECT_EQ(buffer->GetRetainCount(), 0);
  EXPECT_EQ(buffer->Retain(), 1);
  EXPECT_EQ(buffer->Retain(), 2);
  EXPECT_EQ(GetTraceRetainCounter(), tally + 2);
  EXPECT_EQ(buffer->Release(), 1);
  EXPECT_EQ(buffer->Release(), 0);
  EXPECT_EQ(GetTraceRetainCounter(), tally);
}

TEST(HashBufferRetain, NotCountedBufferSurvivesEveryRelease) {
  int const tally = GetTraceRetainCounter();
  LetterBuffer buffer;
  // A retain count of -1 turns counting off. That matters for this buffer on the stack, which
  // Release must never delete; the global tally stays unchanged as well.
  buffer.MarkNotCounted();
  EXPECT_EQ(buffer.Retain(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer.Release(), 1);
  EXPECT_EQ(buffer.GetRetainCount(), -1);
  EXPECT_EQ(GetTraceRetainCounter(), tally);
}
