#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace tavelin::qt {

// The X server's times on the tick count's clock. Each event the server sends carries its own
// time, in milliseconds of a clock of the server's (Xorg, Xvfb and Xwayland use the monotonic
// clock, as the tick count does; a remote display has its own), and reaches us a moment later:
// the tick count when it is read. Each event's difference between the two is the clocks' offset
// plus its delay, so the least one seen is the best guess of the offset: a time mapped with it
// lands neither before the event happened nor after it was read, and a change read late (the
// asking thread busy with a slow owner) keeps the time it happened. Both clocks wrap after
// 2^32 ms. Assumes the clocks run at one rate: a remote server's clock that runs slow would date
// its changes earlier and earlier.
class ServerClock {
 public:
  // An event of the server's time `serverTime` was read at `tick`.
  void Heard(xcb_timestamp_t serverTime, std::uint32_t tick) {
    const std::uint32_t offset = tick - serverTime;
    if (!offset_ || static_cast<std::int32_t>(offset - *offset_) < 0) offset_ = offset;
  }

  // `serverTime` on the tick count's clock: a time of an event heard already, or near one.
  std::uint32_t Tick(xcb_timestamp_t serverTime) const { return serverTime + offset_.value_or(0); }

 private:
  std::optional<std::uint32_t> offset_;
};

}  // namespace tavelin::qt
