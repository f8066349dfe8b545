// Writes the audio the Java test feeds to the natives, and what the C++
// hash functions give for it chunk by chunk, so that the Java side can be
// checked value for value:
//   <dir>/audio.pcm     16-bit little-endian mono PCM at 8000 Hz
//   <dir>/expected.txt  one "key values..." line per item

#include <mirel/mirel.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../test_audio.h"

using namespace korvane::mirel;

namespace {

// Byte lengths of the chunks, used in turn until the audio is used up.
std::vector<int> const kChunkLengths = {0, 2, 998, 4000, 334, 10000, 64, 7000, 1602};
int const kSampleCount = 3 * 8000;

std::string Hex(unsigned char const* bytes, int length) {
  static char const digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

std::string Bits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

bool WriteAudio(std::string const& path, std::vector<unsigned char> const& audio) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool const written = std::fwrite(audio.data(), 1, audio.size(), file) == audio.size();
  return std::fclose(file) == 0 && written;
}

bool WriteExpected(std::string const& path, std::vector<unsigned char> const& audio) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  DataBuffer* buffer = hash::CreateBuffer(2, 10.0);
  std::fprintf(file, "emptyLevel %s\n", Bits(hash::GetBufferLevel(buffer)).c_str());
  std::string chunks = "chunks";
  std::string results = "results";
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < audio.size(); ++i) {
    std::size_t length = static_cast<std::size_t>(kChunkLengths[i % kChunkLengths.size()]);
    if (length > audio.size() - offset) length = audio.size() - offset;
    int const result = hash::RenderAudio(buffer, audio.data() + offset, static_cast<int>(length));
    chunks += " " + std::to_string(length);
    results += " " + std::to_string(result);
    offset += length;
  }
  int const length = hash::GetLength(buffer, 0);
  auto const* blocks = static_cast<unsigned char const*>(hash::GetSample(buffer, 0));
  std::fprintf(file, "%s\n%s\n", chunks.c_str(), results.c_str());
  std::fprintf(file, "blockCount %d\nblockSize %d\n", hash::GetBlockCount(buffer),
               hash::GetBlockSize(buffer));
  std::fprintf(file, "format %s\nlevel %s\n", Bits(hash::GetFormat(buffer)).c_str(),
               Bits(hash::GetBufferLevel(buffer)).c_str());
  std::fprintf(file, "blocks %s\n", Hex(blocks, length).c_str());
  hash::ReleaseBuffer(buffer);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  std::string const directory = argv[1];
  std::vector<unsigned char> const audio = MakeTestAudio(kSampleCount);
  if (!WriteAudio(directory + "/audio.pcm", audio) ||
      !WriteExpected(directory + "/expected.txt", audio)) {
    std::fprintf(stderr, "cannot write the expected values to %s\n", directory.c_str());
    return 1;
  }
  return 0;
}
