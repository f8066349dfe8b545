#include <mirel/store/HashBuffer.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <mirel/core/ResultCode.h>
#include <mirel/core/TraceCounter.h>
#include <mirel/engine/HashFormat.h>

namespace korvane::mirel {

namespace {

// Constructor flags (besides kCopyContents).
constexpr int kConstructModified = 0x10000;

// Status bits that describe where a buffer's memory comes from rather than
// what it holds; a copy never takes them over.
constexpr std::uint32_t kMemoryStatusBits = STATUS_BORROWED | STATUS_IN_PLACE;

// Allocate flags.
constexpr int kAllocateBytes = 0x8;      // size is a byte count
constexpr int kAllocateDuration = 0x10;  // size is blocks, bytes = their duration in microseconds
constexpr int kAllocateExact = 0x2;      // reallocate even when large enough
constexpr int kAllocateRealloc = 0x20000;
constexpr int kAllocateModified = 0x10000;

// SetBlockCount flags.
constexpr int kKeepNewest = 0x1;   // shrink by dropping the oldest blocks
constexpr int kGrowExactly = 0x2;  // grow to exactly the asked count

// A target block below this is an index; from here on it is a time in
// microseconds.
constexpr long long kFirstTimeTarget = 16777216;

constexpr std::int64_t kInt64Max = INT64_MAX;
constexpr std::int64_t kInt64Min = INT64_MIN;

// Times come from hash files and callers, so every step of the time
// arithmetic is checked; an operation that returns a time saturates.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? kInt64Min : kInt64Max;
  return sum;
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b > 0 ? kInt64Min : kInt64Max;
  return difference;
}

// value * multiplier / divisor (divisor > 0), truncated toward zero; a
// product beyond 64 bits saturates the result.
std::int64_t ScaleSaturating(std::int64_t value, std::int64_t multiplier, std::int64_t divisor) {
  std::int64_t product;
  if (__builtin_mul_overflow(value, multiplier, &product))
    return (value < 0) != (multiplier < 0) ? kInt64Min : kInt64Max;
  return product / divisor;
}

int RateOrOne(int rate) { return rate > 0 ? rate : 1; }

// Whenever growth is considered: a buffer that places a block while it has
// no storage grows from that block on, and a fixed buffer never grows (its
// STATUS_GROW goes first). Answers whether the buffer may grow.
bool MayGrow(std::uint32_t& status, bool placingWithoutStorage) {
  if (placingWithoutStorage) status |= STATUS_GROW;
  if ((status & STATUS_FIXED) != 0) status &= ~STATUS_GROW;
  return (status & STATUS_GROW) != 0;
}

// Blocks beyond half as much again as the count that growth adds:
// SetBlockCount adds 1000, SetBlockIndex 1024.
constexpr int kCountGrowthHeadroom = 1000;
constexpr int kIndexGrowthHeadroom = 1024;

// Capacity in blocks to grow to: count + count / 2 + headroom, at least
// `needed`, capped at INT_MAX (Allocate refuses what does not fit an int).
int GrownCapacity(std::int64_t count, int needed, int headroom) {
  std::int64_t const wanted = std::max<std::int64_t>(count + count / 2 + headroom, needed);
  return static_cast<int>(std::min<std::int64_t>(wanted, INT_MAX));
}

bool FitsInInt(std::int64_t value) { return value >= INT_MIN && value <= INT_MAX; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

HashBuffer::HashBuffer(unsigned int code, HashBuffer* other, int flags)
    : retainCount(0),
      storage(nullptr),
      format(nullptr),
      bufferSize(0),
      status(0),
      blockCount(0),
      blockSize(0),
      timeStamp(0),
      program(0),
      source(0),
      channel(0),
      contentType(0),
      title{} {
  format = HashFormat::GetHashFormat(code);
  if (format != nullptr) {
    SetBlockSize(format->blockSize);
    SetDataType(format->kind);
  }
  if (other != nullptr && (flags & kCopyContents) != 0) CopyContents(*other);
  if ((flags & kConstructModified) != 0) status |= STATUS_MODIFIED;
  if ((flags & kConstructInPlace) != 0) status |= STATUS_IN_PLACE;
}

// A clone takes the other buffer's metadata, a copy of its storage and the
// status bits that describe the content (storage mode, modified, and any bit
// a caller set). The bits that describe the other buffer's memory stay
// behind: the copy owns its storage, and whether the copy itself lives in
// borrowed memory is told by kConstructInPlace alone. When the storage cannot
// be allocated the clone keeps the metadata but has no storage and no blocks.
void HashBuffer::CopyContents(HashBuffer& other) {
  SetTitle(other.GetTitle(0), 0);
  SetBlockSize(other.GetBlockSize());
  SetTimeStamp(other.GetTimeStamp(0), 0);
  SetProgram(other.GetProgram());
  SetChannel(other.GetChannel());
  SetSource(other.GetSource());
  SetContentType(other.GetContentType());
  Allocate(other.GetBufferSize(0), kAllocateBytes);
  int const count = other.GetBlockCount();
  if (storage != nullptr && other.storage != nullptr && count > 0) {
    std::int64_t const held = std::min<std::int64_t>(static_cast<std::int64_t>(count) * blockSize,
                                                     other.bufferSize);
    std::int64_t const bytes = std::min<std::int64_t>(held, bufferSize);
    std::memcpy(storage, other.storage, static_cast<std::size_t>(bytes));
  }
  SetBlockCount(count, 0);
  status = other.status & ~kMemoryStatusBits;
}

HashBuffer::~HashBuffer() {
  HashBuffer::Free();
  std::memset(title, 0, sizeof title);
}

// The count may change on other threads at any time: every read of it is an
// atomic load. The test for -1 and the update stay two separate steps.
int HashBuffer::Retain() {
  if (AtomicLoad(&retainCount) == -1) return 1;
  return TraceCounterIncrement(&retainCount, "HashBuffer", 119);
}

int HashBuffer::Release() {
  if (AtomicLoad(&retainCount) == -1) return 1;
  int const count = TraceCounterDecrement(&retainCount, "HashBuffer", 130);
  if (count > 0) return count;
  if ((status & STATUS_IN_PLACE) != 0)
    Destroy();
  else
    delete this;
  return count;
}

int HashBuffer::GetRetainCount() { return AtomicLoad(&retainCount); }

int HashBuffer::Destroy() {
  this->~HashBuffer();
  return 0;
}

int HashBuffer::Create(DataBuffer** out, int flags) {
  return CreateClone(this, out, flags, kCreatedBuffer);
}

int HashBuffer::Initialize(DataRecord* record) {
  if (storage != nullptr) std::memset(storage, 0, static_cast<std::size_t>(bufferSize));
  if (record == nullptr) {
    SetBlockCount(0, 0);
    std::memset(title, 0, sizeof title);
    timeStamp = 0;
    channel = 0;
    source = 0;
    program = 0;
    return 0;
  }
  DataType type;
  record->GetDataType(&type, 0);
  // Never read more than the source holds, whatever its count says.
  std::int64_t const held = std::min<std::int64_t>(
      static_cast<std::int64_t>(record->GetBlockCount()) * record->GetBlockSize(),
      record->GetBufferSize(0));
  Render(&type, 0, (*record)[0], static_cast<int>(std::max<std::int64_t>(held, 0)), 0);
  SetTitle(record->GetTitle(0), 0);
  SetTimeStamp(record->GetTimeStamp(0), 0);
  SetContentType(record->GetContentType());
  SetChannel(record->GetChannel());
  SetSource(record->GetSource());
  SetProgram(record->GetProgram());
  SetBlockCount(record->GetBlockCount(), 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Data type and format

int HashBuffer::GetDataType(DataType* type, int flags) {
  if (type != nullptr) std::memset(type, 0, sizeof *type);
  if (format == nullptr) return 0;
  int const kind = flags == 0 ? format->kind : 0;
  if (type != nullptr) type->kind = kind;
  return kind;
}

int HashBuffer::SetDataType(int code) {
  format = HashFormat::GetHashFormat(static_cast<unsigned int>(code));
  return format != nullptr ? format->kind : 0;
}

int HashBuffer::GetSampleRate() {
  if (format == nullptr) return 1;
  return RateOrOne(format->sampleRate);
}

int HashBuffer::GetStrideSize() {
  if (format == nullptr) return 1;
  return std::max(format->blockInterval, 1) * std::max(format->hopLength, 1);
}

int HashBuffer::GetFieldCount() { return format != nullptr ? format->fieldCount : -1; }

int HashBuffer::GetFieldSize(int field) {
  constexpr int kFieldSlots = static_cast<int>(sizeof(HashFormat::fieldEnds) / sizeof(int));
  if (format == nullptr || field < 0 || field >= kFieldSlots) return 0;
  if (field == 0) return format->fieldEnds[0];
  if (field >= format->fieldCount) return 0;
  return format->fieldEnds[field] - format->fieldEnds[field - 1];
}

// ---------------------------------------------------------------------------
// Storage

int HashBuffer::GetBufferSize(int flags) { return flags == 0 ? bufferSize : 0; }

int HashBuffer::GetBlockSize() { return blockSize; }

int HashBuffer::GetBlockCount() { return blockCount; }

int HashBuffer::GetStatus(int mask) { return static_cast<int>(status & static_cast<unsigned int>(mask)); }

int HashBuffer::SetStatus(int value) {
  status = static_cast<unsigned int>(value);
  return value;
}

// Only the low 8 bits are kept, so 256 is stored as 0: the buffer then has
// no block size, holds no blocks and its block operations do nothing.
int HashBuffer::SetBlockSize(int size) {
  if (size > 0) StoreBlockSize(static_cast<std::uint8_t>(size & 0xFF));
  return blockSize;
}

// A larger block size means fewer blocks fit, so the count is cut to the new
// capacity; otherwise later reads of blockCount * blockSize bytes would run
// past the storage.
void HashBuffer::StoreBlockSize(std::uint8_t size) {
  blockSize = size;
  KeepCountWithinCapacity();
}

void HashBuffer::KeepCountWithinCapacity() {
  blockCount = std::clamp(blockCount, 0, Capacity());
}

// A whole block must lie inside the storage: with a storage that is not a
// multiple of the block size the last partial block is not addressable, so
// a writer of blockSize bytes never runs past the end.
unsigned char* HashBuffer::GetSample(int index) {
  if (!HoldsBlock(index)) return nullptr;
  return storage + static_cast<std::ptrdiff_t>(index) * blockSize;
}

unsigned char* HashBuffer::operator[](int index) { return GetSample(index); }

// Flag 0x10 reads `size` as a block count and takes the byte count from the
// duration of that many blocks in microseconds (the duration formula). A byte
// count beyond the range of int is refused and changes nothing.
int HashBuffer::Allocate(int size, int flags) {
  if (GetBlockSize() == 0) return 0;
  std::int64_t bytes;
  if ((flags & kAllocateBytes) != 0)
    bytes = size;
  else if ((flags & kAllocateDuration) != 0)
    bytes = ScaleSaturating(static_cast<std::int64_t>(size) * GetStrideSize(), kMicrosPerSecond,
                            GetSampleRate());
  else
    bytes = static_cast<std::int64_t>(size) * blockSize;
  if (bytes > INT_MAX) return 0;
  if ((flags & kAllocateModified) != 0) status |= STATUS_MODIFIED;
  if (storage != nullptr && bytes <= bufferSize && (flags & (kAllocateExact | kAllocateRealloc)) == 0)
    return bufferSize;
  if (bytes > 0 && ResizeStorage(bytes) == 0) return 0;
  if (bytes <= 0) ResizeStorage(0);
  return static_cast<int>(std::max<std::int64_t>(bytes, INT_MIN));
}

// Replaces the storage by `bytes` zeroed bytes (none for 0 or less) that
// start with a copy of the old storage, and cuts the count to the new
// capacity. Returns the new size, or 0 with nothing changed when the
// allocation fails.
int HashBuffer::ResizeStorage(std::int64_t bytes) {
  unsigned char* replacement = nullptr;
  if (bytes > 0) {
    replacement = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(bytes), 1));
    if (replacement == nullptr) return 0;
    if (storage != nullptr)
      std::memcpy(replacement, storage,
                  static_cast<std::size_t>(std::min<std::int64_t>(bufferSize, bytes)));
  }
  if (storage != nullptr) {
    bufferSize = 0;
    Free();
  }
  storage = replacement;
  bufferSize = bytes > 0 ? static_cast<int>(bytes) : 0;
  KeepCountWithinCapacity();
  return bufferSize;
}

int HashBuffer::Free() {
  if (storage != nullptr) {
    if ((status & STATUS_BORROWED) == 0) std::free(storage);
    status &= ~STATUS_BORROWED;
    storage = nullptr;
  }
  return 0;
}

// A negative count is read as 0: reducing to it would otherwise zero memory
// in front of the storage.
int HashBuffer::SetBlockCount(int count, int flags) {
  if (GetBlockSize() == 0) return 0;
  count = std::max(count, 0);
  int const capacity = Capacity();
  if ((flags & kKeepNewest) != 0 && storage != nullptr) {
    int const held = GetBlockCount();
    if (count > held) return held;
    std::int64_t const dropped = static_cast<std::int64_t>(held - count) * blockSize;
    if (timeStamp > 0) {
      std::int64_t const advance =
          ScaleSaturating(dropped * kMicrosPerSecond, GetStrideSize(), GetSampleRate()) / blockSize;
      timeStamp = SaturatingAdd(timeStamp, advance);
    }
    std::int64_t const end = std::min<std::int64_t>(static_cast<std::int64_t>(held) * blockSize, bufferSize);
    if (dropped > 0 && count > 0 && dropped < end)
      std::memmove(storage, storage + dropped, static_cast<std::size_t>(end - dropped));
    std::int64_t const kept = std::min<std::int64_t>(static_cast<std::int64_t>(count) * blockSize, bufferSize);
    std::memset(storage + kept, 0, static_cast<std::size_t>(bufferSize - kept));
    blockCount = std::min(count, capacity);
    return blockCount;
  }
  if (count <= capacity) {
    blockCount = count;
    return blockCount;
  }
  bool const mayGrow = MayGrow(status, false);
  if ((flags & kGrowExactly) != 0)
    Allocate(count, 0);
  else if (mayGrow)
    Allocate(GrownCapacity(blockCount, count, kCountGrowthHeadroom), 0);
  blockCount = std::min(count, Capacity());
  return blockCount;
}

// Makes block `index` the next one to be written. Called once per block by
// the audio hash, so the common case (the block fits) stays short.
int HashBuffer::SetBlockIndex(int index) {
  if (blockSize == 0) return 0;
  if (index < 0) return kInvalidIndexRange869;
  int const capacity = Capacity();
  if (index < capacity) {
    blockCount = index;
    return index;
  }
  return SetBlockIndexBeyondCapacity(index, capacity);
}

// Growth that fails (no memory, or a size beyond int) returns 0xCA700353 and
// leaves storage and count as they were, so the count never exceeds the
// capacity. A fixed or scrolling buffer with room for no block at all has
// nowhere to put one and returns 0xC8500365.
int HashBuffer::SetBlockIndexBeyondCapacity(int index, int capacity) {
  if (MayGrow(status, storage == nullptr)) {
    // Allocate answers 0 exactly when it refused or failed; an index that
    // is still beyond the capacity is refused as well.
    if (Allocate(GrownCapacity(blockCount, index, kIndexGrowthHeadroom), 0) == 0 || index > Capacity())
      return kInvalidMemoryHandle851;
    blockCount = index;
    return index;
  }
  if (capacity == 0) return kInvalidIndexRange869;
  int const last = capacity - 1;
  if ((status & STATUS_FIXED) == 0) {
    // Slide the window: keep blocks s .. k-1 at the front. An index far past
    // the end keeps nothing.
    std::int64_t const first = static_cast<std::int64_t>(index) - capacity + 1;
    std::int64_t const kept = capacity - first;
    if (kept > 0) {
      unsigned char* to = (*this)[0];
      unsigned char* from = (*this)[static_cast<int>(first)];
      if (to != nullptr && from != nullptr)
        std::memmove(to, from, static_cast<std::size_t>(kept * blockSize));
    }
  }
  blockCount = last;
  return last;
}

// ---------------------------------------------------------------------------
// Metadata

char const* HashBuffer::GetTitle(int) { return title; }

int HashBuffer::SetTitle(char const* text, int) {
  constexpr std::size_t kMaxTitle = sizeof title - 1;
  if (text == nullptr || text == title) return 0;
  std::size_t const length = strnlen(text, kMaxTitle);
  std::memmove(title, text, length);  // text may lie inside title
  std::memset(title + length, 0, sizeof title - length);
  return static_cast<int>(length);
}

int HashBuffer::SetChannel(long long value) {
  channel = value;
  return 1;
}
long long HashBuffer::GetChannel() { return channel; }

int HashBuffer::SetContentType(int value) {
  contentType = value;
  return value;
}
int HashBuffer::GetContentType() { return contentType; }

int HashBuffer::SetSource(long long value) {
  source = value;
  return 1;
}
long long HashBuffer::GetSource() { return source; }

int HashBuffer::SetProgram(long long value) {
  program = value;
  return 1;
}
long long HashBuffer::GetProgram() { return program; }

int HashBuffer::GetInputLength() { return 0; }

// ---------------------------------------------------------------------------
// Time arithmetic, 64-bit microseconds

// Duration of `blocks` blocks; saturates.
std::int64_t HashBuffer::BlocksToMicros(std::int64_t blocks) {
  return ScaleSaturating(blocks * GetStrideSize(), kMicrosPerSecond, RateOrOne(GetSampleRate()));
}

long long HashBuffer::GetDuration(int count) {
  return BlocksToMicros(count < 0 ? GetBlockCount() : count);
}

long long HashBuffer::GetBlockDuration(int count) {
  int const rate = GetSampleRate();
  if (rate < 1) return 0;
  return ScaleSaturating(static_cast<std::int64_t>(std::max(count, 1)) * GetStrideSize(),
                         kMicrosPerSecond, rate);
}

long long HashBuffer::GetTimeStamp(int block) {
  if (block >= 0) return SaturatingAdd(timeStamp, BlocksToMicros(block));
  std::int64_t const waiting =
      ScaleSaturating(GetInputLength(), kMicrosPerSecond, RateOrOne(GetSampleRate()));
  return SaturatingAdd(SaturatingAdd(timeStamp, waiting), BlocksToMicros(GetBlockCount()));
}

int HashBuffer::SetTimeStamp(long long time, int block) {
  std::int64_t const blocks = block < 0 ? GetBlockCount() : block;
  std::int64_t const samples = blocks * GetStrideSize() + GetInputLength();
  timeStamp = SaturatingSub(time, ScaleSaturating(samples, kMicrosPerSecond, RateOrOne(GetSampleRate())));
  return 1;
}

// Block index of a time, rounded to the nearest block: half a stride (a
// sample count, added as it is) is added to the microsecond difference.
// Returns false when a step leaves 64 bits.
bool HashBuffer::FormBlockIndex(long long time, std::int64_t* index) {
  std::int64_t const stride = GetStrideSize();
  std::int64_t offset;
  std::int64_t scaled;
  if (__builtin_sub_overflow(static_cast<std::int64_t>(time), GetTimeStamp(0), &offset)) return false;
  if (__builtin_add_overflow(offset, stride / 2, &offset)) return false;
  if (__builtin_mul_overflow(offset, static_cast<std::int64_t>(GetSampleRate()), &scaled)) return false;
  *index = scaled / stride / kMicrosPerSecond;
  return true;
}

// An index that cannot be formed or does not fit an int is answered with
// 0xC8500365 (invalid index range), which every caller also sees as a
// negative, unusable index.
int HashBuffer::GetBlockIndex(long long time) {
  std::int64_t index;
  if (!FormBlockIndex(time, &index) || !FitsInInt(index)) return kInvalidIndexRange869;
  return static_cast<int>(index);
}

// ---------------------------------------------------------------------------
// Rendering ready-made blocks

int HashBuffer::Render(DataType const* type, long long, void const* data, int size, long long time) {
  if (type != nullptr && type->kind != 0 && format != nullptr && type->kind != format->kind)
    return kInvalidDataSampleType765;
  if (data == nullptr) return ScrollStored(size);
  return RenderBlocks(static_cast<unsigned char const*>(data), size, time);
}

// Render without data. A positive size drops that many bytes from the front,
// 0 empties the buffer, and a negative size shifts the stored bytes toward
// the end by -size bytes and zeroes the bytes it opens at the front (room
// for blocks to be placed in front). The shift must keep every stored byte
// inside the storage; otherwise 0xC110031A and nothing changes.
//
// STATUS_MODIFIED means the blocks differ from what was last saved or
// loaded, so a scroll sets it whenever it moves stored bytes or changes the
// block count, as a Render that writes does; a refused scroll, or emptying a
// buffer that holds no blocks, leaves it as it was.
int HashBuffer::ScrollStored(int size) {
  if (storage == nullptr) return kVoidMemoryPointer776;
  if (blockSize == 0) return 0;
  std::int64_t const used = std::min<std::int64_t>(bufferSize, static_cast<std::int64_t>(blockCount) * blockSize);
  std::int64_t remaining = 0;
  if (size > 0) {
    remaining = used - size;
    if (remaining < 0) return kInvalidParameterValue784;
    std::memmove(storage, storage + size, static_cast<std::size_t>(remaining));
  } else if (size < 0) {
    std::int64_t const shift = -static_cast<std::int64_t>(size);
    remaining = used + shift;
    if (remaining > bufferSize) return kInvalidParameterValue794;
    std::memmove(storage + shift, storage, static_cast<std::size_t>(used));
    std::memset(storage, 0, static_cast<std::size_t>(shift));
  }
  bool const moved = size > 0 || (size < 0 && used > 0);
  int const countBefore = blockCount;
  int const result = SetBlockIndex(static_cast<int>(remaining / blockSize));
  if (result >= 0 && (moved || blockCount != countBefore)) status |= STATUS_MODIFIED;
  return result;
}

// Render with data: raw blocks, or a hash file image (header and payload).
// Offsets are formed in 64 bits; a target whose bytes would lie before the
// storage or beyond the range of int is refused with 0xC8500365.
int HashBuffer::RenderBlocks(unsigned char const* data, int size, long long time) {
  std::int64_t length = size;
  bool headerFound = false;
  if (size < 0 || size >= DataHeader::kSize) {
    int const parsed = ParseHeader(reinterpret_cast<DataHeader*>(const_cast<unsigned char*>(data)), 0);
    if (static_cast<unsigned int>(parsed) >= 0x100000u) return kInvalidParameterValue806;
    if (parsed != 0) {
      headerFound = true;
      data += DataHeader::kSize;
      length = static_cast<std::int64_t>(size) - DataHeader::kSize;
      if (length < 0 || length > parsed) length = parsed;
      if (length == 0) return 0;
    }
  }
  if (!headerFound) {
    if (size == 0) return 0;
    if (size < 0) return kInvalidDataSampleBuffer822;
  }

  std::int64_t target;
  if (time >= kFirstTimeTarget)
    target = GetBlockIndex(time);
  else if (time >= 0)
    target = time;
  else
    target = GetBlockCount();

  if (blockSize == 0) return 0;
  length = length / blockSize * blockSize;
  std::int64_t const offset = target * blockSize;
  if (offset < 0 || offset + length > INT_MAX) return kInvalidIndexRange869;

  bool const grow = MayGrow(status, storage == nullptr) && offset + length > bufferSize;
  if ((storage == nullptr || grow) && offset + length > 0 && ResizeStorage(offset + length) == 0)
    return kInvalidMemoryHandle851;

  std::int64_t const written = std::min<std::int64_t>(bufferSize - offset, length);
  if (written == 0) return 0;
  if (written < 0) return kInvalidIndexRange869;
  if (storage == nullptr) return kInvalidMemoryPointer872;
  std::memmove(storage + offset, data, static_cast<std::size_t>(written));

  std::int64_t const count =
      std::max<std::int64_t>(static_cast<std::int64_t>(blockCount) * blockSize, offset + written) / blockSize;
  if (count > blockCount) SetBlockCount(static_cast<int>(count), 0);
  status |= STATUS_MODIFIED;
  return GetBlockCount();
}

}  // namespace korvane::mirel
