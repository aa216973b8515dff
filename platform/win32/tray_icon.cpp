#include "platform/win32/tray_icon.hpp"

#include <algorithm>

namespace tavelin::win32 {

TrayIcon::TrayIcon(HICON icon, std::wstring_view tip, std::function<void()> onRightButtonUp,
                   std::function<void()> onClose)
    : onRightButtonUp_(std::move(onRightButtonUp)),
      onClose_(std::move(onClose)),
      taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")),
      window_({.className = L"TavelinTrayIcon"},
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                return Handle(window, message, wParam, lParam);
              }) {
  data_.cbSize = sizeof data_;
  data_.hWnd = window_.handle();
  data_.uID = 1;
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data_.uCallbackMessage = kCallbackMessage;
  data_.hIcon = icon;
  tip = tip.substr(0, std::size(data_.szTip) - 1);
  std::copy(tip.begin(), tip.end(), data_.szTip);
  Add();
}

TrayIcon::~TrayIcon() {
  Shell_NotifyIconW(NIM_DELETE, &data_);
}

// Fails while no shell is running (early at logon); the icon then comes with "TaskbarCreated".
void TrayIcon::Add() {
  Shell_NotifyIconW(NIM_ADD, &data_);
}

LRESULT TrayIcon::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCallbackMessage) {
    // The mouse message stands in lParam; left clicks and double clicks do nothing.
    if (LOWORD(lParam) == WM_RBUTTONUP) onRightButtonUp_();
    return 0;
  }
  if (message == WM_CLOSE) {
    onClose_();
    return 0;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    Add();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tavelin::win32
