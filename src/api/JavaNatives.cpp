// The Java natives of the host application's class AudioReceiver.
//
// Java hands buffers around as `int` handles. A handle is not a pointer
// (a 64-bit pointer does not fit in a Java int): it names a slot in a small
// table of live buffers that these natives own. The low bits select the
// slot, the high bits carry the slot's generation, which changes with every
// buffer placed in the slot, so a released handle stays invalid when its
// slot is reused (the generation wraps only after 8 388 607 buffers in the
// same slot). Handle 0, a released handle or any made-up number finds no
// buffer, and every native then answers as for a null buffer.
//
// getBufferLevel answers -infinity (Double.NEGATIVE_INFINITY in Java) for
// such a handle and for a buffer that has not been given audio yet; a
// measured level is never below -100 dB.

#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <mirel/core/AutoRelease.h>
#include <mirel/store/DataBuffer.h>
#include <mirel/api/HashFunctions.h>

#ifndef MIREL_JNI_PREFIX
#error "MIREL_JNI_PREFIX must name the JNI prefix of the AudioReceiver class"
#endif

// Java_<package with dots as underscores>_AudioReceiver_<method>
#define MIREL_JNI_PASTE(prefix, method) prefix##method
#define MIREL_JNI_EXPAND(prefix, method) MIREL_JNI_PASTE(prefix, method)
#define MIREL_JNI_NAME(method) MIREL_JNI_EXPAND(MIREL_JNI_PREFIX, method)

namespace korvane::mirel {
namespace {

using BufferRef = AutoRelease<DataBuffer>;

// Live buffers, one reference each. Java may call from several threads, so
// every look-up holds the lock and takes a reference of its own for the
// duration of the call: a concurrent releaseBuffer then cannot destroy the
// buffer under a running call.
class HandleTable {
 public:
  static constexpr int kSlotBits = 8;
  static constexpr int kSlotCount = 1 << kSlotBits;
  // Generations fill the remaining bits of a positive int; they start at 1,
  // so no handle is 0.
  static constexpr std::uint32_t kMaxGeneration = (1u << (31 - kSlotBits)) - 1;

  // Takes over the caller's reference; 0 when every slot is taken.
  jint Insert(DataBuffer* buffer) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int index = 0; index < kSlotCount; ++index) {
      Slot& slot = slots[index];
      if (slot.buffer != nullptr) continue;
      slot.generation = slot.generation >= kMaxGeneration ? 1 : slot.generation + 1;
      slot.buffer = buffer;
      return static_cast<jint>((slot.generation << kSlotBits) | static_cast<std::uint32_t>(index));
    }
    return 0;
  }

  // Hands the table's reference back to the caller; null when not live.
  DataBuffer* Remove(jint handle) {
    std::lock_guard<std::mutex> lock(mutex);
    Slot* slot = Find(handle);
    if (slot == nullptr) return nullptr;
    DataBuffer* buffer = slot->buffer;
    slot->buffer = nullptr;
    return buffer;
  }

  // Puts a reference of the caller's own into `ref` (left empty when the
  // handle is not live).
  void Acquire(jint handle, BufferRef& ref) {
    std::lock_guard<std::mutex> lock(mutex);
    Slot* slot = Find(handle);
    if (slot != nullptr) ref = slot->buffer;
  }

 private:
  struct Slot {
    DataBuffer* buffer = nullptr;
    std::uint32_t generation = 0;
  };

  Slot* Find(jint handle) {
    if (handle <= 0) return nullptr;
    std::uint32_t const bits = static_cast<std::uint32_t>(handle);
    Slot& slot = slots[bits & (kSlotCount - 1)];
    if (slot.buffer == nullptr || slot.generation != bits >> kSlotBits) return nullptr;
    return &slot;
  }

  std::mutex mutex;
  Slot slots[kSlotCount];
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Runs `read` on the buffer of `handle` (null when there is none), holding
// a reference for the call.
template <class Result>
Result ReadBuffer(jint handle, Result (*read)(DataBuffer*)) {
  BufferRef buffer;
  Handles().Acquire(handle, buffer);
  return read(buffer.held);
}

// The samples a render may read: at most the array's length, nothing for a
// negative length.
jint UsableLength(JNIEnv* env, jbyteArray samples, jint length) {
  return std::clamp(length, jint{0}, env->GetArrayLength(samples));
}

}  // namespace
}  // namespace korvane::mirel

using korvane::mirel::BufferRef;
using korvane::mirel::Handles;
using korvane::mirel::ReadBuffer;
using korvane::mirel::UsableLength;
namespace hash = korvane::mirel::hash;

extern "C" {

JNIEXPORT jint JNICALL MIREL_JNI_NAME(nullHandler)(JNIEnv*, jobject) { return -1; }

JNIEXPORT jint JNICALL MIREL_JNI_NAME(createBuffer)(JNIEnv*, jobject, jint code,
                                                    jdouble seconds) {
  korvane::mirel::DataBuffer* buffer = hash::CreateBuffer(code, seconds);
  if (buffer == nullptr) return 0;
  jint const handle = Handles().Insert(buffer);
  if (handle == 0) hash::ReleaseBuffer(buffer);
  return handle;
}

JNIEXPORT jint JNICALL MIREL_JNI_NAME(releaseBuffer)(JNIEnv*, jobject, jint handle) {
  return hash::ReleaseBuffer(Handles().Remove(handle));
}

JNIEXPORT jint JNICALL MIREL_JNI_NAME(processSamples)(JNIEnv* env, jobject, jint handle,
                                                      jbyteArray samples, jint length) {
  BufferRef buffer;
  Handles().Acquire(handle, buffer);
  if (buffer.held == nullptr) return hash::RenderAudio(nullptr, nullptr, 0);
  if (samples == nullptr || env->ExceptionCheck()) return -1;
  jint const usable = UsableLength(env, samples, length);
  jbyte* elements = env->GetByteArrayElements(samples, nullptr);
  if (elements == nullptr) return -1;
  int const result = hash::RenderAudio(buffer.held, elements, usable);
  env->ReleaseByteArrayElements(samples, elements, 0);
  return result;
}

JNIEXPORT jbyteArray JNICALL MIREL_JNI_NAME(getSample)(JNIEnv* env, jobject, jint handle) {
  if (env->ExceptionCheck()) return nullptr;
  BufferRef buffer;
  Handles().Acquire(handle, buffer);
  jint const length = std::max(hash::GetLength(buffer.held, 0), 0);
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) return nullptr;
  if (length > 0) {
    auto const* bytes = static_cast<jbyte const*>(hash::GetSample(buffer.held, 0));
    env->SetByteArrayRegion(array, 0, length, bytes);
  }
  return array;
}

JNIEXPORT jint JNICALL MIREL_JNI_NAME(getBlockCount)(JNIEnv*, jobject, jint handle) {
  return ReadBuffer(handle, hash::GetBlockCount);
}

JNIEXPORT jint JNICALL MIREL_JNI_NAME(getBlockSize)(JNIEnv*, jobject, jint handle) {
  return ReadBuffer(handle, hash::GetBlockSize);
}

JNIEXPORT jdouble JNICALL MIREL_JNI_NAME(getFormat)(JNIEnv*, jobject, jint handle) {
  return ReadBuffer(handle, hash::GetFormat);
}

JNIEXPORT jdouble JNICALL MIREL_JNI_NAME(getBufferLevel)(JNIEnv*, jobject, jint handle) {
  return ReadBuffer(handle, hash::GetBufferLevel);
}

}  // extern "C"
