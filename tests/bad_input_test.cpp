// What the library answers to input it cannot use: broken hash files,
// mis-described hash blocks, audio descriptions the analysis cannot read,
// match regions outside the records, and unknown names and codes. Each table
// row is one line of the table of bad inputs in docs/reliability.md. Under the sanitizer
// and valgrind runs these cases also show that no answer reads or writes
// outside the caller's bytes or the records.

#include "stream_test_util.h"
#include "test_audio.h"

#include <climits>

using namespace korvane::mirel;
using mirel_test::Bytes;

namespace {

constexpr int kNoBlocks = -1;  // the answer leaves no storage behind

// Writes the lowest byte first: 0x12345678 becomes 78 56 34 12. The caller must see to it that
// four bytes exist from `at` on.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A hash file header of the audio format for `payload` bytes, followed by
// `present` bytes of blocks.
Bytes HashFile(std::uint32_t payload, std::size_t present, std::uint32_t code = kAudioFormatCode,
               std::uint32_t blockSize = 8) {
  // The announced and the actual length are separate on purpose, so a file can claim 800 bytes and
  // hold 24. The blocks are filled with 0x5A.
  Bytes bytes(DataHeader::kSize + present, 0x5A);
  std::memcpy(&bytes[0], "RIFF", 4);
  // The length of the whole file less the first 8 bytes: 68 + payload - 8. For 0xFFFFFFFF the
  // unsigned sum wraps to 59.
  Put32(bytes, 4, payload + 60);
  std::memcpy(&bytes[8], "HASH", 4);
  Put32(bytes, 12, code);
  Put32(bytes, 16, 44);
  Put32(bytes, 20, blockSize);
  std::memset(&bytes[24], 0, 36);
  std::memcpy(&bytes[60], "data", 4);
  Put32(bytes, 64, payload);
  return bytes;
}

Bytes Prefix(Bytes bytes, std::size_t n) {
  // Works on its own copy. It is meant for shortening; a larger n would append zeros.
  bytes.resize(n);
  return bytes;
}

class BadInput : public mirel_test::TempDirTest {};

}  // namespace

TEST_F(BadInput, HashFilesThatCannotBeLoaded) {
  struct Case {
    char const* what;
    Bytes file;
    // Unsigned, because error codes have the top bit set and are negative as int. A small number
    // is an answer without an error.
    unsigned int result;
    int blocks;  // after the load, or kNoBlocks
  };
  // The same RIFF file without HASH that gives 0 here is an error for CheckHashFile in the next
  // test; Load just stores nothing.
  Case const cases[] = {
      {"empty file", {}, 0xD2B00208, kNoBlocks},
      {"30 bytes, shorter than a header", Prefix(HashFile(24, 24), 30), 0xC2B0020B, kNoBlocks},
      {"RIFF without HASH", [] { Bytes b = HashFile(24, 24); std::memcpy(&b[8], "WAVE", 4); return b; }(),
       0, kNoBlocks},
      {"unknown format code", HashFile(24, 24, FormatCode("zzzz")), 0xCA500211, kNoBlocks},
      {"payload of 16 MiB", HashFile(16777216, 24), 0xCA500211, kNoBlocks},
      {"negative payload length", HashFile(0xFFFFFFFF, 24), 0xCA500211, kNoBlocks},
      {"payload cut short", HashFile(800, 24), 0xC2B00224, kNoBlocks},
      {"blocks of 3 bytes in the audio format", HashFile(24, 24, kAudioFormatCode, 3), 3, 3},
      {"block size 0", HashFile(24, 24, kAudioFormatCode, 0), 0xCA500211, kNoBlocks},
      {"block size 256", HashFile(24, 24, kAudioFormatCode, 256), 0xCA500211, kNoBlocks},
      {"block size 65535", HashFile(24, 24, kAudioFormatCode, 65535), 0xCA500211, kNoBlocks},
      {"block size 0x7FFFFFFF", HashFile(24, 24, kAudioFormatCode, 0x7FFFFFFF), 0xCA500211,
       kNoBlocks},
  };
  for (Case const& c : cases) {
    std::string path = PathOf("bad.mra1");
    mirel_test::WriteFile(path, c.file);
    // New for each row, so blocks found afterwards can only come from this file.
    HashBuffer buffer(kAudioFormatCode, nullptr, 0);
    DefaultStream stream(path.c_str());
    EXPECT_EQ(static_cast<unsigned int>(buffer.Load(&stream, 0)), c.result) << c.what;
    if (c.blocks == kNoBlocks) {
      EXPECT_EQ(buffer.GetBlockCount(), 0) << c.what;
      // A refused file must leave no storage either, not only a count of 0.
      EXPECT_EQ(buffer.GetBufferSize(0), 0) << c.what;
    } else {
      EXPECT_EQ(buffer.GetBlockCount(), c.blocks) << c.what;
      // Holds for whatever was loaded: the blocks counted must fit into the storage.
      EXPECT_LE(buffer.GetBlockCount() * buffer.GetBlockSize(), buffer.GetBufferSize(0)) << c.what;
    }
  }

  HashBuffer missing(kAudioFormatCode, nullptr, 0);
  std::string const absent = PathOf("no/such/file.mra1");
  // Constructing the stream raises no error for a path that does not exist; the failure appears as
  // the result of Load.
  DefaultStream nowhere(absent.c_str());
  EXPECT_EQ(static_cast<unsigned int>(missing.Load(&nowhere, 0)), 0xE2B001F7u);
}

// The check every front end runs before loading a hash file: stricter than
// Load, which takes any block size from 1 to 255 and an empty payload.
TEST_F(BadInput, HashFileCheckNamesWhatIsWrong) {
  // Shorter than the 68 bytes of a header, yet the reason is the absent RIFF/HASH mark and not
  // truncation, so the mark is looked at first.
  Bytes text(40, 'x');
  struct Case {
    char const* what;
    Bytes file;
    unsigned int result;
    char const* reason;
    // Compared only for rows with a result other than 0.
    Reason why;  // the word every front end gives for the refusal
  };
  // Neighbouring rows mark the limits. Block sizes 0 and 65535 are outside 1 to 255, while 247 is
  // inside but not the 8 of the format, and has a code of its own. Bytes behind the payload do no
  // harm, whereas 7 bytes are less than one block and count as none. A format code that is not
  // text is printed as a hex number.
  Case const cases[] = {
      {"sound audio file", HashFile(24, 24), 0, "", Reason::kInternal},
      {"sound video file", HashFile(36, 36, kVideoFormatCode, 18), 0, "", Reason::kInternal},
      {"trailing bytes after the payload", HashFile(24, 30), 0, "", Reason::kInternal},
      {"empty file", {}, 0xD2B00208, "empty file", Reason::kTooShort},
      {"text", text, 0xC2900385, "not a hash file (no RIFF/HASH header)", Reason::kNotAHashFile},
      {"RIFF without HASH", [] { Bytes b = HashFile(24, 24); std::memcpy(&b[8], "WAVE", 4); return b; }(),
       0xC2900385, "not a hash file (no RIFF/HASH header)", Reason::kNotAHashFile},
      {"30 bytes", Prefix(HashFile(24, 24), 30), 0xC2B0020B,
       "truncated: 30 bytes, a hash file header has 68", Reason::kTruncated},
      {"unknown format", HashFile(24, 24, FormatCode("zzzz")), 0xCA500211, "unknown hash format zzzz", Reason::kCorrupt},
      {"format code that is no text", HashFile(24, 24, 7), 0xCA500211, "unknown hash format 0x00000007", Reason::kCorrupt},
      {"block size 0", HashFile(24, 24, kAudioFormatCode, 0), 0xCA500211,
       "damaged hash file: block size 0 (blocks hold 1 to 255 bytes)", Reason::kCorrupt},
      {"block size 65535", HashFile(24, 24, kAudioFormatCode, 65535), 0xCA500211,
       "damaged hash file: block size 65535 (blocks hold 1 to 255 bytes)", Reason::kCorrupt},
      {"block size 247", HashFile(24, 24, kAudioFormatCode, 247), 0xC2900386,
       "damaged hash file: blocks of 247 bytes, the mra1 format has blocks of 8", Reason::kCorrupt},
      {"video header over audio blocks", HashFile(24, 24, kVideoFormatCode, 8), 0xC2900386,
       "damaged hash file: blocks of 8 bytes, the mrv1 format has blocks of 18", Reason::kCorrupt},
      {"payload of 16 MiB", HashFile(16777216, 24), 0xCA500211,
       "too large: the header announces 16777216 bytes of blocks, the library loads at most 16777215", Reason::kCorrupt},
      {"payload cut short", HashFile(800, 24), 0xC2B00224,
       "truncated: the header announces 800 bytes of blocks, the file holds 24", Reason::kTruncated},
      {"no blocks", HashFile(0, 0), 0xC2900387, "hash file without blocks", Reason::kTooShort},
      {"less than a block", HashFile(7, 7), 0xC2900387, "hash file without blocks", Reason::kTooShort},
  };
  for (Case const& c : cases) {
    std::string const path = PathOf("check.mra1");
    mirel_test::WriteFile(path, c.file);
    HashFileCheck const check = CheckHashFile(path.c_str());
    EXPECT_EQ(static_cast<unsigned int>(check.result), c.result) << c.what;
    EXPECT_EQ(check.reason, c.reason) << c.what;
    EXPECT_EQ(check.Sound(), c.result == 0) << c.what;
    if (!check.Sound()) {
      // Goes from the result code to the reason and then to its word, so the mapping of codes is
      // covered along with the text.
      EXPECT_STREQ(ReasonWord(ReasonOfResult(check.result)), ReasonWord(c.why)) << c.what;
    }

    HashBuffer buffer(kAudioFormatCode, nullptr, 0);
    // Runs the same check first and has to give the same result and message; the buffer must stay
    // empty unless the file passed.
    HashFileCheck const loaded = LoadHashFile(path.c_str(), &buffer);
    EXPECT_EQ(loaded.result, check.result) << c.what;
    EXPECT_EQ(loaded.Message(), check.Message()) << c.what;
    EXPECT_EQ(buffer.GetBlockCount() > 0, c.result == 0) << "loaded only when sound: " << c.what;
  }

  EXPECT_EQ(CheckHashFile(PathOf("no/such.mra1").c_str()).result, kFailedOpenStreamInput503);
  // The second half is the system's own text for a file that does not exist.
  EXPECT_EQ(CheckHashFile(PathOf("no/such.mra1").c_str()).reason,
            "cannot be opened: No such file or directory");
  EXPECT_EQ(CheckHashFile(nullptr).result, kVoidStreamPointer510);
  EXPECT_EQ(CheckHashFile("").result, kVoidStreamPointer510);
  // The file left by the last row has too few bytes for a block, but the null buffer is what gets
  // reported, so it is examined before the file.
  EXPECT_EQ(LoadHashFile(PathOf("check.mra1").c_str(), nullptr).result, kVoidObjectPointer904);
}

TEST_F(BadInput, HashFileCheckMessageCarriesTheResultText) {
  std::string const path = PathOf("cut.mra1");
  mirel_test::WriteFile(path, HashFile(800, 24));
  // The code in brackets is the low part of the result: 0xC2B00224 ends in 0x224, which is 548.
  EXPECT_EQ(CheckHashFile(path.c_str()).Message(),
            "truncated: the header announces 800 bytes of blocks, the file holds 24 "
            "(invalid stream input, code 548)");
  // A default check counts as sound and has nothing to say.
  EXPECT_EQ(HashFileCheck().Message(), "");
}

TEST_F(BadInput, HashBlocksRenderedWrongly) {
  DataType video{};
  video.kind = static_cast<std::int32_t>(kVideoFormatCode);
  Bytes blocks = mirel_test::Pattern(80);
  // Passed without a type, so the unknown format can be recognised only from the header at the
  // front of the bytes.
  Bytes alienHeader = HashFile(8, 8, FormatCode("zzzz"));

  struct Case {
    char const* what;
    DataType const* type;
    Bytes const* data;  // null: no data (the scroll form)
    int size;
    unsigned int result;
  };
  Case const cases[] = {
      {"hash blocks of another format", &video, &blocks, 8, 0xC9D002FD},
      {"negative size without a header", nullptr, &blocks, -1, 0xC9A00336},
      {"header naming an unknown format", nullptr, &alienHeader, static_cast<int>(alienHeader.size()),
       0xC1100326},
      {"scroll by more than is stored", nullptr, nullptr, 64, 0xC1100310},
      {"scroll back by more than fits", nullptr, nullptr, -1000, 0xC110031A},
      {"20 bytes of 8-byte blocks: two whole blocks written", nullptr, &blocks, 20, 3},
  };
  for (Case const& c : cases) {
    HashBuffer buffer(kAudioFormatCode, nullptr, 0);
    // Each row starts from exactly one stored block of 8 bytes. The scroll by 64 therefore asks
    // for more than there is, and the row with 20 bytes ends at 1 + 2 = 3 blocks.
    buffer.Render(nullptr, 0, blocks.data(), 8, -1);  // one block stored
    int result = buffer.Render(c.type, 0, c.data ? c.data->data() : nullptr, c.size, -1);
    EXPECT_EQ(static_cast<unsigned int>(result), c.result) << c.what;
    EXPECT_LE(buffer.GetBlockCount() * buffer.GetBlockSize(), buffer.GetBufferSize(0)) << c.what;
  }

  HashBuffer empty(kAudioFormatCode, nullptr, 0);
  // With no storage at all the scroll gives another code than a scroll that is merely too long.
  EXPECT_EQ(static_cast<unsigned int>(empty.Render(nullptr, 0, nullptr, 8, 0)), 0xDA600308u)
      << "scroll without storage";
  HashBuffer sizeless(7, nullptr, 0);  // no format, so no block size
  // Without a block size the 16 bytes cannot be divided into blocks, and the answer is 0, not an
  // error code.
  EXPECT_EQ(sizeless.Render(nullptr, 0, blocks.data(), 16, -1), 0) << "no block size: nothing written";
}

TEST_F(BadInput, AudioTheAnalysisCannotRead) {
  Bytes audio = mirel_test::Pattern(16000);
  struct Case {
    char const* what;
    DataType type;
    int length;
    // A layout that is refused has 0 here, and a render of it returns 1 like sound too short for a
    // block. The row read as 8000 Hz mono has 16000 / 2 / 500 = 16 blocks, and 1001 bytes hold 500
    // whole samples, so 1 block.
    int blocks;  // after one render of `length` bytes
  };
  Case const cases[] = {
      {"24-bit samples (no such code)", Pcm(8000, 1, 24), 16000, 0},
      {"sample rate 2147483647 Hz", Pcm(INT_MAX, 1, 16), 16000, 0},
      {"2147483647 channels", Pcm(8000, INT_MAX, 16), 16000, 0},
      {"2147483647 channels of doubles at 2147483647 Hz", Pcm(INT_MAX, INT_MAX, 64), 16000, 0},
      {"too wide to carry: 8 MHz with 64 channels", Pcm(8000000, 64, 16), 16000, 0},
      {"rate below 1 and no channels: read as 8000 Hz mono", Pcm(-5, 0, 16), 16000, 16},
      {"chunk ending in half a sample: the odd byte is not read", Pcm(8000, 1, 16), 1001, 1},
  };
  for (Case const& c : cases) {
    AudioHash1 hash(kAudioFormatCode, nullptr, 0);
    // An exact copy, so that a read past the chunk is caught.
    Bytes chunk(audio.begin(), audio.begin() + c.length);
    EXPECT_EQ(hash.Render(&c.type, 0, chunk.data(), c.length, 0), c.blocks + 1) << c.what;
    EXPECT_EQ(hash.GetBlockCount(), c.blocks) << c.what;
  }

  AudioHash1 formatless(7, nullptr, 0);
  DataType pcm = Pcm(8000, 1, 16);
  // Unlike a layout that cannot be read, a hash without a format is reported with an error code.
  EXPECT_EQ(static_cast<unsigned int>(formatless.Render(&pcm, 0, audio.data(), 1000, 0)), 0xD660009Du)
      << "a hash without a format";
}

TEST_F(BadInput, MatchRegionsOutsideTheRecords) {
  // 40 blocks of 8 bytes. Both records get the same content, so a match would exist if the starts
  // were inside them.
  Bytes bytes = mirel_test::Pattern(40 * 8);
  HashBuffer a(kAudioFormatCode, nullptr, 0), b(kAudioFormatCode, nullptr, 0);
  a.Render(nullptr, 0, bytes.data(), static_cast<int>(bytes.size()), -1);
  b.Render(nullptr, 0, bytes.data(), static_cast<int>(bytes.size()), -1);

  struct Case {
    char const* what;
    int startA, startB;
  };
  Case const cases[] = {
      {"start beyond A", 1000, 5},
      {"start beyond B", 5, 1000},
      {"negative starts", -50, -7},
      {"starts at INT_MIN and INT_MAX", INT_MIN, INT_MAX},
  };
  for (Case const& c : cases) {
    MatchRegion region{};
    region.startA = c.startA;
    region.startB = c.startB;
    // Kept to show that Lookup, Verify and Align write nothing into a region they refuse.
    MatchRegion const before = region;
    EXPECT_EQ(a.Lookup(&b, &region, nullptr, 1), 0) << c.what;
    EXPECT_EQ(a.Verify(&b, &region, nullptr, 0), 0) << c.what;
    EXPECT_EQ(a.Align(&b, &region, nullptr, 0), 0) << c.what;
    EXPECT_EQ(std::memcmp(&region, &before, sizeof region), 0) << c.what << ": region changed";
    // Stands behind the comparison of the region, so only its result is held to account here, not
    // what it leaves in the region.
    EXPECT_EQ(a.Compare(&b, &region, nullptr, 0), 0) << c.what;
  }

  MatchRegion region{};
  region.startA = region.startB = 10;
  EXPECT_EQ(a.Lookup(&b, nullptr, nullptr, 1), 0) << "no region";
  // INT_MIN has no positive counterpart in int, so code that simply negates the direction would
  // overflow. The start at 10 is inside both records.
  EXPECT_GE(a.Lookup(&b, &region, nullptr, INT_MIN), 0) << "direction INT_MIN";

  // Blocks shorter than a hash word, as a loaded file may declare them.
  HashBuffer shortA(kAudioFormatCode, nullptr, 0), shortB(kAudioFormatCode, nullptr, 0);
  for (HashBuffer* record : {&shortA, &shortB}) {
    // 40 blocks of 3 bytes take 120 bytes, and the last one begins at 117. Reading a 4-byte word
    // there would end at 121, one byte too far.
    record->SetBlockSize(3);
    record->Allocate(40, 0);
    record->SetBlockCount(40, 0);
  }
  MatchRegion inside{};
  inside.startA = inside.startB = 20;
  // The returned score and the one left in the region have to agree.
  EXPECT_EQ(shortA.Compare(&shortB, &inside, nullptr, 0), inside.score) << "3-byte blocks";
  EXPECT_EQ(shortA.Verify(&shortB, &inside, nullptr, 0), 1) << "3-byte blocks, all zero";
  EXPECT_EQ(shortA.Align(&shortB, &inside, nullptr, 0), 1) << "3-byte blocks, all zero";
}

TEST_F(BadInput, UnknownNamesAndCodes) {
  ClassFactory& factory = *GetClassFactory(nullptr, 0);
  EXPECT_EQ(factory.GetInfo(static_cast<int>(0x80000000u), nullptr), "") << "code with no words";
  // The number in the text is the low 20 bits of the code: with all bits set, 0xFFFFF = 1048575.
  EXPECT_EQ(factory.GetInfo(-1, nullptr), "aborted process result, code 1048575");
  // No extension, an unknown one, an empty one and a lone dot get the same answer as a null name.
  for (char const* name : {"", "noextension", "track.mra2", "track.", "."})
    EXPECT_EQ(factory.GetDataType(name, 0), -1) << "'" << name << "'";
  EXPECT_EQ(factory.GetDataType(nullptr, 0), -1) << "null name";
  // The error is a negative 32-bit number widened to long long. Without the cast to int32_t the
  // constant would be a positive number and never equal it.
  EXPECT_EQ(factory.GetKeyValue("no_such_key", 0), static_cast<long long>(static_cast<std::int32_t>(0xC12001E5)));
  EXPECT_EQ(HashFormat::GetHashFormat(1), nullptr);
  HashBuffer unknown(0x12345678, nullptr, 0);
  EXPECT_EQ(unknown.GetBlockSize(), 0) << "unknown format code: no block size";
  // Storage is counted in blocks, so with a block size of 0 none can be had.
  EXPECT_EQ(unknown.Allocate(10, 0), 0) << "and no storage";
}
