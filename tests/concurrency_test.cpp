// Counted objects shared between threads, and independent hash objects
// working side by side. Retain counts and the trace counters are the only
// state the library changes atomically; these tests run many threads at them
// and require exact totals. Built with -DMIREL_SANITIZE=thread they also show
// that nothing else is touched without synchronisation.

#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "run_together.h"
#include "test_audio.h"

using namespace korvane::mirel;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 5000;

// Each thread takes references in bursts and gives them back, so that the
// count goes up and down across threads; returns the highest count seen.
int RetainAndReleaseTogether(DataObject& object) {
  std::atomic<int> highest{0};
  RunTogether(kThreads, [&](int t) {
    int burst = 1 + t % 4;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < burst; ++i) {
        int count = object.Retain();
        int seen = highest.load();
        while (count > seen && !highest.compare_exchange_weak(seen, count)) {
        }
      }
      for (int i = 0; i < burst; ++i) object.Release();
    }
  });
  return highest.load();
}

// A hash buffer that counts its destructions.
std::atomic<int> gDestroyed{0};
class CountedBuffer : public HashBuffer {
 public:
  CountedBuffer() : HashBuffer(kAudioFormatCode, nullptr, 0) {}
  ~CountedBuffer() override { gDestroyed.fetch_add(1); }
};

struct ChunkedPrint {
  std::vector<unsigned char> blocks;
  double merits[3];
};

// Renders `audio` into a new hash in chunks of `chunk` bytes.
ChunkedPrint FingerprintInChunks(std::vector<unsigned char> const& audio, int chunk) {
  DataType pcm{};
  pcm.kind = kKindAudio;
  pcm.sampleRate = 8000;
  pcm.bitsPerSample = 16;
  pcm.channelCount = 1;
  auto* hash = new AudioHash1(kAudioFormatCode, nullptr, 0);
  hash->Retain();
  for (std::size_t at = 0; at < audio.size(); at += static_cast<std::size_t>(chunk)) {
    int length = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), audio.size() - at));
    hash->Render(&pcm, 0, audio.data() + at, length, 0);
  }
  ChunkedPrint print{};
  int bytes = hash->GetBlockCount() * hash->GetBlockSize();
  print.blocks.assign(hash->GetSample(0), hash->GetSample(0) + bytes);
  for (int kind = 1; kind <= 3; ++kind) hash->GetMerit(kind, &print.merits[kind - 1], 1);
  EXPECT_EQ(hash->Release(), 0);
  return print;
}

}  // namespace

TEST(Concurrency, SharedHashBufferKeepsAnExactCount) {
  int tally = GetTraceRetainCounter();
  gDestroyed = 0;
  auto* buffer = new CountedBuffer();
  ASSERT_EQ(buffer->Retain(), 1);
  buffer->Allocate(64, 0);
  buffer->SetBlockCount(64, 0);

  // Readers of the stored blocks may run beside the counting.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    unsigned sum = 0;
    while (!stop.load()) sum += buffer->GetSample(63)[0] + static_cast<unsigned>(buffer->GetBlockCount());
    EXPECT_EQ(sum % 64, 0u);
  });
  int highest = RetainAndReleaseTogether(*buffer);
  stop = true;
  reader.join();

  EXPECT_GT(highest, 1);
  EXPECT_EQ(buffer->GetRetainCount(), 1);
  EXPECT_EQ(GetTraceRetainCounter(), tally + 1);
  EXPECT_EQ(gDestroyed.load(), 0);
  EXPECT_EQ(buffer->Release(), 0);
  EXPECT_EQ(gDestroyed.load(), 1);
  EXPECT_EQ(GetTraceRetainCounter(), tally);
}

TEST(Concurrency, LastOfManyReleasesDestroysExactlyOnce) {
  int tally = GetTraceRetainCounter();
  for (int trial = 0; trial < 20; ++trial) {
    gDestroyed = 0;
    auto* buffer = new CountedBuffer();
    for (int t = 0; t < kThreads; ++t) buffer->Retain();
    std::atomic<int> sawZero{0};
    RunTogether(kThreads, [&](int) {
      if (buffer->Release() == 0) sawZero.fetch_add(1);
    });
    EXPECT_EQ(sawZero.load(), 1);
    EXPECT_EQ(gDestroyed.load(), 1);
  }
  EXPECT_EQ(GetTraceRetainCounter(), tally);
}

TEST(Concurrency, SharedStreamsAndSourcesKeepExactCounts) {
  int tally = GetTraceRetainCounter();
  auto* file = new BinaryFile(nullptr, nullptr);
  auto* source = new DataSource(nullptr, nullptr);
  auto* audio = new AudioFile(nullptr, nullptr);
  ASSERT_EQ(file->Retain(), 1);
  ASSERT_EQ(source->Retain(), 1);
  ASSERT_EQ(audio->Retain(), 1);

  RetainAndReleaseTogether(*file);
  RetainAndReleaseTogether(*source);
  RetainAndReleaseTogether(*audio);
  EXPECT_EQ(GetTraceRetainCounter(), tally + 3);

  EXPECT_EQ(file->Release(), 0);
  EXPECT_EQ(source->Release(), 0);
  EXPECT_EQ(audio->Release(), 0);
  EXPECT_EQ(GetTraceRetainCounter(), tally);
}

// Sources of their own, one per thread, all holding the same sinks: the
// sinks' counts change from every thread at once.
TEST(Concurrency, SinksSharedBetweenSourcesKeepExactCounts) {
  int tally = GetTraceRetainCounter();
  auto* sink = new HashBuffer(kAudioFormatCode, nullptr, 0);
  auto* recorder = new BinaryFile(nullptr, nullptr);
  sink->Retain();
  recorder->Retain();

  std::atomic<int> attachedAtOnce{0};
  RunTogether(kThreads, [&](int t) {
    for (int round = 0; round < kRounds / 10; ++round) {
      auto* source = new DataSource(nullptr, nullptr);
      source->Retain();
      for (int slot = 0; slot < 4; ++slot) source->SetDataSink(sink, (t + slot) % DataSource::kSinkSlots);
      source->SetDataSink(recorder, 254);
      source->SetDataSink(nullptr, t % DataSource::kSinkSlots);  // one sink out again
      if (round == 0) attachedAtOnce.fetch_add(1);
      source->Release();  // the rest go with the source
    }
  });

  EXPECT_EQ(attachedAtOnce.load(), kThreads);
  EXPECT_EQ(sink->GetRetainCount(), 1);
  EXPECT_EQ(GetTraceRetainCounter(), tally + 2);
  EXPECT_EQ(sink->Release(), 0);
  EXPECT_EQ(recorder->Release(), 0);
  EXPECT_EQ(GetTraceRetainCounter(), tally);
}

TEST(Concurrency, PageListsPerThreadKeepExactPageCounters) {
  int pages = GetTraceMemoryPageCounter();
  int kilobytes = GetTraceMemoryAllocCounter();
  constexpr int kPageSize = 4096;
  constexpr int kPagesPerThread = 50;
  RunTogether(kThreads, [&](int) {
    MemoryPage* list = nullptr;
    for (int i = 0; i < kPagesPerThread; ++i) {
      // Each request fills a page, so every request makes a new one.
      ASSERT_NE(AllocateMemoryPage(list, kPageSize, kPageSize), nullptr);
    }
    ReleaseMemoryList(list);
    EXPECT_EQ(list, nullptr);
  });
  EXPECT_EQ(GetTraceMemoryPageCounter(), pages);
  int perPage = static_cast<int>((sizeof(MemoryPage) + kPageSize) / 1024);
  EXPECT_EQ(GetTraceMemoryAllocCounter(), kilobytes + kThreads * kPagesPerThread * perPage);
}

// Independent hash objects share only the format; fingerprinting in
// parallel, in different chunk sizes, gives the serial result bit for bit.
TEST(Concurrency, ParallelFingerprintsEqualTheSerialOne) {
  int tally = GetTraceRetainCounter();
  std::vector<unsigned char> audio = MakeTestAudio(4 * 8000);
  ChunkedPrint serial = FingerprintInChunks(audio, static_cast<int>(audio.size()));
  ASSERT_EQ(serial.blocks.size(), static_cast<std::size_t>(4 * 16 * 8));

  std::vector<ChunkedPrint> parallel(kThreads);
  RunTogether(kThreads, [&](int t) {
    static int const kChunks[] = {2, 998, 1000, 4096, 7002, 1, 64000, 30};
    int chunk = kChunks[t % 8];
    if (chunk % 2 != 0) chunk = 1000;  // whole 16-bit frames
    parallel[t] = FingerprintInChunks(audio, chunk);
  });
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(parallel[t].blocks, serial.blocks) << "thread " << t;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(parallel[t].merits[k], serial.merits[k]) << "thread " << t;
  }
  EXPECT_EQ(GetTraceRetainCounter(), tally);
}
