#pragma once

#include <QObject>

#include <functional>

namespace tavelin::qt {

// What stands for the main window on this desktop: nothing is ever shown, so it is only the
// receiver of the messages the window posts to itself.
class FormWindow {
 public:
  struct Handlers {
    std::function<void()> onClipboardTextChanged;
    // The X server went away under the program. (When the session ends in order, the session
    // manager's notice or SIGTERM ends the event loop, and the usual shutdown follows.)
    std::function<void()> onEndSession;
  };

  explicit FormWindow(Handlers handlers);
  ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  // WM_CLIPBOARDTEXTCHANGED: handled on the main thread once the current handler has returned.
  void PostClipboardTextChanged();

 private:
  Handlers handlers_;
  QObject receiver_;  // a queued call dies with it
};

}  // namespace tavelin::qt
