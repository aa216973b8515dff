#pragma once

#include <windows.h>

#include <functional>

#include "platform/win32/message_window.hpp"

namespace tavelin::win32 {

// A repeating timer that runs on the main thread's message loop, enabled from its creation
// unless told otherwise. Enabling it while it is enabled changes nothing: a running countdown is
// not restarted.
class Timer {
 public:
  Timer(UINT intervalMs, std::function<void()> onTimer, bool enabled = true);
  ~Timer();  // stops it
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void SetEnabled(bool enabled);
  // Enables it with a new interval, its countdown started anew.
  void Restart(UINT intervalMs);

 private:
  static constexpr UINT_PTR kTimerId = 1;

  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Start();

  UINT interval_;
  std::function<void()> onTimer_;
  bool enabled_ = false;
  MessageWindow window_;
};

}  // namespace tavelin::win32
