#include <QSocketNotifier>

#include <cstdio>
#include <memory>

#include "platform/qt/application.hpp"
#include "platform/qt/clipboard.hpp"
#include "platform/wayland/clipboard.hpp"

namespace tavelin::qt {

// The Wayland clipboard (data-control) driven by Qt's event loop: the compositor's messages are
// handled whenever its connection is readable. When the compositor goes away, so has the
// desktop session: the program ends as it does on SIGTERM.
std::unique_ptr<DesktopClipboard> ConnectDataControlClipboard() {
  // The lost handler is given before the watch exists; it finds it here.
  auto watch = std::make_shared<std::unique_ptr<QSocketNotifier>>();
  std::unique_ptr<wayland::Clipboard> clipboard =
      wayland::Clipboard::Connect([weak = std::weak_ptr(watch)] {
        // A broken connection stays readable: stop listening to it.
        if (const auto notifier = weak.lock(); notifier && *notifier)
          (*notifier)->setEnabled(false);
        std::fputs("Tavelin: Der Wayland-Compositor ist beendet; Tavelin beendet sich.\n", stderr);
        Terminate();
      });
  if (clipboard == nullptr) return nullptr;
  *watch = std::make_unique<QSocketNotifier>(clipboard->Fd(), QSocketNotifier::Read);
  QObject::connect(watch->get(), &QSocketNotifier::activated,
                   [wayland = clipboard.get()] { RunHandler([wayland] { wayland->Dispatch(); }); });
  clipboard->KeepFdWatch(std::move(watch));
  return clipboard;
}

}  // namespace tavelin::qt
