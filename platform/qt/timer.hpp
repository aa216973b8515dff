#pragma once

#include <QTimer>

#include <cstdint>
#include <functional>

namespace tavelin::qt {

// A repeating timer on the main thread's event loop, enabled from its creation unless told
// otherwise. Enabling it while it is enabled changes nothing: a running countdown is not
// restarted.
class Timer {
 public:
  Timer(int intervalMs, std::function<void()> onTimer, bool enabled = true);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetEnabled(bool enabled);
  // Enables it with a new interval, its countdown started anew.
  void Restart(std::uint32_t intervalMs) { timer_.start(static_cast<int>(intervalMs)); }
  bool Enabled() const { return timer_.isActive(); }
  // Of the running countdown; -1 when disabled.
  int RemainingMs() const { return timer_.remainingTime(); }

 private:
  std::function<void()> onTimer_;
  QTimer timer_;
};

}  // namespace tavelin::qt
