#include "IndexFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <mirel/catalog/CatalogError.h>

namespace korvane::mirel::catalog {

namespace {

char const kMagic[8] = {'M', 'I', 'R', 'E', 'L', 'I', 'X', '1'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kIdBytes = 32;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t keyKinds;
  char catalogId[kIdBytes];
  std::uint64_t trackCount;
  std::uint64_t blockCount;
  std::uint64_t postingCount;
  std::uint64_t checksum;
};
static_assert(sizeof(Header) == 80, "the index header is 80 bytes");

struct FileTrack {
  std::int64_t id;
  std::uint32_t start;
  std::uint32_t count;
};
static_assert(sizeof(FileTrack) == 16, "a track entry is 16 bytes");

constexpr bool kLittleEndianHost =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    true;
#else
    false;
#endif

std::uint64_t Mix(std::uint64_t hash, void const* data, std::size_t bytes) {
  auto const* p = static_cast<unsigned char const*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    hash ^= p[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::uint64_t TableChecksum(Header header, FileTrack const* tracks, std::uint32_t const* starts) {
  header.checksum = 0;
  std::uint64_t hash = Mix(0xCBF29CE484222325ull, &header, sizeof header);
  hash = Mix(hash, tracks, sizeof(FileTrack) * header.trackCount);
  return Mix(hash, starts, sizeof(std::uint32_t) * (kKeySlots + 1));
}

void FillId(char (&field)[kIdBytes], std::string const& id) {
  std::memset(field, 0, kIdBytes);
  std::memcpy(field, id.data(), std::min(id.size(), kIdBytes));
}

class OutputFile {
 public:
  OutputFile(std::string const& target) : target_(target) {
    std::random_device device;
    temporary_ = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(device());
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) Fail("cannot write");
  }
  ~OutputFile() {
    if (file_) std::fclose(file_);
    if (!done_) std::remove(temporary_.c_str());
  }
  void Write(void const* data, std::size_t bytes) {
    if (bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes) Fail("cannot write");
  }
  void Commit() {
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) Fail("cannot write");
    int const closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) Fail("cannot write");
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot replace");
    done_ = true;
  }

 private:
  [[noreturn]] void Fail(char const* what) {
    throw CatalogError(CatalogErrc::kIo,
                       target_ + ": " + what + " the search index: " + std::strerror(errno));
  }
  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool done_ = false;
};

struct Mapping {
  void* address = MAP_FAILED;
  std::size_t bytes = 0;
  ~Mapping() {
    if (address != MAP_FAILED) munmap(address, bytes);
  }
};

bool TracksConsistent(FileTrack const* tracks, std::uint64_t count, std::uint64_t blocks) {
  std::uint64_t next = 0;
  for (std::uint64_t t = 0; t < count; ++t) {
    if (tracks[t].start != next) return false;
    next += tracks[t].count;
  }
  return next == blocks;
}

bool StartsConsistent(std::uint32_t const* starts, std::uint64_t postings) {
  if (starts[0] != 0) return false;
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot)
    if (starts[slot + 1] < starts[slot]) return false;
  return starts[kKeySlots] == postings;
}

}  // namespace

void WriteIndexFile(std::string const& path, std::string const& catalogId,
                    SegmentMerge const& merge) {
  if (!kLittleEndianHost) return;
  std::vector<FileTrack> tracks;
  for (SegmentTrack const& track : merge.Tracks())
    tracks.push_back(FileTrack{track.id, track.start, track.count});
  std::vector<std::uint32_t> const starts = merge.SlotStarts();
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kFormatVersion;
  header.keyKinds = kKeyKinds;
  FillId(header.catalogId, catalogId);
  header.trackCount = tracks.size();
  header.blockCount = merge.BlockCount();
  header.postingCount = starts[kKeySlots];
  header.checksum = TableChecksum(header, tracks.data(), starts.data());

  OutputFile out(path);
  out.Write(&header, sizeof header);
  out.Write(tracks.data(), sizeof(FileTrack) * tracks.size());
  out.Write(starts.data(), sizeof(std::uint32_t) * starts.size());
  std::vector<std::uint32_t> list;
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) {
    list.clear();
    merge.AppendSlot(slot, list);
    out.Write(list.data(), sizeof(std::uint32_t) * list.size());
  }
  out.Commit();
}

std::shared_ptr<IndexSegment const> MapIndexFile(std::string const& path,
                                                 std::string const& catalogId) {
  if (!kLittleEndianHost) return nullptr;
  int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  auto mapping = std::make_shared<Mapping>();
  if (fstat(fd, &info) == 0 && std::size_t(info.st_size) >= sizeof(Header)) {
    mapping->bytes = std::size_t(info.st_size);
    mapping->address = mmap(nullptr, mapping->bytes, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (mapping->address == MAP_FAILED) return nullptr;

  auto const* base = static_cast<unsigned char const*>(mapping->address);
  Header header;
  std::memcpy(&header, base, sizeof header);
  char expectedId[kIdBytes];
  FillId(expectedId, catalogId);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kFormatVersion ||
      header.keyKinds != kKeyKinds || std::memcmp(header.catalogId, expectedId, kIdBytes) != 0 ||
      header.trackCount > kMaxSegmentBlocks || header.blockCount > kMaxSegmentBlocks ||
      header.postingCount != header.blockCount * kKeyKinds)
    return nullptr;
  std::size_t const tracksAt = sizeof(Header);
  std::size_t const startsAt = tracksAt + sizeof(FileTrack) * header.trackCount;
  std::size_t const postingsAt = startsAt + sizeof(std::uint32_t) * (kKeySlots + 1);
  if (mapping->bytes != postingsAt + sizeof(std::uint32_t) * header.postingCount) return nullptr;

  auto const* tracks = reinterpret_cast<FileTrack const*>(base + tracksAt);
  auto const* starts = reinterpret_cast<std::uint32_t const*>(base + startsAt);
  auto const* postings = reinterpret_cast<std::uint32_t const*>(base + postingsAt);
  if (TableChecksum(header, tracks, starts) != header.checksum ||
      !TracksConsistent(tracks, header.trackCount, header.blockCount) ||
      !StartsConsistent(starts, header.postingCount))
    return nullptr;
  std::vector<SegmentTrack> list;
  list.reserve(header.trackCount);
  for (std::uint64_t t = 0; t < header.trackCount; ++t)
    list.push_back(SegmentTrack{tracks[t].id, tracks[t].start, tracks[t].count});
  return std::make_shared<IndexSegment const>(std::move(list), starts, postings, mapping);
}

}  // namespace korvane::mirel::catalog
