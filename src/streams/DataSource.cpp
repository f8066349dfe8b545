#include <mirel/streams/DataSource.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <mirel/core/TraceCounter.h>

namespace korvane::mirel {

DataSource::DataSource(char const*, char const*)
    : sourceType{},
      name{},
      retainCount(0),
      stream(nullptr),
      dataBuffer(nullptr),
      bufferSize(kDefaultBufferSize),
      reserved(0),
      position(0),
      sinkCount(0),
      sinks{} {}

DataSource::~DataSource() {
  DataSource::Close();
  if (stream != nullptr) stream->Release();
  stream = nullptr;
  for (int index = 0; index < kSinkSlots; ++index) DataSource::SetDataSink(nullptr, index);
  std::free(dataBuffer);
  dataBuffer = nullptr;
}

int DataSource::Retain() { return TraceCounterIncrement(&retainCount, "DataSource", 38); }

int DataSource::Release() {
  int const count = TraceCounterDecrement(&retainCount, "DataSource", 43);
  if (count == 0) delete this;
  return count;
}

// Slot 0 receives every chunk; slot k the chunks whose kind is k. A chunk of
// kind 0 therefore reaches the slot-0 sink twice. Hash format codes are
// beyond the slots, so such chunks reach slot 0 only.
int DataSource::Render(DataType const* type, long long position, void const* data, int length,
                       long long timeStamp) {
  if (sinkCount == 0) return Write(data, length);
  if (sinks[0] != nullptr) {
    int const first = sinks[0]->Render(type, position, data, length, timeStamp);
    if (first < 0) return first;
  }
  if (type == nullptr) return 0;
  auto const slot = static_cast<unsigned int>(type->kind);
  if (slot >= static_cast<unsigned int>(kSinkSlots)) return 0;
  if (sinks[slot] == nullptr) return 0;
  return sinks[slot]->Render(type, position, data, length, timeStamp);
}

int DataSource::GetDataType(DataType* type, int) {
  if (type != nullptr) std::memset(type, 0, sizeof *type);
  return 0;
}

// The inner stream gets the path as given; only the stored copy is cut to
// 259 characters.
int DataSource::Open(char const* path, char const* mode, int flags) {
  if (path != nullptr && path != name) {
    std::memset(name, 0, sizeof name);
    std::strncpy(name, path, kNameLength - 1);
  }
  if (stream == nullptr) return 0;
  return stream->Open(path, mode, flags);
}

int DataSource::Close() { return 1; }

int DataSource::Read(void* buffer, int length) {
  if (stream != nullptr) return stream->Read(buffer, length);
  if (dataBuffer == nullptr || length <= 0) return 0;
  int const count = std::min(length, bufferSize);
  if (buffer != dataBuffer) std::memcpy(buffer, dataBuffer, static_cast<std::size_t>(count));
  return count;
}

int DataSource::Write(void const*, int) { return 0; }
int DataSource::Flush() { return 0; }

long long DataSource::GetLength() { return stream != nullptr ? stream->GetLength() : 0; }
long long DataSource::Seek(long long target) { return stream != nullptr ? stream->Seek(target) : -1; }
long long DataSource::Tell() { return stream != nullptr ? stream->Tell() : -1; }

int DataSource::SetDataStream(DataStream* inner) {
  if (inner != stream) {
    if (inner != nullptr) inner->Retain();
    if (stream != nullptr) stream->Release();
    stream = inner;
  }
  return stream != nullptr ? 1 : 0;
}

int DataSource::SetDataSink(DataObject* sink, int index) {
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(kSinkSlots)) return 0;
  if (sink != nullptr) {
    sink->Retain();
    TraceCounterIncrement(&sinkCount, "DataSource", 73);
  }
  if (DataObject* previous = sinks[index]) {
    previous->Release();
    TraceCounterDecrement(&sinkCount, "DataSource", 78);
  }
  sinks[index] = sink;
  return index;
}

// The buffer only grows; a larger size drops the old contents.
void* DataSource::Allocate(int size, int) {
  if (size > bufferSize) {
    bufferSize = size;
    std::free(dataBuffer);
    dataBuffer = nullptr;
  } else if (dataBuffer != nullptr) {
    return dataBuffer;
  }
  if (bufferSize > 0) dataBuffer = std::malloc(static_cast<std::size_t>(bufferSize));
  return dataBuffer;
}

int DataSource::Decode(DataType* type, long long, void*& data, int& length, long long*) {
  if (type != nullptr) GetDataType(type, 0);
  if (length == 0) length = bufferSize;
  data = Allocate(length, 0);
  if (data == nullptr) return 0;
  return Read(data, length);
}

void* DataSource::GetDataBuffer(int) { return dataBuffer; }
int DataSource::GetBufferSize(int) { return bufferSize; }
int DataSource::GetBlockSize() { return 1; }

// A negative count runs until the data ends; 0 or more makes one pass. The
// tally is kept in 64 bits so that the last chunk past the 2147483647-byte
// budget cannot overflow it; the result is capped at the largest int.
int DataSource::Process(int count) {
  DataType chunkType;
  std::memset(&chunkType, 0, sizeof chunkType);
  long long budget = count < 0 ? INT_MAX : 0;
  long long total = 0;
  do {
    void* data = nullptr;
    int length = 0;
    long long timeStamp = 0;
    int const decoded = Decode(&chunkType, position, data, length, &timeStamp);
    if (decoded < 0) return decoded;
    if (decoded == 0) break;
    int const rendered = Render(&chunkType, position, data, decoded, timeStamp);
    if (rendered < 0) return rendered;
    total += decoded;
    budget -= decoded;
  } while (budget > 0);
  return static_cast<int>(std::min<long long>(total, INT_MAX));
}

}  // namespace korvane::mirel
