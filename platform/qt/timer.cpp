#include "platform/qt/timer.hpp"

#include "platform/qt/application.hpp"

namespace tavelin::qt {

Timer::Timer(int intervalMs, std::function<void()> onTimer, bool enabled)
    : onTimer_(std::move(onTimer)) {
  timer_.setInterval(intervalMs);
  // Milliseconds matter here: the settle delay is a promise to the user, not a hint.
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { RunHandler(onTimer_); });
  if (enabled) timer_.start();
}

// QTimer::start() would restart a running countdown.
void Timer::SetEnabled(bool enabled) {
  if (enabled == timer_.isActive()) return;
  if (enabled) {
    timer_.start();
  } else {
    timer_.stop();
  }
}

}  // namespace tavelin::qt
