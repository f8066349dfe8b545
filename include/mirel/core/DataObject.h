#pragma once

#include "DataType.h"
#include "Export.h"

namespace korvane::mirel {

// Root interface of every object the library hands out. Each operation has a
// default, so a class overrides only what it supports.
class MIREL_API DataObject {
 public:
  virtual int Retain();
  virtual int Release();
  virtual int GetRetainCount();
  virtual int Render(DataType const* type, long long position, void const* data, int length,
                     long long timeStamp);
  virtual int GetDataType(DataType* type, int flags);
  virtual ~DataObject();
};

}  // namespace korvane::mirel
