#pragma once

#include <windows.h>
// shellapi.h needs the types of windows.h
#include <shellapi.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/message_window.hpp"
#include "platform/win32/popup_menu.hpp"

namespace tavelin::win32 {

// The application icon in the notification area, present from construction to destruction. It
// has a window of its own, so it can be removed after the window that owns it is gone, and it
// comes back by itself when the shell's taskbar is re-created.
class TrayIcon {
 public:
  // `tip` is cut to the 127 characters the shell shows. WM_CLOSE sent to the icon's window, as
  // tools that close every top-level window send it (taskkill without /F, the Restart Manager),
  // ends the application like the quit item: the window must stay until the icon is removed.
  explicit TrayIcon(std::wstring_view tip);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Opens where the mouse is when the right button is released over the icon; left clicks and
  // double clicks do nothing.
  void SetPopupMenu(PopupMenu& menu) { popupMenu_ = &menu; }

  // Another tooltip (UTF-8), and back to the one it was made with.
  void SetTip(std::string_view text);
  void ResetTip();

 private:
  static constexpr UINT kCallbackMessage = WM_APP + 1;

  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Add();
  void ShowTip(std::wstring_view tip);

  PopupMenu* popupMenu_ = nullptr;
  std::wstring title_;  // the tip it was made with
  UINT taskbarCreated_;
  NOTIFYICONDATAW data_{};
  MessageWindow window_;
};

}  // namespace tavelin::win32
