/*
 * Registers the end-of-session handler for this object's lifetime and queues clipboard notices to
 * itself.
 */
#include "platform/qt/form_window.hpp"

#include "platform/qt/application.hpp"

namespace tavelin::qt {

FormWindow::FormWindow(Handlers handlers) : handlers_(std::move(handlers)) {
  SetSessionLostHandler(handlers_.onEndSession);
}

FormWindow::~FormWindow() {
  // An empty handler takes the place of the constructor's.
  SetSessionLostHandler({});
}

void FormWindow::PostClipboardTextChanged() {
  QMetaObject::invokeMethod(
      &receiver_, [this] { RunHandler(handlers_.onClipboardTextChanged); }, Qt::QueuedConnection);
}

}  // namespace tavelin::qt
