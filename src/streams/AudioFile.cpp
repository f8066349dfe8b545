#include <mirel/streams/AudioFile.h>

#include <climits>
#include <cstring>

#include "StdioTransfer.h"

namespace korvane::mirel {

AudioFile::AudioFile(char const* path, char const* mode) : DataSource(path, mode), file(nullptr) {
  if (path != nullptr) AudioFile::Open(path, mode, 0);
}

AudioFile::~AudioFile() { AudioFile::Close(); }

int AudioFile::GetDataType(DataType* type, int) {
  if (type != nullptr) {
    std::memset(type, 0, sizeof *type);
    type->kind = kKindAudio;
    type->sampleRate = kSampleRate;
    type->bitsPerSample = kBitsPerSample;
    type->channelCount = 1;
    type->frameBytes = kFrameBytes;
  }
  return kKindAudio;
}

// Always closes first; the path is handed to fopen as given and not stored,
// so a null or empty path only closes.
int AudioFile::Open(char const* path, char const* mode, int) {
  Close();
  char const* openMode = (mode != nullptr && mode[0] != '\0') ? mode : "rb";
  if (path != nullptr && path[0] != '\0') file = std::fopen(path, openMode);
  return file != nullptr ? 1 : 0;
}

int AudioFile::Close() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
  return 1;
}

int AudioFile::Read(void* buffer, int length) { return StdioRead(file, buffer, length); }

int AudioFile::Write(void const* data, int length) { return StdioWrite(file, data, length); }

// Answers the position asked for, whatever the outcome of the seek.
long long AudioFile::Seek(long long position) {
  if (file == nullptr) return 0;
  if (position == -1) {
    std::fseek(file, 0, SEEK_END);
  } else if (position >= LONG_MIN && position <= LONG_MAX) {
    std::fseek(file, static_cast<long>(position), SEEK_SET);
  }
  return position;
}

long long AudioFile::Tell() {
  if (file == nullptr) return 0;
  return std::ftell(file);
}

int AudioFile::GetBlockSize() { return kFrameBytes; }

}  // namespace korvane::mirel
