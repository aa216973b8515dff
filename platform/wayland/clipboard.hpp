#pragma once

#include <functional>
#include <memory>

#include "platform/desktop_clipboard.hpp"

namespace tavelin::wayland {

// The CLIPBOARD selection of a Wayland session through the data-control protocol, which lets a
// program without a focused window watch and set the clipboard (wlroots compositors such as
// Sway and Hyprland, KDE Plasma). Single-threaded: the owner's event loop calls Dispatch()
// whenever Fd() is readable, and nothing is called from other threads.
//
// Each announcement of the selection is one change: our own write (kOurWrite), the selection
// emptied (its source withdrew or ended; kOwnerLost), or someone else's copy, dated when it was
// dispatched. A copy's hint and text are asked of its source when it is announced and read as
// they arrive, each within a second, without waiting on the owner's thread; the heard handler
// hears of the copy at once, the change handler once they are there (or have failed), in the
// order the changes were announced: a source that did not answer in time or a failed transfer is
// kFailed with EClipboardException, a text longer than any datagram could carry kFailed with
// EPackageTooBig.
// Writing offers the text under the usual text types and throws EClipboardException when the
// compositor is gone; the compositor announces the new selection later, and the change handler
// hears of it then, once, after WriteText has returned.
class Clipboard : public DesktopClipboard {
 public:
  using LostHandler = std::function<void()>;

  // The clipboard of the session in WAYLAND_DISPLAY; nullptr when there is no Wayland session
  // or its compositor offers no data-control. `onLost` runs (from Dispatch) when the compositor
  // goes away or takes the seat away; after that the clipboard offers no text and refuses
  // writes.
  static std::unique_ptr<Clipboard> Connect(LostHandler onLost);

  // Readable when Dispatch() has something to do: the compositor sent something, a transfer's
  // pipe has data, or a transfer ran out of time.
  virtual int Fd() const = 0;
  // Handles what the compositor sent and what the transfers brought, without waiting for more;
  // runs the change handler once for each change that is due and the lost handler if the
  // connection broke.
  virtual void Dispatch() = 0;
};

}  // namespace tavelin::wayland
