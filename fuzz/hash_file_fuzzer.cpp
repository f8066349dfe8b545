// Arbitrary bytes as a hash file: through HashBuffer::Load from an open
// stream, from a named file (the buffer opens its own BinaryFile), from an
// opened BinaryFile and through the factory's Load; and the first 68 bytes
// straight into ParseHeader; and the check that front ends run before they
// load a file (LoadHashFile). A buffer that loaded cleanly in its format's
// own block size must save and load back to the same blocks and metadata.

#include <string>

#include "FuzzSupport.h"

namespace {

using namespace mirel_fuzz;

// Control byte: bits 0-1 the way in, bit 2 Load flag 0x1, bit 3 Load flag
// 0x10000, bit 4 storage present before loading (or, through the factory,
// the video extension), bits 5-7 the buffer's format.
enum Way { kMemory = 0, kNamedFile = 1, kOpenedFile = 2, kFactory = 3 };

void WriteFile(std::string const& path, std::vector<std::uint8_t> const& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  MIREL_FUZZ_CHECK(file != nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void ParseHeaderDirectly(std::vector<std::uint8_t> const& bytes, unsigned int code) {
  DataHeader header{};
  if (!bytes.empty()) {
    std::memcpy(header.bytes, bytes.data(), std::min<std::size_t>(bytes.size(), DataHeader::kSize));
  }
  HashBuffer buffer(code, nullptr, 0);
  int payload = buffer.ParseHeader(&header, 0);
  bool isHash = std::memcmp(header.bytes + 8, "HASH", 4) == 0;
  if (!isHash) MIREL_FUZZ_CHECK(payload == 0);
  TouchStoredBlocks(buffer);
}

// Saving what was loaded and loading it again gives the same record.
void CheckRoundTrip(HashBuffer& loaded) {
  HashFormat* format = loaded.GetFormat();
  if (!format || loaded.GetBlockSize() != format->blockSize) return;
  MemoryStream stream({});
  int saved = loaded.Save(&stream, 0);
  if (loaded.GetBufferSize(0) == 0) return;  // nothing to save without storage
  MIREL_FUZZ_CHECK(saved == loaded.GetBlockCount() * loaded.GetBlockSize());
  MIREL_FUZZ_CHECK(stream.bytes.size() == static_cast<std::size_t>(DataHeader::kSize + saved));

  HashBuffer again(format->Code(), nullptr, 0);
  int count = again.Load(&stream, 0);
  MIREL_FUZZ_CHECK(count == loaded.GetBlockCount());
  MIREL_FUZZ_CHECK(again.GetTimeStamp(0) == loaded.GetTimeStamp(0));
  MIREL_FUZZ_CHECK(again.GetProgram() == loaded.GetProgram());
  MIREL_FUZZ_CHECK(again.GetSource() == loaded.GetSource());
  MIREL_FUZZ_CHECK(again.GetChannel() == loaded.GetChannel());
  MIREL_FUZZ_CHECK(again.GetContentType() == loaded.GetContentType());
  if (count > 0) {
    MIREL_FUZZ_CHECK(std::memcmp(again.GetSample(0), loaded.GetSample(0),
                                 static_cast<std::size_t>(count) * loaded.GetBlockSize()) == 0);
  }
}

// A file the check passes loads into an audio hash with at least one block
// of its format's size; a refusal is a result code with a reason.
void CheckThenLoad(std::string const& path) {
  HashBuffer buffer(kAudioFormatCode, nullptr, 0);
  HashFileCheck const check = LoadHashFile(path.c_str(), &buffer);
  if (!check.Sound()) {
    MIREL_FUZZ_CHECK(check.result < 0 && !check.reason.empty());
    return;
  }
  MIREL_FUZZ_CHECK(buffer.GetFormat() != nullptr);
  MIREL_FUZZ_CHECK(buffer.GetBlockSize() == buffer.GetFormat()->blockSize);
  MIREL_FUZZ_CHECK(buffer.GetBlockCount() >= 1);
  MIREL_FUZZ_CHECK(buffer.GetBlockCount() <= MaxHashFileBlocks(buffer.GetBlockSize()));
  TouchStoredBlocks(buffer);
}

void LoadIntoBuffer(Way way, std::uint8_t control, std::vector<std::uint8_t> const& bytes) {
  unsigned int code = PickFormatCode(static_cast<std::uint8_t>(control >> 5), 1);
  int flags = ((control & 0x4) ? 0x1 : 0) | ((control & 0x8) ? 0x10000 : 0);
  HashBuffer buffer(code, nullptr, 0);
  if (control & 0x10) buffer.Allocate(4, 0);

  int result = 0;
  if (way == kMemory) {
    MemoryStream stream(bytes);
    result = buffer.Load(&stream, flags);
  } else {
    std::string path = TemporaryPath("hash", ".mra1");
    WriteFile(path, bytes);
    if (way == kNamedFile) {
      DefaultStream stream(path.c_str());
      result = buffer.Load(&stream, flags);
      CheckThenLoad(path);
    } else {
      BinaryFile stream(path.c_str(), "rb");
      result = buffer.Load(&stream, flags);
    }
  }
  if (result >= 0) MIREL_FUZZ_CHECK(result == buffer.GetBlockCount());
  TouchStoredBlocks(buffer);
  if (result >= 0) CheckRoundTrip(buffer);
}

void LoadThroughFactory(std::uint8_t control, std::vector<std::uint8_t> const& bytes) {
  std::string path = TemporaryPath("hash", (control & 0x10) ? ".mrv" : ".mra1");
  WriteFile(path, bytes);
  DefaultStream stream(path.c_str());
  DataRecord* record = nullptr;
  GetClassFactory(nullptr, 0)->Load(&record, &stream);
  if (record) {
    TouchStoredBlocks(*static_cast<HashBuffer*>(record));
    MIREL_FUZZ_CHECK(record->Release() == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t control = data[0];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  Way way = static_cast<Way>(control & 0x3);

  ParseHeaderDirectly(bytes, PickFormatCode(static_cast<std::uint8_t>(control >> 5), 1));
  if (way == kFactory) {
    LoadThroughFactory(control, bytes);
  } else {
    LoadIntoBuffer(way, control, bytes);
  }
  return 0;
}
