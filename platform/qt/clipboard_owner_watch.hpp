#pragma once

#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/qt/clipboard_asker.hpp"

namespace tavelin::qt {

// On X11: every change of the clipboard's owner, with what its copy held, captured by a thread
// with an X connection of its own and handed to the main thread afterwards. The copy is asked the
// moment it is announced, before a clipboard manager can replace it (a busy main thread would
// find it gone), and only its own owner's answer counts; an owner that hangs costs that thread
// a second, never the main thread: timers, received texts and the tray menu go on meanwhile.
class ClipboardOwnerWatch final {
 public:
  // One change as it was when it happened.
  struct Change {
    std::uint64_t number = 0;  // in the order of the X server
    ClipboardChange change;    // what XFixes announced; the owner only for the first
    CopyContent content;
    // When the clipboard lost its owner right before this change, with no copy in between.
    std::optional<xcb_timestamp_t> emptiedAt;
    bool first = false;  // the clipboard as it stood when the watch started
    bool ours = false;   // our own write: content is what we wrote
  };
  using Handler = std::function<void(const Change&)>;

  // nullptr unless Qt runs on X11 with XFixes. `onChange` runs on the main thread for each
  // change of someone else's once its copy has been asked, the clipboard losing its owner
  // included, in the order the X server made them.
  static std::unique_ptr<ClipboardOwnerWatch> Start(Handler onChange);
  ~ClipboardOwnerWatch();
  ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
  ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;

  // What the clipboard holds, as far as it has been captured: nullptr while a change has not been
  // asked yet (its owner may be slow or hung). When the clipboard as it stood at the start was
  // looked for that early, its capture is handed to the handler as a change once it is there.
  const CopyContent* Newest();
  // Our own write of `text` is on its way; call after writing.
  void Wrote(const std::u16string& text);

 private:
  explicit ClipboardOwnerWatch(Handler onChange) : onChange_(std::move(onChange)) {}
  bool Ours(xcb_window_t owner) const;
  bool OwnedByUs();             // asks the X server on Qt's connection
  void AskEach();               // the asking thread
  void Hand(Change change);     // from that thread to the main thread
  void Arrived(Change change);  // on the main thread

  Handler onChange_;
  xcb_connection_t* qt_ = nullptr;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  std::uint32_t qtIdBase_ = 0;  // windows of Qt's connection: their changes are our writes
  std::uint32_t qtIdMask_ = 0;

  // The main thread's picture: the newest change that arrived, the text we wrote last, and that
  // write while its change has not arrived yet.
  std::optional<Change> newest_;
  std::u16string written_;
  std::optional<CopyContent> unconfirmedWrite_;
  bool lookedBeforeFirst_ = false;

  // The asking thread, with a connection of its own; a byte on wake_ ends it.
  std::unique_ptr<ClipboardAsker> asker_;
  int wake_[2] = {-1, -1};
  QObject context_;  // on the main thread: what the asking thread hands over runs there
  std::thread thread_;
};

}  // namespace tavelin::qt
