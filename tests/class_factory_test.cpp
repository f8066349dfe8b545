/*
 * Checks what ClassFactory answers by default and how BaseFactory looks up types and keys,
 * registers other factories and hands work on to them. Small fakes stand in for tables, buffers
 * and objects; each returns a number of its own, so a test can tell whose answer came back through
 * the factory. Registration is tried on local registries, while lookups and argument checks use
 * the process-wide GlbBaseFactory. The current factory and the retain tally are shared by the
 * whole process, so a test that changes one puts it back before it ends.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace korvane::mirel;

namespace {

// Opens the registry for inspection.
class InspectableFactory : public BaseFactory {
 public:
  InspectableFactory() : BaseFactory(0) {}
  // No range check: i must lie within the registry's array, and only slots below Count() have been
  // filled by Register.
  ClassFactory* Slot(int i) const { return factories[i]; }
  int Count() const { return factoryCount; }
};

// A factory whose CreateTable answers a fixed result, optionally with an
// object, and counts how often it was asked.
class TableMaker : public InspectableFactory {
 public:
  // The result and the table are independent, so a maker can report success without delivering an
  // object. With a null table the caller's pointer is left untouched.
  TableMaker(int result, DataTable* table) : result(result), table(table) {}
  int CreateTable(DataTable** out, unsigned int) override {
    ++calls;
    if (table != nullptr) *out = table;
    return result;
  }
  int result;
  DataTable* table;
  int calls = 0;
};

// Gives a distinct address to compare, not a usable table: the pointer must never be dereferenced.
DataTable* FakeTable(int& storage) { return reinterpret_cast<DataTable*>(&storage); }

// A buffer that records the arguments of the Render it receives.
class RecordingBuffer : public DataBuffer {
 public:
  int GetBufferSize(int) override { return 0; }
  int Render(DataType const* t, long long p, void const* d, int l, long long ts) override {
    type = t;
    position = p;
    data = d;
    length = l;
    timeStamp = ts;
    return 33;
  }
  DataType const* type = nullptr;
  // Starts at -1 so that a recorded 0 proves Render was called with position zero.
  long long position = -1;
  void const* data = nullptr;
  int length = 0;
  long long timeStamp = 0;
};

// Release only counts and never deletes, so the object can live on the stack. The first call
// returns 1 + 40 = 41, which cannot be mistaken for a plain count.
class ReleaseCounter : public DataObject {
 public:
  int Release() override { return ++releases + 40; }
  int releases = 0;
};

}  // namespace

// Minimal supplies only the four functions below; the calls tested are others, so they run
// ClassFactory's own versions. The out pointers must still be null after the refusals.
TEST(ClassFactory, DefaultsDoNothing) {
  class Minimal : public ClassFactory {
   public:
    std::string GetInfo(int, DataBuffer*) override { return {}; }
    long long GetKeyValue(char const*, int) override { return 0; }
    long long SetKeyValue(char const*, long long) override { return 0; }
    long long operator[](char const*) override { return 0; }
  } factory;
  DataStream* stream = nullptr;
  DataRecord* record = nullptr;
  EXPECT_EQ(factory.Retain(), -1);
  EXPECT_EQ(factory.Release(), -1);
  EXPECT_EQ(factory.Register(&factory), -1);
  EXPECT_EQ(factory.CreateStream(&stream, "a.wav", "rb"), -1);
  EXPECT_EQ(factory.CreateRecord(&record, 2, 1.0f), -1);
  EXPECT_EQ(factory.Load(&record, nullptr), -1);
  EXPECT_EQ(factory.Destroy(nullptr), -1);
  EXPECT_EQ(factory.Store(nullptr, nullptr, 0), -1);
  EXPECT_EQ(factory.GetDataType("a.mra1", 0), -1);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(record, nullptr);
}

TEST(BaseFactory, IsNotCounted) {
  EXPECT_EQ(GlbBaseFactory.Retain(), -1);
  EXPECT_EQ(GlbBaseFactory.Release(), -1);
}

// The cases fit one rule: take the text after the last dot, or the whole name if there is none,
// and ignore case. It must be the three letters alone, or those letters and a 1 with anything
// after it. So "mra1x" is audio, "mra2" and "mraa" are refused, and "track.mra.wav" fails because
// only "wav" counts.
TEST(BaseFactory, DataTypeByName) {
  int const audio = static_cast<int>(FormatCode("mra1"));
  int const video = static_cast<int>(FormatCode("mrv1"));
  struct {
    char const* name;
    int code;
  } const cases[] = {
      {"track.mra1", audio},
      {"track.MRA", audio},
      {"track.mra1x", audio},
      {"a.b.Mra1", audio},
      {"mra1", audio},
      {"mra", audio},
      {"x.mrv", video},
      {"x.MRV1", video},
      {"clip.mrv1.bak.mrv1z", video},
      {"track.mra2", -1},
      {"track.mr", -1},
      {"track.mraa", -1},
      {"track.mra.wav", -1},
      {"track.", -1},
      {"", -1},
      {".", -1},
      {"x.mrvv", -1},
  };
  for (auto const& c : cases) EXPECT_EQ(GlbBaseFactory.GetDataType(c.name, 0), c.code) << c.name;
  EXPECT_EQ(GlbBaseFactory.GetDataType(nullptr, 0), -1);
}

TEST(BaseFactory, KeysIgnoreCase) {
  std::int32_t count = 0;
  // Moves the tally for the length of the loop: from 0 it goes to 1, so a lookup that merely
  // answered 0 would fail. The decrement after the loop restores it.
  TraceCounterIncrement(&count, "class_factory_test", __LINE__);
  for (char const* key : {"trace_retain_counter", "TRACE_RETAIN_COUNTER", "Trace_Retain_Counter"}) {
    EXPECT_EQ(GlbBaseFactory.GetKeyValue(key, 0), GetTraceRetainCounter()) << key;
    EXPECT_EQ(GlbBaseFactory[key], GetTraceRetainCounter()) << key;
  }
  TraceCounterDecrement(&count, "class_factory_test", __LINE__);

  MemoryPage* list = nullptr;
  ASSERT_NE(AllocateMemoryPage(list, 1, 64), nullptr);
  // At least 1 rather than exactly 1, since pages held elsewhere in the process count too.
  EXPECT_GE(GetTraceMemoryPageCounter(), 1);
  EXPECT_EQ(GlbBaseFactory.GetKeyValue("TRACE_MEMPAGE_COUNTER", 0), GetTraceMemoryPageCounter());
  ReleaseMemoryList(list);
  EXPECT_EQ(GlbBaseFactory["trace_mempage_counter"], GetTraceMemoryPageCounter());
}

TEST(BaseFactory, KeyValuesWidenWithTheirSign) {
  std::int32_t count = 0;
  // The loop takes away before + 3, so the tally ends at -3 whatever it was: from 2, five
  // decrements give 2 - 5 = -3. Widened without its sign, that would read 4294967293.
  int const before = GetTraceRetainCounter();
  // Drive the global tally negative for a moment.
  for (int i = 0; i < before + 3; ++i)
    TraceCounterDecrement(&count, "class_factory_test", __LINE__);
  EXPECT_EQ(GlbBaseFactory.GetKeyValue("trace_retain_counter", 0), -3LL);
  for (int i = 0; i < before + 3; ++i)
    TraceCounterIncrement(&count, "class_factory_test", __LINE__);
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

TEST(BaseFactory, UnknownKeysAndSetting) {
  // A negative 32-bit code widened to 64 bits, hence the upper half all ones. The keys below
  // include a prefix of a real key and a real key with one character more: only a full match
  // counts.
  long long const unknown = static_cast<long long>(0xFFFFFFFFC12001E5ull);
  for (char const* key : {"", "trace_retain", "trace_retain_counter_", "error_level"})
    EXPECT_EQ(GlbBaseFactory.GetKeyValue(key, 0), unknown) << key;
  EXPECT_EQ(GlbBaseFactory.GetKeyValue(nullptr, 0), unknown);  // null names no key
  EXPECT_EQ(GlbBaseFactory["TRACE"], unknown);

  long long const refused = static_cast<long long>(0xFFFFFFFFC12001EAull);
  // Even a key that GetKeyValue knows cannot be set.
  EXPECT_EQ(GlbBaseFactory.SetKeyValue("trace_retain_counter", 5), refused);
  EXPECT_EQ(GlbBaseFactory.SetKeyValue("anything", 0), refused);
  EXPECT_EQ(GlbBaseFactory.SetKeyValue(nullptr, 0), refused);
}

TEST(BaseFactory, IndexGoesThroughTheVirtualGetKeyValue) {
  class Answering : public BaseFactory {
   public:
    Answering() : BaseFactory(0) {}
    long long GetKeyValue(char const*, int flags) override { return 1000 + flags; }
  } factory;
  // 1000 shows both that the override was reached and that the index operator passes flags of 0.
  EXPECT_EQ(factory["anything"], 1000);
}

TEST(BaseFactory, RegistersTenFactories) {
  InspectableFactory registry;
  InspectableFactory others[BaseFactory::kMaxFactories + 1];
  for (int i = 0; i < BaseFactory::kMaxFactories; ++i) EXPECT_EQ(registry.Register(&others[i]), i);
  EXPECT_EQ(registry.Count(), 10);

  // 0 is also what the first registration returns, so the count and the slots are what show that
  // the eleventh was not stored.
  EXPECT_EQ(registry.Register(&others[10]), 0);  // eleventh
  EXPECT_EQ(registry.Count(), 10);
  for (int i = 0; i < BaseFactory::kMaxFactories; ++i) EXPECT_EQ(registry.Slot(i), &others[i]) << i;
}

TEST(BaseFactory, DestroyReleases) {
  ReleaseCounter object;
  EXPECT_EQ(GlbBaseFactory.Destroy(&object), 41);
  EXPECT_EQ(object.releases, 1);
  EXPECT_EQ(GlbBaseFactory.Destroy(nullptr), 0);
}

TEST(BaseFactory, RenderPassesToTheBufferAtPositionZero) {
  RecordingBuffer buffer;
  DataType type{};
  char const bytes[4] = {1, 2, 3, 4};
  // The time stamp does not fit in 32 bits, so a narrowing on the way would show. The 33 is the
  // buffer's own result handed back.
  EXPECT_EQ(GlbBaseFactory.Render(&type, &buffer, bytes, 4, 123456789012LL), 33);
  EXPECT_EQ(buffer.type, &type);
  EXPECT_EQ(buffer.position, 0);
  EXPECT_EQ(buffer.data, bytes);
  EXPECT_EQ(buffer.length, 4);
  EXPECT_EQ(buffer.timeStamp, 123456789012LL);
  EXPECT_EQ(GlbBaseFactory.Render(&type, nullptr, bytes, 4, 0), 0);
  EXPECT_EQ(GlbBaseFactory.Store(&buffer, nullptr, 10), 0);
}

TEST(BaseFactory, CurrentFactory) {
  ASSERT_EQ(GlbClassFactory, &GlbBaseFactory);
  EXPECT_EQ(GetClassFactory(nullptr, 0), &GlbBaseFactory);
  InspectableFactory other;
  EXPECT_EQ(GetClassFactory(&other, 0), &other);

  EXPECT_EQ(SetClassFactory(&other, 0), &other);
  EXPECT_EQ(GetClassFactory(nullptr, 0), &other);
  EXPECT_EQ(GlbClassFactory, &other);

  // Null selects the base factory again. Without this the global pointer would outlive the local
  // `other`.
  EXPECT_EQ(SetClassFactory(nullptr, 0), &GlbBaseFactory);
  EXPECT_EQ(GetClassFactory(nullptr, 0), &GlbBaseFactory);
}

TEST(BaseFactory, CreateTableWithoutFactories) {
  DataTable* table = nullptr;
  // Holds only while nothing is registered with the global registry. The null out pointer has a
  // code of its own, apart from the one for finding no maker.
  EXPECT_EQ(GlbBaseFactory.CreateTable(nullptr, 2), kVoidObjectHandle127);
  EXPECT_EQ(GlbBaseFactory.CreateTable(&table, 2), kInvalidObjectType158);
  EXPECT_EQ(table, nullptr);
}

TEST(BaseFactory, CreateTableAsksTheNewestFactoryFirst) {
  int a = 0;
  int b = 0;
  InspectableFactory registry;
  TableMaker older(5, FakeTable(a));
  TableMaker newer(7, FakeTable(b));
  registry.Register(&older);
  registry.Register(&newer);
  DataTable* table = nullptr;
  // The search runs from the last slot down: slot 1 delivers a table with 7, so slot 0 is never
  // asked.
  EXPECT_EQ(registry.CreateTable(&table, 2), 7);
  EXPECT_EQ(table, FakeTable(b));
  EXPECT_EQ(older.calls, 0);
}

TEST(BaseFactory, CreateTablePassesOverFailuresAndEmptyResults) {
  int a = 0;
  InspectableFactory registry;
  TableMaker answers(9, FakeTable(a));
  TableMaker negative(-5, nullptr);
  TableMaker zero(0, nullptr);
  TableMaker positiveWithoutObject(3, nullptr);
  // The maker that delivers goes into slot 0, the last to be asked, so the search must first pass
  // the registry itself and then the results 3, 0 and -5, which come without a table.
  registry.Register(&answers);
  registry.Register(&negative);
  registry.Register(&zero);
  registry.Register(&positiveWithoutObject);
  registry.Register(&registry);  // itself: skipped, not asked again
  DataTable* table = nullptr;
  EXPECT_EQ(registry.CreateTable(&table, 2), 9);
  EXPECT_EQ(table, FakeTable(a));
  // One call each: had the registry asked itself, the makers would have been asked again.
  for (TableMaker* maker : {&answers, &negative, &zero, &positiveWithoutObject})
    EXPECT_EQ(maker->calls, 1);

  InspectableFactory noOneAnswers;
  noOneAnswers.Register(&zero);
  noOneAnswers.Register(&noOneAnswers);
  // Clears the address left by the first search, which could otherwise pass for an object
  // delivered by `zero`.
  table = nullptr;
  EXPECT_EQ(noOneAnswers.CreateTable(&table, 2), kInvalidObjectType158);
}

TEST(BaseFactory, CreatingOperationsCheckTheirArguments) {
  DataStream* stream = nullptr;
  DataSource* source = nullptr;
  // Each call but Load lacks just one argument, so its code can only come from that check. The
  // codes differ by operation as well as by argument.
  EXPECT_EQ(GlbBaseFactory.CreateStream(nullptr, "a.wav", "rb"), kInvalidObjectHandle209);
  EXPECT_EQ(GlbBaseFactory.CreateStream(&stream, nullptr, "rb"), kInvalidObjectName212);
  EXPECT_EQ(GlbBaseFactory.CreateSource(nullptr, "a.wav", "rb"), kInvalidObjectHandle167);
  EXPECT_EQ(GlbBaseFactory.CreateSource(&source, nullptr, "rb"), kInvalidObjectName170);
  EXPECT_EQ(GlbBaseFactory.Load(nullptr, nullptr), kInvalidObjectHandle311);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(source, nullptr);
}
