#include "platform/win32/front_session_watch.hpp"

// wtsapi32.h needs the types of windows.h
#include <wtsapi32.h>

#include "platform/win32/application.hpp"

namespace tavelin::win32 {

// The window's class; a test finds the window by it.
constexpr wchar_t kFrontSessionWatchClass[] = L"TavelinFrontSession";

FrontSessionWatch::FrontSessionWatch(std::function<void(bool inFront)> onChange)
    : onChange_(std::move(onChange)),
      window_({.className = kFrontSessionWatchClass},
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                return Handle(window, message, wParam, lParam);
              }) {
  // Fails where the session service is not running yet (early at logon) or missing: then the
  // system says nothing of the session, and the first Tavelin keeps the port.
  registered_ = WTSRegisterSessionNotification(window_.handle(), NOTIFY_FOR_THIS_SESSION) != FALSE;
}

FrontSessionWatch::~FrontSessionWatch() {
  if (registered_) WTSUnRegisterSessionNotification(window_.handle());
}

// Locking the screen is no switch: the user is still in front of this session, or nobody is.
LRESULT FrontSessionWatch::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // As for the tray icon's window: tools that close every top-level window end the program.
  if (message == WM_CLOSE) {
    Terminate();
    return 0;
  }
  if (message != WM_WTSSESSION_CHANGE) return DefWindowProcW(window, message, wParam, lParam);
  switch (wParam) {
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT:
      onChange_(true);
      break;
    case WTS_CONSOLE_DISCONNECT:
    case WTS_REMOTE_DISCONNECT:
      onChange_(false);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace tavelin::win32
