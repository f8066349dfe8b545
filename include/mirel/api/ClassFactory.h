#pragma once

#include <string>

#include "../core/DataObject.h"

namespace korvane::mirel {

class DataBuffer;
class DataRecord;
class DataSource;
class DataStream;
class DataTable;  // declared only: no table is implemented

// Registry of object makers and authority on names. Every operation
// defaults to -1 (nothing done).
class MIREL_API ClassFactory {
 public:
  virtual ~ClassFactory();
  virtual int Retain();
  virtual int Release();
  virtual int Register(ClassFactory* factory);
  virtual int CreateSource(DataSource** out, char const* name, char const* mode);
  virtual int CreateStream(DataStream** out, char const* name, char const* mode);
  virtual int CreateRecord(DataRecord** out, unsigned int code, float seconds);
  virtual int CreateTable(DataTable** out, unsigned int code);
  virtual int Load(DataRecord** out, DataStream* stream);
  virtual int Destroy(DataObject* object);
  virtual int Render(DataType const* type, DataBuffer* buffer, void const* data, int length,
                     long long timeStamp);
  virtual int Store(DataBuffer* buffer, void* data, int length);
  virtual int GetDataType(char const* name, int flags);
  virtual std::string GetInfo(int code, DataBuffer* buffer) = 0;
  virtual long long GetKeyValue(char const* key, int flags) = 0;
  virtual long long SetKeyValue(char const* key, long long value) = 0;
  virtual long long operator[](char const* key) = 0;
};

// The library's factory. Not counted: Retain and Release answer -1.
class MIREL_API BaseFactory : public ClassFactory {
 public:
  static constexpr int kMaxFactories = 10;

  // constexpr, so that GlbBaseFactory is ready before any static
  // initialiser of another translation unit could ask for it.
  constexpr explicit BaseFactory(int /*unused*/) : factories{}, factoryCount(0) {}
  ~BaseFactory() override;
  int Register(ClassFactory* factory) override;
  int CreateSource(DataSource** out, char const* name, char const* mode) override;
  int CreateStream(DataStream** out, char const* name, char const* mode) override;
  int CreateRecord(DataRecord** out, unsigned int code, float seconds) override;
  int CreateTable(DataTable** out, unsigned int code) override;
  int Load(DataRecord** out, DataStream* stream) override;
  int Destroy(DataObject* object) override;
  int Render(DataType const* type, DataBuffer* buffer, void const* data, int length,
             long long timeStamp) override;
  int Store(DataBuffer* buffer, void* data, int length) override;
  int GetDataType(char const* name, int flags) override;
  std::string GetInfo(int code, DataBuffer* buffer) override;
  long long GetKeyValue(char const* key, int flags) override;
  long long SetKeyValue(char const* key, long long value) override;
  long long operator[](char const* key) override;

 protected:
  ClassFactory* factories[kMaxFactories];
  int factoryCount;
};

MIREL_API extern BaseFactory GlbBaseFactory;
MIREL_API extern ClassFactory* GlbClassFactory;

// `factory` when given, else the current factory.
MIREL_API ClassFactory* GetClassFactory(ClassFactory* factory, int unused);
// Installs `factory` (the library's own when null) and returns it.
MIREL_API ClassFactory* SetClassFactory(ClassFactory* factory, int unused);

}  // namespace korvane::mirel
