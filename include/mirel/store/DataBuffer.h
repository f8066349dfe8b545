/*
 * Two abstract layers that let callers work on fingerprints without knowing the concrete class.
 * The lower one covers storage, block access and loading or saving through a stream; the upper one
 * adds metadata, time stamps and matching against another record. HashBuffer implements both. Code
 * holding a pointer to the lower layer reaches the upper one through dynamic_cast, which yields
 * null for a buffer that is no record.
 */
#pragma once

#include "../core/DataObject.h"

namespace korvane::mirel {

class DataStream;
class DataRecord;
struct MatchRegion;
class DataRequest;

// A buffer of equal-sized blocks.
class MIREL_API DataBuffer : public DataObject {
 public:
  // Must stay virtual: HashBuffer::CreateClone destroys an object through this base pointer and
  // then builds a new one in the same memory.
  ~DataBuffer() override;
  virtual int Allocate(int size, int flags);
  virtual int Free();
  virtual int GetBufferSize(int flags) = 0;
  virtual int GetSampleRate();
  virtual int GetStrideSize();
  virtual int Load(DataStream* stream, int flags);
  virtual int Save(DataStream* stream, int flags);
  virtual int GetBlockSize();
  virtual int GetBlockCount();
  virtual int SetBlockCount(int count, int flags);
  virtual int Create(DataBuffer** out, int flags);
  virtual int GetStatus(int mask);
  virtual int SetStatus(int status);
  virtual unsigned char* GetSample(int index);
  virtual unsigned char* operator[](int index);
  virtual long long GetBlockDuration(int count);
  // HashBuffer does not override this pair, so the base class's answer applies there.
  virtual int GetMerit(int kind, double* out, int count);
  virtual int SetMerit(int kind, double* values, int count);
};

// A buffer that is also a fingerprint record: metadata, time arithmetic and
// matching.
class MIREL_API DataRecord : public DataBuffer {
 public:
  ~DataRecord() override;
  virtual char const* GetTitle(int which) = 0;
  virtual int Initialize(DataRecord* source) = 0;
  virtual int SetTitle(char const* title, int which) = 0;
  virtual long long GetDuration(int count) = 0;
  virtual int GetFieldSize(int field) = 0;
  virtual int GetFieldCount() = 0;
  virtual int SetChannel(long long channel) = 0;
  virtual long long GetChannel() = 0;
  virtual int SetContentType(int contentType) = 0;
  virtual int GetContentType() = 0;
  virtual int SetSource(long long source) = 0;
  virtual long long GetSource() = 0;
  virtual int SetProgram(long long program) = 0;
  virtual long long GetProgram() = 0;
  virtual int SetTimeStamp(long long time, int block) = 0;
  virtual long long GetTimeStamp(int block) = 0;
  virtual int GetInputLength();
  virtual int GetBlockIndex(long long time) = 0;
  // The region is both input and output: its startA and startB give the candidate alignment, and
  // matching widens and scores it.
  virtual int Compare(DataRecord* other, MatchRegion* region, DataRequest* request, int flags) = 0;
  virtual int Verify(DataRecord* other, MatchRegion* region, DataRequest* request, int flags) = 0;
};

}  // namespace korvane::mirel
