#pragma once

#include <cstdint>

#include "../core/DataType.h"
#include "DataStream.h"

namespace korvane::mirel {

// A stream that produces data and pushes it into sinks. Chunks come from an
// inner stream or, without one, from the source's own data buffer; each is
// described by a DataType record and rendered into the sink in slot 0 and
// into the sink whose slot is the chunk's kind.
//
// Counted: created with a count of 0; the Release that brings it back to 0
// deletes the object. The source holds one reference to its inner stream
// and one to each installed sink.
class MIREL_API DataSource : public DataStream {
 public:
  static constexpr int kNameLength = 260;  // 259 characters and the terminator
  static constexpr int kSinkSlots = 255;
  static constexpr int kDefaultBufferSize = 4096;

  DataSource(char const* path, char const* mode);
  ~DataSource() override;

  // DataObject
  int Retain() override;
  int Release() override;
  int Render(DataType const* type, long long position, void const* data, int length,
             long long timeStamp) override;
  int GetDataType(DataType* type, int flags) override;

  // DataStream
  int Open(char const* path, char const* mode, int flags) override;
  int Close() override;
  int Read(void* buffer, int length) override;
  int Write(void const* data, int length) override;
  long long GetLength() override;
  int SetDataSink(DataObject* sink, int index) override;
  int Process(int count) override;
  long long Seek(long long position) override;
  long long Tell() override;
  int Flush() override;

  // DataSource
  virtual void* Allocate(int size, int flags);
  virtual int Decode(DataType* type, long long position, void*& data, int& length,
                     long long* timeStamp);
  virtual void* GetDataBuffer(int unused);
  virtual int GetBufferSize(int unused);
  virtual int GetBlockSize();
  virtual int SetDataStream(DataStream* stream);

 protected:
  DataType sourceType;
  char name[kNameLength];
  std::int32_t retainCount;
  DataStream* stream;
  void* dataBuffer;
  std::int32_t bufferSize;
  std::int32_t reserved;
  std::int64_t position;
  std::int32_t sinkCount;
  DataObject* sinks[kSinkSlots];
};

}  // namespace korvane::mirel
