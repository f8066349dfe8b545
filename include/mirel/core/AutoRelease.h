#pragma once

#include "DataObject.h"

namespace korvane::mirel {

class DataStream;

// Holds one reference to an object and releases it when it goes away.
// Aggregate-initialised: a holder starts empty.
template <class T>
class AutoRelease {
 public:
  T* held = nullptr;

  AutoRelease() = default;
  // Copying would hand one reference to two holders.
  AutoRelease(AutoRelease const&) = delete;

  virtual ~AutoRelease() {
    if (held != nullptr) held->Release();
    held = nullptr;
  }
  virtual T* operator->() { return held; }
  // Answers the held pointer itself, not the address of the holder.
  virtual T* operator&() { return held; }
  // Lets a creating operation store straight into the holder, which then
  // owns the reference the creator handed out.
  virtual operator T**() { return &held; }
  virtual operator T*() { return held; }
  virtual void* operator[](int index) { return (*held)[index]; }
  virtual int operator==(T* p) { return p == held ? 1 : 0; }
  virtual int operator!=(T* p) { return p != held ? 1 : 0; }
  virtual T* operator=(T* p) {
    if (p != held) {
      if (p != nullptr) p->Retain();
      if (held != nullptr) held->Release();
      held = p;
    }
    return p;
  }
  virtual AutoRelease& operator=(AutoRelease& other) {
    *this = other.held;
    return other;
  }
};

extern template class MIREL_API AutoRelease<DataStream>;

}  // namespace korvane::mirel
