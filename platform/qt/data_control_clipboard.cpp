#include "platform/qt/data_control_clipboard.hpp"

#include <cstdio>

#include "platform/qt/application.hpp"

namespace tavelin::qt {

std::unique_ptr<DesktopClipboard> DataControlClipboard::Connect() {
  std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard);
  if (clipboard->clipboard_ == nullptr) return nullptr;
  return clipboard;
}

DataControlClipboard::DataControlClipboard()
    : clipboard_(wayland::Clipboard::Connect([this] { CompositorGone(); })) {
  if (clipboard_ == nullptr) return;
  notifier_ = std::make_unique<QSocketNotifier>(clipboard_->Fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                   [this] { RunHandler([this] { clipboard_->Dispatch(); }); });
}

void DataControlClipboard::CompositorGone() {
  // A broken connection stays readable: stop listening to it.
  notifier_->setEnabled(false);
  std::fputs("Tavelin: Der Wayland-Compositor ist beendet; Tavelin beendet sich.\n", stderr);
  Terminate();
}

}  // namespace tavelin::qt
