#include "ClassFactory.h"

#include <strings.h>

#include <cstring>

#include "../core/ResultCode.h"
#include "../core/TraceCounter.h"
#include "../engine/HashFormat.h"
#include "../store/DataBuffer.h"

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
// BaseFactory: creating operations. Only the checks that need no concrete
// stream, source or record class are in place yet; each answers its first
// failure until those classes exist.

namespace {

// Asks the registered factories, newest first, to make the object; `ask`
// calls the same creating operation on the factory it is given. Skips empty
// slots and this factory itself. Answers the first positive result that
// came with an object in `*out`, or 0 when the caller has to go on with its
// own way of making it.
template <class Object, class Ask>
int AskRegisteredFactories(ClassFactory* const* factories, int factoryCount,
                           ClassFactory const* self, Object* const* out, Ask ask) {
  for (int i = factoryCount - 1; i >= 0; --i) {
    ClassFactory* other = factories[i];
    if (other == nullptr || other == self) continue;
    int const result = ask(*other);
    if (result > 0 && *out != nullptr) return result;
  }
  return 0;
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

int BaseFactory::CreateSource(DataSource** out, char const* name, char const*) {
  if (out == nullptr) return kInvalidObjectHandle167;
  if (name == nullptr) return kInvalidObjectName170;
  return 0;
}

int BaseFactory::CreateStream(DataStream** out, char const* name, char const*) {
  if (out == nullptr) return kInvalidObjectHandle209;
  if (name == nullptr) return kInvalidObjectName212;
  return kInvalidObjectType259;
}

int BaseFactory::CreateRecord(DataRecord**, unsigned int, float) { return 0; }

int BaseFactory::Load(DataRecord** out, DataStream*) {
  if (out == nullptr) return kInvalidObjectHandle311;
  return kInvalidObjectType322;
}

}  // namespace korvane::mirel
