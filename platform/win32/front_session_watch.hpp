#pragma once

#include <windows.h>

#include <functional>

#include "platform/win32/message_window.hpp"

namespace tavelin::win32 {

// Tells when the user leaves this session for another (fast user switching, a Remote Desktop
// client disconnecting) and when the session is in front again: WM_WTSSESSION_CHANGE to a
// hidden window of its own.
class FrontSessionWatch {
 public:
  // `onChange` runs on the main thread with true when the session comes to the front.
  explicit FrontSessionWatch(std::function<void(bool inFront)> onChange);
  ~FrontSessionWatch();
  FrontSessionWatch(const FrontSessionWatch&) = delete;
  FrontSessionWatch& operator=(const FrontSessionWatch&) = delete;

  // At start-up: Windows tells of a switch only when it comes, so the session counts as in front.
  bool InFront() const { return true; }

 private:
  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  std::function<void(bool)> onChange_;
  MessageWindow window_;
  bool registered_ = false;
};

}  // namespace tavelin::win32
