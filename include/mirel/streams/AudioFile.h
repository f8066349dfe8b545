#pragma once

#include <cstdio>

#include "DataSource.h"

namespace korvane::mirel {

// A data source that is itself a file of raw PCM, always described as
// signed 16-bit little-endian mono at 8000 Hz. No header is parsed, skipped
// or written: a WAV file's header bytes are delivered as samples like the
// rest. With no sinks installed, rendering into it records the raw bytes.
class MIREL_API AudioFile : public DataSource {
 public:
  static constexpr int kSampleRate = 8000;
  static constexpr int kBitsPerSample = 16;
  static constexpr int kFrameBytes = 2;

  AudioFile(char const* path, char const* mode);
  ~AudioFile() override;

  int GetDataType(DataType* type, int flags) override;
  int Open(char const* path, char const* mode, int flags) override;
  int Close() override;
  int Read(void* buffer, int length) override;
  int Write(void const* data, int length) override;
  long long Seek(long long position) override;
  long long Tell() override;
  int GetBlockSize() override;

 protected:
  std::FILE* file;
};

}  // namespace korvane::mirel
