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
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kIdBytes = 32;
constexpr std::uint64_t kMaxFileSegments = 1 << 16;
// Pair buckets written at a time.
constexpr std::uint32_t kPairChunkBuckets = 1 << 16;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t keyKinds;
  char catalogId[kIdBytes];
  std::uint32_t pairKinds;
  std::uint32_t pairGap;
  std::uint64_t generation;
  std::uint64_t segmentCount;
  std::uint64_t trackCount;
  std::uint64_t blockCount;
  std::uint64_t checksum;
};
static_assert(sizeof(Header) == 96, "the index header is 96 bytes");

struct SegmentEntry {
  std::uint64_t offset;
  std::uint64_t bytes;
  std::uint64_t trackCount;
  std::uint64_t blockCount;
  std::uint64_t postingCount;
  std::uint32_t pairBits[kPairKinds];
  std::uint64_t pairEntries[kPairKinds];
};
static_assert(sizeof(SegmentEntry) == 40 + 12 * kPairKinds, "a segment entry has no padding");

struct FileTrack {
  std::int64_t id;
  std::uint32_t start;
  std::uint32_t count;
  std::uint64_t checksum;
};
static_assert(sizeof(FileTrack) == 24, "a track entry is 24 bytes");

constexpr bool kLittleEndianHost =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    true;
#else
    false;
#endif

constexpr std::uint64_t kHashSeed = 0xCBF29CE484222325ull;

std::uint64_t Mix(std::uint64_t hash, void const* data, std::size_t bytes) {
  auto const* p = static_cast<unsigned char const*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    hash ^= p[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::uint64_t Aligned(std::uint64_t bytes) { return (bytes + 7) & ~std::uint64_t(7); }

// Where the parts of a segment lie, from its start.
struct SegmentLayout {
  std::uint64_t tracks = 0, starts = 0, postings = 0;
  std::uint64_t directory[kPairKinds] = {}, blocks[kPairKinds] = {}, low[kPairKinds] = {},
                high[kPairKinds] = {};
  std::uint64_t bytes = 0;

  explicit SegmentLayout(SegmentEntry const& entry) {
    std::uint64_t at = 0;
    tracks = at;
    at = Aligned(at + sizeof(FileTrack) * entry.trackCount);
    starts = at;
    at = Aligned(at + sizeof(std::uint32_t) * (kKeySlots + 1));
    postings = at;
    at = Aligned(at + sizeof(std::uint32_t) * entry.postingCount);
    for (int kind = 0; kind < kPairKinds; ++kind) {
      std::uint64_t const entries = entry.pairEntries[kind];
      directory[kind] = at;
      at = Aligned(at + sizeof(std::uint32_t) * ((std::uint64_t(1) << entry.pairBits[kind]) + 1));
      blocks[kind] = at;
      at = Aligned(at + sizeof(std::uint32_t) * entries);
      low[kind] = at;
      at = Aligned(at + sizeof(std::uint16_t) * entries);
      high[kind] = at;
      if (PairTableHasHigh(int(entry.pairBits[kind])))
        at = Aligned(at + sizeof(std::uint16_t) * entries);
    }
    bytes = at;
  }
};

void FillId(char (&field)[kIdBytes], std::string const& id) {
  std::memset(field, 0, kIdBytes);
  std::memcpy(field, id.data(), std::min(id.size(), kIdBytes));
}

class OutputFile {
 public:
  OutputFile(std::string const& target) : target_(target) {
    std::random_device device;
    temporary_ = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(device());
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail("cannot write");
  }
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!done_) std::remove(temporary_.c_str());
  }
  void WriteAt(std::uint64_t offset, void const* data, std::size_t bytes) {
    auto const* p = static_cast<char const*>(data);
    while (bytes > 0) {
      ssize_t const written = pwrite(fd_, p, bytes, off_t(offset));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) Fail("cannot write");
      p += written;
      offset += std::uint64_t(written);
      bytes -= std::size_t(written);
    }
  }
  void Commit(std::uint64_t bytes) {
    if (ftruncate(fd_, off_t(bytes)) != 0 || fsync(fd_) != 0) Fail("cannot write");
    int const closed = close(fd_);
    fd_ = -1;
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
  int fd_ = -1;
  bool done_ = false;
};

// Writes one merged segment at `base`; returns its table entry and mixes its
// tracks and slot starts into `hash`.
SegmentEntry WriteSegment(OutputFile& out, std::uint64_t base, SegmentMerge const& merge,
                          std::uint64_t& hash) {
  std::vector<FileTrack> tracks;
  for (SegmentTrack const& track : merge.Tracks())
    tracks.push_back(FileTrack{track.id, track.start, track.count, track.checksum});
  std::vector<std::uint32_t> const starts = merge.SlotStarts();
  SegmentEntry entry{};
  entry.trackCount = tracks.size();
  entry.blockCount = merge.BlockCount();
  entry.postingCount = starts[kKeySlots];
  std::vector<std::uint32_t> directories[kPairKinds];
  for (int kind = 0; kind < kPairKinds; ++kind) {
    int const bits = merge.PairBits(kind);
    directories[kind] = merge.PairDirectory(kind, bits);
    entry.pairBits[kind] = std::uint32_t(bits);
    entry.pairEntries[kind] = directories[kind].back();
  }
  SegmentLayout const layout(entry);
  entry.offset = base;
  entry.bytes = layout.bytes;

  out.WriteAt(base + layout.tracks, tracks.data(), sizeof(FileTrack) * tracks.size());
  out.WriteAt(base + layout.starts, starts.data(), sizeof(std::uint32_t) * starts.size());
  hash = Mix(hash, tracks.data(), sizeof(FileTrack) * tracks.size());
  hash = Mix(hash, starts.data(), sizeof(std::uint32_t) * starts.size());
  std::vector<std::uint32_t> list;
  std::uint64_t at = base + layout.postings;
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) {
    list.clear();
    merge.AppendSlot(slot, list);
    out.WriteAt(at, list.data(), sizeof(std::uint32_t) * list.size());
    at += sizeof(std::uint32_t) * list.size();
  }
  std::vector<std::uint16_t> low, high;
  std::vector<std::uint32_t> blocks;
  for (int kind = 0; kind < kPairKinds; ++kind) {
    std::vector<std::uint32_t> const& directory = directories[kind];
    int const bits = int(entry.pairBits[kind]);
    out.WriteAt(base + layout.directory[kind], directory.data(),
                sizeof(std::uint32_t) * directory.size());
    std::uint32_t const buckets = std::uint32_t(1) << bits;
    for (std::uint32_t first = 0; first < buckets; first += kPairChunkBuckets) {
      std::uint32_t const last = std::min(buckets, first + kPairChunkBuckets);
      low.clear();
      high.clear();
      blocks.clear();
      merge.AppendPairBuckets(kind, bits, directory, first, last, low, high, blocks);
      std::uint64_t const done = directory[first];
      out.WriteAt(base + layout.blocks[kind] + 4 * done, blocks.data(), 4 * blocks.size());
      out.WriteAt(base + layout.low[kind] + 2 * done, low.data(), 2 * low.size());
      if (!high.empty()) out.WriteAt(base + layout.high[kind] + 2 * done, high.data(), 2 * high.size());
    }
  }
  return entry;
}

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

bool EntryPlausible(SegmentEntry const& entry, std::uint64_t fileBytes) {
  if (entry.blockCount > kMaxSegmentBlocks || entry.trackCount > entry.blockCount ||
      entry.postingCount != entry.blockCount * kKeyKinds || entry.offset % 8 != 0)
    return false;
  for (int kind = 0; kind < kPairKinds; ++kind)
    if (entry.pairBits[kind] < 4 || entry.pairBits[kind] > 28 ||
        entry.pairEntries[kind] > entry.blockCount)
      return false;
  SegmentLayout const layout(entry);
  return layout.bytes == entry.bytes && entry.offset <= fileBytes &&
         entry.bytes <= fileBytes - entry.offset;
}

}  // namespace

void WriteIndexFile(std::string const& path, std::string const& catalogId,
                    std::uint64_t generation, std::vector<SegmentMerge> const& merges) {
  if (!kLittleEndianHost) return;
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kFormatVersion;
  header.keyKinds = kKeyKinds;
  FillId(header.catalogId, catalogId);
  header.pairKinds = kPairKinds;
  header.pairGap = kPairGap;
  header.generation = generation;
  header.segmentCount = merges.size();

  OutputFile out(path);
  std::vector<SegmentEntry> table;
  std::uint64_t hash = kHashSeed;
  std::uint64_t at = Aligned(sizeof(Header) + sizeof(SegmentEntry) * merges.size());
  for (SegmentMerge const& merge : merges) {
    table.push_back(WriteSegment(out, at, merge, hash));
    at = Aligned(at + table.back().bytes);
    header.trackCount += table.back().trackCount;
    header.blockCount += table.back().blockCount;
  }
  hash = Mix(hash, table.data(), sizeof(SegmentEntry) * table.size());
  header.checksum = Mix(hash, &header, sizeof header);
  out.WriteAt(0, &header, sizeof header);
  out.WriteAt(sizeof header, table.data(), sizeof(SegmentEntry) * table.size());
  out.Commit(at);
}

IndexFileContents MapIndexFile(std::string const& path, std::string const& catalogId) {
  IndexFileContents contents;
  if (!kLittleEndianHost) return contents;
  int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contents;
  struct stat info {};
  auto mapping = std::make_shared<Mapping>();
  if (fstat(fd, &info) == 0 && std::size_t(info.st_size) >= sizeof(Header)) {
    mapping->bytes = std::size_t(info.st_size);
    mapping->address = mmap(nullptr, mapping->bytes, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (mapping->address == MAP_FAILED) return contents;

  auto const* base = static_cast<unsigned char const*>(mapping->address);
  std::uint64_t const fileBytes = mapping->bytes;
  Header header;
  std::memcpy(&header, base, sizeof header);
  char expectedId[kIdBytes];
  FillId(expectedId, catalogId);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kFormatVersion ||
      header.keyKinds != kKeyKinds || header.pairKinds != kPairKinds ||
      header.pairGap != std::uint32_t(kPairGap) ||
      std::memcmp(header.catalogId, expectedId, kIdBytes) != 0 ||
      header.segmentCount > kMaxFileSegments ||
      sizeof(Header) + sizeof(SegmentEntry) * header.segmentCount > fileBytes)
    return contents;
  std::vector<SegmentEntry> table(header.segmentCount);
  std::memcpy(table.data(), base + sizeof(Header), sizeof(SegmentEntry) * table.size());
  std::uint64_t hash = kHashSeed;
  std::uint64_t tracks = 0, blocks = 0;
  for (SegmentEntry const& entry : table) {
    if (!EntryPlausible(entry, fileBytes)) return contents;
    SegmentLayout const layout(entry);
    hash = Mix(hash, base + entry.offset + layout.tracks, sizeof(FileTrack) * entry.trackCount);
    hash = Mix(hash, base + entry.offset + layout.starts, sizeof(std::uint32_t) * (kKeySlots + 1));
    tracks += entry.trackCount;
    blocks += entry.blockCount;
  }
  hash = Mix(hash, table.data(), sizeof(SegmentEntry) * table.size());
  Header unsummed = header;
  unsummed.checksum = 0;
  if (Mix(hash, &unsummed, sizeof unsummed) != header.checksum || tracks != header.trackCount ||
      blocks != header.blockCount)
    return contents;

  std::vector<std::shared_ptr<IndexSegment const>> segments;
  for (SegmentEntry const& entry : table) {
    SegmentLayout const layout(entry);
    unsigned char const* at = base + entry.offset;
    auto const* fileTracks = reinterpret_cast<FileTrack const*>(at + layout.tracks);
    auto const* starts = reinterpret_cast<std::uint32_t const*>(at + layout.starts);
    if (!TracksConsistent(fileTracks, entry.trackCount, entry.blockCount) ||
        !StartsConsistent(starts, entry.postingCount))
      return contents;
    PairTables pairs;
    for (int kind = 0; kind < kPairKinds; ++kind) {
      int const bits = int(entry.pairBits[kind]);
      auto const* directory = reinterpret_cast<std::uint32_t const*>(at + layout.directory[kind]);
      if (directory[std::size_t(1) << bits] != entry.pairEntries[kind]) return contents;
      pairs[kind] = PairTable(
          bits, directory, reinterpret_cast<std::uint16_t const*>(at + layout.low[kind]),
          PairTableHasHigh(bits) ? reinterpret_cast<std::uint16_t const*>(at + layout.high[kind])
                                 : nullptr,
          reinterpret_cast<std::uint32_t const*>(at + layout.blocks[kind]));
    }
    std::vector<SegmentTrack> list;
    list.reserve(entry.trackCount);
    for (std::uint64_t t = 0; t < entry.trackCount; ++t)
      list.push_back(SegmentTrack{fileTracks[t].id, fileTracks[t].start, fileTracks[t].count,
                                  fileTracks[t].checksum});
    segments.push_back(std::make_shared<IndexSegment const>(
        std::move(list), starts, reinterpret_cast<std::uint32_t const*>(at + layout.postings),
        pairs, mapping));
  }
  contents.segments = std::move(segments);
  contents.generation = header.generation;
  return contents;
}

}  // namespace korvane::mirel::catalog
