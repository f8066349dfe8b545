#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "stream_test_util.h"

using namespace korvane::mirel;
using mirel_test::Bytes;
using mirel_test::Pattern;
using mirel_test::ReadFile;
using mirel_test::WriteFile;

namespace {

class BinaryFileTest : public mirel_test::TempDirTest {};

Bytes Padded(Bytes bytes, std::size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

int WriteAll(BinaryFile& file, Bytes const& bytes) {
  return file.Write(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

TEST_F(BinaryFileTest, NewFileIsUnbufferedAndTransfersWholeLengths) {
  std::string const path = PathOf("plain.bin");
  Bytes const data = Pattern(1000);
  {
    BinaryFile file(path.c_str(), "wb");
    EXPECT_EQ(WriteAll(file, data), 1000);
    EXPECT_EQ(file.GetLength(), 1000);
    EXPECT_EQ(file.Tell(), 1000);
  }
  EXPECT_EQ(ReadFile(path), data);  // not padded to any block

  BinaryFile file(path.c_str(), "rb");
  Bytes back(1200);
  EXPECT_EQ(file.Read(back.data(), 1200), 1000);
  back.resize(1000);
  EXPECT_EQ(back, data);
  EXPECT_EQ(file.Read(back.data(), 10), 0);
}

TEST_F(BinaryFileTest, CountsReferencesButReportsNoCount) {
  int const before = GetTraceRetainCounter();
  auto* file = new BinaryFile(nullptr, nullptr);
  EXPECT_EQ(file->GetRetainCount(), -1);
  EXPECT_EQ(file->Retain(), 1);
  EXPECT_EQ(file->Retain(), 2);
  EXPECT_EQ(GetTraceRetainCounter(), before + 2);
  EXPECT_EQ(file->GetRetainCount(), -1);
  EXPECT_EQ(file->Release(), 1);
  EXPECT_EQ(file->Release(), 0);  // deleted here; a leak would show under the sanitizer
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

TEST_F(BinaryFileTest, PipelineHooksAreUnsupportedAndRenderWrites) {
  std::string const path = PathOf("render.bin");
  Bytes const data = Pattern(37);
  {
    BinaryFile file(path.c_str(), "wb");
    EXPECT_EQ(file.SetDataSink(nullptr, 0), -1);
    EXPECT_EQ(file.Process(-1), -1);
    EXPECT_EQ(file.Render(nullptr, 0, data.data(), 37, 0), 37);
  }
  EXPECT_EQ(ReadFile(path), data);
}

TEST_F(BinaryFileTest, NamesAndReopening) {
  BinaryFile unnamed(nullptr, nullptr);
  EXPECT_STREQ(unnamed.GetName(), "");
  EXPECT_EQ(unnamed.Open("", "rb", 0), 0);
  EXPECT_EQ(unnamed.GetDataType(nullptr, 0), -1);
  EXPECT_EQ(unnamed.Open(nullptr, "rb", 0), 0);

  std::string const path = PathOf("reopen.bin");
  WriteFile(path, Pattern(50));
  BinaryFile file(path.c_str(), nullptr);  // "rb" with a second b
  EXPECT_STREQ(file.GetName(), path.c_str());
  unsigned char byte = 0xFF;
  EXPECT_EQ(file.Write(&byte, 1), 0);  // opened for reading only
  EXPECT_EQ(file.Read(&byte, 1), 1);
  EXPECT_EQ(file.Close(), 1);
  EXPECT_EQ(file.Close(), 1);
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.Seek(0), -1);
  EXPECT_EQ(file.Skip(4), 0);
  EXPECT_EQ(file.GetLength(), 0);
  EXPECT_EQ(file.Read(&byte, 1), 0);
  EXPECT_EQ(file.Open(nullptr, "rb", 0), 1);  // the stored path again
  EXPECT_EQ(file.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 0);
}

TEST_F(BinaryFileTest, PathLongerThan259CharactersIsRefusedNotCut) {
  std::string const prefix = PathOf("");
  ASSERT_LT(prefix.size(), 200u);
  std::string const fits = prefix + std::string(259 - prefix.size(), 'f');
  std::string const full = fits + std::string(300 - fits.size(), 'x');
  ASSERT_EQ(full.size(), 300u);
  {
    BinaryFile file(fits.c_str(), "wb");  // the longest path that fits opens
    EXPECT_EQ(file.Write("abc", 3), 3);
  }
  {
    BinaryFile file(full.c_str(), "wb");
    EXPECT_EQ(file.GetDataType(nullptr, 0), -1);
    EXPECT_EQ(file.Write("xyz", 3), 0);
    EXPECT_EQ(file.Open(full.c_str(), "wb", 0), 0);
    EXPECT_EQ(file.Open(nullptr, "rb", 0), 0);  // nothing stored to reopen
    EXPECT_STREQ(file.GetName(), "");
  }
  EXPECT_EQ(ReadFile(fits), (Bytes{'a', 'b', 'c'}));  // the cut path is left alone
  EXPECT_FALSE(std::filesystem::exists(full));
}

TEST_F(BinaryFileTest, BufferSizes) {
  BinaryFile file(nullptr, nullptr);
  EXPECT_EQ(file.SetBufferSize(-5), 512);
  EXPECT_EQ(file.SetBufferSize(512), 512);
  EXPECT_EQ(file.SetBufferSize(100), 100);
  EXPECT_EQ(file.SetBufferSize(0), 0);
}

TEST_F(BinaryFileTest, BufferedWritesGrowTheFileByWholePaddedBlocks) {
  std::string const path = PathOf("small.bin");
  Bytes const data = Pattern(20);
  {
    BinaryFile file(path.c_str(), "wb");
    file.SetBufferSize(512);
    EXPECT_EQ(file.Write(data.data(), 10), 10);
    EXPECT_EQ(file.Write(data.data() + 10, 10), 10);
    EXPECT_EQ(file.GetLength(), 0);  // nothing has reached the file yet
  }
  EXPECT_EQ(ReadFile(path), Padded(data, 512));
}

TEST_F(BinaryFileTest, BufferedWriteSendsWholeBlocksAndKeepsTheRest) {
  std::string const path = PathOf("large.bin");
  Bytes const data = Pattern(1000);
  BinaryFile file(path.c_str(), "wb");
  file.SetBufferSize(512);
  EXPECT_EQ(WriteAll(file, data), 1000);
  EXPECT_EQ(file.GetLength(), 512);
  EXPECT_EQ(file.Flush(), 512);
  EXPECT_EQ(file.Flush(), 0);
  file.Close();
  EXPECT_EQ(ReadFile(path), Padded(data, 1024));
}

TEST_F(BinaryFileTest, BufferedWritesOfAnySizeKeepTheirOrder) {
  for (int piece : {1, 10, 100, 511, 512, 513, 700, 1300}) {
    SCOPED_TRACE(piece);
    std::string const path = PathOf("pieces" + std::to_string(piece) + ".bin");
    Bytes const data = Pattern(1300, static_cast<unsigned>(piece));
    {
      BinaryFile file(path.c_str(), "wb");
      file.SetBufferSize(512);
      for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(piece)) {
        int const n = static_cast<int>(std::min<std::size_t>(piece, data.size() - at));
        ASSERT_EQ(file.Write(data.data() + at, n), n);
      }
    }
    EXPECT_EQ(ReadFile(path), Padded(data, 1536));
  }
}

TEST_F(BinaryFileTest, BufferedReadsOfAnySizeAreConsecutive) {
  std::string const path = PathOf("700.bin");
  Bytes const data = Pattern(700);
  WriteFile(path, data);
  for (int piece : {1, 10, 100, 511, 512, 513, 700, 1000}) {
    SCOPED_TRACE(piece);
    BinaryFile file(path.c_str(), "rb");
    file.SetBufferSize(512);
    Bytes back;
    Bytes chunk(static_cast<std::size_t>(piece));
    for (int got; (got = file.Read(chunk.data(), piece)) > 0;)
      back.insert(back.end(), chunk.begin(), chunk.begin() + got);
    EXPECT_EQ(back, data);
    EXPECT_EQ(file.Read(chunk.data(), piece), 0);
  }
}

// A buffered Read that the held read-ahead covers returns from it without
// touching the file; one that wants more takes the held bytes and goes on
// reading the file in the same call, so it is never short before the end.
TEST_F(BinaryFileTest, BufferedReadServedFromTheReadAheadLeavesTheFileAlone) {
  std::string const path = PathOf("ahead.bin");
  Bytes const before = Pattern(700, 1);
  Bytes const after = Pattern(700, 2);
  WriteFile(path, before);
  // Without the FILE stream's own buffer every file read shows the file as
  // it is at that moment.
  struct StdioUnbuffered : BinaryFile {
    explicit StdioUnbuffered(char const* path) : BinaryFile(path, "rb") {
      std::setvbuf(file, nullptr, _IONBF, 0);
    }
  } file(path.c_str());
  file.SetBufferSize(512);
  Bytes chunk(500);
  ASSERT_EQ(file.Read(chunk.data(), 10), 10);  // reads 512 bytes ahead
  WriteFile(path, after);                       // the file changes underneath

  ASSERT_EQ(file.Read(chunk.data(), 100), 100);
  EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 100), Bytes(before.begin() + 10, before.begin() + 110));

  ASSERT_EQ(file.Read(chunk.data(), 500), 500);  // 402 held bytes, then 98 from the file
  EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 402), Bytes(before.begin() + 110, before.begin() + 512));
  EXPECT_EQ(Bytes(chunk.begin() + 402, chunk.end()), Bytes(after.begin() + 512, after.begin() + 610));
}

TEST_F(BinaryFileTest, SeekToEndOfWrittenAndUnreachablePositions) {
  std::string const path = PathOf("seek.bin");
  BinaryFile file(path.c_str(), "wb");
  Bytes const data = Pattern(300);
  WriteAll(file, data);
  EXPECT_EQ(file.Seek(10), 10);
  EXPECT_EQ(file.Tell(), 10);
  EXPECT_EQ(file.Seek(-1), 300);
  EXPECT_EQ(file.Tell(), 300);
  EXPECT_EQ(file.Seek(-5), -1);
}

TEST_F(BinaryFileTest, GetLengthKeepsTheReadPosition) {
  std::string const path = PathOf("length.bin");
  Bytes const data = Pattern(1000);
  WriteFile(path, data);
  BinaryFile file(path.c_str(), "rb");
  Bytes head(100);
  file.Read(head.data(), 100);
  EXPECT_EQ(file.GetLength(), 1000);
  EXPECT_EQ(file.Tell(), 100);
  unsigned char next = 0;
  EXPECT_EQ(file.Read(&next, 1), 1);
  EXPECT_EQ(next, data[100]);
}

// Tell and Skip count the bytes held in the buffers: they work on the
// position the caller has read or written up to.
TEST_F(BinaryFileTest, TellAndSkipWorkOnTheLogicalPositionWhenBuffered) {
  std::string const path = PathOf("logical.bin");
  Bytes const data = Pattern(700);
  WriteFile(path, data);
  {
    BinaryFile file(path.c_str(), "rb");
    file.SetBufferSize(512);
    unsigned char chunk[10];
    file.Read(chunk, 10);
    EXPECT_EQ(file.Tell(), 10);  // the FILE stream itself is at 512
    EXPECT_EQ(file.Skip(5), 15);
    file.Read(chunk, 1);
    EXPECT_EQ(chunk[0], data[15]);
    EXPECT_EQ(file.Skip(0), 16);
    file.Read(chunk, 1);
    EXPECT_EQ(chunk[0], data[16]);
  }
  std::string const written = PathOf("logical_out.bin");
  BinaryFile out(written.c_str(), "wb");
  out.SetBufferSize(512);
  out.Write(data.data(), 10);
  EXPECT_EQ(out.Tell(), 10);
}

// An open stream is closed before another file is opened, and its pending
// bytes reach their file.
TEST_F(BinaryFileTest, OpenOnAnOpenFileFlushesAndClosesIt) {
  std::string const first = PathOf("first.bin");
  std::string const second = PathOf("second.bin");
  Bytes const data = Pattern(10);
  BinaryFile file(first.c_str(), "wb");
  file.SetBufferSize(512);
  WriteAll(file, data);
  EXPECT_EQ(file.Open(second.c_str(), "wb", 0), 1);
  EXPECT_EQ(ReadFile(first), Padded(data, 512));
  WriteAll(file, data);
  file.Close();
  EXPECT_EQ(ReadFile(second), Padded(data, 512));  // still buffered after reopening
}

TEST_F(BinaryFileTest, SeekToAPositionWritesPendingBytesFirst) {
  std::string const path = PathOf("seekpending.bin");
  Bytes const data = Pattern(10);
  {
    BinaryFile file(path.c_str(), "wb");
    file.SetBufferSize(512);
    WriteAll(file, data);
    EXPECT_EQ(file.Seek(2), 2);
    EXPECT_EQ(file.GetLength(), 512);
  }
  EXPECT_EQ(ReadFile(path), Padded(data, 512));
}

TEST_F(BinaryFileTest, NewBufferSizeWritesPendingBytesFirst) {
  std::string const path = PathOf("resize.bin");
  Bytes const data = Pattern(30);
  {
    BinaryFile file(path.c_str(), "wb");
    file.SetBufferSize(512);
    file.Write(data.data(), 10);
    EXPECT_EQ(file.SetBufferSize(0), 0);
    file.Write(data.data() + 10, 20);
  }
  Bytes expected = Padded(Bytes(data.begin(), data.begin() + 10), 512);
  expected.insert(expected.end(), data.begin() + 10, data.end());
  EXPECT_EQ(ReadFile(path), expected);
}

// Close frees both buffers but keeps the size: reopening brings them back.
TEST_F(BinaryFileTest, ReopenedStreamGetsItsBuffersBack) {
  std::string const path = PathOf("again.bin");
  Bytes const data = Pattern(10);
  BinaryFile file(nullptr, nullptr);
  file.SetBufferSize(512);
  EXPECT_EQ(file.Open(path.c_str(), "wb", 0), 1);
  file.Close();
  EXPECT_EQ(file.Open(nullptr, "wb", 0), 1);
  EXPECT_EQ(WriteAll(file, data), 10);
  EXPECT_EQ(file.GetLength(), 0);  // held in the restored buffer
  file.Close();
  EXPECT_EQ(ReadFile(path), Padded(data, 512));

  // A closed buffered stream passes bytes through its buffer without a file.
  EXPECT_EQ(WriteAll(file, data), 10);
  unsigned char byte;
  EXPECT_EQ(file.Read(&byte, 1), 0);
}

#if defined(__SANITIZE_ADDRESS__)
#  define MIREL_UNDER_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define MIREL_UNDER_ASAN 1
#  endif
#endif

// Caps the address space so that large buffers cannot be allocated, and
// lifts the cap again when it goes away.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(rlim_t extraBytes) {
    getrlimit(RLIMIT_AS, &saved_);
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit capped = saved_;
    capped.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                      extraBytes;
    active_ = pages > 0 && setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
  bool active() const { return active_; }
  // Whether an allocation beyond the cap fails: an emulator such as
  // qemu-user keeps the limit to itself and lets the allocation through.
  bool Enforced(std::size_t beyond) const {
    void* volatile block = std::malloc(beyond);
    bool const failed = block == nullptr;
    std::free(block);
    return failed;
  }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// Without memory for the buffers the stream falls back to unbuffered
// transfers instead of copying through a null buffer.
TEST_F(BinaryFileTest, FallsBackToUnbufferedWhenBuffersCannotBeAllocated) {
#ifdef MIREL_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's allocator does not fail softly";
#else
  std::string const path = PathOf("fallback.bin");
  Bytes const data = Pattern(10);
  constexpr int kHuge = 1 << 30;
  BinaryFile file(path.c_str(), "wb");
  file.SetBufferSize(kHuge / 4);
  EXPECT_EQ(file.SetBufferSize(kHuge / 4), kHuge / 4);
  file.Close();
  {
    AddressSpaceCap cap(64u << 20);
    ASSERT_TRUE(cap.active());
    if (!cap.Enforced(std::size_t{256} << 20))
      GTEST_SKIP() << "the address-space cap is not enforced here";
    EXPECT_EQ(file.Open(nullptr, "wb", 0), 1);  // buffers cannot be restored
    EXPECT_EQ(WriteAll(file, data), 10);
    EXPECT_EQ(file.GetLength(), 10);  // went straight to the file
    EXPECT_EQ(file.SetBufferSize(kHuge), 0);
    EXPECT_EQ(WriteAll(file, data), 10);
    EXPECT_EQ(file.GetLength(), 20);
  }
  file.Close();
  Bytes expected = data;
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(ReadFile(path), expected);
#endif
}

TEST(DefaultStream, CarriesOnlyAName) {
  DefaultStream stream("some/file.mra1");
  EXPECT_STREQ(stream.GetName(), "some/file.mra1");
  EXPECT_EQ(stream.Retain(), -1);
  EXPECT_EQ(stream.Release(), -1);
  EXPECT_EQ(stream.GetRetainCount(), -1);
  EXPECT_EQ(stream.GetDataType(nullptr, 0), -1);
  EXPECT_EQ(stream.Open("x", "rb", 0), -1);
  EXPECT_EQ(stream.Read(nullptr, 1), -1);
  EXPECT_EQ(stream.Write(nullptr, 1), -1);
  EXPECT_EQ(stream.Close(), -1);
  EXPECT_EQ(stream.GetLength(), -1);
  EXPECT_EQ(stream.Seek(0), -1);
  EXPECT_EQ(stream.Tell(), -1);
  EXPECT_EQ(stream.Flush(), -1);
  EXPECT_EQ(stream.Process(1), 0);
  EXPECT_EQ(stream.GetHandle(0), nullptr);
  EXPECT_EQ(stream[0], nullptr);
}
