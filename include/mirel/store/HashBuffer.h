#pragma once

#include <cstdint>
#include <new>
#include <typeinfo>

#include "../core/DataType.h"
#include "DataBuffer.h"
#include "DataHeader.h"
#include "MatchRegion.h"

namespace korvane::mirel {

struct HashFormat;

// Status bits of a hash buffer.
constexpr unsigned int STATUS_GROW = 0x2;          // storage grows on demand
constexpr unsigned int STATUS_FIXED = 0x4;         // storage never grows
constexpr unsigned int STATUS_MODIFIED = 0x10000;  // blocks changed since Save/Load
constexpr unsigned int STATUS_BORROWED = 0x20000;  // storage is not owned
constexpr unsigned int STATUS_IN_PLACE = 0x40000;  // object lives in memory it does not own

// Constructor flags.
constexpr int kCopyContents = 0x80000;
constexpr int kConstructInPlace = 0x40000;  // built in memory the object does not own

// Blocks hold 1 to 255 bytes (the block size is one byte).
constexpr int kLargestBlockSize = 255;

// Times and durations are 64-bit microseconds.
constexpr long long kMicrosPerSecond = 1000000;

// A fingerprint: a run of fixed-size hash blocks from block 0, with a time
// stamp and metadata. Its storage can grow, stay fixed, or scroll as a
// sliding window over the newest blocks.
class MIREL_API HashBuffer : public DataRecord {
 public:
  HashBuffer(unsigned int code, HashBuffer* other, int flags);
  ~HashBuffer() override;

  // DataObject
  int Retain() override;
  int Release() override;
  int GetRetainCount() override;
  int Render(DataType const* type, long long position, void const* data, int size,
             long long timeStamp) override;
  int GetDataType(DataType* type, int flags) override;

  // DataBuffer
  int Allocate(int size, int flags) override;
  int Free() override;
  int GetBufferSize(int flags) override;
  int GetSampleRate() override;
  int GetStrideSize() override;
  int Load(DataStream* stream, int flags) override;
  int Save(DataStream* stream, int flags) override;
  int GetBlockSize() override;
  int GetBlockCount() override;
  int SetBlockCount(int count, int flags) override;
  int Create(DataBuffer** out, int flags) override;
  int GetStatus(int mask) override;
  int SetStatus(int status) override;
  unsigned char* GetSample(int index) override;
  unsigned char* operator[](int index) override;
  long long GetBlockDuration(int count) override;

  // DataRecord
  char const* GetTitle(int which) override;
  int Initialize(DataRecord* source) override;
  int SetTitle(char const* title, int which) override;
  long long GetDuration(int count) override;
  int GetFieldSize(int field) override;
  int GetFieldCount() override;
  int SetChannel(long long channel) override;
  long long GetChannel() override;
  int SetContentType(int contentType) override;
  int GetContentType() override;
  int SetSource(long long source) override;
  long long GetSource() override;
  int SetProgram(long long program) override;
  long long GetProgram() override;
  int SetTimeStamp(long long time, int block) override;
  long long GetTimeStamp(int block) override;
  int GetInputLength() override;
  int GetBlockIndex(long long time) override;
  int Compare(DataRecord* other, MatchRegion* region, DataRequest* request, int flags) override;
  int Verify(DataRecord* other, MatchRegion* region, DataRequest* request, int flags) override;

  // HashBuffer
  virtual int Destroy();
  virtual int SetBlockIndex(int index);
  virtual int Lookup(DataRecord* other, MatchRegion* region, DataRequest* request, int direction);
  virtual int Align(DataRecord* other, MatchRegion* region, DataRequest* request, int flags);
  virtual int SetBlockSize(int size);
  virtual int SetDataType(int code);
  virtual int ParseHeader(DataHeader* header, int flags);
  virtual int BuildHeader(DataHeader* header, int payload);

  HashFormat* GetFormat() const { return format; }

 protected:
  // Create for the class T: a clone of `prototype` on the heap when *out is
  // null; otherwise built in the memory of the object in *out. Reusing that
  // memory is only sound when the object there is exactly a T (a larger
  // derived object would be overrun, a smaller one would overrun us) and is
  // not the prototype itself, which the new object copies from; the old
  // object is destroyed first, releasing its storage. Answers `created` with
  // the clone retained once and stored in *out, or 0 when nothing was built.
  template <class T>
  static int CreateClone(T* prototype, DataBuffer** out, int flags, int created) {
    if (out == nullptr) return created;
    T* clone = nullptr;
    if (*out == nullptr) {
      clone = new (std::nothrow) T(0, prototype, flags);
      if (clone == nullptr) return 0;
    } else {
      DataBuffer* existing = *out;
      if (existing == prototype || typeid(*existing) != typeid(T)) return 0;
      void* memory = dynamic_cast<void*>(existing);
      existing->~DataBuffer();
      clone = new (memory) T(0, prototype, flags | kConstructInPlace);
    }
    clone->Retain();
    *out = clone;
    return created;
  }

  std::int32_t retainCount;
  unsigned char* storage;
  HashFormat* format;
  std::int32_t bufferSize;
  std::uint32_t status;
  std::int32_t blockCount;
  std::uint8_t blockSize;
  std::int64_t timeStamp;
  std::int64_t program;
  std::int64_t source;
  std::int64_t channel;
  std::int32_t contentType;
  char title[101];

 private:
  bool HoldsBlock(std::int64_t index) const {
    return storage != nullptr && blockSize != 0 && index >= 0 &&
           (index + 1) * blockSize <= bufferSize;
  }
  int Capacity() const { return blockSize == 0 ? 0 : bufferSize / blockSize; }
  void StoreBlockSize(std::uint8_t size);
  void KeepCountWithinCapacity();
  int ResizeStorage(std::int64_t bytes);
  void CopyContents(HashBuffer& other);
  int SetBlockIndexBeyondCapacity(int index, int capacity);
  int ScrollStored(int size);
  int RenderBlocks(unsigned char const* data, int size, long long timeStamp);
  bool FormBlockIndex(long long time, std::int64_t* index);
  std::int64_t BlocksToMicros(std::int64_t blocks);
  // Loading: free the storage and forget its size and count with it.
  void ReleaseStorage();
  int ReadPayload(DataStream* stream, int payload, int flags);
  int ReadPayloadInSteps(DataStream* stream, int payload);
};

}  // namespace korvane::mirel
