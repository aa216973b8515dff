#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_operations.hpp"

namespace tavelin {

// The desktop's clipboard as the sync rules use it: text available, read, write, and a change
// notification. One implementation per desktop (Win32, X11
// through Qt, Wayland); TDlgMain speaks only to this. Everything here runs on the main thread.
class DesktopClipboard {
 public:
  using ChangeHandler = std::function<void()>;

  virtual ~DesktopClipboard() = default;

  // The clipboard offers text. Cheap (no transfer of the text); never throws.
  virtual bool TextAvailable() = 0;
  // The clipboard's text up to its first NUL, and whether its source marked it secret (password
  // managers), asked of the same contents as the text. nullopt when what arrived cannot be told
  // from a failed transfer (X11 and Wayland give an empty text for both). Throws
  // EClipboardException when the text cannot be had, and EPackageTooBig when it cannot fit one
  // datagram.
  virtual std::optional<ClipboardText> ReadText() = 0;
  // The mark with the text when the contents that the change notification being handled is
  // about are marked secret, nullopt otherwise; the text is read only when a mark is there.
  // Throws as ReadText does.
  virtual std::optional<SecretMark> SecretText() = 0;
  // The text, whole and unmeasured, of the contents that the change notification being handled
  // is about; nullopt when they are gone already or offer no text that can be had.
  virtual std::optional<std::u16string> ChangedText() = 0;
  // When the change that the notification being handled is about happened, where the desktop
  // tells (X11; on Wayland, when it was announced). Never throws. No default: a wrapper that
  // forgot to pass it on would make every restore look like a copy.
  virtual ChangeTimes ChangedAt() = 0;
  // Makes the text the clipboard's only content. Throws EClipboardException when the clipboard
  // could not be touched, EOutOfResources when it was emptied but the text not stored. The
  // change this causes reaches the change handler, possibly before this returns.
  virtual void WriteText(std::u16string_view text) = 0;

  // From now on `onChange` runs once for every change of the clipboard, the program's own
  // writes included, and once at once, before Watch returns, for the clipboard as it stands
  // (as joining the Windows viewer chain does): the caller decides what that first one means.
  virtual void Watch(ChangeHandler onChange) = 0;
  // No more notifications.
  virtual void Unwatch() = 0;
};

}  // namespace tavelin
