#pragma once

#include "../core/DataObject.h"

namespace korvane::mirel {

// Byte-stream interface. Every operation has a default meaning "not
// supported", so a stream overrides what it can do.
//
// GetHandle(int) and operator[](int) answer an opaque `void*` (null by
// default): a stream that wraps a system object may hand it out there. No
// stream of this library does.
class MIREL_API DataStream : public DataObject {
 public:
  ~DataStream() override;
  virtual int Open(char const* path, char const* mode, int flags);
  virtual int Close();
  virtual int Read(void* buffer, int length);
  virtual int Write(void const* data, int length);
  virtual char const* GetName();
  virtual long long GetLength();
  virtual int SetDataSink(DataObject* sink, int index);
  virtual int Process(int count);
  virtual long long Seek(long long position);
  virtual long long Tell();
  virtual int Flush();
  virtual void* GetHandle(int which);
  virtual void* operator[](int index);
};

}  // namespace korvane::mirel
