#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tavelin {

// Wi-Fi loses a broadcast now and then (a few in a hundred per receiver, more on a busy network,
// and a long text with any one of its fragments), and nobody acknowledges one. So each copy goes
// out a few more times, byte for byte the same datagram: receivers know its ID and apply it
// once. The sends are spread, so that one burst of interference does not take them all.
//
// The delays between one send of a copy and the next: sends at 0, 50, 400 and 1500 ms. All
// within 2 s: the later a repeat, the likelier the user has copied something newer meanwhile.
inline constexpr std::array<std::uint32_t, 3> kRepeatDelaysMs{50, 350, 1100};
// A repeat that comes later than this after the first send (a main thread kept busy, or waiting
// its second for an owner that does not answer) is dropped: a host that missed the earlier sends
// may have had a newer text since, which it would replace.
inline constexpr std::uint32_t kRepeatsWithinMs = 2000;

// The repeats still due of the copy sent last.
class CopyRepeats {
 public:
  // The copy has gone out once, at tick count `sentAt`; returns the delay until its first repeat.
  std::uint32_t Start(std::string datagram, std::uint32_t sentAt) {
    datagram_ = std::move(datagram);
    sentAt_ = sentAt;
    done_ = 0;
    return kRepeatDelaysMs[0];
  }
  // A newer text has gone over the network: this one's repeats would bring it back.
  void Cancel() { datagram_.reset(); }

  // The repeat due at tick count `now`, counted as sent, and the delay until the one after it
  // (nullopt after the last); nullopt when none is due, or it comes too late.
  struct Due {
    std::string datagram;
    std::optional<std::uint32_t> next_delay;
  };
  std::optional<Due> Take(std::uint32_t now) {
    if (datagram_ && now - sentAt_ > kRepeatsWithinMs) Cancel();
    if (!datagram_) return std::nullopt;
    ++done_;
    if (done_ < kRepeatDelaysMs.size()) return Due{*datagram_, kRepeatDelaysMs[done_]};
    return Due{*std::exchange(datagram_, std::nullopt), std::nullopt};
  }

 private:
  std::optional<std::string> datagram_;
  std::uint32_t sentAt_ = 0;
  std::size_t done_ = 0;  // repeats sent
};

}  // namespace tavelin
