#include <mirel/api/ClassFactory.h>

#include <strings.h>

#include <cstring>
#include <new>

#include <mirel/core/ResultCode.h>
#include <mirel/core/TraceCounter.h>
#include <mirel/engine/HashFormat.h>
#include <mirel/core/AutoRelease.h>
#include <mirel/store/DataBuffer.h>
#include <mirel/store/HashBuffer.h>
#include <mirel/streams/AudioFile.h>
#include <mirel/streams/DataSource.h>
#include <mirel/api/BufferFunctions.h>

// The library's factory must be usable from the first instruction of any
// static initialiser, so its construction has to happen at compile time.
// These attributes make the compiler refuse a dynamic initialisation.
#if defined(__clang__)
#define MIREL_CONSTANT_INIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__)
#define MIREL_CONSTANT_INIT __constinit
#else
#define MIREL_CONSTANT_INIT
#endif

namespace korvane::mirel {

// ---------------------------------------------------------------------------
// ClassFactory: every operation reports "nothing done".

ClassFactory::~ClassFactory() = default;
int ClassFactory::Retain() { return -1; }
int ClassFactory::Release() { return -1; }
int ClassFactory::Register(ClassFactory*) { return -1; }
int ClassFactory::CreateSource(DataSource**, char const*, char const*) { return -1; }
int ClassFactory::CreateStream(DataStream**, char const*, char const*) { return -1; }
int ClassFactory::CreateRecord(DataRecord**, unsigned int, float) { return -1; }
int ClassFactory::CreateTable(DataTable**, unsigned int) { return -1; }
int ClassFactory::Load(DataRecord**, DataStream*) { return -1; }
int ClassFactory::Destroy(DataObject*) { return -1; }
int ClassFactory::Render(DataType const*, DataBuffer*, void const*, int, long long) { return -1; }
int ClassFactory::Store(DataBuffer*, void*, int) { return -1; }
int ClassFactory::GetDataType(char const*, int) { return -1; }

// ---------------------------------------------------------------------------
// The current factory.

MIREL_CONSTANT_INIT BaseFactory GlbBaseFactory(0);
MIREL_CONSTANT_INIT ClassFactory* GlbClassFactory = &GlbBaseFactory;

ClassFactory* GetClassFactory(ClassFactory* factory, int) {
  return factory != nullptr ? factory : GlbClassFactory;
}

ClassFactory* SetClassFactory(ClassFactory* factory, int) {
  GlbClassFactory = factory != nullptr ? factory : &GlbBaseFactory;
  return GlbClassFactory;
}

// ---------------------------------------------------------------------------
// BaseFactory: registration, names, texts and keys.

namespace {

constexpr char const kRetainCounterKey[] = "trace_retain_counter";
constexpr char const kMemoryPageCounterKey[] = "trace_mempage_counter";

// The text after the last '.', or the whole name when it has none.
char const* NameExtension(char const* name) {
  char const* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : name;
}

// "mra1" matches on its first four characters (so "mra1x" counts), the
// three-letter tag only exactly.
bool NamesFormat(char const* extension, char const* tag4, char const* tag3) {
  return strncasecmp(extension, tag4, 4) == 0 || strcasecmp(extension, tag3) == 0;
}

}  // namespace

BaseFactory::~BaseFactory() = default;

int BaseFactory::Register(ClassFactory* factory) {
  if (factoryCount >= kMaxFactories) return 0;
  factories[factoryCount] = factory;
  return factoryCount++;
}

int BaseFactory::Destroy(DataObject* object) { return object != nullptr ? object->Release() : 0; }

int BaseFactory::Render(DataType const* type, DataBuffer* buffer, void const* data, int length,
                        long long timeStamp) {
  return buffer != nullptr ? buffer->Render(type, 0, data, length, timeStamp) : 0;
}

int BaseFactory::Store(DataBuffer*, void*, int) { return 0; }

int BaseFactory::GetDataType(char const* name, int) {
  if (name == nullptr || name[0] == '\0') return -1;
  char const* extension = NameExtension(name);
  if (NamesFormat(extension, "mra1", "mra")) return static_cast<int>(kAudioFormatCode);
  if (NamesFormat(extension, "mrv1", "mrv")) return static_cast<int>(kVideoFormatCode);
  return -1;
}

std::string BaseFactory::GetInfo(int code, DataBuffer*) { return ResultText(code); }

// A null key names neither counter, so it gets the unknown-key answer
// rather than a crash.
long long BaseFactory::GetKeyValue(char const* key, int) {
  if (key != nullptr && strcasecmp(key, kRetainCounterKey) == 0) return GetTraceRetainCounter();
  if (key != nullptr && strcasecmp(key, kMemoryPageCounterKey) == 0)
    return GetTraceMemoryPageCounter();
  return kInvalidParameterName485;
}

long long BaseFactory::SetKeyValue(char const*, long long) { return kInvalidParameterName490; }

long long BaseFactory::operator[](char const* key) { return GetKeyValue(key, 0); }

// ---------------------------------------------------------------------------
// BaseFactory: creating operations. Each asks the registered factories
// first; every object it makes itself reaches the caller holding one
// reference.

namespace {

// Asks the registered factories, newest first, to make the object; `ask`
// calls the same creating operation on the factory it is given. Skips empty
// slots and this factory itself. Answers the first positive result that
// came with an object in `*out`, or 0 when the caller has to go on with its
// own way of making it. A null `out` can bring no object back.
template <class Object, class Ask>
int AskRegisteredFactories(ClassFactory* const* factories, int factoryCount,
                           ClassFactory const* self, Object* const* out, Ask ask) {
  for (int i = factoryCount - 1; i >= 0; --i) {
    ClassFactory* other = factories[i];
    if (other == nullptr || other == self) continue;
    int const result = ask(*other);
    if (result > 0 && out != nullptr && *out != nullptr) return result;
  }
  return 0;
}

// ".wav" and ".pcm" name the same kind of file: raw 16-bit mono PCM.
bool NamesAudioFile(char const* extension) {
  return strcasecmp(extension, ".wav") == 0 || strcasecmp(extension, ".pcm") == 0;
}

// Blocks for `seconds` of a record, computed in single precision and
// truncated. Seconds that are not positive (NaN included) give none, and so
// does a count beyond an int, whose conversion would be undefined.
bool BlocksForSeconds(float seconds, int rate, int stride, int* blocks) {
  if (!(seconds > 0.0f)) return false;
  float const count = seconds * static_cast<float>(rate) / static_cast<float>(stride);
  if (!(count < 2147483648.0f)) return false;
  *blocks = static_cast<int>(count);
  return true;
}

// CreateHash for an out-parameter of the record interface: `*out` changes
// only when a hash was made.
int CreateHashRecord(DataRecord** out, unsigned int code) {
  HashBuffer* hash = nullptr;
  int const result = CreateHash(&hash, code);
  if (hash != nullptr) *out = hash;
  return result;
}

}  // namespace

int BaseFactory::CreateTable(DataTable** out, unsigned int code) {
  if (out == nullptr) return kVoidObjectHandle127;
  int const made =
      AskRegisteredFactories(factories, factoryCount, this, out,
                             [&](ClassFactory& other) { return other.CreateTable(out, code); });
  // The library has no table of its own.
  return made > 0 ? made : kInvalidObjectType158;
}

// The stream is handed out holding one reference also when Open fails; the
// result is then Open's.
int BaseFactory::CreateStream(DataStream** out, char const* name, char const* mode) {
  if (out == nullptr) return kInvalidObjectHandle209;
  if (name == nullptr) return kInvalidObjectName212;
  char const* extension = std::strrchr(name, '.');
  if (extension == nullptr) return kInvalidObjectType217;
  int const made = AskRegisteredFactories(
      factories, factoryCount, this, out,
      [&](ClassFactory& other) { return other.CreateStream(out, name, mode); });
  if (made > 0) return made;
  if (*out == nullptr && NamesAudioFile(extension)) *out = new (std::nothrow) AudioFile(nullptr, "rb");
  if (*out == nullptr) return kInvalidObjectType259;
  (*out)->Retain();
  return (*out)->Open(name, mode, 0);
}

// A plain source over the stream that CreateStream makes for the name. The
// holder gives its reference back once the source has taken its own.
int BaseFactory::CreateSource(DataSource** out, char const* name, char const* mode) {
  if (out == nullptr) return kInvalidObjectHandle167;
  if (name == nullptr) return kInvalidObjectName170;
  int const made = AskRegisteredFactories(
      factories, factoryCount, this, out,
      [&](ClassFactory& other) { return other.CreateSource(out, name, mode); });
  if (made > 0) return made;
  if (*out == nullptr) {
    AutoRelease<DataStream> stream;
    if (CreateStream(stream, name, mode) > 0 && stream != nullptr) {
      if (auto* source = new (std::nothrow) DataSource(nullptr, "rb")) {
        source->Retain();
        *out = source;
        source->SetDataStream(stream);
      }
    }
  }
  if (*out == nullptr) return 0;
  return (*out)->Open(name, mode, 0);
}

int BaseFactory::CreateRecord(DataRecord** out, unsigned int code, float seconds) {
  int const made = AskRegisteredFactories(
      factories, factoryCount, this, out,
      [&](ClassFactory& other) { return other.CreateRecord(out, code, seconds); });
  if (made > 0) return made;
  if (out == nullptr) return CreateHash(nullptr, code);
  int const created = CreateHashRecord(out, code);
  DataRecord* record = *out;
  if (record == nullptr) return 0;
  int const stride = record->GetStrideSize();
  int blocks = 0;
  if (stride > 0 && BlocksForSeconds(seconds, record->GetSampleRate(), stride, &blocks))
    record->Allocate(blocks, 0);
  return created;
}

// The record's kind comes from the stream, or from the name it carries.
// Without a stream there is no kind to go by: nothing is created and the
// answer is Load's own for a missing stream (0xD26001FE).
int BaseFactory::Load(DataRecord** out, DataStream* stream) {
  if (out == nullptr) return kInvalidObjectHandle311;
  if (*out == nullptr) {
    if (stream == nullptr) return kVoidStreamPointer510;
    int code = stream->GetDataType(nullptr, 0);
    if (code == -1) code = GetDataType(stream->GetName(), 0);
    CreateHashRecord(out, static_cast<unsigned int>(code));
  }
  if (*out == nullptr) return kInvalidObjectType322;
  return (*out)->Load(stream, 0);
}

}  // namespace korvane::mirel
