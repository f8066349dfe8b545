#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "stream_test_util.h"

using namespace korvane::mirel;
using mirel_test::Bytes;
using mirel_test::Pattern;
using mirel_test::ReadFile;
using mirel_test::WriteFile;

namespace {

constexpr int kBlock = 8;

std::uint32_t Field32(Bytes const& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

void SetField32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// A counted buffer of the audio format on the heap, released at scope end.
struct Buffer {
  Buffer() : hash(new HashBuffer(kAudioFormatCode, nullptr, 0)) { hash->Retain(); }
  ~Buffer() { hash->Release(); }
  HashBuffer* operator->() const { return hash; }
  HashBuffer* hash;
};

// Gives `buffer` capacity for `capacity` blocks holding `count` blocks of a
// pattern, with a time stamp and metadata.
void Fill(HashBuffer* buffer, int capacity, int count, unsigned seed = 1) {
  buffer->Allocate(capacity, 0);
  Bytes const bytes = Pattern(static_cast<std::size_t>(capacity) * kBlock, seed);
  std::memcpy(buffer->GetSample(0), bytes.data(), bytes.size());
  buffer->SetBlockCount(count, 0);
  buffer->SetTimeStamp(1234567890123LL, 0);
  buffer->SetChannel(-7);
  buffer->SetProgram(1LL << 40);
  buffer->SetSource(42);
  buffer->SetContentType(3);
}

Bytes Blocks(HashBuffer* buffer) {
  int const bytes = buffer->GetBlockCount() * buffer->GetBlockSize();
  if (bytes == 0) return {};
  unsigned char const* first = buffer->GetSample(0);
  return Bytes(first, first + bytes);
}

void ExpectSameRecord(HashBuffer* loaded, HashBuffer* saved) {
  EXPECT_EQ(loaded->GetBlockCount(), saved->GetBlockCount());
  EXPECT_EQ(Blocks(loaded), Blocks(saved));
  EXPECT_EQ(loaded->GetTimeStamp(0), saved->GetTimeStamp(0));
  EXPECT_EQ(loaded->GetChannel(), saved->GetChannel());
  EXPECT_EQ(loaded->GetProgram(), saved->GetProgram());
  EXPECT_EQ(loaded->GetSource(), saved->GetSource());
  EXPECT_EQ(loaded->GetContentType(), saved->GetContentType());
  EXPECT_EQ(loaded->GetDataType(nullptr, 0), static_cast<int>(kAudioFormatCode));
}

// Never more blocks than the storage holds.
void ExpectConsistent(HashBuffer* buffer) {
  ASSERT_GT(buffer->GetBlockSize(), 0);
  EXPECT_GE(buffer->GetBlockCount(), 0);
  EXPECT_LE(buffer->GetBlockCount(), buffer->GetBufferSize(0) / buffer->GetBlockSize());
  if (buffer->GetBlockCount() > 0) {
    EXPECT_NE(buffer->GetSample(buffer->GetBlockCount() - 1), nullptr);
  }
}

// A readable stream over bytes in memory that cannot tell its length, and
// notes the largest single read asked of it.
class MemoryStream : public DataStream {
 public:
  explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  int GetDataType(DataType*, int) override { return 0; }
  char const* GetName() override { return "memory"; }
  int Read(void* buffer, int length) override {
    largestRead = std::max(largestRead, length);
    int const n = std::min<int>(length, static_cast<int>(bytes_.size() - at_));
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return n;
  }
  int largestRead = 0;

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

class HashFileTest : public mirel_test::TempDirTest {
 protected:
  // A valid file of `count` blocks, saved by the library.
  Bytes SavedFile(int count) {
    Buffer buffer;
    Fill(buffer.hash, count, count);
    std::string const path = PathOf("source.mra1");
    DefaultStream named(path.c_str());
    EXPECT_EQ(buffer->Save(&named, 0), count * kBlock);
    return ReadFile(path);
  }

  int LoadBytes(HashBuffer* buffer, Bytes const& file, int flags = 0) {
    std::string const path = PathOf("crafted.mra1");
    WriteFile(path, file);
    DefaultStream named(path.c_str());
    return buffer->Load(&named, flags);
  }
};

}  // namespace

TEST_F(HashFileTest, SavedFileLoadsBackIdentical) {
  Buffer saved;
  Fill(saved.hash, 10, 5);
  saved->SetStatus(static_cast<int>(STATUS_MODIFIED));
  std::string const path = PathOf("five.mra1");
  DefaultStream named(path.c_str());
  EXPECT_EQ(saved->Save(&named, 0), 40);
  EXPECT_STREQ(saved->GetTitle(0), path.c_str());
  EXPECT_EQ(saved->GetStatus(static_cast<int>(STATUS_MODIFIED)), 0);

  Bytes const file = ReadFile(path);
  ASSERT_EQ(file.size(), 108u);
  EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
  EXPECT_EQ(Field32(file, 4), 100u);
  EXPECT_EQ(std::memcmp(file.data() + 8, "HASHmra1", 8), 0);
  EXPECT_EQ(Field32(file, 64), 40u);
  EXPECT_EQ(Bytes(file.begin() + 68, file.end()), Blocks(saved.hash));

  Buffer byName;
  EXPECT_EQ(byName->Load(&named, 0), 5);
  ExpectSameRecord(byName.hash, saved.hash);
  EXPECT_STREQ(byName->GetTitle(0), path.c_str());

  Buffer byStream;  // an open stream is read as it is
  BinaryFile open(path.c_str(), "rb");
  byStream->SetStatus(static_cast<int>(STATUS_MODIFIED));
  EXPECT_EQ(byStream->Load(&open, 0), 5);
  ExpectSameRecord(byStream.hash, saved.hash);
  EXPECT_EQ(byStream->GetStatus(static_cast<int>(STATUS_MODIFIED)), 0);

  Buffer byTitle;  // without a stream the title names the file
  byTitle->SetTitle(path.c_str(), 0);
  EXPECT_EQ(byTitle->Load(nullptr, 0x10000), 5);
  ExpectSameRecord(byTitle.hash, saved.hash);
  EXPECT_NE(byTitle->GetStatus(static_cast<int>(STATUS_MODIFIED)), 0);
}

TEST_F(HashFileTest, SaveFlags) {
  Buffer buffer;
  Fill(buffer.hash, 10, 3);
  std::string const path = PathOf("whole.mra1");
  DefaultStream named(path.c_str());
  buffer->SetStatus(static_cast<int>(STATUS_MODIFIED));
  EXPECT_EQ(buffer->Save(&named, 0x2 | 0x10000), 80);  // the unused blocks too
  EXPECT_NE(buffer->GetStatus(static_cast<int>(STATUS_MODIFIED)), 0);
  Bytes const file = ReadFile(path);
  ASSERT_EQ(file.size(), 68u + 80u);
  unsigned char const* storage = buffer->GetSample(0);
  EXPECT_EQ(Bytes(file.begin() + 68, file.end()), Bytes(storage, storage + 80));
  Buffer loaded;
  EXPECT_EQ(loaded->Load(&named, 0), 10);
}

TEST_F(HashFileTest, SaveTargets) {
  Buffer empty;
  std::string const never = PathOf("never.mra1");
  DefaultStream named(never.c_str());
  EXPECT_EQ(empty->Save(&named, 0), 0);  // no storage: nothing to save
  EXPECT_FALSE(std::filesystem::exists(never));

  Buffer buffer;
  Fill(buffer.hash, 4, 4);
  EXPECT_EQ(buffer->Save(nullptr, 0), static_cast<int>(0xD26001CAu));  // no stream, no title
  DefaultStream unnamed(nullptr);
  EXPECT_EQ(buffer->Save(&unnamed, 0), static_cast<int>(0xD26001CAu));
  std::string const nowhere = PathOf("no/such/dir.mra1");
  DefaultStream missing(nowhere.c_str());
  EXPECT_EQ(buffer->Save(&missing, 0), static_cast<int>(0xE2C001C2u));

  std::string const byTitle = PathOf("title.mra1");
  buffer->SetTitle(byTitle.c_str(), 0);
  EXPECT_EQ(buffer->Save(nullptr, 0), 32);
  EXPECT_EQ(ReadFile(byTitle).size(), 100u);

  std::string const direct = PathOf("direct.mra1");
  {
    BinaryFile open(direct.c_str(), "wb");
    EXPECT_EQ(buffer->Save(&open, 0), 32);
    EXPECT_STREQ(buffer->GetTitle(0), direct.c_str());
  }
  EXPECT_EQ(ReadFile(direct), ReadFile(byTitle));

  BinaryFile readOnly(byTitle.c_str(), "rb");  // open, but refuses writes
  EXPECT_EQ(buffer->Save(&readOnly, 0), static_cast<int>(0xC2C001DDu));
}

// Bytes that the FILE stream accepted but the device refused are not a
// successful save.
TEST_F(HashFileTest, SaveReportsAFailedFlushOfItsOwnFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Buffer buffer;
  Fill(buffer.hash, 4, 4);
  buffer->SetStatus(static_cast<int>(STATUS_MODIFIED));
  DefaultStream full("/dev/full");
  EXPECT_EQ(buffer->Save(&full, 0), static_cast<int>(0xC2C001DFu));
  EXPECT_NE(buffer->GetStatus(static_cast<int>(STATUS_MODIFIED)), 0);
}

TEST_F(HashFileTest, LoadSourcesAndState) {
  Buffer buffer;
  EXPECT_EQ(buffer->Load(nullptr, 0), static_cast<int>(0xD26001FEu));
  std::string const absent = PathOf("missing.mra1");
  DefaultStream missing(absent.c_str());
  EXPECT_EQ(buffer->Load(&missing, 0), static_cast<int>(0xE2B001F7u));

  HashBuffer* unsized = new HashBuffer(1, nullptr, 0);  // no format, no block size
  unsized->Retain();
  Bytes const file = SavedFile(2);
  EXPECT_EQ(LoadBytes(unsized, file), static_cast<int>(0xC6800202u));
  unsized->Release();
}

// Every malformed file is refused with a code, and the buffer keeps a count
// within its capacity.
TEST_F(HashFileTest, MalformedFilesAreRefusedCleanly) {
  Bytes const valid = SavedFile(4);
  struct Case {
    char const* what;
    Bytes file;
    int result;
  };
  auto with = [&](std::vector<std::pair<std::size_t, std::uint32_t>> const& fields) {
    Bytes bytes = valid;
    for (auto const& [at, value] : fields) SetField32(bytes, at, value);
    return bytes;
  };
  Bytes truncatedPayload(valid.begin(), valid.end() - 5);
  std::vector<Case> const cases = {
      {"empty file", {}, static_cast<int>(0xD2B00208u)},
      {"short header", Bytes(valid.begin(), valid.begin() + 30), static_cast<int>(0xC2B0020Bu)},
      {"truncated payload", truncatedPayload, static_cast<int>(0xC2B00224u)},
      {"payload beyond the file", with({{64, 4000}}), static_cast<int>(0xC2B00224u)},
      {"payload of 16 MiB", with({{64, 16777216}}), static_cast<int>(0xCA500211u)},
      {"payload of 16 MiB - 1 in a small file", with({{64, 16777215}}), static_cast<int>(0xC2B00224u)},
      {"negative payload", with({{64, 0xFFFFFFF0u}}), static_cast<int>(0xCA500211u)},
      {"block size 0", with({{20, 0}}), static_cast<int>(0xCA500211u)},
      {"unknown format code", with({{12, 1}}), static_cast<int>(0xCA500211u)},
      {"unknown format, larger blocks", with({{12, 1}, {20, 200}}), static_cast<int>(0xCA500211u)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer;
    Fill(buffer.hash, 10, 10, 9);
    EXPECT_EQ(LoadBytes(buffer.hash, c.file), c.result);
    ExpectConsistent(buffer.hash);
    if (c.result != static_cast<int>(0xC2B00224u)) continue;
    // The payload could not be read: the storage is gone, and its size with it.
    EXPECT_EQ(buffer->GetBufferSize(0), 0);
    EXPECT_EQ(buffer->GetBlockCount(), 0);
    EXPECT_EQ(buffer->Allocate(2, 0), 16);  // nothing is copied from freed storage
  }
}

// A file without the tag loads as an empty buffer: the freed storage takes
// its size and count along, so no capacity is left without storage.
TEST_F(HashFileTest, FileWithoutHashTagLoadsEmpty) {
  Bytes file = SavedFile(4);
  std::memcpy(file.data() + 8, "WAVE", 4);
  Buffer buffer;
  Fill(buffer.hash, 10, 6);
  EXPECT_EQ(LoadBytes(buffer.hash, file), 0);
  EXPECT_EQ(buffer->GetBufferSize(0), 0);
  EXPECT_EQ(buffer->GetBlockCount(), 0);
  EXPECT_EQ(buffer->GetSample(0), nullptr);
  EXPECT_EQ(buffer->Allocate(3, 0), 24);
  unsigned char* block = buffer->GetSample(2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[7], 0);
}

TEST_F(HashFileTest, LoadIntoLargeEnoughStorageWithFlag1) {
  Bytes const file = SavedFile(3);
  Buffer buffer;
  Fill(buffer.hash, 10, 10, 5);
  unsigned char* const before = buffer->GetSample(0);
  EXPECT_EQ(LoadBytes(buffer.hash, file, 0x1), 3);
  EXPECT_EQ(buffer->GetSample(0), before);
  EXPECT_EQ(buffer->GetBufferSize(0), 80);
  EXPECT_EQ(Bytes(before, before + 24), Bytes(file.begin() + 68, file.end()));

  Bytes truncated(file.begin(), file.end() - 1);  // a short read frees it all the same
  EXPECT_EQ(LoadBytes(buffer.hash, truncated, 0x1), static_cast<int>(0xC2B00224u));
  EXPECT_EQ(buffer->GetBufferSize(0), 0);
  EXPECT_EQ(buffer->GetBlockCount(), 0);
}

// A stream that cannot tell its length is read in bounded steps: a header
// claiming almost 16 MiB over a few bytes never gets its claim allocated.
TEST_F(HashFileTest, StreamOfUnknownLengthIsReadInBoundedSteps) {
  Bytes claim = SavedFile(4);
  SetField32(claim, 64, 16777215);
  MemoryStream liar(claim);
  Buffer buffer;
  EXPECT_EQ(buffer->Load(&liar, 0), static_cast<int>(0xC2B00224u));
  EXPECT_EQ(liar.largestRead, 65536);
  EXPECT_EQ(buffer->GetBufferSize(0), 0);

  Bytes const large = SavedFile(20000);  // 160000 bytes: three steps
  MemoryStream honest(large);
  Buffer loaded;
  EXPECT_EQ(loaded->Load(&honest, 0), 20000);
  EXPECT_EQ(loaded->GetBufferSize(0), 160000);
  EXPECT_EQ(Blocks(loaded.hash), Bytes(large.begin() + 68, large.end()));
}

TEST_F(HashFileTest, StoreBufferWritesTheFileAndTakesThePathAsTitle) {
  Buffer buffer;
  Fill(buffer.hash, 6, 6);
  std::string const stored = PathOf("stored.mra1");
  EXPECT_EQ(StoreBuffer(buffer.hash, stored.c_str()), 48);
  EXPECT_STREQ(buffer->GetTitle(0), stored.c_str());
  std::string const saved = PathOf("saved.mra1");
  EXPECT_EQ(hash::SaveBuffer(buffer.hash, saved.c_str()), 48);
  EXPECT_STREQ(buffer->GetTitle(0), saved.c_str());
  EXPECT_EQ(ReadFile(stored), ReadFile(saved));
  EXPECT_EQ(ReadFile(stored).size(), 68u + 48u);
  EXPECT_EQ(StoreBuffer(nullptr, stored.c_str()), 0);
  EXPECT_EQ(hash::SaveBuffer(nullptr, stored.c_str()), 0);
}
