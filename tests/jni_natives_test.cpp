// The Java natives called through a stand-in JNI environment, so that the
// failures a real JVM rarely shows on demand (a failed pin, a failed
// allocation, a pending exception) can be provoked. The array copies handed
// to the natives are exactly as long as the Java array, so a read past its
// end shows up under AddressSanitizer.

#include <mirel/mirel.h>

#include <gtest/gtest.h>

#if defined(MIREL_JNI_PREFIX)

#include <jni.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "test_audio.h"

// Pasting with ## keeps its operands from being expanded, so NATIVE goes through NATIVE_EXPAND
// first. Without that step the names would begin with the text MIREL_JNI_PREFIX instead of its
// value.
#define NATIVE_PASTE(prefix, method) prefix##method
#define NATIVE_EXPAND(prefix, method) NATIVE_PASTE(prefix, method)
#define NATIVE(method) NATIVE_EXPAND(MIREL_JNI_PREFIX, method)

extern "C" {
// C linkage leaves parameter types out of the symbol names, so a declaration that disagrees with
// its definition still links. Change both together.
JNIEXPORT jint JNICALL NATIVE(nullHandler)(JNIEnv*, jobject);
JNIEXPORT jint JNICALL NATIVE(createBuffer)(JNIEnv*, jobject, jint, jdouble);
JNIEXPORT jint JNICALL NATIVE(releaseBuffer)(JNIEnv*, jobject, jint);
JNIEXPORT jint JNICALL NATIVE(processSamples)(JNIEnv*, jobject, jint, jbyteArray, jint);
JNIEXPORT jbyteArray JNICALL NATIVE(getSample)(JNIEnv*, jobject, jint);
JNIEXPORT jint JNICALL NATIVE(getBlockCount)(JNIEnv*, jobject, jint);
JNIEXPORT jint JNICALL NATIVE(getBlockSize)(JNIEnv*, jobject, jint);
JNIEXPORT jdouble JNICALL NATIVE(getFormat)(JNIEnv*, jobject, jint);
JNIEXPORT jdouble JNICALL NATIVE(getBufferLevel)(JNIEnv*, jobject, jint);
}

using namespace korvane::mirel;

namespace {

using Bytes = std::vector<unsigned char>;

// What a jarray points to in these tests: the natives only pass the pointer back to the functions
// of FakeJvm, which cast it to this type.
struct FakeArray {
  std::vector<jbyte> bytes;
};

// The array functions of a JVM, with switches for their failures.
struct FakeJvm {
  // Guards appending to arrays, which several threads do at once. The address of the new element
  // is taken under the same lock, since back() could otherwise be another thread's array.
  std::mutex mutex;
  std::deque<FakeArray> arrays;  // stable addresses; freed with the fake
  // The counters are atomic because the thread test runs natives in parallel. The failure switches
  // below are plain bools and are changed only in tests that use one thread.
  std::atomic<int> pins{0};
  std::atomic<int> unpins{0};
  std::atomic<int> newArrays{0};
  std::atomic<int> regionWrites{0};
  std::atomic<int> wrongReleaseModes{0};
  bool exceptionPending = false;
  bool pinFails = false;
  bool newArrayFails = false;

  // The JNI function table holds plain function pointers, which carry no state, so the static
  // functions find the fake of the running test here.
  static FakeJvm* current;
  static FakeArray* Array(jarray array) { return reinterpret_cast<FakeArray*>(array); }

  static jsize GetArrayLength(JNIEnv*, jarray array) {
    return static_cast<jsize>(Array(array)->bytes.size());
  }
  static jbyte* GetByteArrayElements(JNIEnv*, jbyteArray array, jboolean* isCopy) {
    // A failed pin is not counted, so a native that released the null pointer afterwards would
    // upset the balance of pins and unpins checked in TearDown.
    if (current->pinFails) return nullptr;
    ++current->pins;
    if (isCopy != nullptr) *isCopy = JNI_TRUE;
    std::vector<jbyte> const& bytes = Array(array)->bytes;
    // For an empty array this still gives a non-null pointer, which cannot be mistaken for a
    // failed pin.
    auto* copy = new jbyte[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
  }
  static void ReleaseByteArrayElements(JNIEnv*, jbyteArray, jbyte* elements, jint mode) {
    ++current->unpins;
    // Mode 0 ends the pin. JNI_COMMIT would leave a real JVM's copy allocated, and JNI_ABORT is
    // counted as wrong here too.
    if (mode != 0) ++current->wrongReleaseModes;
    delete[] elements;
  }
  static jbyteArray NewByteArray(JNIEnv*, jsize length) {
    // Only null is returned; exceptionPending stays as it was, so a test sees how the native
    // reacts to the null itself.
    if (current->newArrayFails) return nullptr;
    ++current->newArrays;
    std::lock_guard<std::mutex> lock(current->mutex);
    current->arrays.push_back(FakeArray{std::vector<jbyte>(static_cast<std::size_t>(length))});
    return reinterpret_cast<jbyteArray>(&current->arrays.back());
  }
  static void SetByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length,
                                 jbyte const* bytes) {
    ++current->regionWrites;
    std::vector<jbyte>& target = Array(array)->bytes;
    // A failed ASSERT returns from this function, so a region that ends past the array is reported
    // and not copied.
    ASSERT_LE(static_cast<std::size_t>(start) + static_cast<std::size_t>(length), target.size());
    std::memcpy(target.data() + start, bytes, static_cast<std::size_t>(length));
  }
  static jboolean ExceptionCheck(JNIEnv*) {
    return current->exceptionPending ? JNI_TRUE : JNI_FALSE;
  }
};

FakeJvm* FakeJvm::current = nullptr;

// Gives each test its own fake JVM and short wrappers around the natives. The checks in TearDown
// apply to each test here, so a leaked buffer or an unbalanced pin fails a test that never
// mentions it.
class Natives : public ::testing::Test {
 protected:
  FakeJvm fake;
  // Zero-initialised: a JNI function not set in SetUp is a null pointer, and a native that starts
  // to call one crashes until the fake supplies it.
  JNINativeInterface_ table{};
  JNIEnv envRecord{};
  JNIEnv* env = &envRecord;
  jobject self = nullptr;
  int liveBefore = 0;

  void SetUp() override {
    table.GetArrayLength = &FakeJvm::GetArrayLength;
    table.GetByteArrayElements = &FakeJvm::GetByteArrayElements;
    table.ReleaseByteArrayElements = &FakeJvm::ReleaseByteArrayElements;
    table.NewByteArray = &FakeJvm::NewByteArray;
    table.SetByteArrayRegion = &FakeJvm::SetByteArrayRegion;
    table.ExceptionCheck = &FakeJvm::ExceptionCheck;
    envRecord.functions = &table;
    FakeJvm::current = &fake;
    // Taken as a baseline, so that buffers already alive before this test are not blamed on it.
    liveBefore = GetTraceRetainCounter();
  }
  void TearDown() override {
    EXPECT_EQ(fake.pins.load(), fake.unpins.load());
    EXPECT_EQ(fake.wrongReleaseModes.load(), 0);
    EXPECT_EQ(GetTraceRetainCounter(), liveBefore) << "a buffer was left alive";
    FakeJvm::current = nullptr;
  }

  // The array lives as long as the fixture, so tests never free it. Bytes above 127 become
  // negative jbytes, and Contents turns them back.
  jbyteArray MakeArray(Bytes const& bytes) {
    std::lock_guard<std::mutex> lock(fake.mutex);
    fake.arrays.push_back(FakeArray{std::vector<jbyte>(bytes.begin(), bytes.end())});
    return reinterpret_cast<jbyteArray>(&fake.arrays.back());
  }
  static Bytes Contents(jbyteArray array) {
    std::vector<jbyte> const& bytes = FakeJvm::Array(array)->bytes;
    return Bytes(bytes.begin(), bytes.end());
  }

  // 2 is one of the codes that select the audio format, and RenderReference passes the same one.
  jint Create(double seconds = 10.0) { return NATIVE(createBuffer)(env, self, 2, seconds); }
  jint Process(jint handle, jbyteArray array, jint length) {
    return NATIVE(processSamples)(env, self, handle, array, length);
  }
  jint Release(jint handle) { return NATIVE(releaseBuffer)(env, self, handle); }
  // A null array counts as a failure here, so tests that expect null call getSample directly.
  Bytes Sample(jint handle) {
    jbyteArray array = NATIVE(getSample)(env, self, handle);
    EXPECT_NE(array, nullptr);
    return array == nullptr ? Bytes{} : Contents(array);
  }
  jdouble Level(jint handle) { return NATIVE(getBufferLevel)(env, self, handle); }

  // What a handle that finds no buffer must answer, everywhere.
  void ExpectNullResults(jint handle) {
    SCOPED_TRACE(handle);
    int const pinsBefore = fake.pins;
    jbyteArray samples = MakeArray(Bytes(1000, 1));
    EXPECT_EQ(Process(handle, samples, 1000), -1);
    // No new pin: the handle has to be rejected before the array is touched.
    EXPECT_EQ(fake.pins, pinsBefore);
    EXPECT_TRUE(Sample(handle).empty());
    EXPECT_EQ(NATIVE(getBlockCount)(env, self, handle), 0);
    EXPECT_EQ(NATIVE(getBlockSize)(env, self, handle), 0);
    EXPECT_EQ(NATIVE(getFormat)(env, self, handle), 0.0);
    EXPECT_EQ(Level(handle), -std::numeric_limits<double>::infinity());
    // Releasing an unknown handle answers 0, just as a successful release does, so the result
    // cannot tell the two apart.
    EXPECT_EQ(Release(handle), 0);
  }
};

// Feeds `audio` in chunks of the given byte lengths (cycled) through the
// hash functions: the reference the natives must reproduce.
struct Reference {
  std::vector<int> results;
  Bytes blocks;
  double level;
};

// The last chunk is cut to what is left. At least one length in `chunks` must be positive, or the
// offset would never reach the end.
Reference RenderReference(Bytes const& audio, std::vector<int> const& chunks) {
  Reference reference;
  DataBuffer* buffer = hash::CreateBuffer(2, 10.0);
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < audio.size(); ++i) {
    int const length =
        static_cast<int>(std::min<std::size_t>(chunks[i % chunks.size()], audio.size() - offset));
    reference.results.push_back(hash::RenderAudio(buffer, audio.data() + offset, length));
    offset += static_cast<std::size_t>(length);
  }
  auto const* blocks = static_cast<unsigned char const*>(hash::GetSample(buffer, 0));
  // Copied before the buffer is released, because the pointer from GetSample must not be used
  // after that.
  reference.blocks.assign(blocks, blocks + hash::GetLength(buffer, 0));
  reference.level = hash::GetBufferLevel(buffer);
  hash::ReleaseBuffer(buffer);
  return reference;
}

}  // namespace

TEST_F(Natives, NullHandlerAnswersMinusOne) { EXPECT_EQ(NATIVE(nullHandler)(env, self), -1); }

TEST_F(Natives, NewBufferHasNoBlocksAndNoLevel) {
  jint const handle = Create(10.0);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(NATIVE(getBlockCount)(env, self, handle), 0);
  // A live audio buffer answers 8 even before its first block, while a dead handle answers 0.
  // Later tests use this to see whether a buffer is still there.
  EXPECT_EQ(NATIVE(getBlockSize)(env, self, handle), 8);
  EXPECT_EQ(NATIVE(getFormat)(env, self, handle), 1.0);
  EXPECT_EQ(Level(handle), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(Sample(handle).empty());
  EXPECT_EQ(Process(handle, MakeArray(Bytes(10, 0)), 0), 1);
  EXPECT_EQ(Release(handle), 0);
}

TEST_F(Natives, UnsupportedCodesAndRefusedSecondsGiveHandleZero) {
  double const inf = std::numeric_limits<double>::infinity();
  // 4 is a valid code for the video format, so this refusal is about the kind of format and not an
  // unknown code.
  EXPECT_EQ(NATIVE(createBuffer)(env, self, 4, 10.0), 0);
  EXPECT_EQ(NATIVE(createBuffer)(env, self, static_cast<jint>(kVideoFormatCode), 10.0), 0);
  // NaN fails every ordered comparison, so a plain test for negative values would let it through.
  // At 8000 / 500 = 16 blocks a second, 2e8 seconds means 3.2e9 blocks, more than an int holds.
  for (double seconds : {std::nan(""), inf, -inf, -1.0, 1e300, 2e8}) {
    EXPECT_EQ(Create(seconds), 0) << seconds;
  }
}

TEST_F(Natives, HandlesThatNameNoBufferGiveNullResults) {
  jint const live = Create();
  ASSERT_GT(live, 0);
  // The last two values are derived from the live handle: adding 256 keeps its low eight bits, and
  // the xor changes a single high bit. A lookup that ignored part of the handle would take them
  // for the live one.
  for (jint handle : {0, -1, 1, 255, 256, 0x7FFFFFFF, INT_MIN, live + 256, live ^ 0x40000000}) {
    if (handle != live) ExpectNullResults(handle);
  }
  EXPECT_EQ(NATIVE(getBlockSize)(env, self, live), 8);  // untouched by the probes
  EXPECT_EQ(Release(live), 0);
  ExpectNullResults(live);
}

TEST_F(Natives, ReleasedHandleStaysInvalidWhenItsSlotIsReused) {
  jint const first = Create();
  ASSERT_EQ(Release(first), 0);
  jint const second = Create();
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  ExpectNullResults(first);
  // ExpectNullResults also released the stale handle, so this shows that the second buffer
  // survived it.
  EXPECT_EQ(NATIVE(getBlockSize)(env, self, second), 8);
  EXPECT_EQ(Release(second), 0);
}

TEST_F(Natives, FullTableRefusesNewBuffersWithoutLeaking) {
  std::vector<jint> handles;
  for (jint handle = Create(1.0); handle != 0; handle = Create(1.0)) {
    handles.push_back(handle);
    // Ends the loop if creation never fails.
    ASSERT_LT(handles.size(), 100000u) << "the table never filled";
  }
  EXPECT_GE(handles.size(), 16u);
  std::vector<jint> sorted = handles;
  std::sort(sorted.begin(), sorted.end());
  // Sorting brings equal handles together, so finding no equal neighbours means that all are
  // distinct.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  ASSERT_EQ(Release(handles.back()), 0);
  // One release must make room for one new buffer. The new handle replaces the released one, so
  // the loop below releases each buffer once.
  handles.back() = Create(1.0);
  EXPECT_NE(handles.back(), 0);
  for (jint handle : handles) EXPECT_EQ(Release(handle), 0);
}

TEST_F(Natives, ChunksGiveWhatTheHashFunctionsGive) {
  Bytes const audio = MakeTestAudio(20000);
  // The 1 and the 333 split a 16-bit sample: the chunks end at bytes 5000, 5001 and 5334. The
  // natives must treat the halves as the hash functions do.
  std::vector<int> const chunks = {2, 998, 4000, 1, 333, 10000, 64};
  Reference const reference = RenderReference(audio, chunks);
  jint const handle = Create();
  std::size_t offset = 0;
  for (std::size_t i = 0; i < reference.results.size(); ++i) {
    // Has to cut the chunks just as RenderReference does. One cycle is 15398 bytes, so of 40000
    // bytes the last chunk gets 3870 instead of 10000.
    std::size_t const length = std::min<std::size_t>(chunks[i % chunks.size()], audio.size() - offset);
    Bytes const chunk(audio.begin() + static_cast<long>(offset),
                      audio.begin() + static_cast<long>(offset + length));
    EXPECT_EQ(Process(handle, MakeArray(chunk), static_cast<jint>(length)), reference.results[i]);
    offset += length;
  }
  EXPECT_EQ(Sample(handle), reference.blocks);
  EXPECT_EQ(NATIVE(getBlockCount)(env, self, handle), static_cast<jint>(reference.blocks.size() / 8));
  EXPECT_EQ(Level(handle), reference.level);
  // Without a block the comparisons above would hold for two empty results.
  EXPECT_GT(reference.blocks.size(), 0u);
  EXPECT_EQ(Release(handle), 0);
}

TEST_F(Natives, LengthIsBoundedByTheArray) {
  Bytes const audio = MakeTestAudio(4000);
  jbyteArray array = MakeArray(audio);
  jint const exact = Create();
  jint const overlong = Create();
  jint const negative = Create();
  jint const expected = Process(exact, array, 8000);
  // The array holds 8000 bytes, so INT_MAX must be cut to that and give the same result and blocks
  // as the exact length.
  EXPECT_EQ(Process(overlong, array, INT_MAX), expected);
  EXPECT_EQ(Sample(overlong), Sample(exact));
  // A negative length renders nothing: the buffer goes on as a new one.
  EXPECT_EQ(Process(negative, array, -2), 1);
  EXPECT_EQ(Process(negative, array, 8000), expected);
  EXPECT_EQ(Sample(negative), Sample(exact));
  for (jint handle : {exact, overlong, negative}) EXPECT_EQ(Release(handle), 0);
}

TEST_F(Natives, NullArrayAndPendingExceptionAreAnsweredWithoutJniCalls) {
  jint const handle = Create();
  EXPECT_EQ(Process(handle, nullptr, 100), -1);
  fake.exceptionPending = true;
  EXPECT_EQ(Process(handle, MakeArray(Bytes(100, 0)), 100), -1);
  // With an exception pending the answer is null, unlike the empty array given for a handle
  // without a buffer.
  EXPECT_EQ(NATIVE(getSample)(env, self, handle), nullptr);
  EXPECT_EQ(fake.pins, 0);
  EXPECT_EQ(fake.newArrays, 0);
  fake.exceptionPending = false;
  // 1000 bytes are 500 samples, one hop, which completes the first block and takes the result from
  // 1 to 2. Had a refused call rendered anything, the result could differ.
  EXPECT_EQ(Process(handle, MakeArray(Bytes(1000, 0)), 1000), 2);
  EXPECT_EQ(Release(handle), 0);
}

TEST_F(Natives, FailedPinOrAllocationGivesFailureResults) {
  jint const handle = Create();
  fake.pinFails = true;
  EXPECT_EQ(Process(handle, MakeArray(Bytes(1000, 0)), 1000), -1);
  EXPECT_EQ(NATIVE(getBlockCount)(env, self, handle), 0);
  fake.pinFails = false;
  ASSERT_EQ(Process(handle, MakeArray(Bytes(1000, 0)), 1000), 2);
  fake.newArrayFails = true;
  EXPECT_EQ(NATIVE(getSample)(env, self, handle), nullptr);
  // The native must stop at the null array and not try to fill it.
  EXPECT_EQ(fake.regionWrites, 0);
  fake.newArrayFails = false;
  // Silence gives a block of eight zero bytes, and the failed getSample before it has not used
  // that block up.
  EXPECT_EQ(Sample(handle), Bytes(8, 0));
  EXPECT_EQ(Release(handle), 0);
}

TEST_F(Natives, ThreadsWithDistinctHandlesDoNotDisturbEachOther) {
  Bytes const audio = MakeTestAudio(8000);
  Reference const reference = RenderReference(audio, {3000, 5000, 8000});
  // Shared by all threads, which only read it; each pin gets its own copy.
  jbyteArray array = MakeArray(audio);
  auto work = [&] {
    for (int round = 0; round < 8; ++round) {
      jint const handle = Create(2.0);
      EXPECT_NE(handle, 0);
      Process(handle, array, 3000);
      Process(handle, array, 0);
      jbyteArray rest = MakeArray(Bytes(audio.begin() + 3000, audio.end()));
      // The rest is 16000 - 3000 = 13000 bytes. The reference was cut differently, so this also
      // relies on the final result and blocks depending on the bytes and not on the chunk borders.
      EXPECT_EQ(Process(handle, rest, 13000), reference.results.back());
      EXPECT_EQ(Sample(handle), reference.blocks);
      EXPECT_EQ(Release(handle), 0);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(work);
  // Joined before the test returns, since the threads use its local variables and the fixture by
  // reference.
  for (std::thread& thread : threads) thread.join();
}

#else

// Reports a skipped test, so a build without the natives does not look as if they had passed.
TEST(Natives, NeedJniHeaders) { GTEST_SKIP() << "built without JNI headers: no natives to test"; }

#endif
