#pragma once

#include <mirel/mirel.h>

#include <cstdio>
#include <string>

namespace mirel_python {

namespace mirel = korvane::mirel;

// A library stream over a file that this side opened: the library reads and
// writes it as it is, so any path the system takes works (the library's own
// files keep 259 characters of a path).
class FileStream : public mirel::DataStream {
 public:
  FileStream(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}
  ~FileStream() override;
  FileStream(FileStream const&) = delete;
  FileStream& operator=(FileStream const&) = delete;

  // An open stream of the audio hash format: the library uses it as it is.
  int GetDataType(mirel::DataType* type, int flags) override;
  int Read(void* buffer, int length) override;
  int Write(void const* data, int length) override;
  char const* GetName() override { return name_.c_str(); }
  long long GetLength() override;
  long long Tell() override;

  // Flushes and closes the file; false when written bytes did not reach it.
  bool Finish();

 private:
  std::FILE* file_;
  std::string name_;
};

}  // namespace mirel_python
