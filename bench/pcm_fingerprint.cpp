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
#include <vector>

using namespace korvane::mirel;

namespace {

bool ReadWhole(char const* path, std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  long const size = ok ? std::ftell(file) : -1;
  ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  return ok;
}

// Where the PCM starts: after the "data" tag and its length for a WAV file,
// at 0 for raw PCM.
std::size_t PcmStart(std::vector<unsigned char> const& bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return 0;
  for (std::size_t at = 12; at + 8 <= bytes.size(); ++at)
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) return at + 8;
  return bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pcm_fingerprint FILE\n");
    return 2;
  }
  std::vector<unsigned char> bytes;
  if (!ReadWhole(argv[1], bytes)) {
    std::fprintf(stderr, "pcm_fingerprint: cannot read %s\n", argv[1]);
    return 1;
  }
  std::size_t const start = PcmStart(bytes);
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = 8000;
  type.channelCount = 1;
  type.bitsPerSample = 16;

  auto* hash = new AudioHash1(kAudioFormatCode, nullptr, 0);
  hash->Retain();
  hash->Render(&type, 0, bytes.data() + start, static_cast<int>(bytes.size() - start), 0);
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
