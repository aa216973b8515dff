#include <QSocketNotifier>

#include <cstdio>
#include <memory>

#include "platform/qt/application.hpp"
#include "platform/qt/clipboard.hpp"
#include "platform/wayland/clipboard.hpp"

namespace tavelin::qt {
namespace {

// The Wayland clipboard (data-control) driven by Qt's event loop: the compositor's messages and
// the other programs' transfers are handled whenever the clipboard's descriptor is readable, so
// a source that hangs holds neither the timers nor received datagrams nor the tray. When the
// compositor goes away, so has the desktop session: the program ends as it does on SIGTERM.
class DataControlClipboard final : public DesktopClipboard {
 public:
  static std::unique_ptr<DataControlClipboard> Connect() {
    std::unique_ptr<DataControlClipboard> self(new DataControlClipboard);
    // The clipboard calls it from Dispatch, so never after either of them is gone.
    self->wayland_ = wayland::Clipboard::Connect([raw = self.get()] { raw->Lost(); });
    if (self->wayland_ == nullptr) return nullptr;
    self->watch_ = std::make_unique<QSocketNotifier>(self->wayland_->Fd(), QSocketNotifier::Read);
    QObject::connect(
        self->watch_.get(), &QSocketNotifier::activated,
        [wayland = self->wayland_.get()] { RunHandler([wayland] { wayland->Dispatch(); }); });
    return self;
  }

  void WriteText(std::u16string_view text) override { wayland_->WriteText(text); }
  void HearChanges(HeardHandler onHeard) override { wayland_->HearChanges(std::move(onHeard)); }
  void Watch(ChangeHandler onChange) override { wayland_->Watch(std::move(onChange)); }
  void Unwatch() override { wayland_->Unwatch(); }

 private:
  DataControlClipboard() = default;

  void Lost() {
    // A broken connection stays readable: stop listening to it.
    if (watch_) watch_->setEnabled(false);
    std::fputs("Tavelin: Der Wayland-Compositor ist beendet; Tavelin beendet sich.\n", stderr);
    Terminate();
  }

  std::unique_ptr<wayland::Clipboard> wayland_;
  std::unique_ptr<QSocketNotifier> watch_;  // goes first, before the connection it watches
};

}  // namespace

std::unique_ptr<DesktopClipboard> ConnectDataControlClipboard() {
  return DataControlClipboard::Connect();
}

}  // namespace tavelin::qt
