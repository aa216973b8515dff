#include "platform/win32/form_window.hpp"

#include "platform/win32/application.hpp"

namespace tavelin::win32 {
namespace {

HICON ApplicationIcon() {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, 0, 0,
                                       LR_DEFAULTSIZE | LR_SHARED));
}

}  // namespace

FormWindow::FormWindow(Handlers handlers)
    : handlers_(std::move(handlers)),
      window_({.className = L"TDlgMain",
               .caption = L"Tavelin",
               .style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
               .clientWidth = 262,
               .clientHeight = 50,
               .icon = ApplicationIcon()},
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                return WndProc(window, message, wParam, lParam);
              }) {
  Label1 = CreateWindowExW(0, L"STATIC", L"Empfänger für Tavelin", WS_CHILD | WS_VISIBLE, 16, 16,
                           157, 13, window_.handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
}

void FormWindow::PostClipboardTextChanged() {
  PostMessageW(window_.handle(), WM_CLIPBOARDTEXTCHANGED, 0, 0);
}

LRESULT FormWindow::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLIPBOARDTEXTCHANGED:
      handlers_.onClipboardTextChanged();
      return 0;
    case WM_CLOSE:
      // The main window closing ends the application.
      Terminate();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) handlers_.onEndSession();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace tavelin::win32
