#pragma once

#include <windows.h>

#include <functional>

#include "platform/win32/message_window.hpp"

namespace tavelin::win32 {

// Private message the window posts to itself when the clipboard offers new text.
inline constexpr UINT WM_CLIPBOARDTEXTCHANGED = WM_USER + 125;
static_assert(WM_CLIPBOARDTEXTCHANGED == 0x047D);

// The main window itself: hidden, captioned "Tavelin", with its label. It receives the message
// the window posts to itself, the request to close, and the end of the session.
class FormWindow {
 public:
  struct Handlers {
    std::function<void()> onClipboardTextChanged;
    // Windows is logging off or shutting down; it may end the process as soon as the message
    // has been answered.
    std::function<void()> onEndSession;
  };

  explicit FormWindow(Handlers handlers);
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // WM_CLIPBOARDTEXTCHANGED: handled on the main thread once the current handler has returned.
  void PostClipboardTextChanged();

 private:
  LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  void PaintLabel1();

  Handlers handlers_;
  MessageWindow window_;

  // A label painted on the window, not a window of its own: a child control would load the
  // themed common controls (about 4 MB under Wine) for a window that is never shown.
  struct Label {
    RECT Bounds;
    const wchar_t* Caption;
  };
  static constexpr Label Label1{{16, 16, 16 + 157, 16 + 13}, L"Empfänger für Tavelin"};
};

}  // namespace tavelin::win32
