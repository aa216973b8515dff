/*
 * Turns a call from a listener thread into a callback on the thread that created the window: the
 * post only queues a message, and that thread's message loop later runs onWake_.
 */
#include "platform/win32/main_thread_link.hpp"

namespace tavelin::win32 {

MainThreadLink::MainThreadLink(std::function<void()> onWake)
    : onWake_(std::move(onWake)),
      window_({.className = L"TavelinHandoff", .messageOnly = true},
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message != WM_UDPHANDOFF)
                  return DefWindowProcW(window, message, wParam, lParam);
                onWake_();
                return 0;
              }) {}

void MainThreadLink::WakeMainThread() {
  PostMessageW(window_.handle(), WM_UDPHANDOFF, 0, 0);
}

}  // namespace tavelin::win32
