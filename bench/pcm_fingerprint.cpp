// Fingerprints one file of 16-bit little-endian mono PCM at 8 kHz the way an
// application fingerprints a recording held in memory: the whole file at
// once, one Render into a new hash, and the blocks used (folded into a
// checksum, so that nothing can be left out). A WAV file is taken the same
// way; its PCM starts after the header's "data" chunk tag.
// scripts/measure-speed.py runs it beside fpcalc on the same WAV file and
// compares their CPU times.
//
// The file is mapped into memory (read-only), so its pages come straight
// from the page cache. With --read it is instead read in one call into
// memory allocated for it; on a virtual machine the page faults of that
// fresh memory can cost the system a third of the whole run.
//
// Usage: pcm_fingerprint [--read] FILE
// Prints: blocks=N checksum=HEX simd=PATH
#include <mirel/mirel.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace korvane::mirel;

namespace {

// The whole file's bytes: mapped, or read into memory that is not cleared
// first.
class File {
 public:
  File() = default;
  File(File const&) = delete;
  File& operator=(File const&) = delete;
  ~File() {
    if (mapped_ != nullptr) munmap(mapped_, size_);
  }

  bool Map(char const* path) {
    int const descriptor = open(path, O_RDONLY);
    if (descriptor < 0) return false;
    struct stat status;
    bool ok = fstat(descriptor, &status) == 0 && status.st_size > 0;
    if (ok) {
      size_ = static_cast<std::size_t>(status.st_size);
      void* at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
      ok = at != MAP_FAILED;
      if (ok) mapped_ = static_cast<unsigned char*>(at);
    }
    close(descriptor);
    return ok;
  }

  bool Read(char const* path) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) return false;
    bool ok = std::fseek(stream, 0, SEEK_END) == 0;
    long const size = ok ? std::ftell(stream) : -1;
    ok = size >= 0 && std::fseek(stream, 0, SEEK_SET) == 0;
    if (ok) {
      size_ = static_cast<std::size_t>(size);
      read_.reset(new unsigned char[size_]);
      ok = std::fread(read_.get(), 1, size_, stream) == size_;
    }
    std::fclose(stream);
    return ok;
  }

  unsigned char const* bytes() const { return mapped_ != nullptr ? mapped_ : read_.get(); }
  std::size_t size() const { return size_; }

 private:
  unsigned char* mapped_ = nullptr;
  std::unique_ptr<unsigned char[]> read_;
  std::size_t size_ = 0;
};

// Where the PCM starts: after the "data" tag and its length for a WAV file,
// at 0 for raw PCM.
std::size_t PcmStart(File const& file) {
  unsigned char const* bytes = file.bytes();
  if (file.size() < 12 || std::memcmp(bytes, "RIFF", 4) != 0) return 0;
  for (std::size_t at = 12; at + 8 <= file.size(); ++at)
    if (std::memcmp(bytes + at, "data", 4) == 0) return at + 8;
  return file.size();
}

}  // namespace

int main(int argc, char** argv) {
  bool const read = argc == 3 && std::strcmp(argv[1], "--read") == 0;
  if (argc != 2 && !read) {
    std::fprintf(stderr, "usage: pcm_fingerprint [--read] FILE\n");
    return 2;
  }
  char const* path = argv[argc - 1];
  File file;
  if (!(read ? file.Read(path) : file.Map(path))) {
    std::fprintf(stderr, "pcm_fingerprint: cannot read %s\n", path);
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
  hash->Render(&type, 0, file.bytes() + start, static_cast<int>(file.size() - start), 0);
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
