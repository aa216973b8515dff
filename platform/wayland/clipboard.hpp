#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_operations.hpp"

namespace tavelin::wayland {

// The CLIPBOARD selection of a Wayland session through the data-control protocol, which lets a
// program without a focused window watch and set the clipboard (wlroots compositors such as
// Sway and Hyprland, KDE Plasma). Single-threaded: the owner's event loop calls Dispatch()
// whenever Fd() is readable, and nothing is called from other threads.
//
// Reading asks the selection's source for its text through a pipe and waits on the main thread,
// bounded in time and size. Writing offers the text under the usual text types; the compositor
// announces the new selection later, and the change handler hears of it then, once.
class Clipboard {
 public:
  using ChangeHandler = std::function<void()>;
  using LostHandler = std::function<void()>;

  // The clipboard of the session in WAYLAND_DISPLAY; nullptr when there is no Wayland session
  // or its compositor offers no data-control. `onLost` runs (from Dispatch) when the compositor
  // goes away or takes the seat away; after that the clipboard offers no text and refuses
  // writes.
  static std::unique_ptr<Clipboard> Connect(LostHandler onLost);
  virtual ~Clipboard() = default;

  // The selection offers a text type. Asks its source nothing, so it never waits or fails.
  virtual bool TextAvailable() = 0;
  // The text up to its first NUL, and whether its source marked it secret (password managers'
  // hint), asked of the same offer as the text. nullopt when the transfer ended without a byte:
  // a source that gave up looks just like an empty text. Throws EClipboardException when no text
  // type is offered, the source does not answer in time or the transfer fails, and
  // EPackageTooBig as soon as the text is longer than any datagram could carry.
  virtual std::optional<ClipboardText> ReadText() = 0;
  // The mark when the offer that the change being handled is about (the selection, outside a
  // change handler) carries the secret hint or one that cannot be read; with its text when that
  // can still be had. nullopt otherwise; the text is read only then.
  virtual std::optional<SecretMark> SecretText() = 0;
  // Offers the text as the selection. Throws EClipboardException when the compositor is gone.
  // The change handler hears of it once, after this returns, when the compositor has taken it.
  virtual void WriteText(std::u16string_view text) = 0;

  // From now on `onChange` runs once for every change of the selection, our own writes included,
  // and once at once for the selection as it stands.
  virtual void Watch(ChangeHandler onChange) = 0;
  virtual void Unwatch() = 0;

  // The connection's file descriptor: Dispatch() when it is readable.
  virtual int Fd() const = 0;
  // Handles what the compositor sent, without waiting for more; runs the change handler once
  // for each change found and the lost handler if the connection broke.
  virtual void Dispatch() = 0;
};

}  // namespace tavelin::wayland
