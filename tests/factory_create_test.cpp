/*
 * Runs the factory calls against real files in a temporary directory: streams chosen by file
 * extension, sources wrapped around them, records sized for seconds of audio or loaded from hash
 * files, and PCM fingerprinted through an audio stream. Most tests use the fixture's own factory,
 * while the round trip goes through the current one. What a factory hands out carries one
 * reference, which the test drops with Release or leaves to AutoRelease, and the trace retain
 * counter shows whether failed calls kept anything. A sink is taken off its stream before the
 * fingerprint behind it is released.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "stream_test_util.h"
#include "test_audio.h"

using namespace korvane::mirel;
using mirel_test::Bytes;
using mirel_test::Pattern;
using mirel_test::ReadFile;
using mirel_test::RecordingSink;
using mirel_test::WriteFile;

namespace {

class FactoryCreateTest : public mirel_test::TempDirTest {
 protected:
  // The extension of leaf matters more than the bytes, since it decides which stream the factory
  // makes for the path.
  std::string PcmFile(std::string const& leaf, Bytes const& bytes) {
    std::string const path = PathOf(leaf);
    WriteFile(path, bytes);
    return path;
  }

  // Each test gets a fresh fixture, so factories registered in one test are not asked in another.
  BaseFactory factory{0};
};

// A factory that makes one kind of stream itself, and answers `result`.
class StreamMaker : public BaseFactory {
 public:
  StreamMaker(int result, bool makes) : BaseFactory(0), result(result), makes(makes) {}
  // Writes *out only when it makes a stream, so a factory that refuses or fails leaves the
  // caller's pointer as it was. The count of calls lets a test see who was asked even when another
  // factory made the stream.
  int CreateStream(DataStream** out, char const*, char const*) override {
    ++asked;
    if (makes) {
      made = new BinaryFile(nullptr, nullptr);
      // The new stream starts without a reference, so this one belongs to the caller, whose single
      // Release must answer 0.
      made->Retain();
      *out = made;
    }
    return result;
  }
  int result;
  bool makes;
  int asked = 0;
  BinaryFile* made = nullptr;
};

// Copies the counted blocks of a record, not the whole of its reserved storage. A record without
// blocks returns early, before its samples are asked for.
Bytes Blocks(DataRecord* record) {
  int const bytes = record->GetBlockCount() * record->GetBlockSize();
  if (bytes <= 0) return {};
  unsigned char const* first = record->GetSample(0);
  return Bytes(first, first + bytes);
}

}  // namespace

TEST_F(FactoryCreateTest, CreateStreamByExtension) {
  // The upper-case extension shows that the choice ignores case.
  std::string const wav = PcmFile("a.WAV", Pattern(100));
  DataStream* stream = nullptr;
  EXPECT_EQ(factory.CreateStream(&stream, wav.c_str(), "rb"), 1);
  ASSERT_NE(dynamic_cast<AudioFile*>(stream), nullptr);
  EXPECT_EQ(stream->GetDataType(nullptr, 0), 2);
  EXPECT_EQ(stream->Release(), 0);  // handed out with exactly one reference

  stream = nullptr;
  // Each way to fail has its own code: an unknown extension, a name without a dot, a null out
  // pointer and a null name. The pointer is cleared beforehand so that a refused extension can be
  // seen to leave it null.
  EXPECT_EQ(factory.CreateStream(&stream, PathOf("a.mp3").c_str(), "rb"), static_cast<int>(0xC6D00103u));
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(factory.CreateStream(&stream, "nodot", "rb"), static_cast<int>(0xC6D000D9u));
  EXPECT_EQ(factory.CreateStream(nullptr, "a.pcm", "rb"), static_cast<int>(0xC67000D1u));
  EXPECT_EQ(factory.CreateStream(&stream, nullptr, "rb"), static_cast<int>(0xC62000D4u));

  // A file that cannot be opened still hands the stream out, with Open's answer.
  int const before = GetTraceRetainCounter();
  // An answer of 0 does not mean there is nothing to release: the caller owns the unopened stream
  // just as it would an open one.
  EXPECT_EQ(factory.CreateStream(&stream, PathOf("missing.pcm").c_str(), "rb"), 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(GetTraceRetainCounter(), before + 1);
  EXPECT_EQ(stream->Release(), 0);
}

TEST_F(FactoryCreateTest, RegisteredFactoriesAreAskedFirst) {
  StreamMaker refuses(0, false);
  StreamMaker fails(-5, false);
  StreamMaker makes(7, true);
  // The stream maker is registered first, yet the other two must also be asked once each. So it
  // does not end the search ahead of them, and neither an answer of 0 nor one of -5 ends it when
  // no stream was made.
  factory.Register(&makes);
  factory.Register(&fails);
  factory.Register(&refuses);
  factory.Register(&factory);  // itself: skipped
  DataStream* stream = nullptr;
  EXPECT_EQ(factory.CreateStream(&stream, "any.bin", "rb"), 7);
  EXPECT_EQ(stream, makes.made);
  EXPECT_EQ(refuses.asked, 1);
  EXPECT_EQ(fails.asked, 1);
  EXPECT_EQ(stream->Release(), 0);

  // With nobody but a refusing factory registered, the factory falls back on its own choice by
  // extension.
  BaseFactory passesOver(0);
  passesOver.Register(&refuses);
  std::string const pcm = PcmFile("b.pcm", Pattern(10));
  stream = nullptr;
  EXPECT_EQ(passesOver.CreateStream(&stream, pcm.c_str(), "rb"), 1);
  EXPECT_NE(dynamic_cast<AudioFile*>(stream), nullptr);
  stream->Release();
}

// The factory's source describes its chunks as kind 0: each reaches slot 0
// twice, and none reaches the audio slot.
TEST_F(FactoryCreateTest, CreateSourceWrapsTheStreamForTheName) {
  Bytes const bytes = Pattern(10000);
  std::string const pcm = PcmFile("tone.pcm", bytes);
  int const before = GetTraceRetainCounter();
  DataSource* source = nullptr;
  EXPECT_EQ(factory.CreateSource(&source, pcm.c_str(), "rb"), 1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(dynamic_cast<AudioFile*>(source), nullptr);
  EXPECT_EQ(GetTraceRetainCounter(), before + 2);  // the source, and its hold on the stream

  RecordingSink all;
  RecordingSink audio;
  source->SetDataSink(&all, 0);
  source->SetDataSink(&audio, 2);
  EXPECT_EQ(source->Process(-1), 10000);
  // The 10000 bytes are read in chunks of 4096, which leaves 10000 - 2 * 4096 = 1808 for the last
  // one.
  EXPECT_EQ(all.Lengths(), (std::vector<int>{4096, 4096, 4096, 4096, 1808, 1808}));
  for (auto const& chunk : all.chunks) EXPECT_EQ(chunk.type.kind, 0);
  EXPECT_TRUE(audio.chunks.empty());
  // The source holds its sink while it is connected and lets go when its own last reference is
  // dropped.
  EXPECT_EQ(all.count, 1);
  EXPECT_EQ(source->Release(), 0);
  EXPECT_EQ(all.count, 0);
  EXPECT_EQ(GetTraceRetainCounter(), before);

  EXPECT_EQ(factory.CreateSource(nullptr, pcm.c_str(), "rb"), static_cast<int>(0xC67000A7u));
  EXPECT_EQ(factory.CreateSource(&source, nullptr, "rb"), static_cast<int>(0xC62000AAu));
  source = nullptr;
  // Unlike CreateStream, a source that cannot be made answers 0 for an unknown extension too, and
  // a file that fails to open hands nothing out.
  EXPECT_EQ(factory.CreateSource(&source, PathOf("c.mp3").c_str(), "rb"), 0);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(factory.CreateSource(&source, PathOf("missing.pcm").c_str(), "rb"), 0);
  EXPECT_EQ(source, nullptr);
  // A stream made on the way to a failed source must have been released again, or the counter
  // would stay above its starting value.
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

TEST_F(FactoryCreateTest, CreateRecordSizesItsStorageForTheSeconds) {
  DataRecord* record = nullptr;
  EXPECT_EQ(factory.CreateRecord(&record, 2, 10.0f), 170);
  ASSERT_NE(record, nullptr);
  // Ten seconds reserve 160 blocks of 8 bytes, 16 blocks for each second. Reserving is not
  // filling, so the block count stays 0.
  EXPECT_EQ(record->GetBufferSize(0), 160 * 8);
  EXPECT_EQ(record->GetBlockCount(), 0);
  EXPECT_EQ(record->GetRetainCount(), 1);
  record->Release();

  // The answer is the same without an out pointer, so 170 alone does not prove that the caller
  // received a record.
  EXPECT_EQ(factory.CreateRecord(nullptr, 2, 10.0f), 170);
  record = nullptr;
  EXPECT_EQ(factory.CreateRecord(&record, 4, 10.0f), 0);  // video: not supported
  EXPECT_EQ(record, nullptr);
}

// Seconds that give no representable block count allocate nothing.
TEST_F(FactoryCreateTest, CreateRecordWithUnusableSecondsAllocatesNothing) {
  float const inf = std::numeric_limits<float>::infinity();
  // The large values fail at different points. At 16 blocks a second, 3e8 seconds need 4.8e9
  // blocks, too many for an int; 2e7 seconds need only 320,000,000 blocks, but at 8 bytes each
  // their 2,560,000,000 bytes no longer fit one. The record is still handed out, with empty
  // storage.
  for (float seconds : {0.0f, -1.0f, std::nanf(""), inf, -inf, 1e30f, 3e8f, 2e7f}) {
    SCOPED_TRACE(seconds);
    DataRecord* record = nullptr;
    EXPECT_EQ(factory.CreateRecord(&record, 2, seconds), 170);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetBufferSize(0), 0);
    record->Release();
  }
}

TEST_F(FactoryCreateTest, CreateTableHasNoTableOfItsOwn) {
  DataTable* table = nullptr;
  // A null out pointer has a code of its own, distinct from the one for having no table to give.
  EXPECT_EQ(factory.CreateTable(nullptr, 2), static_cast<int>(0xD670007Fu));
  EXPECT_EQ(factory.CreateTable(&table, 2), static_cast<int>(0xC6D0009Eu));
}

TEST_F(FactoryCreateTest, LoadPicksTheRecordKindFromTheStream) {
  HashBuffer* saved = nullptr;
  CreateHash(&saved, kAudioFormatCode);
  saved->Allocate(4, 0);
  std::memset(saved->GetSample(0), 0xA5, 32);
  // Allocate only reserves room, so the count is set by hand. It makes StoreBuffer write 4 * 8 =
  // 32 bytes.
  saved->SetBlockCount(4, 0);
  std::string const path = PathOf("four.mra1");
  EXPECT_EQ(StoreBuffer(saved, path.c_str()), 32);
  saved->Release();

  EXPECT_EQ(factory.Load(nullptr, nullptr), static_cast<int>(0xC6700137u));
  DataRecord* record = nullptr;
  EXPECT_EQ(factory.Load(&record, nullptr), static_cast<int>(0xD26001FEu));
  EXPECT_EQ(record, nullptr);

  DefaultStream named(path.c_str());
  // This stream was given only a name and never opened here, so Load has to cope with that. Its
  // answer counts blocks, not bytes.
  EXPECT_EQ(factory.Load(&record, &named), 4);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Blocks(record), Bytes(32, 0xA5));
  EXPECT_EQ(factory.Load(&record, &named), 4);  // a record in *out is loaded as it is
  record->Release();

  record = nullptr;
  // The same file through a stream that is already open must give the same count.
  BinaryFile open(path.c_str(), "rb");
  EXPECT_EQ(factory.Load(&record, &open), 4);
  record->Release();

  record = nullptr;
  std::string const clip = PathOf("clip.mrv1");
  DefaultStream video(clip.c_str());
  // No clip.mrv1 was written, so the refusal comes from the kind that the name gives and not from
  // any content.
  EXPECT_EQ(factory.Load(&record, &video), static_cast<int>(0xC6D00142u));
  EXPECT_EQ(record, nullptr);
}

TEST_F(FactoryCreateTest, BinaryFileTakesItsFormatFromTheCurrentFactory) {
  BinaryFile file(nullptr, nullptr);
  // The directory does not exist, so opening fails, yet the format is already taken from the name.
  EXPECT_EQ(file.Open(PathOf("no/such/track.mra1").c_str(), "rb", 0), 0);
  EXPECT_EQ(file.GetDataType(nullptr, 0), static_cast<int>(kAudioFormatCode));
  DataType type{};
  // A stale value is planted here so that the 0 below proves the call overwrites the field.
  type.sampleRate = 9;
  file.GetDataType(&type, 0);
  EXPECT_EQ(type.kind, static_cast<int>(kAudioFormatCode));
  EXPECT_EQ(type.sampleRate, 0);
  EXPECT_EQ(file.Open(PathOf("clip.MRV").c_str(), "wb", 0), 1);
  EXPECT_EQ(file.GetDataType(nullptr, 0), static_cast<int>(kVideoFormatCode));
  EXPECT_EQ(file.Open(PathOf("plain.bin").c_str(), "wb", 0), 1);
  // An extension without a format gives -1, and the video kind of the previous Open does not
  // linger.
  EXPECT_EQ(file.GetDataType(nullptr, 0), -1);
}

// A PCM file fingerprinted through the factory's audio stream gives the
// blocks of rendering the same bytes directly, and survives a round trip
// through a hash file.
TEST_F(FactoryCreateTest, PcmFileToFingerprintAndBack) {
  Bytes const pcm = MakeTestAudio(3 * 8000 + 777);
  std::string const path = PcmFile("speech.pcm", pcm);
  ClassFactory* current = GetClassFactory(nullptr, 0);

  AutoRelease<DataStream> stream;
  EXPECT_EQ(current->CreateStream(stream, path.c_str(), "rb"), 1);
  ASSERT_NE(dynamic_cast<AudioFile*>(stream.held), nullptr);
  HashBuffer* fingerprint = nullptr;
  ASSERT_EQ(CreateHash(&fingerprint, kAudioFormatCode), 170);
  EXPECT_EQ(stream->SetDataSink(fingerprint, 2), 2);
  EXPECT_EQ(stream->Process(-1), static_cast<int>(pcm.size()));
  // The stream lives until the end of the test, past the release of the fingerprint, so it must
  // let go of its sink first.
  stream->SetDataSink(nullptr, 2);

  HashBuffer* direct = nullptr;
  ASSERT_EQ(CreateHash(&direct, kAudioFormatCode), 170);
  EXPECT_GT(hash::RenderAudio(direct, pcm.data(), static_cast<int>(pcm.size())), 1);
  // Guards the comparisons below, which two empty fingerprints would also pass.
  ASSERT_GT(direct->GetBlockCount(), 40);
  EXPECT_EQ(fingerprint->GetBlockCount(), direct->GetBlockCount());
  EXPECT_EQ(Blocks(fingerprint), Blocks(direct));
  direct->Release();

  // Every field gets a different value, so that two fields swapped in the file would show, and the
  // negative program checks that the sign survives.
  fingerprint->SetTimeStamp(1700000000000000LL, 0);
  fingerprint->SetChannel(12);
  fingerprint->SetProgram(-3);
  fingerprint->SetSource(99);
  fingerprint->SetContentType(4);
  std::string const saved = PathOf("speech.mra1");
  EXPECT_EQ(StoreBuffer(fingerprint, saved.c_str()), fingerprint->GetBlockCount() * 8);

  BinaryFile file(saved.c_str(), "rb");
  DefaultStream named(saved.c_str());
  // Loads once through an open file and once through a stream that has only the name; both must
  // restore blocks and fields alike.
  for (DataStream* from : {static_cast<DataStream*>(&file), static_cast<DataStream*>(&named)}) {
    DataRecord* loaded = nullptr;
    EXPECT_EQ(current->Load(&loaded, from), fingerprint->GetBlockCount());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetBlockCount(), fingerprint->GetBlockCount());
    EXPECT_EQ(Blocks(loaded), Blocks(fingerprint));
    EXPECT_EQ(loaded->GetTimeStamp(0), fingerprint->GetTimeStamp(0));
    EXPECT_EQ(loaded->GetChannel(), 12);
    EXPECT_EQ(loaded->GetProgram(), -3);
    EXPECT_EQ(loaded->GetSource(), 99);
    EXPECT_EQ(loaded->GetContentType(), 4);
    EXPECT_STREQ(loaded->GetTitle(0), saved.c_str());
    loaded->Release();
  }
  fingerprint->Release();
}

// Chunk by chunk through the audio file, the reference vectors come out as
// they do from one Render of the whole file.
TEST_F(FactoryCreateTest, ReferenceVectorsThroughTheAudioFile) {
  for (char const* name : {"chirps-8k-mono", "silence-burst-tone-8k-mono"}) {
    SCOPED_TRACE(name);
    std::string const base = std::string(MIREL_TEST_DATA_DIR) + "/vectors/" + name;
    Bytes expected;
    std::ifstream lines(base + ".txt");
    // Reading stops at the first line starting with '#'. An empty line adds no bytes and does not
    // end the loop, because line[0] of an empty string is the null character.
    for (std::string line; std::getline(lines, line) && line[0] != '#';)
      for (std::size_t at = 0; at + 1 < line.size(); at += 2)
        expected.push_back(static_cast<unsigned char>(std::stoi(line.substr(at, 2), nullptr, 16)));
    ASSERT_FALSE(expected.empty());

    AutoRelease<DataStream> stream;
    ASSERT_EQ(factory.CreateStream(stream, (base + ".pcm").c_str(), "rb"), 1);
    HashBuffer* fingerprint = nullptr;
    CreateHash(&fingerprint, kAudioFormatCode);
    stream->SetDataSink(fingerprint, 2);
    EXPECT_EQ(stream->Process(-1), static_cast<int>(ReadFile(base + ".pcm").size()));
    // The fingerprint is released before AutoRelease drops the stream at the end of the pass, so
    // the sink is detached here.
    stream->SetDataSink(nullptr, 2);
    EXPECT_EQ(Blocks(fingerprint), expected);
    fingerprint->Release();
  }
}
