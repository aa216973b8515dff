#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavelin {

// The IDs of the last few datagrams applied. A host with two adapters on one LAN hears every
// datagram twice, and a third host's datagram may come between the two: the late copy must not
// put the older text back. Eight are more copies than several hosts make at one moment; the
// oldest gives way.
class ReceivedIds {
 public:
  void Add(std::uint64_t id) { ids_[count_++ % kKept] = id; }
  bool Holds(std::uint64_t id) const {
    for (std::size_t i = 0; i < count_ && i < kKept; ++i) {
      if (ids_[i] == id) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::array<std::uint64_t, kKept> ids_{};
  std::size_t count_ = 0;  // how many were ever added
};

}  // namespace tavelin
