#include <mirel/api/HashFunctions.h>

#include <cmath>

#include <mirel/core/ResultCode.h>
#include <mirel/store/DataBuffer.h>
#include <mirel/store/HashBuffer.h>
#include <mirel/api/BufferFunctions.h>

namespace korvane::mirel::hash {

namespace {

// The largest whole number of seconds whose microseconds fit a long long.
constexpr double kMaxWholeSeconds = 9223372036854.0;
constexpr int kMeritLevel = 1;
constexpr int kModeTruncate = 0;
constexpr int kModeReduce = 1;
constexpr int kModeExpand = 2;

// Whole seconds (truncated toward zero) as microseconds. Converting a NaN,
// an infinity or an out-of-range double to an integer is undefined, so such
// values are refused (false) instead.
bool WholeSecondsToMicroseconds(double seconds, long long* microseconds) {
  if (!std::isfinite(seconds)) return false;
  double const whole = std::trunc(seconds);
  if (whole > kMaxWholeSeconds || whole < -kMaxWholeSeconds) return false;
  *microseconds = static_cast<long long>(whole) * kMicrosPerSecond;
  return true;
}

// A duration additionally has to be non-negative: a negative one sizes
// nothing.
bool DurationInMicroseconds(double seconds, long long* microseconds) {
  return WholeSecondsToMicroseconds(seconds, microseconds) && *microseconds >= 0;
}

}  // namespace

DataBuffer* CreateBuffer(int code, double seconds) {
  long long duration = 0;
  if (!DurationInMicroseconds(seconds, &duration)) return nullptr;
  DataBuffer* buffer = CreateObject(static_cast<unsigned int>(code), 0);
  if (buffer == nullptr) return nullptr;
  // A buffer that was asked for storage and got none (too many blocks for
  // an int, or no memory) is not handed out half made.
  if (ExpandBuffer(buffer, seconds) <= 0 && duration > 0) {
    ReleaseBuffer(buffer);
    return nullptr;
  }
  TruncateBuffer(buffer, 0.0);
  return buffer;
}

int ReleaseBuffer(DataBuffer* buffer) { return ReleaseObject(buffer); }

int RenderData(DataBuffer* buffer, DataType* type, void const* data, int length,
               double seconds) {
  if (buffer == nullptr || type == nullptr) return kFailure;
  long long timeStamp = 0;
  if (!WholeSecondsToMicroseconds(seconds, &timeStamp)) return kFailure;
  return buffer->Render(type, 0, data, length, timeStamp);
}

int RenderAudio(DataBuffer* buffer, void const* data, int length) {
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = 8000;
  type.bitsPerSample = 16;
  type.channelCount = 1;
  return RenderData(buffer, &type, data, length, 0.0);
}

double GetBufferLevel(DataBuffer* buffer) {
  double level = kNoSignalLevel;
  if (GetBufferMerit(buffer, kMeritLevel, &level, 1) < 1) return kNoSignalLevel;
  return level;
}

void* GetSample(DataBuffer* buffer, int index) { return GetBufferSample(buffer, index); }

int GetLength(DataBuffer* buffer, int index) { return GetBufferLength(buffer, index); }

double GetDuration(DataBuffer* buffer) {
  return static_cast<double>(GetBufferDuration(buffer));
}

int GetBlockCount(DataBuffer* buffer) { return GetBufferBlockCount(buffer); }

int GetBlockSize(DataBuffer* buffer) { return GetBufferBlockSize(buffer); }

double GetFormat(DataBuffer* buffer) {
  if (buffer == nullptr) return 0.0;
  return GetBufferFormat(buffer);
}

int SetDuration(DataBuffer* buffer, double seconds, int mode) {
  if (buffer == nullptr) return 0;
  long long duration = 0;
  if (!DurationInMicroseconds(seconds, &duration)) return 0;
  return SetBufferDuration(buffer, duration, mode);
}

int ExpandBuffer(DataBuffer* buffer, double seconds) {
  return SetDuration(buffer, seconds, kModeExpand);
}

int ReduceBuffer(DataBuffer* buffer, double seconds) {
  return SetDuration(buffer, seconds, kModeReduce);
}

int TruncateBuffer(DataBuffer* buffer, double seconds) {
  return SetDuration(buffer, seconds, kModeTruncate);
}

int SaveBuffer(DataBuffer* buffer, char const* path) { return StoreBuffer(buffer, path); }

}  // namespace korvane::mirel::hash
