/*
 * Exercises DataSource, which reads from an inner stream or its own buffer and hands chunks to
 * sinks in numbered slots, together with AudioFile, which reads and describes PCM files. Process
 * reads a buffer's worth at a time and passes it to Render, which serves slot 0 first and then the
 * slot numbered like the chunk's kind; with no sinks the bytes go to the source's own Write.
 * RecordingSink keeps what arrives, so the tests can compare chunk lengths, descriptions and
 * bytes. A source holds references to its sinks and releases them when it is destroyed, so a sink
 * must outlive the source or be taken out of its slot first.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream_test_util.h"

using namespace korvane::mirel;
using mirel_test::Bytes;
using mirel_test::Pattern;
using mirel_test::ReadFile;
using mirel_test::RecordingSink;
using mirel_test::WriteFile;

namespace {

class DataSourceTest : public mirel_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    pcmPath = PathOf("tone.pcm");
    // 10000 bytes are two full buffers of 4096 and a rest of 1808, so a whole pass also covers a
    // short last chunk.
    pcm = Pattern(10000);
    WriteFile(pcmPath, pcm);
  }

  std::string pcmPath;
  Bytes pcm;
};

void ExpectPcmDescription(DataType const& type) {
  EXPECT_EQ(type.kind, 2);
  EXPECT_EQ(type.sampleRate, 8000);
  EXPECT_EQ(type.bitsPerSample, 16);
  EXPECT_EQ(type.channelCount, 1);
  EXPECT_EQ(type.frameBytes, 2);
  // The combined value is 0 only if every one of these fields is 0.
  EXPECT_EQ(type.reserved1 | type.reserved5 | type.fieldCount | type.reserved8 | type.reserved9, 0);
}

DataType Kind(int kind) {
  DataType type{};
  type.kind = kind;
  return type;
}

}  // namespace

TEST(DataSource, NewSourceDefaults) {
  DataSource source(nullptr, nullptr);
  EXPECT_EQ(source.GetBufferSize(0), 4096);
  EXPECT_EQ(source.GetDataBuffer(0), nullptr);
  EXPECT_EQ(source.GetBlockSize(), 1);
  EXPECT_EQ(source.GetName(), nullptr);
  EXPECT_EQ(source.GetLength(), 0);
  EXPECT_EQ(source.Seek(0), -1);
  EXPECT_EQ(source.Tell(), -1);
  unsigned char byte;
  // The size is 4096, but no buffer has been allocated yet, so there is nothing to read.
  EXPECT_EQ(source.Read(&byte, 1), 0);
  EXPECT_EQ(source.Close(), 1);
  EXPECT_EQ(source.Write(&byte, 1), 0);
  EXPECT_EQ(source.Flush(), 0);
  EXPECT_EQ(source.Open("anything", "rb", 0), 0);
  EXPECT_EQ(source.GetRetainCount(), -1);
  // Preset to nonzero values to show that a source clears the description, where a bare DataObject
  // leaves it as it was.
  DataType type = Kind(9);
  type.sampleRate = 5;
  EXPECT_EQ(source.GetDataType(&type, 0), 0);
  EXPECT_EQ(type.kind, 0);
  EXPECT_EQ(type.sampleRate, 0);
  // Without an inner stream a pass delivers the data buffer as it stands.
  EXPECT_EQ(source.Process(0), 4096);
}

TEST(DataSource, AllocateOnlyGrows) {
  DataSource source(nullptr, nullptr);
  void* big = source.Allocate(8192, 0);
  ASSERT_NE(big, nullptr);
  std::memset(big, 0x5A, 8192);  // all of it is usable
  EXPECT_EQ(source.GetBufferSize(0), 8192);
  // A smaller request answers the same block and keeps its size and contents, so pointers handed
  // out earlier stay good. Only a request above the current size can move the buffer.
  EXPECT_EQ(source.Allocate(100, 0), big);
  EXPECT_EQ(source.GetBufferSize(0), 8192);
  EXPECT_EQ(static_cast<unsigned char*>(source.GetDataBuffer(0))[8191], 0x5A);
}

TEST(DataSource, ReadsItsOwnBufferWithoutAnInnerStream) {
  DataSource source(nullptr, nullptr);
  // Asking for 16 bytes still gives the default 4096, which is why the next lines may use all of
  // them.
  auto* buffer = static_cast<unsigned char*>(source.Allocate(16, 0));
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 0, 4096);
  buffer[0] = 7;
  buffer[4095] = 9;
  Bytes out(5000, 0xEE);
  // The request is cut to the buffer's 4096 bytes; the 0xEE behind them shows that nothing more
  // was written.
  EXPECT_EQ(source.Read(out.data(), 5000), 4096);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[4095], 9);
  EXPECT_EQ(out[4096], 0xEE);
  // Reading the own buffer uses nothing up: after a read of all 4096 bytes there are still 3 to be
  // had.
  EXPECT_EQ(source.Read(out.data(), 3), 3);
  EXPECT_EQ(source.Read(buffer, 10), 10);  // reading into itself copies nothing
  EXPECT_EQ(source.Read(out.data(), -3), 0);
}

TEST(DataSource, SinkSlotsRetainAndRelease) {
  DataSource source(nullptr, nullptr);
  RecordingSink sink;
  int const before = GetTraceRetainCounter();
  // Slots run from 0 to 254. A number outside answers 0 and takes no reference, while success here
  // answers the slot number.
  EXPECT_EQ(source.SetDataSink(&sink, 255), 0);
  EXPECT_EQ(source.SetDataSink(&sink, -1), 0);
  EXPECT_EQ(sink.count, 0);
  EXPECT_EQ(source.SetDataSink(&sink, 7), 7);
  EXPECT_EQ(sink.count, 1);
  EXPECT_EQ(GetTraceRetainCounter(), before + 1);  // the sink tally moves the global counter
  EXPECT_EQ(source.SetDataSink(&sink, 7), 7);       // the same sink again: one reference
  EXPECT_EQ(sink.count, 1);
  EXPECT_EQ(source.SetDataSink(nullptr, 7), 7);
  EXPECT_EQ(sink.count, 0);
  EXPECT_EQ(GetTraceRetainCounter(), before);
  DataType type = Kind(7);
  EXPECT_EQ(source.Render(&type, 0, "ab", 2, 0), 0);  // no sinks left: the source's Write
  EXPECT_TRUE(sink.chunks.empty());
}

TEST(DataSource, DestroyingASourceReleasesItsSinksAndStream) {
  RecordingSink first;
  RecordingSink last;
  int const before = GetTraceRetainCounter();
  auto* inner = new BinaryFile(nullptr, nullptr);
  // The test's own reference keeps the file alive after the source has let go of it, so that its
  // count can still be checked.
  inner->Retain();
  {
    // On the heap, because the Release that reaches 0 destroys the source, and the destruction is
    // what releases the sinks and the file.
    auto* source = new DataSource(nullptr, nullptr);
    EXPECT_EQ(source->Retain(), 1);
    EXPECT_EQ(source->SetDataStream(inner), 1);
    EXPECT_EQ(source->SetDataStream(inner), 1);  // attaching it again changes nothing
    source->SetDataSink(&first, 0);
    source->SetDataSink(&last, 254);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(source->Release(), 0);
  }
  EXPECT_EQ(first.count, 0);
  EXPECT_EQ(last.count, 0);
  EXPECT_EQ(GetTraceRetainCounter(), before + 1);  // only our own reference to the file is left
  // This was the last reference; the file must not be used after it.
  EXPECT_EQ(inner->Release(), 0);
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

TEST(DataSource, RendersIntoSlotZeroAndTheSlotOfTheKind) {
  RecordingSink all;  // outlive the source, which releases them
  RecordingSink audio;
  DataSource source(nullptr, nullptr);
  source.SetDataSink(&all, 0);
  source.SetDataSink(&audio, 2);

  DataType pcm = Kind(2);
  audio.result = 33;
  // The answer comes from the sink in the slot of the kind, here 33 from slot 2.
  EXPECT_EQ(source.Render(&pcm, 0, "abcd", 4, 0), 33);
  EXPECT_EQ(all.chunks.size(), 1u);
  EXPECT_EQ(audio.chunks.size(), 1u);

  DataType hash = Kind(0x3161726D);  // a format code reaches slot 0 only
  EXPECT_EQ(source.Render(&hash, 0, "abcd", 4, 0), 0);
  EXPECT_EQ(all.chunks.size(), 2u);
  EXPECT_EQ(audio.chunks.size(), 1u);

  // The sink is served once as slot 0 and once as the slot of the kind, so the count goes from 2
  // to 4, and the second delivery supplies the answer 5.
  DataType unknown = Kind(0);  // kind 0 is slot 0 again
  all.result = 5;
  EXPECT_EQ(source.Render(&unknown, 0, "abcd", 4, 0), 5);
  EXPECT_EQ(all.chunks.size(), 4u);

  // Without a type there is no second slot, so the chunk arrives once. The answer is 0 and not the
  // sink's 5: what slot 0 answers in its first turn counts only when it is negative.
  EXPECT_EQ(source.Render(nullptr, 0, "abcd", 4, 0), 0);
  EXPECT_EQ(all.chunks.size(), 5u);

  all.result = -9;  // a failing slot-0 sink stops the chunk there
  EXPECT_EQ(source.Render(&pcm, 0, "abcd", 4, 0), -9);
  EXPECT_EQ(audio.chunks.size(), 1u);

  // The audio sink is still in slot 2, but this kind does not lead to it, so no sink is reached.
  source.SetDataSink(nullptr, 0);
  EXPECT_EQ(source.Render(&hash, 0, "abcd", 4, 0), 0);
}

TEST_F(DataSourceTest, AudioFileProcessDeliversBufferSizedChunks) {
  struct Case {
    int slot;
    int count;
    std::vector<int> lengths;
    int result;
  };
  // A count of -1 runs to the end of the file: 4096 + 4096 + 1808 = 10000. Chunks are not cut to
  // the count, so 5 and even 0 deliver one full chunk and answer 4096.
  for (Case const& c : {Case{2, -1, {4096, 4096, 1808}, 10000}, Case{0, -1, {4096, 4096, 1808}, 10000},
                        Case{2, 5, {4096}, 4096}, Case{2, 0, {4096}, 4096}}) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " count " << c.count);
    AudioFile file(pcmPath.c_str(), "rb");
    RecordingSink sink;
    file.SetDataSink(&sink, c.slot);
    EXPECT_EQ(file.Process(c.count), c.result);
    EXPECT_EQ(sink.Lengths(), c.lengths);
    for (auto const& chunk : sink.chunks) ExpectPcmDescription(chunk.type);
    EXPECT_EQ(sink.Joined(), Bytes(pcm.begin(), pcm.begin() + c.result));
    // The sink was declared after the file and is destroyed before it. Left in its slot, it would
    // be released by the file's destructor when it no longer exists.
    file.SetDataSink(nullptr, c.slot);
  }
}

TEST_F(DataSourceTest, ProcessStopsAtAFailingSink) {
  AudioFile file(pcmPath.c_str(), "rb");
  RecordingSink sink;
  sink.result = -7;
  file.SetDataSink(&sink, 2);
  // The sink's own error is the result of the pass, and the two remaining chunks are never
  // delivered.
  EXPECT_EQ(file.Process(-1), -7);
  EXPECT_EQ(sink.chunks.size(), 1u);
  file.SetDataSink(nullptr, 2);
}

TEST_F(DataSourceTest, SourceOverAnInnerStreamReadsFromIt) {
  DataSource source(nullptr, nullptr);
  // No Retain here: the source's reference is the only one, so the file goes away together with
  // the source.
  auto* inner = new BinaryFile(nullptr, nullptr);
  source.SetDataStream(inner);
  // With an inner stream attached, opening, length and position work through it; a bare source
  // answers 0 or -1 to the same calls.
  EXPECT_EQ(source.Open(pcmPath.c_str(), "rb", 0), 1);
  EXPECT_EQ(source.GetLength(), 10000);
  RecordingSink sink;
  source.SetDataSink(&sink, 0);
  // The result counts bytes read from the stream, not bytes delivered, so it stays 10000 although
  // each chunk arrives twice.
  EXPECT_EQ(source.Process(-1), 10000);
  // Described as all zeros, each chunk reaches slot 0 twice.
  EXPECT_EQ(sink.Lengths(), (std::vector<int>{4096, 4096, 4096, 4096, 1808, 1808}));
  for (auto const& chunk : sink.chunks) EXPECT_EQ(chunk.type.kind, 0);
  EXPECT_EQ(source.Seek(100), 100);
  EXPECT_EQ(source.Tell(), 100);
  source.SetDataSink(nullptr, 0);
}

// A read of no bytes, or of a negative count, answers 0 and moves nothing:
// from a source's own buffer, through an inner stream, from an audio file
// and from a binary file, buffered or not.
TEST_F(DataSourceTest, ReadOfNoBytesAnswersZeroEverywhere) {
  DataSource own(nullptr, nullptr);
  // Without a buffer this source would answer 0 to any length, and its case would prove nothing.
  ASSERT_NE(own.Allocate(16, 0), nullptr);
  DataSource over(nullptr, nullptr);
  over.SetDataStream(new BinaryFile(nullptr, nullptr));
  ASSERT_EQ(over.Open(pcmPath.c_str(), "rb", 0), 1);
  AudioFile audio(pcmPath.c_str(), "rb");
  BinaryFile plain(pcmPath.c_str(), "rb");
  BinaryFile buffered(pcmPath.c_str(), "rb");
  buffered.SetBufferSize(512);

  struct Case {
    char const* what;
    DataStream* stream;
  } const cases[] = {
      {"own buffer", &own},        {"inner stream", &over}, {"audio file", &audio},
      {"binary file", &plain},     {"buffered binary file", &buffered},
  };
  for (Case const& c : cases) {
    // The marker value would reveal a read that answers 0 but still writes a byte.
    unsigned char byte = 0xEE;
    for (int length : {0, -1, -4096}) {
      EXPECT_EQ(c.stream->Read(&byte, length), 0) << c.what << " " << length;
      EXPECT_EQ(byte, 0xEE) << c.what;
    }
    // The own buffer was never filled, so it has no expected first byte. For the others, one real
    // read shows that the calls before it did not move the position.
    if (c.stream != &own) {
      EXPECT_EQ(c.stream->Read(&byte, 1), 1) << c.what << ": still at the start";
      EXPECT_EQ(byte, pcm[0]) << c.what;
    }
  }
}

TEST_F(DataSourceTest, WavHeaderBytesAreSamplesToo) {
  std::string const wav = PathOf("speech.WAV");
  // The bytes are only the pattern, 44 + 16000 = 16044 of them. All must arrive, which shows that
  // neither the file name nor the space of a usual WAV header makes the file skip anything.
  WriteFile(wav, Pattern(44 + 16000));
  AudioFile file(wav.c_str(), nullptr);
  RecordingSink sink;
  file.SetDataSink(&sink, 2);
  EXPECT_EQ(file.Process(-1), 16044);
  EXPECT_EQ(sink.Joined(), Pattern(16044));
  file.SetDataSink(nullptr, 2);
}

TEST_F(DataSourceTest, AudioFileDescriptionAndPositions) {
  AudioFile file(pcmPath.c_str(), "rb");
  // The description is optional: with a null pointer the call just answers the kind.
  EXPECT_EQ(file.GetDataType(nullptr, 0), 2);
  DataType type{};
  EXPECT_EQ(file.GetDataType(&type, 0), 2);
  ExpectPcmDescription(type);
  // An audio file does not report its length here. Seeking to -1, which goes to the end, and then
  // asking for the position gives the 10000.
  EXPECT_EQ(file.GetLength(), 0);
  EXPECT_EQ(file.GetBlockSize(), 2);
  EXPECT_EQ(file.Seek(-1), -1);
  EXPECT_EQ(file.Tell(), 10000);
  EXPECT_EQ(file.Seek(20000), 20000);  // answered whatever the file's length
  EXPECT_EQ(file.Seek(100), 100);
  EXPECT_EQ(file.Tell(), 100);
  unsigned char byte;
  EXPECT_EQ(file.Read(&byte, 1), 1);
  EXPECT_EQ(byte, pcm[100]);
  EXPECT_EQ(file.Read(&byte, -1), 0);

  EXPECT_EQ(file.Open(nullptr, "rb", 0), 0);  // closes and opens nothing
  EXPECT_EQ(file.Read(&byte, 1), 0);
  EXPECT_EQ(file.Write(&byte, 1), 0);
  // With no file open, an audio file answers 0 to Seek and Tell, not the -1 of a source without an
  // inner stream.
  EXPECT_EQ(file.Seek(5), 0);
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_EQ(file.Open(PathOf("missing/none.pcm").c_str(), "rb", 0), 0);
  EXPECT_EQ(file.Open(pcmPath.c_str(), "", 0), 1);
}

TEST_F(DataSourceTest, RenderingIntoAnAudioFileWithoutSinksRecordsTheBytes) {
  std::string const path = PathOf("recorded.pcm");
  Bytes const data = Pattern(300);
  {
    // With no sinks, Render ends in the file's own Write, and the 300 is the number of bytes
    // written. The inner scope closes the file, so that all bytes are on disk before it is read
    // back.
    AudioFile file(path.c_str(), "wb");
    DataType type = Kind(2);
    EXPECT_EQ(file.Render(&type, 0, data.data(), 300, 0), 300);
  }
  EXPECT_EQ(ReadFile(path), data);
}

TEST_F(DataSourceTest, AudioFileIsCountedLikeASource) {
  int const before = GetTraceRetainCounter();
  auto* file = new AudioFile(pcmPath.c_str(), "rb");
  EXPECT_EQ(file->Retain(), 1);
  // The count is 1 at this point but is not reported; only the answers of Retain and Release show
  // it.
  EXPECT_EQ(file->GetRetainCount(), -1);
  EXPECT_EQ(file->Release(), 0);
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

// Only the source's stored copy of a path is cut; the inner stream gets the
// path as given.
TEST_F(DataSourceTest, InnerStreamGetsTheWholePath) {
  std::string const prefix = PathOf("");
  // Fills the path up to exactly 300 characters: a prefix of 60 gets 240 letters. The prefix may
  // not be longer than 300, since the unsigned subtraction would wrap to a huge length.
  std::string const full = prefix + std::string(300 - prefix.size(), 'p');
  WriteFile(full, Pattern(64));
  DataSource source(nullptr, nullptr);
  auto* inner = new AudioFile(nullptr, nullptr);
  source.SetDataStream(inner);
  // Opening succeeds only if the inner stream got all 300 characters, because a shortened path
  // would name a file that was never written.
  EXPECT_EQ(source.Open(full.c_str(), "rb", 0), 1);
  unsigned char bytes[64];
  EXPECT_EQ(source.Read(bytes, 64), 64);
  EXPECT_EQ(Bytes(bytes, bytes + 64), Pattern(64));
}
