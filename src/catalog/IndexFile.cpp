/*
 * Stores a catalog's search index in one file and maps it back for reading: a header, a table of
 * segment entries with spare room, then the segments. The position of each part inside a segment
 * comes from SegmentLayout, which computes it from the segment's entry alone, so the writing and
 * mapping code agree without stored part offsets. A new index is built in a temporary that is
 * renamed over the target, while an append adds segments at the end of the existing file and then
 * rewrites its header and table. One checksum chains the tracks and slot starts of each segment in
 * table order, then the entries, then the header, and the three public paths must mix them in that
 * same order.
 */
#include "IndexFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <sys/file.h>

#include <mirel/catalog/CatalogError.h>

#include "Parallel.h"
#include "StaleTemporaries.h"

namespace korvane::mirel::catalog {

namespace {

char const kMagic[8] = {'M', 'I', 'R', 'E', 'L', 'I', 'X', '1'};
constexpr std::uint32_t kFormatVersion = 3;
constexpr std::size_t kIdBytes = 32;
// Checked when a file is opened, before the capacity is multiplied by the entry size, so that
// product cannot overflow.
constexpr std::uint64_t kMaxFileSegments = 1 << 16;
// Pair buckets written at a time.
constexpr std::uint32_t kPairChunkBuckets = 1 << 16;
// Key slots written at a time.
constexpr std::uint32_t kSlotChunk = 1 << 10;
// Table room of a new file: the header and table fill one page.
constexpr std::uint64_t kMinCapacity = 62;

// Written and hashed as raw memory, so the fields are ordered to leave no padding: 8 + 4 + 4 + 32
// + 4 + 4 + 6 * 8 = 104. The checksum field counts as zero while the header itself is hashed.
struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t keyKinds;
  char catalogId[kIdBytes];
  std::uint32_t pairKinds;
  std::uint32_t pairGap;
  std::uint64_t generation;
  std::uint64_t segmentCount;
  // The first segment starts after this many entries, not after segmentCount, which lets an append
  // add entries without moving a segment.
  std::uint64_t segmentCapacity;  // entries the table has room for
  std::uint64_t trackCount;
  std::uint64_t blockCount;
  std::uint64_t checksum;
};
static_assert(sizeof(Header) == 104, "the index header is 104 bytes");

// Everything after `bytes` is what SegmentLayout needs to find the parts; `offset` counts from the
// start of the file and is a multiple of 8.
struct SegmentEntry {
  std::uint64_t offset;
  std::uint64_t bytes;
  std::uint64_t trackCount;
  std::uint64_t blockCount;
  std::uint64_t postingCount;
  // A pair directory has 2^pairBits buckets and one closing entry, which equals pairEntries of the
  // same kind.
  std::uint32_t pairBits[kPairKinds];
  std::uint64_t pairEntries[kPairKinds];
  std::uint32_t slotLayout;  // SlotLayout
  // Named filler that ends the entry on a multiple of 8, so the hashed bytes are set to zero
  // instead of being left undefined.
  std::uint32_t unused;
};
// The entries are hashed as raw bytes. An odd kPairKinds would put four padding bytes before
// pairEntries and fail here.
static_assert(sizeof(SegmentEntry) == 48 + 12 * kPairKinds, "a segment entry has no padding");

// A track owns `count` blocks from `start`, and each track begins where the one before it ended.
struct FileTrack {
  std::int64_t id;
  std::uint32_t start;
  std::uint32_t count;
  std::uint64_t checksum;
};
static_assert(sizeof(FileTrack) == 24, "a track entry is 24 bytes");

// The file holds integers in the host's own byte order. On other hosts writing does nothing,
// appending returns false and mapping returns empty contents.
constexpr bool kLittleEndianHost =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    true;
#else
    false;
#endif

constexpr std::uint64_t kHashSeed = 0xCBF29CE484222325ull;

// A checksum of the tables, 8 bytes a step (the tables of a large catalog
// are tens of megabytes, read at every open).
std::uint64_t Mix(std::uint64_t hash, void const* data, std::size_t bytes) {
  // Whole words go first, then the remaining bytes singly: 12 bytes take one word step and four
  // byte steps. Two calls therefore equal one call over the joined data only if the first piece is
  // a multiple of 8 long, so writer and reader must split the data alike.
  auto const* p = static_cast<unsigned char const*>(data);
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
    // Multiplication carries bits only upwards; the shift brings high bits back down so that they
    // affect the low ones too.
    hash ^= hash >> 29;
  }
  for (; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
  return hash;
}

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16.
std::uint64_t Aligned(std::uint64_t bytes) { return (bytes + 7) & ~std::uint64_t(7); }

// Where the parts of a segment lie, from its start.
struct SegmentLayout {
  std::uint64_t tracks = 0, starts = 0, postings = 0, subs = 0;
  std::uint64_t directory[kPairKinds] = {}, blocks[kPairKinds] = {}, low[kPairKinds] = {},
                high[kPairKinds] = {};
  std::uint64_t bytes = 0;

  // Walks the parts in file order, rounding up after each. The shift by pairBits and the products
  // need sane values, so entries read from a file go through EntryPlausible first. Changing the
  // order or a size here changes the file format.
  explicit SegmentLayout(SegmentEntry const& entry) {
    std::uint64_t at = 0;
    tracks = at;
    at = Aligned(at + sizeof(FileTrack) * entry.trackCount);
    auto const slotLayout = SlotLayout(entry.slotLayout);
    starts = at;
    // A sparse segment stores no starts, so `starts` and `postings` are then the same position.
    if (slotLayout != SlotLayout::kSparse) at = Aligned(at + sizeof(std::uint32_t) * (kKeySlots + 1));
    postings = at;
    at = Aligned(at + sizeof(std::uint32_t) * entry.postingCount);
    subs = at;
    // With 3 postings, sub-slots take 12 bytes rounded to 16 and sub-keys 3 bytes rounded to 8,
    // while sub-starts have a fixed size whatever the count.
    switch (slotLayout) {
      case SlotLayout::kSparse: at = Aligned(at + sizeof(std::uint32_t) * entry.postingCount); break;
      case SlotLayout::kSubKeys: at = Aligned(at + entry.postingCount); break;
      case SlotLayout::kSubStarts: at = Aligned(at + sizeof(std::uint32_t) * (kSubSlots + 1)); break;
    }
    for (int kind = 0; kind < kPairKinds; ++kind) {
      std::uint64_t const entries = entry.pairEntries[kind];
      directory[kind] = at;
      // One start per bucket and the closing end: 4 bits give 17 words, 68 bytes, rounded to 72.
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

// The zero fill lets the whole field be compared with memcmp. Ids longer than kIdBytes are cut, so
// two that share their first 32 bytes count as equal.
void FillId(char (&field)[kIdBytes], std::string const& id) {
  std::memset(field, 0, kIdBytes);
  std::memcpy(field, id.data(), std::min(id.size(), kIdBytes));
}

// A new index file written beside the target and renamed over it, or
// (`inPlace`) the target itself, locked while this writer has it.
class OutputFile {
 public:
  OutputFile(std::string const& target, bool inPlace = false) : target_(target) {
    if (inPlace) {
      // Set at once because there is no temporary for the destructor to remove.
      done_ = true;
      // A failed open does not throw in this mode; the caller must ask IsOpen before using the
      // object.
      fd_ = open(target.c_str(), O_RDWR | O_CLOEXEC);
      if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) Fail("cannot lock");
      return;
    }
    // The temporary lies beside the target because rename cannot cross file systems, and the
    // random number separates writers within one process.
    std::random_device device;
    temporary_ = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(device());
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) Fail("cannot write");
    // Held until the file is complete: it tells the temporary of a live
    // writer from one left by a killed writer (RemoveStaleIndexTemporaries).
    // Where locks are not to be had the writer's process id alone does.
    static_cast<void>(flock(fd_, LOCK_EX | LOCK_NB));
  }
  bool IsOpen() const { return fd_ >= 0; }
  // A short read, as at the end of a truncated file, is reported as false just like an error.
  bool Read(std::uint64_t offset, void* data, std::size_t bytes) {
    return pread(fd_, data, bytes, off_t(offset)) == ssize_t(bytes);
  }
  std::uint64_t Size() {
    struct stat info {};
    return fstat(fd_, &info) == 0 ? std::uint64_t(info.st_size) : 0;
  }
  // The file at least `bytes` long (the padding after the last part).
  void Extend(std::uint64_t bytes) {
    if (Size() < bytes && ftruncate(fd_, off_t(bytes)) != 0) Fail("cannot write");
  }
  void Sync() {
    if (fsync(fd_) != 0) Fail("cannot write");
  }
  // Closing the descriptor also gives up the lock. If an exception comes before Commit has
  // finished, the temporary is removed and the target keeps its old contents.
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!done_) std::remove(temporary_.c_str());
  }
  void WriteAt(std::uint64_t offset, void const* data, std::size_t bytes) {
    auto const* p = static_cast<char const*>(data);
    // pwrite may write less than asked, so the loop goes on from where it stopped. Each call names
    // its offset and moves no shared file position, which lets the jobs of WriteSegment write
    // through one descriptor at the same time.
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
    // The length and data are synced before the rename; otherwise a crash could leave the target's
    // name on a file whose contents had not reached the disk.
    if (ftruncate(fd_, off_t(bytes)) != 0 || fsync(fd_) != 0) Fail("cannot write");
    int const closed = close(fd_);
    // Cleared before the result is tested, so the destructor does not close the same descriptor
    // number a second time.
    fd_ = -1;
    if (closed != 0) Fail("cannot write");
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot replace");
    done_ = true;
  }

 private:
  // Reads errno, so it must be called before anything else can change it.
  [[noreturn]] void Fail(char const* what) {
    throw CatalogError(CatalogErrc::kIo,
                       target_ + ": " + what + " the search index: " + std::strerror(errno));
  }
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool done_ = false;
};

// Removes `file` when no writer holds it locked.
void RemoveUnlocked(std::string const& file) {
  // A symbolic link is refused by O_NOFOLLOW. The lock is tried without waiting: a live writer's
  // lock makes it fail and the file stays.
  int const fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
    unlink(file.c_str());
  close(fd);
}

// Mixes a segment's table of slot starts into `hash`. The sub-list starts
// (256 MB in a large segment) and the sub-slots of a small one are not:
// they are checked on use or at opening, and a wrong one only makes its
// lists wrong.
std::uint64_t MixSlots(std::uint64_t hash, SlotTable const& table) {
  if (table.Starts() == nullptr) return hash;
  return Mix(hash, table.Starts(), sizeof(std::uint32_t) * (std::uint64_t(kKeySlots) + 1));
}

std::uint64_t MixTracks(std::uint64_t hash, std::vector<FileTrack> const& tracks) {
  return Mix(hash, tracks.data(), sizeof(FileTrack) * tracks.size());
}

// Copies into the file's own form, so that hashing a mapped segment's tracks during an append
// covers the same bytes as hashing them in the file.
std::vector<FileTrack> FileTracksOf(std::vector<SegmentTrack> const& list) {
  std::vector<FileTrack> tracks;
  for (SegmentTrack const& track : list)
    tracks.push_back(FileTrack{track.id, track.start, track.count, track.checksum});
  return tracks;
}

// Writes one merged segment at `base`; returns its table entry and mixes its
// tracks and slot table into `hash`.
SegmentEntry WriteSegment(OutputFile& out, std::uint64_t base, SegmentMerge const& merge,
                          std::uint64_t& hash, unsigned threads) {
  std::vector<FileTrack> const tracks = FileTracksOf(merge.Tracks());
  // Running totals with one closing entry: slots holding 2, 0 and 3 postings give 0, 2, 2, 5. The
  // last value is the number of postings.
  std::vector<std::uint32_t> const starts = merge.SlotStarts();
  SegmentEntry entry{};
  entry.trackCount = tracks.size();
  entry.blockCount = merge.BlockCount();
  entry.postingCount = starts[kKeySlots];
  SlotLayout const slotLayout = SlotLayoutFor(entry.postingCount);
  entry.slotLayout = std::uint32_t(slotLayout);
  std::vector<std::uint32_t> directories[kPairKinds];
  // Each call fills its own element of `directories`, so the threads need no lock.
  RunParallel(kPairKinds, threads, [&](std::size_t kind) {
    int const bits = merge.PairBits(int(kind));
    directories[kind] = merge.PairDirectory(int(kind), bits);
  });
  for (int kind = 0; kind < kPairKinds; ++kind) {
    entry.pairBits[kind] = std::uint32_t(merge.PairBits(kind));
    entry.pairEntries[kind] = directories[kind].back();
  }
  // The counts, slot layout and pair sizes must all be set before this line; offset and bytes are
  // not used by the layout and follow after it.
  SegmentLayout const layout(entry);
  entry.offset = base;
  entry.bytes = layout.bytes;

  out.WriteAt(base + layout.tracks, tracks.data(), sizeof(FileTrack) * tracks.size());
  if (slotLayout != SlotLayout::kSparse)
    out.WriteAt(base + layout.starts, starts.data(), sizeof(std::uint32_t) * starts.size());
  // The jobs below write kSubKeyValues starts for each key slot. The closing end of the last
  // sub-list belongs to no slot and is written here.
  if (slotLayout == SlotLayout::kSubStarts) {
    std::uint32_t const total = starts[kKeySlots];
    out.WriteAt(base + layout.subs + sizeof(std::uint32_t) * kSubSlots, &total, sizeof total);
  }
  hash = MixTracks(hash, tracks);
  // MixSlots reads the starts alone, so the sub-list pointers can be null here.
  if (slotLayout != SlotLayout::kSparse)
    hash = MixSlots(hash, SlotTable::Dense(starts.data(), nullptr, nullptr));
  // The lists by ranges of slots and of pair buckets, each at its place.
  struct Job {
    int kind;  // -1: key slots
    std::uint32_t first, last;
  };
  std::vector<Job> jobs;
  for (std::uint32_t first = 0; first < kKeySlots; first += kSlotChunk)
    jobs.push_back(Job{-1, first, std::min(kKeySlots, first + kSlotChunk)});
  for (int kind = 0; kind < kPairKinds; ++kind) {
    out.WriteAt(base + layout.directory[kind], directories[kind].data(),
                sizeof(std::uint32_t) * directories[kind].size());
    std::uint32_t const buckets = std::uint32_t(1) << entry.pairBits[kind];
    // A table of 2^18 buckets becomes four jobs of 65536, and one of 16 buckets a single job.
    for (std::uint32_t first = 0; first < buckets; first += kPairChunkBuckets)
      jobs.push_back(Job{kind, first, std::min(buckets, first + kPairChunkBuckets)});
  }
  // The jobs cover separate ranges of the file and only read the shared vectors, so they can
  // finish in any order. The const methods of `merge` must bear being called from several threads
  // at once.
  RunParallel(jobs.size(), threads, [&](std::size_t j) {
    Job const& job = jobs[j];
    if (job.kind < 0) {
      std::vector<std::uint32_t> list;
      std::vector<std::uint8_t> subKeys;
      list.reserve(starts[job.last] - starts[job.first]);
      subKeys.reserve(list.capacity());
      for (std::uint32_t slot = job.first; slot < job.last; ++slot)
        merge.AppendSlot(slot, list, subKeys);
      // The starts give the place: if the job's first slot starts at posting 500, its list goes
      // 2000 bytes into the postings. AppendSlot must yield as many postings as the starts
      // promise, or the next job's range is overwritten or a gap remains.
      out.WriteAt(base + layout.postings + 4 * std::uint64_t(starts[job.first]), list.data(),
                  4 * list.size());
      if (slotLayout == SlotLayout::kSubKeys) {
        out.WriteAt(base + layout.subs + starts[job.first], subKeys.data(), subKeys.size());
        return;
      }
      if (slotLayout == SlotLayout::kSparse) {
        std::vector<std::uint32_t> subSlots(subKeys.size());
        // `starts` counts from the segment and `subKeys` from the job: with the job at 500 and a
        // slot at 620, the slot's sub-keys begin at index 120.
        for (std::uint32_t slot = job.first; slot < job.last; ++slot)
          SubSlotsOf(slot, subKeys.data() + (starts[slot] - starts[job.first]),
                     starts[slot + 1] - starts[slot],
                     subSlots.data() + (starts[slot] - starts[job.first]));
        out.WriteAt(base + layout.subs + 4 * std::uint64_t(starts[job.first]), subSlots.data(),
                    4 * subSlots.size());
        return;
      }
      std::vector<std::uint32_t> subStarts(std::size_t(job.last - job.first) * kSubKeyValues);
      // SubStartsOf gets the slot's start within the whole segment, since the sub-starts of all
      // jobs form one table over the same postings.
      for (std::uint32_t slot = job.first; slot < job.last; ++slot)
        SubStartsOf(starts[slot], subKeys.data() + (starts[slot] - starts[job.first]),
                    starts[slot + 1] - starts[slot],
                    subStarts.data() + std::size_t(slot - job.first) * kSubKeyValues);
      out.WriteAt(base + layout.subs + 4 * std::uint64_t(job.first) * kSubKeyValues,
                  subStarts.data(), 4 * subStarts.size());
      return;
    }
    std::vector<std::uint32_t> const& directory = directories[job.kind];
    std::vector<std::uint16_t> low, high;
    std::vector<std::uint32_t> blocks;
    merge.AppendPairBuckets(job.kind, int(entry.pairBits[job.kind]), directory, job.first,
                            job.last, low, high, blocks);
    // The entries in buckets before this job. With 1000 of them the blocks go 4000 bytes into
    // their part, and the low and high halves 2000 bytes into theirs.
    std::uint64_t const done = directory[job.first];
    out.WriteAt(base + layout.blocks[job.kind] + 4 * done, blocks.data(), 4 * blocks.size());
    out.WriteAt(base + layout.low[job.kind] + 2 * done, low.data(), 2 * low.size());
    // Without a high part, layout.high is where the next part begins, so nothing may be written
    // there.
    if (!high.empty())
      out.WriteAt(base + layout.high[job.kind] + 2 * done, high.data(), 2 * high.size());
  });
  return entry;
}

// Shared with the segments made by MapIndexFile, whose tables point into these pages; the last
// owner to go unmaps them.
struct Mapping {
  void* address = MAP_FAILED;
  std::size_t bytes = 0;
  ~Mapping() {
    if (address != MAP_FAILED) munmap(address, bytes);
  }
};

// The tracks must cover the blocks from 0 without gap or overlap: (start 0, count 3), (3, 2) fits
// 5 blocks, while a second start of 4 fails. The sum is 64 bits wide, so the 32-bit counts cannot
// wrap it.
bool TracksConsistent(FileTrack const* tracks, std::uint64_t count, std::uint64_t blocks) {
  std::uint64_t next = 0;
  for (std::uint64_t t = 0; t < count; ++t) {
    if (tracks[t].start != next) return false;
    next += tracks[t].count;
  }
  return next == blocks;
}

// Slot starts that never go back and end at the postings; a small
// segment's sub-slots ascending and below kSubSlots.
bool SlotsConsistent(SlotTable const& table, std::uint64_t postings) {
  if (table.IsSparse()) {
    // Sub-slots are not part of the checksum, so every one is looked at here. Equal neighbours are
    // allowed, as several postings can share a sub-slot.
    std::uint32_t const* subSlots = table.SubSlots();
    for (std::uint64_t i = 0; i < postings; ++i)
      if (subSlots[i] >= kSubSlots || (i > 0 && subSlots[i] < subSlots[i - 1])) return false;
    return true;
  }
  // A first start of 0, no step back and a last start equal to the postings together keep each
  // slot's range inside the posting list.
  std::uint32_t const* starts = table.Starts();
  if (starts[0] != 0) return false;
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot)
    if (starts[slot + 1] < starts[slot]) return false;
  return starts[kKeySlots] == postings;
}

// The slot table of the segment of `entry` at `at`.
SlotTable SlotsOf(SegmentEntry const& entry, SegmentLayout const& layout, unsigned char const* at) {
  // The returned table points into the mapping without copying. The casts rely on segment offsets
  // and parts being multiples of 8.
  auto const words = [&](std::uint64_t offset) {
    return reinterpret_cast<std::uint32_t const*>(at + offset);
  };
  switch (SlotLayout(entry.slotLayout)) {
    case SlotLayout::kSparse:
      return SlotTable::Sparse(words(layout.subs), std::uint32_t(entry.postingCount));
    case SlotLayout::kSubKeys:
      return SlotTable::Dense(words(layout.starts), at + layout.subs, nullptr);
    case SlotLayout::kSubStarts:
      break;
  }
  return SlotTable::Dense(words(layout.starts), nullptr, words(layout.subs));
}

bool EntryPlausible(SegmentEntry const& entry, std::uint64_t fileBytes) {
  // These tests come before SegmentLayout is built, because it shifts by pairBits and multiplies
  // the counts.
  if (entry.blockCount > kMaxSegmentBlocks || entry.trackCount > entry.blockCount ||
      entry.postingCount != entry.blockCount * kKeyKinds || entry.offset % 8 != 0 ||
      entry.slotLayout != std::uint32_t(SlotLayoutFor(entry.postingCount)))
    return false;
  for (int kind = 0; kind < kPairKinds; ++kind)
    if (entry.pairBits[kind] < 4 || entry.pairBits[kind] > 28 ||
        entry.pairEntries[kind] > entry.blockCount)
      return false;
  SegmentLayout const layout(entry);
  // Subtracting after the offset test avoids a sum that could wrap. In a file of 1000 bytes,
  // offset 904 leaves 96, so a segment of 200 is refused.
  return layout.bytes == entry.bytes && entry.offset <= fileBytes &&
         entry.bytes <= fileBytes - entry.offset;
}

}  // namespace

void WriteIndexFile(std::string const& path, std::string const& catalogId,
                    std::uint64_t generation, std::vector<SegmentMerge> const& merges,
                    unsigned threads) {
  if (!kLittleEndianHost) return;
  // Zeroed throughout, so the checksum field is still 0 when the header is hashed below.
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kFormatVersion;
  header.keyKinds = kKeyKinds;
  FillId(header.catalogId, catalogId);
  header.pairKinds = kPairKinds;
  header.pairGap = kPairGap;
  header.generation = generation;
  header.segmentCount = merges.size();
  // 10 segments get room for 62 and 40 get room for 80, so later appends have free entries.
  header.segmentCapacity = std::max<std::uint64_t>(kMinCapacity, 2 * merges.size());

  OutputFile out(path);
  std::vector<SegmentEntry> table;
  std::uint64_t hash = kHashSeed;
  std::uint64_t at = Aligned(sizeof(Header) + sizeof(SegmentEntry) * header.segmentCapacity);
  for (SegmentMerge const& merge : merges) {
    // Segments are written one after another, with the parallel work inside each, because the next
    // position and the running hash depend on the one before.
    table.push_back(WriteSegment(out, at, merge, hash, threads));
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

// Keeps the first `keep` segments of the mapped file and adds the merged ones behind them. False
// means that the file could not be extended this way and has not been changed; a failed write
// throws instead.
bool AppendIndexFile(std::string const& path, IndexFileContents const& mapped, std::size_t keep,
                     std::uint64_t generation, std::vector<SegmentMerge> const& merges,
                     unsigned threads) {
  if (!kLittleEndianHost || mapped.segments.empty() || keep > mapped.segments.size()) return false;
  OutputFile out(path, true);
  Header header;
  // Read under the lock: a checksum or count that differs from the mapping means the file has been
  // rewritten since. The table cannot grow either: with room for 62, keeping 60 and adding 3
  // returns false.
  if (!out.IsOpen() || !out.Read(0, &header, sizeof header) || header.checksum != mapped.checksum ||
      header.segmentCount != mapped.segments.size() ||
      keep + merges.size() > header.segmentCapacity)
    return false;
  std::vector<SegmentEntry> table(header.segmentCount);
  if (!out.Read(sizeof header, table.data(), sizeof(SegmentEntry) * table.size())) return false;
  table.resize(keep);
  header.trackCount = 0;
  header.blockCount = 0;
  for (SegmentEntry const& entry : table) {
    header.trackCount += entry.trackCount;
    header.blockCount += entry.blockCount;
  }
  std::uint64_t hash = kHashSeed;
  // The checksum is a chain, so it has to be rebuilt from the first segment. The kept segments
  // supply their tracks and starts from the mapping.
  for (std::size_t s = 0; s < keep; ++s) {
    auto const& segment = mapped.segments[s];
    hash = MixTracks(hash, FileTracksOf(segment->Tracks()));
    hash = MixSlots(hash, segment->Slots());
  }
  // New segments go past the current end. Reusing a dropped segment's room would change bytes that
  // an earlier mapping may still be reading.
  std::uint64_t at = Aligned(out.Size());
  for (SegmentMerge const& merge : merges) {
    table.push_back(WriteSegment(out, at, merge, hash, threads));
    at = Aligned(at + table.back().bytes);
    header.trackCount += table.back().trackCount;
    header.blockCount += table.back().blockCount;
  }
  // The last part may end short of its padding, and MapIndexFile refuses an entry that reaches
  // past the end of the file.
  out.Extend(at);
  // The segments must be on disk before the header that names them. Until it is rewritten, the old
  // header still describes the old segments, and the added bytes are merely unused.
  out.Sync();
  header.segmentCount = table.size();
  header.generation = generation;
  header.checksum = 0;
  hash = Mix(hash, table.data(), sizeof(SegmentEntry) * table.size());
  header.checksum = Mix(hash, &header, sizeof header);
  // Header and table go out from one buffer. If a crash leaves a mix of old and new, the checksum
  // does not match and the file is not mapped.
  std::vector<unsigned char> page(sizeof header + sizeof(SegmentEntry) * table.size());
  std::memcpy(page.data(), &header, sizeof header);
  if (!table.empty())
    std::memcpy(page.data() + sizeof header, table.data(), sizeof(SegmentEntry) * table.size());
  out.WriteAt(0, page.data(), page.size());
  out.Sync();
  return true;
}

// Any mismatch returns the contents still empty, without a reason; they are filled in at the very
// end, so a caller does not see half an index. No lock is taken.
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
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (mapping->address == MAP_FAILED) return contents;

  auto const* base = static_cast<unsigned char const*>(mapping->address);
  std::uint64_t const fileBytes = mapping->bytes;
  Header header;
  std::memcpy(&header, base, sizeof header);
  char expectedId[kIdBytes];
  FillId(expectedId, catalogId);
  // The order matters: the capacity is limited before it is multiplied, and the whole table room
  // must lie in the file before any entry is copied.
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kFormatVersion ||
      header.keyKinds != kKeyKinds || header.pairKinds != kPairKinds ||
      header.pairGap != std::uint32_t(kPairGap) ||
      std::memcmp(header.catalogId, expectedId, kIdBytes) != 0 ||
      header.segmentCount > header.segmentCapacity || header.segmentCapacity > kMaxFileSegments ||
      sizeof(Header) + sizeof(SegmentEntry) * header.segmentCapacity > fileBytes)
    return contents;
  std::vector<SegmentEntry> table(header.segmentCount);
  // A file of no segments is read as one (an empty catalog's index).
  if (!table.empty())
    std::memcpy(table.data(), base + sizeof(Header), sizeof(SegmentEntry) * table.size());
  std::uint64_t hash = kHashSeed;
  std::uint64_t tracks = 0, blocks = 0;
  std::uint64_t const tableEnd = sizeof(Header) + sizeof(SegmentEntry) * header.segmentCapacity;
  std::uint64_t namedBytes = Aligned(tableEnd);
  for (SegmentEntry const& entry : table) {
    // The checksum is not yet known to match, so the entry's positions must be tested before the
    // hash follows them into the mapping.
    if (!EntryPlausible(entry, fileBytes) || entry.offset < tableEnd) return contents;
    namedBytes += Aligned(entry.bytes);
    SegmentLayout const layout(entry);
    hash = Mix(hash, base + entry.offset + layout.tracks, sizeof(FileTrack) * entry.trackCount);
    hash = MixSlots(hash, SlotsOf(entry, layout, base + entry.offset));
    tracks += entry.trackCount;
    blocks += entry.blockCount;
  }
  hash = Mix(hash, table.data(), sizeof(SegmentEntry) * table.size());
  // The writers hashed the header with a zero checksum, so the same is done on a copy.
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
    SlotTable const slots = SlotsOf(entry, layout, at);
    if (!TracksConsistent(fileTracks, entry.trackCount, entry.blockCount) ||
        !SlotsConsistent(slots, entry.postingCount))
      return contents;
    PairTables pairs;
    for (int kind = 0; kind < kPairKinds; ++kind) {
      int const bits = int(entry.pairBits[kind]);
      auto const* directory = reinterpret_cast<std::uint32_t const*>(at + layout.directory[kind]);
      // The closing directory entry is the number of pair entries, which also sized the parts that
      // follow.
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
        std::move(list), slots, reinterpret_cast<std::uint32_t const*>(at + layout.postings),
        pairs, mapping));
  }
  contents.segments = std::move(segments);
  contents.generation = header.generation;
  contents.checksum = header.checksum;
  contents.capacity = header.segmentCapacity;
  // Bytes outside the table room and the listed segments, such as segments dropped by an append:
  // 900 bytes with 700 accounted for give 200. The comparison keeps the unsigned difference from
  // wrapping.
  contents.deadBytes = fileBytes > namedBytes ? fileBytes - namedBytes : 0;
  return contents;
}

// A temporary has to pass two tests before it goes: its process is listed as gone, and nobody
// holds its lock.
void RemoveStaleIndexTemporaries(std::string const& path) {
  for (std::string const& file : TemporariesOfGoneProcesses(path, ".tmp-")) RemoveUnlocked(file);
}

}  // namespace korvane::mirel::catalog
