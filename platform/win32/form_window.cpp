/*
 * Creates the main window and routes its messages: clipboard notices and the session's end go to
 * the handlers, closing ends the message loop, and painting draws the label.
 * PostClipboardTextChanged only queues a message, so its handler runs later, from the loop, and
 * not inside the caller.
 */
#include "platform/win32/form_window.hpp"

#include "platform/win32/application.hpp"
#include "platform/win32/main_window_class.hpp"

namespace tavelin::win32 {
namespace {

HICON ApplicationIcon() {
  // LR_SHARED leaves the icon to the system, so nobody may destroy it.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, 0, 0,
                                       LR_DEFAULTSIZE | LR_SHARED));
}

}  // namespace

FormWindow::FormWindow(Handlers handlers)
    : handlers_(std::move(handlers)),
      window_({.className = kMainWindowClass,
               .caption = L"Tavelin",
               .style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
               .clientWidth = 262,
               .clientHeight = 50,
               .icon = ApplicationIcon()},
              [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                // The callback keeps `this`, so the object must stay at its address while the
                // window lives.
                return WndProc(window, message, wParam, lParam);
              }) {}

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
      // Only agrees: the session's end can still be called off, so the handler waits for
      // WM_ENDSESSION.
      return TRUE;
    case WM_ENDSESSION:
      // `wParam` is zero when the session goes on after all.
      if (wParam) handlers_.onEndSession();
      return 0;
    case WM_PAINT:
      PaintLabel1();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void FormWindow::PaintLabel1() {
  PAINTSTRUCT paint;
  // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming.
  HDC dc = BeginPaint(window_.handle(), &paint);
  // The form's font, Tahoma of 8 points.
  HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  RECT bounds = Label1.Bounds;
  DrawTextW(dc, Label1.Caption, -1, &bounds, DT_SINGLELINE | DT_NOPREFIX);
  // The earlier font goes back before the device context is released; the stock font needs no
  // deletion.
  SelectObject(dc, font);
  EndPaint(window_.handle(), &paint);
}

}  // namespace tavelin::win32
