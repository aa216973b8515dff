#pragma once

#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/qt/clipboard_asker.hpp"
#include "sync/clipboard_change.hpp"

namespace tavelin::qt {

// On X11: every change of the clipboard's owner, with what its copy held, captured by a thread
// with an X connection of its own and handed to the main thread afterwards. The copy is asked the
// moment it is announced, before a clipboard manager can replace it (a busy main thread would
// find it gone), and only its own owner's answer counts; an owner that hangs costs that thread
// a second, never the main thread: timers, received texts and the tray menu go on meanwhile.
class ClipboardOwnerWatch final {
 public:
  using Handler = std::function<void(const ClipboardChange&)>;
  using HeardHandler = std::function<void(std::uint32_t at)>;

  // nullptr unless Qt runs on X11 with XFixes. `onChange` runs on the main thread, in the order
  // the X server made the changes: first for the clipboard as it stood when the watch started
  // (kStanding), then for each change of someone else's once its copy has been asked, the
  // clipboard losing its owner included. Our own writes are not: X11Clipboard reports them as
  // it makes them. `onHeard` runs on the main thread too, with the change's time on the tick
  // count's clock, for each copy of someone else's as soon as its announcement is read, before
  // it is asked: its `onChange` follows.
  static std::unique_ptr<ClipboardOwnerWatch> Start(Handler onChange, HeardHandler onHeard);
  ~ClipboardOwnerWatch();
  ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
  ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;

 private:
  ClipboardOwnerWatch(Handler onChange, HeardHandler onHeard)
      : onChange_(std::move(onChange)), onHeard_(std::move(onHeard)) {}
  bool Ours(xcb_window_t owner) const;
  void AskEach();                     // the asking thread
  void Hand(ClipboardChange change);  // from that thread to the main thread
  void Heard(xcb_timestamp_t at);     // the same

  Handler onChange_;
  HeardHandler onHeard_;
  std::uint32_t qtIdBase_ = 0;  // windows of Qt's connection: their changes are our writes
  std::uint32_t qtIdMask_ = 0;

  // The asking thread, with a connection of its own; a byte on wake_ ends it.
  std::unique_ptr<ClipboardAsker> asker_;
  int wake_[2] = {-1, -1};
  QObject context_;  // on the main thread: what the asking thread hands over runs there
  std::thread thread_;
};

}  // namespace tavelin::qt
