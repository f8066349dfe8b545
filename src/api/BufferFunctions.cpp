#include <mirel/api/BufferFunctions.h>

#include <climits>
#include <new>

#include <mirel/core/ResultCode.h>
#include <mirel/engine/AudioHash1.h>
#include <mirel/engine/HashFormat.h>
#include <mirel/store/DataBuffer.h>
#include <mirel/store/HashBuffer.h>
#include <mirel/streams/BinaryFile.h>

namespace korvane::mirel {

namespace {

constexpr unsigned int kDefaultHashCode = 18;
constexpr unsigned int kAudioTagShort = FormatCode("mra\0");
constexpr int kModeAllocate = 0x2;

bool IsAudioHashCode(unsigned int code) {
  return code == 2 || code == 18 || code == kAudioTagShort || code == kAudioFormatCode;
}

// Blocks that `duration` microseconds fill: duration x rate / stride / 10^6,
// each division truncating. Refused (false) where that arithmetic would be
// undefined or meaningless: a negative duration, no positive stride, a
// product that overflows 64 bits, or a count beyond an int.
bool BlockCountForDuration(DataBuffer* buffer, long long duration, int* blocks) {
  if (duration < 0) return false;
  long long const stride = buffer->GetStrideSize();
  if (stride <= 0) return false;
  long long samples = 0;
  if (__builtin_mul_overflow(duration, static_cast<long long>(buffer->GetSampleRate()), &samples)) {
    return false;
  }
  long long const count = samples / stride / kMicrosPerSecond;
  if (count < 0 || count > INT_MAX) return false;
  *blocks = static_cast<int>(count);
  return true;
}

}  // namespace

int CreateHash(HashBuffer** out, unsigned int code) {
  if (code == 0 || code == 0xFFFFFFFFu) code = kDefaultHashCode;
  if (!IsAudioHashCode(code)) return 0;
  if (out == nullptr) return kCreatedHash;
  // No exception may leave the library: a failed allocation reports that
  // nothing was created, as an unsupported code does.
  AudioHash1* hash = new (std::nothrow) AudioHash1(code, nullptr, 0);
  if (hash == nullptr) return 0;
  *out = hash;
  hash->Retain();
  return kCreatedHash;
}

DataBuffer* CreateObject(unsigned int code, int blocks) {
  HashBuffer* object = nullptr;
  CreateHash(&object, code);
  if (object != nullptr && blocks > 0) object->Allocate(blocks, 0);
  return object;
}

int ReleaseObject(DataBuffer* buffer) {
  if (buffer == nullptr) return 0;
  return buffer->Release();
}

int RenderData(DataType* type, DataBuffer* buffer, void const* data, int length,
               long long timeStamp) {
  if (buffer == nullptr) return kFailure;
  return buffer->Render(type, 0, data, length, timeStamp);
}

int GetBufferMerit(DataBuffer* buffer, int kind, double* values, int count) {
  if (buffer == nullptr) return kFailure;
  return buffer->GetMerit(kind, values, count);
}

void* GetBufferSample(DataBuffer* buffer, int index) {
  if (buffer == nullptr) return nullptr;
  return (*buffer)[index];
}

int GetBufferLength(DataBuffer* buffer, int) {
  if (buffer == nullptr) return 0;
  return buffer->GetBlockCount() * buffer->GetBlockSize();
}

int SetBufferDuration(DataBuffer* buffer, long long duration, int mode) {
  if (buffer == nullptr) return 0;
  int blocks = 0;
  if (!BlockCountForDuration(buffer, duration, &blocks)) return 0;
  if ((mode & kModeAllocate) != 0) return buffer->Allocate(blocks, mode);
  return buffer->SetBlockCount(blocks, mode);
}

int GetBufferBlockCount(DataBuffer* buffer) {
  if (buffer == nullptr) return 0;
  return buffer->GetBlockCount();
}

int GetBufferBlockSize(DataBuffer* buffer) {
  if (buffer == nullptr) return 0;
  return buffer->GetBlockSize();
}

double GetBufferFormat(DataBuffer*) { return 1.0; }

long long GetBufferDuration(DataBuffer* buffer) {
  if (buffer == nullptr) return 0;
  long long const samples =
      static_cast<long long>(buffer->GetBlockCount()) * buffer->GetStrideSize();
  int const rate = buffer->GetSampleRate();
  if (rate <= 0) return 0;  // a buffer without a rate has no duration
  return samples / rate;
}

// A stream that only carries the path makes Save open its own file on it.
int StoreBuffer(DataBuffer* buffer, char const* path) {
  if (buffer == nullptr) return 0;
  DefaultStream named(path);
  return buffer->Save(&named, 0);
}

}  // namespace korvane::mirel
