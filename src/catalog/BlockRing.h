#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::mirel::catalog {

// The newest values of an endless sequence, addressed by their index in the
// sequence: a fixed number are kept, older ones are overwritten. Its memory
// is taken once, when it is made.
template <class T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : values_(capacity) {}

  void Push(T value) {
    values_[std::size_t(end_ % std::int64_t(values_.size()))] = value;
    ++end_;
  }
  // The oldest index still held and the one after the newest.
  std::int64_t Begin() const { return std::max<std::int64_t>(0, end_ - std::int64_t(values_.size())); }
  std::int64_t End() const { return end_; }
  bool Holds(std::int64_t index) const { return index >= Begin() && index < end_; }
  // Only for an index it holds.
  T const& operator[](std::int64_t index) const {
    assert(Holds(index));
    return values_[std::size_t(index % std::int64_t(values_.size()))];
  }
  T& operator[](std::int64_t index) {
    assert(Holds(index));
    return values_[std::size_t(index % std::int64_t(values_.size()))];
  }
  // Values [first, last) of those it holds.
  std::vector<T> Copy(std::int64_t first, std::int64_t last) const {
    first = std::max(first, Begin());
    last = std::min(last, end_);
    std::vector<T> out;
    for (std::int64_t i = first; i < last; ++i) out.push_back((*this)[i]);
    return out;
  }
  std::size_t Capacity() const { return values_.size(); }
  std::size_t MemoryBytes() const { return values_.capacity() * sizeof(T); }

 private:
  std::vector<T> values_;
  std::int64_t end_ = 0;
};

}  // namespace korvane::mirel::catalog
