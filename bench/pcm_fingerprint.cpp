// Fingerprints one file of 16-bit little-endian mono PCM at 8 kHz the way an
// application fingerprints a recording: one read of the whole file, one
// Render into a new hash, and the blocks used (folded into a checksum, so
// that nothing can be left out). A WAV file is read the same way; its PCM
// starts after the header's "data" chunk tag. scripts/measure-speed.py runs
// it beside fpcalc on the same WAV file and compares their CPU times.
//
// Usage: pcm_fingerprint FILE
// Prints: blocks=N checksum=HEX simd=PATH
#include <mirel/mirel.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace korvane::mirel;

namespace {

// The whole file in one read, into memory that is not cleared first.
struct File {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

bool ReadWhole(char const* path, File& file) {
  std::FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) return false;
  bool ok = std::fseek(stream, 0, SEEK_END) == 0;
  long const size = ok ? std::ftell(stream) : -1;
  ok = size >= 0 && std::fseek(stream, 0, SEEK_SET) == 0;
  if (ok) {
    file.size = static_cast<std::size_t>(size);
    file.bytes.reset(new unsigned char[file.size]);
    ok = std::fread(file.bytes.get(), 1, file.size, stream) == file.size;
  }
  std::fclose(stream);
  return ok;
}

// Where the PCM starts: after the "data" tag and its length for a WAV file,
// at 0 for raw PCM.
std::size_t PcmStart(File const& file) {
  unsigned char const* bytes = file.bytes.get();
  if (file.size < 12 || std::memcmp(bytes, "RIFF", 4) != 0) return 0;
  for (std::size_t at = 12; at + 8 <= file.size; ++at)
    if (std::memcmp(bytes + at, "data", 4) == 0) return at + 8;
  return file.size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pcm_fingerprint FILE\n");
    return 2;
  }
  File file;
  if (!ReadWhole(argv[1], file)) {
    std::fprintf(stderr, "pcm_fingerprint: cannot read %s\n", argv[1]);
    return 1;
  }
  std::size_t const start = PcmStart(file);
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = 8000;
  type.channelCount = 1;
  type.bitsPerSample = 16;

  auto* hash = new AudioHash1(kAudioFormatCode, nullptr, 0);
  hash->Retain();
  hash->Render(&type, 0, file.bytes.get() + start, static_cast<int>(file.size - start), 0);
  std::uint64_t checksum = 0;
  int const blocks = hash->GetBlockCount();
  for (int i = 0; i < blocks; ++i) {
    std::uint64_t block = 0;
    std::memcpy(&block, (*hash)[i], sizeof block);
    checksum = (checksum << 1 | checksum >> 63) ^ block;
  }
  hash->Release();
  std::printf("blocks=%d checksum=%016llx simd=%s\n", blocks,
              static_cast<unsigned long long>(checksum), GetSimdPathName(GetSimdPath()));
  return 0;
}
