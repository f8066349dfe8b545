/*
 * Checks the reference counting that other objects build on: the answers of a bare DataObject, the
 * AutoRelease holder, and the trace counters. The holder tests work through CountingStream, whose
 * shared log records the order of Retain and Release calls as text such as "+a+b-a". Where a test
 * needs the holder's destructor to be part of that record, the holder lives in an inner scope and
 * the log is read after it. The counter tests compare the global counter with a value read at
 * their start, because it belongs to the whole process and keeps what earlier tests left in it.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace korvane::mirel;

TEST(DataObject, DefaultsReportUnsupported) {
  DataObject object;
  EXPECT_EQ(object.Retain(), -1);
  EXPECT_EQ(object.Release(), -1);
  EXPECT_EQ(object.GetRetainCount(), -1);
  EXPECT_EQ(object.Render(nullptr, 0, nullptr, 10, 0), 0);
  // The kind is preset to 7 so that a call that wrote to the type, even zeros, would show.
  DataType type{};
  type.kind = 7;
  EXPECT_EQ(object.GetDataType(&type, 0), -1);
  EXPECT_EQ(type.kind, 7);
}

namespace {

// A stream that counts references and logs every Retain and Release, so the
// tests can see exactly which calls a holder makes.
class CountingStream : public DataStream {
 public:
  explicit CountingStream(char name) : name(name) {}
  int Retain() override {
    log += '+';
    log += name;
    return ++count;
  }
  // Reaching 0 destroys nothing, so a stream can be a plain fixture member and its count can still
  // be read after the last release.
  int Release() override {
    log += '-';
    log += name;
    return --count;
  }
  // Answering the stream itself lets a test recognize which object a forwarded index reached.
  void* operator[](int index) override {
    lastIndex = index;
    return this;
  }

  // One log for all streams, since the order of calls between two of them is what the assignment
  // tests compare.
  static std::string log;
  char name;
  int count = 0;
  int lastIndex = -1;
};

std::string CountingStream::log;

// A copy would hand one reference to two holders, and a move would leave
// the count to whichever holder the compiler picked: neither compiles.
// Assigning one holder to another shares the object instead (below).
static_assert(!std::is_copy_constructible_v<AutoRelease<DataStream>>);
static_assert(!std::is_move_constructible_v<AutoRelease<DataStream>>);

class AutoReleaseTest : public ::testing::Test {
 protected:
  // The log is static and outlives each test; without this, entries of the previous test would
  // spoil the comparisons.
  void SetUp() override { CountingStream::log.clear(); }
  // As fixture members the streams outlive the holders declared in a test body, so a holder's
  // destructor finds its stream still there.
  CountingStream a{'a'};
  CountingStream b{'b'};
};

}  // namespace

TEST_F(AutoReleaseTest, StartsEmptyAndReleasesNothing) {
  {
    AutoRelease<DataStream> holder;
    EXPECT_EQ(holder.held, nullptr);
    EXPECT_EQ(static_cast<DataStream*>(holder), nullptr);
  }
  EXPECT_EQ(CountingStream::log, "");
}

TEST_F(AutoReleaseTest, AssignmentRetainsNewBeforeReleasingOld) {
  {
    AutoRelease<DataStream> holder;
    EXPECT_EQ(holder = &a, &a);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(holder = &b, &b);
    // The new object is retained first. The other order could destroy it when the old object owns
    // the last reference to it.
    EXPECT_EQ(CountingStream::log, "+a+b-a");
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(b.count, 1);
  }
  EXPECT_EQ(CountingStream::log, "+a+b-a-b");
  EXPECT_EQ(b.count, 0);
}

TEST_F(AutoReleaseTest, AssigningTheHeldPointerDoesNothing) {
  AutoRelease<DataStream> holder;
  holder = &a;
  EXPECT_EQ(holder = &a, &a);
  EXPECT_EQ(CountingStream::log, "+a");
  EXPECT_EQ(a.count, 1);
  // Released only after the log was compared, so "-a" is not part of the expected text.
  holder = nullptr;
}

TEST_F(AutoReleaseTest, AssigningNullReleasesAndEmpties) {
  AutoRelease<DataStream> holder;
  holder = &a;
  EXPECT_EQ(holder = nullptr, nullptr);
  EXPECT_EQ(holder.held, nullptr);
  EXPECT_EQ(CountingStream::log, "+a-a");
  EXPECT_EQ(a.count, 0);
}

TEST_F(AutoReleaseTest, AssigningAHolderSharesItsObject) {
  AutoRelease<DataStream> first;
  AutoRelease<DataStream> second;
  first = &a;
  AutoRelease<DataStream>& result = (second = first);
  // On a holder, & answers the held pointer, so both sides are &a here and not the addresses of
  // two holders.
  EXPECT_EQ(&result, &first);
  EXPECT_EQ(second.held, &a);
  EXPECT_EQ(a.count, 2);
  second = nullptr;
  first = nullptr;
}

// Writing through the slot retains nothing. The only "+a" comes from the manual Retain, and the
// holder's destructor gives back exactly that reference, as for an object returned through an out
// parameter.
TEST_F(AutoReleaseTest, SlotTakesOverTheCreatorsReference) {
  {
    AutoRelease<DataStream> holder;
    DataStream** slot = holder;
    EXPECT_EQ(slot, &holder.held);
    a.Retain();  // the creator's reference
    *slot = &a;
    EXPECT_EQ(CountingStream::log, "+a");
  }
  EXPECT_EQ(CountingStream::log, "+a-a");
  EXPECT_EQ(a.count, 0);
}

TEST_F(AutoReleaseTest, OperatorsAnswerTheHeldPointer) {
  AutoRelease<DataStream> holder;
  holder = &a;
  EXPECT_EQ(&holder, &a);  // the held pointer, not the holder's address
  EXPECT_EQ(holder.operator->(), &a);
  EXPECT_EQ(static_cast<DataStream*>(holder), &a);
  EXPECT_EQ(holder == &a, 1);
  EXPECT_EQ(holder == &b, 0);
  EXPECT_EQ(holder != &b, 1);
  EXPECT_EQ(holder != &a, 0);
  // The index goes on to the held stream's own operator[], which records the 7.
  EXPECT_EQ(holder[7], &a);
  EXPECT_EQ(a.lastIndex, 7);
  holder = nullptr;
}

TEST(TraceCounter, EachCallMovesTheGlobalByExactlyOne) {
  std::int32_t mine = 41;
  int const before = GetTraceRetainCounter();
  // The call answers the new value of the caller's tally, 41 + 1 = 42, and moves the global
  // counter as well.
  EXPECT_EQ(TraceCounterIncrement(&mine, "core_test", __LINE__), 42);
  EXPECT_EQ(mine, 42);
  EXPECT_EQ(GetTraceRetainCounter(), before + 1);
  EXPECT_EQ(TraceCounterDecrement(&mine, "core_test", __LINE__), 41);
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

// 2147483647 + 1 has to give -2147483648. Overflow in plain signed arithmetic is undefined, so the
// counters may not be replaced by an ordinary int increment.
TEST(TraceCounter, WrapsAtThirtyTwoBits) {
  std::int32_t mine = INT32_MAX;
  int const before = GetTraceRetainCounter();
  EXPECT_EQ(TraceCounterIncrement(&mine, "core_test", __LINE__), INT32_MIN);
  EXPECT_EQ(mine, INT32_MIN);
  EXPECT_EQ(TraceCounterDecrement(&mine, "core_test", __LINE__), INT32_MAX);
  EXPECT_EQ(GetTraceRetainCounter(), before);
}

TEST(TraceCounter, StaysExactUnderConcurrentUpdates) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  GTEST_SKIP() << "built without threads";
#endif
  constexpr int kThreads = 4;
  constexpr int kRounds = 100000;
  std::int32_t shared = 0;
  int const before = GetTraceRetainCounter();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All threads update the same integer through the reference; a single lost update would leave
    // it below 4 * 100000 = 400000.
    threads.emplace_back([&shared] {
      for (int i = 0; i < kRounds; ++i) TraceCounterIncrement(&shared, "core_test", __LINE__);
    });
  }
  // The joins must come before the checks: they make every update visible here, and destroying a
  // thread that was not joined would end the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared, kThreads * kRounds);
  EXPECT_EQ(GetTraceRetainCounter(), before + kThreads * kRounds);
}
