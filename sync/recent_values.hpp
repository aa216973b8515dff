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
    const auto end = values_.begin() + std::min(count_, kKept);
    return std::find(values_.begin(), end, value) != end;
  }

 private:
  std::array<Value, kKept> values_{};
  std::size_t count_ = 0;  // how many were ever added
};

}  // namespace tavelin
