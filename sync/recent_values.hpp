#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace tavelin {

// The last few values added; the oldest gives way.
template <class Value, std::size_t kKept>
class RecentValues {
 public:
  void Add(const Value& value) { values_[count_++ % kKept] = value; }
  bool Holds(const Value& value) const {
    return Any([&](const Value& held) { return held == value; });
  }
  template <class Predicate>
  bool Any(Predicate&& predicate) const {
    const auto end = values_.begin() + std::min(count_, kKept);
    return std::any_of(values_.begin(), end, predicate);
  }
  // The value added last; nullptr before the first.
  const Value* Newest() const { return count_ == 0 ? nullptr : &values_[(count_ - 1) % kKept]; }

 private:
  std::array<Value, kKept> values_{};
  std::size_t count_ = 0;  // how many were ever added
};

}  // namespace tavelin
