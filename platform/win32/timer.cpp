#include "platform/win32/timer.hpp"

#include "platform/win32/system_error.hpp"

namespace tavelin::win32 {

Timer::Timer(UINT intervalMs, std::function<void()> onTimer, bool enabled)
    : interval_(intervalMs),
      onTimer_(std::move(onTimer)),
      window_({.className = L"TavelinTimer", .messageOnly = true},
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                return Handle(window, message, wParam, lParam);
              }) {
  if (enabled) Start();
}

Timer::~Timer() {
  SetEnabled(false);
}

void Timer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  if (enabled) {
    Start();
  } else {
    KillTimer(window_.handle(), kTimerId);
    enabled_ = false;
  }
}

void Timer::Restart(UINT intervalMs) {
  interval_ = intervalMs;
  Start();  // SetTimer on a running timer replaces it
}

void Timer::Start() {
  if (SetTimer(window_.handle(), kTimerId, interval_, nullptr) == 0) ThrowLastError();
  enabled_ = true;
}

LRESULT Timer::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A tick already queued when the timer was stopped is not a tick any more.
  if (message == WM_TIMER && wParam == kTimerId && enabled_) {
    onTimer_();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tavelin::win32
