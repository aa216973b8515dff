#include "platform/win32/tray_icon.hpp"

#include <algorithm>

#include "platform/win32/application.hpp"
#include "platform/win32/wide.hpp"

namespace tavelin::win32 {

namespace {

// The application icon (MAINICON) at the size the system uses for small icons.
HICON SmallApplicationIcon() {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                       LR_SHARED));
}

}  // namespace

TrayIcon::TrayIcon(std::wstring_view tip)
    : title_(tip),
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
  data_.hIcon = SmallApplicationIcon();
  ShowTip(title_);
  Add();
}

void TrayIcon::SetTip(std::string_view text) {
  ShowTip(Utf8ToWide(text));
  Shell_NotifyIconW(NIM_MODIFY, &data_);
}

void TrayIcon::ResetTip() {
  ShowTip(title_);
  Shell_NotifyIconW(NIM_MODIFY, &data_);
}

// Cut to the 127 characters the shell shows; kept in data_, so that an icon added again with
// "TaskbarCreated" shows it too.
void TrayIcon::ShowTip(std::wstring_view tip) {
  tip = tip.substr(0, std::size(data_.szTip) - 1);
  std::fill(std::begin(data_.szTip), std::end(data_.szTip), L'\0');
  std::copy(tip.begin(), tip.end(), data_.szTip);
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
    if (LOWORD(lParam) == WM_RBUTTONUP && popupMenu_ != nullptr) popupMenu_->Popup(window);
    return 0;
  }
  if (message == WM_CLOSE) {
    Terminate();
    return 0;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    Add();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tavelin::win32
