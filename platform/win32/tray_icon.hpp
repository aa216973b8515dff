#pragma once

#include <windows.h>
// shellapi.h needs the types of windows.h
#include <shellapi.h>

#include <functional>
#include <string_view>

#include "platform/win32/message_window.hpp"

namespace tavelin::win32 {

// An icon in the notification area, present from construction to destruction. It has a window
// of its own, so it can be removed after the window that owns it is gone, and it comes back by
// itself when the shell's taskbar is re-created.
class TrayIcon {
 public:
  // `tip` is cut to the 127 characters the shell shows. `onClose` answers WM_CLOSE sent to the
  // icon's window, as tools that close every top-level window do (taskkill without /F, the
  // Restart Manager): the window must stay until the icon has been removed.
  TrayIcon(HICON icon, std::wstring_view tip, std::function<void()> onRightButtonUp,
           std::function<void()> onClose);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  static constexpr UINT kCallbackMessage = WM_APP + 1;

  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Add();

  std::function<void()> onRightButtonUp_;
  std::function<void()> onClose_;
  UINT taskbarCreated_;
  NOTIFYICONDATAW data_{};
  MessageWindow window_;
};

}  // namespace tavelin::win32
