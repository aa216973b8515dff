#pragma once

#include <windows.h>

#include <functional>

#include "net/udp_endpoint.hpp"
#include "platform/win32/message_window.hpp"

namespace tavelin::win32 {

// How the endpoint's listener threads reach the main thread: a message posted to a
// message-only window. It must outlive the endpoint, whose destruction joins the listeners, so
// that no thread posts to a window that is gone.
class MainThreadLink final : public MainThreadWaker {
 public:
  explicit MainThreadLink(std::function<void()> onWake);

  // Any thread; never blocks.
  void WakeMainThread() override;

 private:
  static constexpr UINT WM_UDPHANDOFF = WM_APP + 1;

  std::function<void()> onWake_;
  MessageWindow window_;
};

}  // namespace tavelin::win32
