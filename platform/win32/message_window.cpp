/*
 * Creates a window and routes its messages to a handler held by the object. The constructor passes
 * `this` through CreateWindowExW; the window procedure stores it in the window's user data on
 * WM_NCCREATE and looks it up again for every message. The handler therefore already runs during
 * construction, while handle_ is still null.
 */
#include "platform/win32/message_window.hpp"

#include <exception>

#include "platform/win32/application.hpp"
#include "platform/win32/system_error.hpp"

namespace tavelin::win32 {
namespace {

HINSTANCE ThisModule() {
  return GetModuleHandleW(nullptr);
}

void RegisterClassOnce(const MessageWindow::Options& options, WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // Windows that share a class name also share the icon of the first one registered.
  if (GetClassInfoExW(ThisModule(), options.className, &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = ThisModule();
  windowClass.hIcon = options.icon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush is given as colour index plus one, so that index 0 differs from no brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = options.className;
  if (RegisterClassExW(&windowClass) == 0) ThrowLastError();
}

}  // namespace

MessageWindow::MessageWindow(const Options& options, Handler handler)
    : handler_(std::move(handler)) {
  RegisterClassOnce(options, &WindowProc);
  // A tool window never gets a taskbar button, should anything ever show it.
  constexpr DWORD kExStyle = WS_EX_TOOLWINDOW;
  // Grows the client area by the frame the style needs; left and top may turn negative, hence the
  // differences below.
  RECT bounds{0, 0, options.clientWidth, options.clientHeight};
  AdjustWindowRectEx(&bounds, options.style, FALSE, kExStyle);
  handle_ =
      CreateWindowExW(kExStyle, options.className, options.caption, options.style, 0, 0,
                      bounds.right - bounds.left, bounds.bottom - bounds.top,
                      options.messageOnly ? HWND_MESSAGE : nullptr, nullptr, ThisModule(), this);
  if (handle_ == nullptr) ThrowLastError();
}

MessageWindow::~MessageWindow() {
  // Cleared first, so that messages sent during DestroyWindow find no object and get default
  // handling.
  SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
  DestroyWindow(handle_);
}

LRESULT CALLBACK MessageWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Still null for messages that precede WM_NCCREATE, such as WM_GETMINMAXINFO.
  auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // No exception may unwind through the system's frames that called us.
  try {
    return self->handler_(window, message, wParam, lParam);
  } catch (const std::exception& error) {
    ShowHandlerError(error);
    return 0;
  }
}

}  // namespace tavelin::win32
