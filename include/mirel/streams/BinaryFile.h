#pragma once

#include <cstdint>
#include <cstdio>

#include "DataStream.h"

namespace korvane::mirel {

// A file stream over standard I/O with an optional pair of block buffers,
// one for reading and one for writing. Unbuffered (the state after
// construction) every Read and Write is one fread or fwrite of the whole
// length; buffered, whole blocks still pass straight between the caller's
// memory and the file and only the remainder goes through a buffer, so a
// buffered file always grows by whole, zero-padded blocks.
//
// Counted: created with a count of 0; the Release that brings the count back
// to 0 deletes the object. One built on the stack is simply never retained.
class MIREL_API BinaryFile : public DataStream {
 public:
  static constexpr int kNameLength = 260;  // 259 characters and the terminator
  static constexpr int kDefaultBufferSize = 512;

  BinaryFile(char const* path, char const* mode);
  ~BinaryFile() override;

  // DataObject
  int Retain() override;
  int Release() override;
  // A binary file used as a sink records the raw bytes rendered into it.
  int Render(DataType const* type, long long position, void const* data, int length,
             long long timeStamp) override;
  int GetDataType(DataType* type, int flags) override;

  // DataStream
  int Open(char const* path, char const* mode, int flags) override;
  int Close() override;
  int Read(void* buffer, int length) override;
  int Write(void const* data, int length) override;
  char const* GetName() override;
  long long GetLength() override;
  int SetDataSink(DataObject* sink, int index) override;
  int Process(int count) override;
  long long Seek(long long position) override;
  long long Tell() override;
  int Flush() override;

  // BinaryFile
  virtual int Skip(int count);
  virtual int SetBufferSize(int size);

  // Raw transfers at the FILE stream; 0 when no file is open.
  int SystemRead(void* buffer, int length);
  int SystemWrite(void const* data, int length);
  // Push the FILE stream's own pending bytes to the system (fflush); 1 when
  // they got there, 0 when no file is open or the system refused them.
  int SystemFlush();
  // Close the FILE stream (fclose) without touching the block buffers; 1 when
  // it closed cleanly (or none was open), 0 when the final write-out failed.
  int SystemClose();

 protected:
  std::int32_t retainCount;
  char name[kNameLength];
  std::FILE* file;
  std::int64_t bytesWritten;
  std::int32_t bufferSize;
  std::int32_t writeCount;
  std::int32_t readCount;
  unsigned char* writeBuffer;
  unsigned char* readBuffer;
  std::int32_t formatCode;

 private:
  bool StoreName(char const* path);  // false when the path does not fit
  void FreeBuffers();
  bool RestoreBuffers();
  bool Buffered();
  long long LogicalPosition();
  int WriteBuffered(unsigned char const* data, int length);
  int ReadBuffered(unsigned char* buffer, int length);
  int TakeHeldBytes(unsigned char* buffer, int length);
  int AddWritten(int accepted);
};

// A stream that only carries a name (not owned). Everything else is the
// interface's default, so it is not counted and cannot be opened, read or
// written; hash files recognise it by GetDataType answering -1 and open a
// BinaryFile on its name instead.
class MIREL_API DefaultStream : public DataStream {
 public:
  explicit DefaultStream(char const* name);
  ~DefaultStream() override;
  char const* GetName() override;

 protected:
  char const* name;
};

}  // namespace korvane::mirel
