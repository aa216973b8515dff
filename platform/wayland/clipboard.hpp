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
// Reading asks the selection's source for its text through a pipe and waits on the main thread,
// bounded in time and size: EClipboardException when the source does not answer in time or the
// transfer fails, EPackageTooBig as soon as the text is longer than any datagram could carry.
// Writing offers the text under the usual text types and throws EClipboardException when the
// compositor is gone; the compositor announces the new selection later, and the change handler
// hears of it then, once, after WriteText has returned. TextAvailable asks the source nothing,
// so it never waits or fails.
class Clipboard : public DesktopClipboard {
 public:
  using LostHandler = std::function<void()>;

  // The clipboard of the session in WAYLAND_DISPLAY; nullptr when there is no Wayland session
  // or its compositor offers no data-control. `onLost` runs (from Dispatch) when the compositor
  // goes away or takes the seat away; after that the clipboard offers no text and refuses
  // writes.
  static std::unique_ptr<Clipboard> Connect(LostHandler onLost);

  // The connection's file descriptor: Dispatch() when it is readable.
  virtual int Fd() const = 0;
  // Handles what the compositor sent, without waiting for more; runs the change handler once
  // for each change found and the lost handler if the connection broke.
  virtual void Dispatch() = 0;
};

}  // namespace tavelin::wayland
