#pragma once

#include <windows.h>

#include <functional>

namespace tavelin::win32 {

// A window that is never shown and exists to receive messages. Top-level by default: only
// top-level windows get broadcasts such as "TaskbarCreated" and take part in the clipboard
// viewer chain reliably. A window that needs neither can be message-only (HWND_MESSAGE).
class MessageWindow {
 public:
  // Gets every message; unhandled ones go to DefWindowProcW. An exception thrown by the handler
  // is shown in the application's error box and the message counts as handled.
  using Handler = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

  struct Options {
    const wchar_t* className = L"TavelinMessageWindow";
    const wchar_t* caption = L"";
    DWORD style = WS_OVERLAPPED;
    int clientWidth = 0;
    int clientHeight = 0;
    HICON icon = nullptr;
    bool messageOnly = false;
  };

  // Throws tavelin::Error when the window cannot be created.
  MessageWindow(const Options& options, Handler handler);
  // Messages that arrive while the window is being destroyed no longer reach the handler.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND handle() const { return handle_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  Handler handler_;
  HWND handle_ = nullptr;
};

}  // namespace tavelin::win32
