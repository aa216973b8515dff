#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "sync/clipboard_change.hpp"

namespace tavelin {

// The desktop's clipboard as the sync rules use it: a write, and one ClipboardChange for every
// change, captured when it happens. One implementation per desktop (Win32, X11 through Qt,
// Wayland); what a change is, when it happened and what it held is decided there and nowhere
// else. TDlgMain speaks only to this. Everything here runs on the main thread, and nothing here
// waits long for another program: a read of an owner that does not answer within about a second
// is a failed read.
class DesktopClipboard {
 public:
  using ChangeHandler = std::function<void(const ClipboardChange&)>;
  using HeardHandler = std::function<void(std::uint32_t at)>;

  virtual ~DesktopClipboard() = default;

  // Makes the text the clipboard's only content. Throws EClipboardException when the clipboard
  // could not be touched, EOutOfResources when it was emptied but the text not stored. The
  // change this causes reaches the change handler as kOurWrite, once, possibly before this
  // returns; also after EOutOfResources (the clipboard was emptied).
  virtual void WriteText(std::u16string_view text) = 0;

  // From now on `onChange` runs once for every change of the clipboard, the program's own writes
  // included, in the order they happened; and once for the clipboard as it stands (kStanding),
  // before any other, as soon as its contents are captured (before Watch returns where that can
  // be had at once, as joining the Windows viewer chain does).
  virtual void Watch(ChangeHandler onChange) = 0;
  // Where the desktop hears of someone else's change before its contents are in (X11's asking
  // thread, Wayland's pipes), `onHeard` runs at once with the change's time, for every change
  // that reaches `onChange` later as kCopy. Set before Watch. Elsewhere a change comes captured
  // when it is heard of, and `onHeard` never runs.
  virtual void HearChanges(HeardHandler /*onHeard*/) {}
  // No more notifications.
  virtual void Unwatch() = 0;
};

}  // namespace tavelin
